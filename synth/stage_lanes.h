#pragma once
// The output stage (soft clipper, then voice filter) of several synth voices side by side, one
// voice a SIMD lane, frame after frame. A lone ladder runs at the latency of its chain of four
// dependent poles, the soft clipper at that of its two divisions; voices stepped together overlap
// their chains. Bit for bit the one-voice stage of every lane, whatever its filter type.

#include <cstdint>

namespace zumq {

constexpr int kStageLanes = 4;

// The voices' states and constants, lane k for voice k of the group.
struct SynthStageLanes {
    float ladderLeft[5][kStageLanes] = {};  // b0..b4 of the left channel's ladder
    float ladderRight[5][kStageLanes] = {};
    float onePoleLeft[2][kStageLanes] = {};  // s1, s2 of the left channel's one-pole pair
    float onePoleRight[2][kStageLanes] = {};
    float drive[kStageLanes] = {};
    int8_t filterType[kStageLanes] = {};  // the preset's voice filter type
    uint8_t enabled[kStageLanes] = {};    // a lane not enabled is left alone
};

// The frames' records, frame f of lane k at [f * stride + k]: the stage's inputs in left and
// right, the channels of the frame (negative where the voice has no stage to run in it; else the
// left channel runs, and the right one too for 2) and the filter's coefficients of the frame (the
// ladder's p, f, fb or the one-pole pair's cutoff, keep, feedback).
struct StageRows {
    float* left;
    float* right;
    const float* channels;
    const float* k0;
    const float* k1;
    const float* k2;
    int stride;
};

// Runs frames first .. last - 1 of every enabled lane: where channels >= 0 the left input is
// replaced by the stage's output, and where channels is 2 the right one too; the states move on.
void synthStagesInLanes(SynthStageLanes& lanes, StageRows rows, int first, int last);
// synthStagesInLanes of two groups, side by side in one vector where it holds eight doubles.
void synthStagesInLanePairs(SynthStageLanes& a, StageRows rowsA, SynthStageLanes& b, StageRows rowsB, int first,
                            int last);

}  // namespace zumq
