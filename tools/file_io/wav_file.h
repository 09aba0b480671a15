#pragma once
// WAV files as the tools write them: 44100 Hz 16-bit stereo, with a canonical 44-byte header or
// one that carries the song's title.

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/output_rate.h"
#include <cstdio>
#include <string>
#include <vector>

namespace zumq {

constexpr uint32_t kBytesPerFrame = 4;

// The header for a known frame count; with frames 0xFFFFFFFF the customary maximum sizes
// (for streams whose length is not known in advance). A song's title goes in a LIST/INFO chunk
// (INAM) before the data; without one the header is the canonical 44 bytes. rate is the one the
// frames were converted to, if any.
std::vector<uint8_t> wavHeader(uint32_t frames, const std::string& title = "", int rate = kOutputRate);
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

}  // namespace zumq
