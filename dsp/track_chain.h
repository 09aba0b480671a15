#pragma once
// The per-track chain after the voices: crossfade, cutoff control and filter, clip, modulated
// delay, equaliser, pan, gain and the mix and send buses.

#include <cstdint>

#include "dsp/filter_table.h"
#include "dsp/master_bus.h"
#include "dsp/track_effects.h"
#include "dsp/track_equaliser.h"
#include "dsp/track_filter.h"
#include "dsp/track_scratch.h"
#include "synth/wave_tables.h"

namespace zumq {

// What the chains of all tracks share within one frame: the tables they read, the scratch pair
// each filters in place, and the buses they feed.
struct ChainFrame {
    const WaveTables& waveTables;
    const FilterCoefficientTable& filterTable;
    TrackScratch& scratch;
    MasterBus& master;
};

// One track's chain over the scratch pair; polyphony decides whether the retrigger crossfade acts.
void processTrackChain(const ChainFrame& frame, TrackFilter& filter, TrackEffects& effects,
                       TrackEqualiser& equaliser, uint8_t polyphony);
// Steps 1 to 7 of the chain on the scratch pair, which then holds the track's output after pan and
// gain; it leaves the buses alone, so that tracks can run it side by side.
void chainTrackFrame(const ChainFrame& frame, TrackFilter& filter, TrackEffects& effects, TrackEqualiser& equaliser,
                     uint8_t polyphony);
// A run of frames of one track for chainTrackRun: the voices' sums and flags in, the outputs
// after pan and gain out.
struct ChainRun {
    const float* inLeft;
    const float* inRight;
    const uint8_t* sounding;
    const uint8_t* stereo;
    float* outLeft;
    float* outRight;
};
// chainTrackFrame frame after frame over frames frames, every frame's input put into the scratch
// pair and its output taken from there, with the same bits and the same state after the last
// frame. Over a run where the chain does nothing but pan and gain (no crossfade acting, no filter,
// clip or delay, a neutral equaliser, the pan gains at their targets) both channels go in lanes;
// elsewhere the steps go one after another, each over the whole run.
void chainTrackRun(const ChainFrame& frame, TrackFilter& filter, TrackEffects& effects, TrackEqualiser& equaliser,
                   uint8_t polyphony, const ChainRun& run, int frames);
// The track's output into the mix and send buses; tracks are added in track order.
void addTrackToBuses(MasterBus& master, const TrackEffects& effects, float left, float right);
// The mix and send buses over a run of frames, which the tracks feed in track order before the
// frames' echo and reverb; the arrays are the caller's.
struct BusRun {
    float* mixLeft;
    float* mixRight;
    float* reverbLeft;
    float* reverbRight;
    float* echoLeft;
    float* echoRight;
};
void clearBusRun(const BusRun& buses, int frames);
// addTrackToBuses on every frame of a run, the mix in lanes across the frames.
void addTrackRunToBuses(const BusRun& buses, const TrackEffects& effects, const float* left, const float* right,
                        int frames);
// Frame f of the run's buses into the master bus, as clearing its buses and adding every track
// would leave them.
void takeBusFrame(MasterBus& master, const BusRun& buses, int f);
void resetTrackEqualiser(TrackEqualiser& equaliser);
// Engine-reset part of one track's chain: held values, crossfade, delay tone states, cutoff and sweep.
void resetTrackEffectState(TrackEffects& effects, TrackFilter& filter);
float equalise(TrackEqualiser& equaliser, float x, int ch);
// equalise on both channels of every frame of a run, in place, in SIMD lanes across the four
// low-passes of a frame.
void equaliseRun(TrackEqualiser& equaliser, float* left, float* right, int frames);
float chorusTone(ResonantStage& state, float x);

}  // namespace zumq
