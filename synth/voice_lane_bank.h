#pragma once
// VoiceLaneBank: the deferred output sections of one track's synth voices over a run, a group of
// kVoiceLanes voices (0-3, 4-7, ...) to a set of lanes. A run renders each voice's oscillator
// section first, voice after voice, and leaves the input of every frame's output section (soft
// clipper, voice filter) here; the sections of a group's voices then run side by side, one voice
// a SIMD lane, so that their dependent chains overlap. The voices stay the owners of the filter
// states: the bank loads them into lanes at one point, runs, and stores them back at one point,
// which also adds every frame's output times the voice's level to the voice's buffers with the
// one-voice form's rounding (addSectionOutput). A lone synth voice of a track can defer its
// sections into a LoneVoicePool's lane instead, beside other tracks' lone voices.

#include <cstdint>

#include "synth/output_section_lanes.h"
#include "synth/synth_voice.h"

namespace zumq {

constexpr int kLaneBankFrames = kOscillatorRunFrames;  // the longest run
constexpr int kLaneBankGroups = 4;                // groups of lanes of one track
constexpr int kLaneBankVoices = kLaneBankGroups * kVoiceLanes;

// The frames of a run in which a voice's lane holds no deferred section.
constexpr float kNoOutputSection = -1.0f;

// The deferred output sections of one group of lanes: per frame and lane the section's input and
// the voice's level; channels is kNoOutputSection on the frames where the voice's synth part did
// not render or its section has run already (a frame may put 0 channels through the section: the
// left one still runs). Lane k's sections from frame from[k] on are still to run. Its own cache
// lines, so that groups rendered side by side share none.
struct alignas(64) VoiceLaneGroup {
    float left[kLaneBankFrames][kVoiceLanes];
    float right[kLaneBankFrames][kVoiceLanes];
    float channels[kLaneBankFrames][kVoiceLanes];
    float level[kLaneBankFrames][kVoiceLanes];
    float k0[kLaneBankFrames][kVoiceLanes];
    float k1[kLaneBankFrames][kVoiceLanes];
    float k2[kLaneBankFrames][kVoiceLanes];
    int from[kVoiceLanes];
};

struct VoiceLaneBank {
    VoiceLaneGroup groups[kLaneBankGroups];
};

// A lane's voice and the buffers (one run each) its outputs are added to.
struct VoiceLaneTarget {
    SynthVoice* voice = nullptr;  // nullptr: the lane is unused
    float* left = nullptr;
    float* right = nullptr;
};

// Where a voice defers its output sections: lane lane of group (nullptr: it does not defer them).
struct VoiceLaneSlot {
    VoiceLaneGroup* group = nullptr;
    int lane = 0;
};

// Every lane of the group: nothing deferred yet over a run of frames.
void clearVoiceLanes(VoiceLaneGroup& group, int frames);

// The slot's voice defers its sections from the run's first frame on.
inline void startDeferring(VoiceLaneSlot slot) { slot.group->from[slot.lane] = 0; }
// The slot's lane holds no section from here on to run: they have run, or the voice fell silent.
inline void stopDeferring(VoiceLaneSlot slot, int frames) { slot.group->from[slot.lane] = frames; }

// Frame f of the slot's lane: the section's input and the level its output is scaled by.
inline void deferOutputSection(VoiceLaneSlot slot, int f, const OutputSectionInput& input, float level) {
    VoiceLaneGroup& g = *slot.group;
    const int k = slot.lane;
    g.left[f][k] = input.left;
    g.right[f][k] = input.right;
    g.channels[f][k] = float(input.channels);
    g.level[f][k] = level;
    g.k0[f][k] = input.k0;
    g.k1[f][k] = input.k1;
    g.k2[f][k] = input.k2;
}
// Frame f of the slot's lane holds no section.
inline void skipOutputSection(VoiceLaneSlot slot, int f) { slot.group->channels[f][slot.lane] = kNoOutputSection; }

// Where one frame's output section goes: run at once (no group), or deferred to frame frame of the
// slot's lane.
struct VoiceLaneFrame {
    VoiceLaneSlot slot;
    int frame = 0;
};

// One frame of the synth voice, the frame form of deferSynthRun: its oscillator section, then its
// output section at once, the outputs times level added to left and right (renderSynth), or the
// section's input deferred with level to the frame's lane.
inline void renderSynthFrame(SynthVoice& voice, const WaveTables& tables, Fixed32 targetStep, float level,
                             const VoiceLaneFrame& to, float& left, float& right) {
    if (to.slot.group == nullptr) {
        renderSynth(voice, tables, targetStep, level, left, right);
        return;
    }
    deferOutputSection(to.slot, to.frame, renderOscillatorSection(voice, tables, targetStep), level);
}

// The synth voice over frames frames of a run (at most kLaneBankFrames) with every output section
// deferred to slot: its oscillator sections in runs where the voice allows them, else one frame at
// a time, the input of frame f's output section deferred with levels[f]. Stops where the voice
// falls silent, with no section in the frames left, and returns the frames rendered.
int deferSynthRun(SynthVoice& voice, const WaveTables& tables, Fixed32 targetStep, const float* levels, int frames,
                  VoiceLaneSlot slot);

// The slot's deferred sections from its first one up to frame to, one frame after another with
// the one-voice form, added to target's buffers; a note start, which may load another preset and
// clear the filters, must find them done.
void runDeferredSections(VoiceLaneSlot slot, const VoiceLaneTarget& target, int to);

// The deferred sections of groups first .. first + count - 1 of the bank, side by side over the
// run's frames and added to the targets' buffers (targets[g * kVoiceLanes + k] for lane k of group
// g): two groups at a time, which vectors of eight doubles take in one pass. The groups hold
// nothing after.
void runVoiceLaneBank(VoiceLaneBank& bank, const VoiceLaneTarget* targets, int first, int count, int frames);

// One group of lanes for the lone synth voices of several tracks, whose sections would otherwise
// run one frame after another: one long dependent chain a voice, which lanes side by side overlap.
// A lane's voice and buffers stay the caller's until runLoneVoicePool.
struct LoneVoicePool {
    VoiceLaneGroup sections;
    VoiceLaneTarget lanes[kVoiceLanes];
    int count = 0;
};
inline bool poolHasLane(const LoneVoicePool& pool) { return pool.count < kVoiceLanes; }
// The next lane of the pool for target's voice; the caller has checked poolHasLane.
inline VoiceLaneSlot takePoolLane(LoneVoicePool& pool, const VoiceLaneTarget& target) {
    pool.lanes[pool.count] = target;
    return {&pool.sections, pool.count++};
}
// The pool's deferred sections side by side, added to their voices' buffers; the pool is empty after.
void runLoneVoicePool(LoneVoicePool& pool, int frames);

}  // namespace zumq
