#pragma once
// WAV files: the 44100 Hz 16-bit stereo output with a canonical 44-byte header, and the reading
// of 16-bit PCM samples.

#include <cstdint>

#include "base/output_rate.h"
#include "module/song_module.h"
#include <cstdio>
#include <string>
#include <vector>

namespace zumq {

constexpr uint32_t kBytesPerFrame = 4;

// The header for a known frame count; with frames 0xFFFFFFFF the customary maximum sizes
// (for streams whose length is not known in advance).
std::vector<uint8_t> wavHeader(uint32_t frames);
constexpr uint32_t kUnknownWavLength = 0xFFFFFFFFu;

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
