#pragma once
// TrackFilter: a track's filter settings, cutoff control and filter state.

#include <cstdint>

#include "dsp/filter_table.h"
#include "dsp/resonant_stage.h"
#include "dsp/track_scratch.h"
#include "synth/wave_tables.h"

namespace zumq {

enum TrackFilterKind : int32_t {
    kBiquadLowPass = 0,
    kBiquadHighPass = 1,
    kBiquadBandPass = 2,
    kBiquadNotch = 3,
    kNoFilter = 4,
    kLowPass2 = 5,
    kLowPass4 = 6,
    kRingModulator = 9,
    kRectifyingLowPass = 20,
    kHighPass2 = 22,
    kHighPass4 = 23,
};
constexpr int32_t kLastFilterKind = kHighPass4;  // kinds run 0..23; the gaps play unfiltered

struct BiquadState {
    float x1 = 0.0f, x2 = 0.0f;  // previous inputs
    float y1 = 0.0f, y2 = 0.0f;  // previous outputs
};

struct TrackFilter {
    // Settings from the module and the pattern commands
    int32_t filterKind = 0;
    int32_t resonance = 0;  // 0..127
    float cutoffTarget = 0.0f;  // 0..127 scale
    float cutoffGlide = 0.0f;   // fraction of the remaining distance per frame

    // Cutoff control
    float cutoff = 0.0f;
    float cutoffSweep = 0.0f;
    float cutoffSweepRate = 0.0f;
    uint8_t cutoffLfoMode = 0;  // the LFO acts only when exactly 1
    float cutoffLfoSpeed = 0.0001f;  // degrees per frame
    float cutoffLfoDepth = 0.0f;
    float cutoffLfoPhase = 0.0f;  // degrees; never reset

    // Filter state per channel: the resonant kinds' first and second filter sections and the
    // biquad's history; stage1[0].s1 doubles as the ring modulator's phase
    ResonantStage stage1[2];
    ResonantStage stage2[2];
    BiquadState biquad[2];
};

}  // namespace zumq

namespace zumq {

// Zeroes both channels' resonant filter sections and biquad histories.
void resetTrackFilterState(TrackFilter& filter);
// The per-frame cutoff glide, sweep and LFO; leaves effectiveCutoff and cutoffIndex in the scratch.
void updateCutoff(TrackFilter& filter, TrackScratch& scratch, const WaveTables& tables);
// Filters trackLeft/trackRight of the scratch by the track's kind.
void applyTrackFilter(TrackFilter& filter, TrackScratch& scratch, const WaveTables& tables,
                      const FilterCoefficientTable& filterTable);
// out = p0 in + p1 x1 + p2 x2 + p3 y1 + p4 y2, then the histories shift.
float biquadStep(BiquadState& state, float in, const float p[5]);
// A diverging filter must not reach the mix: a frame that is not finite becomes silent and the
// filter starts over. Returns whether it did.
bool discardDivergedFrame(TrackFilter& filter, float& left, float& right);

// updateCutoff on every frame of a run, each frame's effective cutoff and table row into the arrays.
void updateCutoffRun(TrackFilter& filter, const WaveTables& tables, float* cutoff, int32_t* cutoffIndex,
                     int frames);
// A run of frames for filterTrackRun, filtered in place; the ring modulator makes its frames stereo.
struct TrackFilterRun {
    float* left;
    float* right;
    const uint8_t* sounding;
    uint8_t* stereo;
    const float* cutoff;          // from updateCutoffRun; not read without a filter kind
    const int32_t* cutoffIndex;
};
// applyTrackFilter and discardDivergedFrame on every sounding frame of a run, with the same bits
// and state as frame after frame.
void filterTrackRun(TrackFilter& filter, const WaveTables& tables, const FilterCoefficientTable& filterTable,
                    const TrackFilterRun& run, int frames);

}  // namespace zumq
