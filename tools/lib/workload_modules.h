#pragma once
// The render workloads of the speed measurements, written with the module writer:
// - heaviest: 16 tracks of 16 voices, each holding a note whose synth part runs both oscillators
//   on wave tables, the sub-oscillator, every modulation source and a ladder filter over a
//   looping stereo sample part; every track with a four-pole filter, clip, modulated delay,
//   equaliser and both sends; the echo and a ten-comb reverb;
// - typical: 11 tracks of up to 4 voices with mixed instruments, note changes and note-offs,
//   assorted filters and effects, a four-comb reverb and the echo;
// - sample-only: 16 tracks of 16 looping sample voices, no synth, no filters, no effects.
// Every note of the heaviest and the sample-only load sounds from the first row for
// kWorkloadHoldSeconds, so a render of that length measures the full load throughout.

#include <cstdint>
#include <string>
#include <vector>

#include "module/module_writer.h"

namespace zumq {

constexpr double kWorkloadHoldSeconds = 15.0;

// Every track effect on a track: the filter kind with resonance 40 and a cutoff LFO, clip, the
// modulated delay, the equaliser and both sends, the pan spread by track number t.
void everyTrackEffect(TrackSettings& track, int t, int32_t kind);

// The reverb with `combs` comb lines (spread 78, size 112) and the crossed echo (11025 and
// 16538 frames) the loads send to.
void addReverbAndEcho(ModuleDescription& module, int combs);

ModuleDescription heaviestWorkload();
ModuleDescription typicalWorkload();
ModuleDescription sampleOnlyWorkload();

// Voices that sound at once in each load, for figures per voice and frame.
constexpr int kHeaviestVoices = 256;
constexpr int kTypicalVoices = 44;
constexpr int kSampleOnlyVoices = 256;

// The workload named heaviest, typical or sample-only; returns 0 for another name.
int workloadByName(const std::string& name, ModuleDescription& module);

}  // namespace zumq
