#pragma once
// TrackScratch: the one stereo pair a track's voices render into and its chain filters in place.

#include <cstdint>

namespace zumq {

// Per-frame scratch of the track being rendered, handed from the voice loop to the chain.
struct TrackScratch {
    float voiceOutLeft[16] = {};
    float voiceOutRight[16] = {};
    float trackLeft = 0.0f, trackRight = 0.0f;
    uint8_t trackStereo = 0;
    uint8_t trackSounding = 0;
    float effectiveCutoff = 0.0f;  // 1..126
    int32_t cutoffIndex = 0;       // rint(effectiveCutoff)
};

}  // namespace zumq
