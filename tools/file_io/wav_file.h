#pragma once
// WAV files: the 44100 Hz 16-bit stereo output with a canonical 44-byte header, and the reading
// of 16-bit PCM samples.

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/output_rate.h"
#include "module/song_module.h"
#include <cstdio>
#include <string>
#include <vector>

namespace zumq {

constexpr uint32_t kBytesPerFrame = 4;

// The header for a known frame count; with frames 0xFFFFFFFF the customary maximum sizes
// (for streams whose length is not known in advance). A song's title goes in a LIST/INFO chunk
// (INAM) before the data; without one the header is the canonical 44 bytes.
std::vector<uint8_t> wavHeader(uint32_t frames, const std::string& title = "");
constexpr uint32_t kUnknownWavLength = 0xFFFFFFFFu;
// The longest header wavHeader writes: 44 bytes and the title's chunk.
constexpr size_t kMaxWavHeaderBytes = 44 + 20 + 256;

// Where the samples begin after a header that wavHeader wrote (the start of a file, size bytes of
// it), or 0 when it is not one.
size_t wavHeaderBytes(const uint8_t* start, size_t size);
// Sets the sizes of such a header to frames frames.
void setWavFrames(uint8_t* header, size_t headerBytes, uint32_t frames);

// Stores frames as little-endian int16 pairs, left first.
void storeFrame(uint8_t* out, int32_t left, int32_t right);

// The frames of a 16-bit PCM WAV file at 44100 Hz, mono or stereo.
struct WavFrames {
    std::vector<int16_t> left;
    std::vector<int16_t> right;  // empty for a mono file
};

// The largest WAV file a sample is read from: the longest slot (kMaxSlotFrames) in stereo 16-bit,
// and 1 MiB for the header and other chunks.
constexpr size_t kMaxWavFileBytes = size_t(kMaxSlotFrames) * 4 + (size_t(1) << 20);

// Reads a 16-bit PCM WAV file, refused beyond kMaxWavFileBytes; returns 1, or 0 with error naming
// the file and what is wrong.
int readWavFile(const std::string& path, WavFrames& out, std::string& error);

}  // namespace zumq
