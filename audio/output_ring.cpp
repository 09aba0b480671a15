#include "audio/output_ring.h"

#include "base/numeric.h"

namespace zumq {

int32_t latencyFrames(int32_t latencyMs) {
    int32_t ms = latencyMs;
    if (ms < kMinLatencyMs) ms = kMinLatencyMs;
    if (ms > kMaxLatencyMs) ms = kMaxLatencyMs;
    return roundToInt32(double(ms) / 1000.0 * double(kOutputRate));
}

int32_t outputBufferBytes(int32_t latencyMs) {
    return latencyFrames(latencyMs) * kFrameBytes * kBufferLatencies;
}

RingRegions regionsBehindCursor(uint32_t lastPlayCursor, uint32_t playCursor, uint32_t bufferBytes) {
    RingRegions regions;
    regions.start1 = lastPlayCursor;
    if (playCursor >= lastPlayCursor) {
        regions.length1 = playCursor - lastPlayCursor;
        return regions;
    }
    // Wrapped: up to the end of the ring, then from its start up to the cursor.
    regions.length1 = bufferBytes - lastPlayCursor;
    regions.start2 = 0;
    regions.length2 = playCursor;
    return regions;
}

}  // namespace zumq
