#pragma once
// The output section (soft clipper, then voice filter) of several synth voices side by side, one
// voice a SIMD lane, frame after frame. A lone ladder runs at the latency of its chain of four
// dependent poles, the soft clipper at that of its two divisions; voices stepped together overlap
// their chains. Bit for bit the one-voice output section of every lane, whatever its filter type.

#include <cstdint>

namespace zumq {

constexpr int kVoiceLanes = 4;

// The voices' states and constants, lane k for voice k of the group.
struct OutputSectionLanes {
    float ladderLeft[5][kVoiceLanes] = {};  // b0..b4 of the left channel's ladder
    float ladderRight[5][kVoiceLanes] = {};
    float onePoleLeft[2][kVoiceLanes] = {};  // s1, s2 of the left channel's one-pole pair
    float onePoleRight[2][kVoiceLanes] = {};
    float drive[kVoiceLanes] = {};
    int8_t filterType[kVoiceLanes] = {};  // the preset's voice filter type
    uint8_t enabled[kVoiceLanes] = {};    // a lane not enabled is left alone
};

// The frames' records, frame f of lane k at [f * stride + k]: the section's inputs in left and
// right, the channels of the frame (negative where the voice has no section to run in it; else the
// left channel runs, and the right one too for 2) and the filter's coefficients of the frame (the
// ladder's p, f, fb or the one-pole pair's cutoff, keep, feedback).
struct OutputSectionRows {
    float* left;
    float* right;
    const float* channels;
    const float* k0;
    const float* k1;
    const float* k2;
    int stride;
};

// Runs frames first .. last - 1 of every enabled lane: where channels >= 0 the left input is
// replaced by the section's output, and where channels is 2 the right one too; the states move on.
void outputSectionsInLanes(OutputSectionLanes& lanes, OutputSectionRows rows, int first, int last);
// outputSectionsInLanes of two groups, side by side in one vector where it holds eight doubles.
void outputSectionsInLanePairs(OutputSectionLanes& a, OutputSectionRows rowsA, OutputSectionLanes& b,
                               OutputSectionRows rowsB, int first, int last);

}  // namespace zumq
