#pragma once
// 44100 Hz 16-bit stereo PCM output: a canonical 44-byte WAV header and interleaved frames.

#include <cstdint>

#include "base/output_rate.h"
#include <cstdio>
#include <vector>

namespace zumq {

constexpr uint32_t kBytesPerFrame = 4;

// The header for a known frame count; with frames 0xFFFFFFFF the customary maximum sizes
// (for streams whose length is not known in advance).
std::vector<uint8_t> wavHeader(uint32_t frames);
constexpr uint32_t kUnknownWavLength = 0xFFFFFFFFu;

// Stores frames as little-endian int16 pairs, left first.
void storeFrame(uint8_t* out, int32_t left, int32_t right);

}  // namespace zumq
