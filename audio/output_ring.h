#pragma once
// The looping output buffer's arithmetic: its length for a latency, and the stretch the play
// cursor has left behind since the previous feeder pass. Pure functions, so that the feeder's
// bookkeeping can be checked without an audio device.

#include <cstdint>

#include "base/output_rate.h"

namespace zumq {

constexpr int32_t kFrameBytes = 4;            // left then right, signed 16-bit little-endian
constexpr int32_t kBufferLatencies = 6;       // the looping buffer holds six latencies
constexpr int32_t kMinLatencyMs = 10;
constexpr int32_t kMaxLatencyMs = 250;

// Frames of one latency: ms clamped to 10..250, then round(ms / 1000 * 44100); 20 ms gives 882.
int32_t latencyFrames(int32_t latencyMs);

// Bytes of the looping buffer: six latencies of 4-byte frames, a multiple of 24
// (21168 for 20 ms, 10584 for 10 ms, 264600 for 250 ms).
int32_t outputBufferBytes(int32_t latencyMs);

// The stretch [lastPlayCursor, playCursor) of a ring of bufferBytes, as one region or, when the
// cursor has wrapped, two: the tail of the ring first, then its head. A cursor that has not moved
// gives two empty regions.
struct RingRegions {
    uint32_t start1 = 0;
    uint32_t length1 = 0;
    uint32_t start2 = 0;
    uint32_t length2 = 0;
};

RingRegions regionsBehindCursor(uint32_t lastPlayCursor, uint32_t playCursor, uint32_t bufferBytes);

}  // namespace zumq
