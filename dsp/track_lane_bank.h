#pragma once
// TrackLaneBank: the filter and equaliser states of several tracks side by side, one track a SIMD
// lane, so that the chains of several tracks can step in one kernel and overlap their dependent
// chains, as the voice-lane bank (synth/voice_lane_bank.h) does for the synth voices' output
// sections. The layout is the state: row j of a bank holds state j of every lane's track, in the
// order of filterStates and equaliserStates, each row one vector. The tracks' records stay the
// owners: a run loads their states into lanes at one point (loadTrackLane) and stores them back at
// one (storeTrackLane); nothing else reads or writes a track's state while it is in a lane.

#include <cstdint>

#include "dsp/track_equaliser.h"
#include "dsp/track_filter.h"

namespace zumq {

constexpr int kTrackLanes = 4;
// Both channels' first and second resonant filter sections (s1, s2) and biquad histories (x1, x2,
// y1, y2).
constexpr int kTrackFilterStates = 2 * (2 + 2 + 4);
// Both channels' four low and four high poles and the three delayed inputs.
constexpr int kEqualiserStates = 2 * (4 + 4 + 3);

struct TrackLaneBank {
    float filter[kTrackFilterStates][kTrackLanes] = {};
    float equaliser[kEqualiserStates][kTrackLanes] = {};
    // Constants of a run: the filter's kind and resonance, the equaliser's splits and band gains
    int32_t filterKind[kTrackLanes] = {};
    int32_t resonance[kTrackLanes] = {};
    float lowSplit[kTrackLanes] = {}, highSplit[kTrackLanes] = {};
    float lowGain[kTrackLanes] = {}, midGain[kTrackLanes] = {}, highGain[kTrackLanes] = {};
    uint8_t enabled[kTrackLanes] = {};  // a lane not enabled holds no track
};

// The states of a track's records in the bank's row order: the one list that both loadTrackLane
// and storeTrackLane walk.
void filterStates(TrackFilter& filter, float* (&states)[kTrackFilterStates]);
void equaliserStates(TrackEqualiser& equaliser, float* (&states)[kEqualiserStates]);

// Lane lane takes the track's states and constants.
void loadTrackLane(TrackLaneBank& bank, int lane, TrackFilter& filter, TrackEqualiser& equaliser);
// The lane's states back into the track's records; the lane holds no track after.
void storeTrackLane(TrackLaneBank& bank, int lane, TrackFilter& filter, TrackEqualiser& equaliser);

}  // namespace zumq
