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
// The track's output into the mix and send buses; tracks are added in track order.
void addTrackToBuses(MasterBus& master, const TrackEffects& effects, float left, float right);
void resetTrackEqualiser(TrackEqualiser& equaliser);
// Engine-reset part of one track's chain: held values, crossfade, delay tone states, cutoff and sweep.
void resetTrackEffectState(TrackEffects& effects, TrackFilter& filter);
float equalise(TrackEqualiser& equaliser, float x, int ch);
float chorusTone(ResonantStage& state, float x);

}  // namespace zumq
