#pragma once
// The output stage (soft clipper, then ladder filter) of several synth voices side by side, one
// voice a SIMD lane, frame after frame. A lone ladder runs at the latency of its chain of four
// dependent poles; voices stepped together overlap their chains. Bit for bit the one-voice
// softClip and ladderStep of every lane.

#include <cstdint>

namespace zumq {

constexpr int kStageLanes = 4;

// The voices' states and constants, lane k for voice k of the group.
struct LadderStageLanes {
    float left[5][kStageLanes] = {};   // b0..b4 of the left channel's ladder
    float right[5][kStageLanes] = {};  // and of the right channel's
    float drive[kStageLanes] = {};
    uint8_t bandPass[kStageLanes] = {};
    uint8_t enabled[kStageLanes] = {};  // a lane not enabled is left alone
};

// The frames' records, frame f of lane k at [f * stride + k]: the stage's inputs in left and
// right, the channels of the frame (negative where the voice has no stage to run in it; else the
// left channel runs, and the right one too for 2) and the ladder's p, f and fb.
struct StageRows {
    float* left;
    float* right;
    const float* channels;
    const float* p;
    const float* f;
    const float* fb;
    int stride;
};

// Runs frames first .. last - 1 of every enabled lane: where channels >= 0 the left input is
// replaced by the stage's output, and where channels is 2 the right one too; the states move on.
void ladderStagesInLanes(LadderStageLanes& lanes, StageRows rows, int first, int last);

}  // namespace zumq
