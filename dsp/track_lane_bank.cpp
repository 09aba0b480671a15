/*
 * Moves a track's filter and equaliser states between its own records and one lane of a bank. Two
 * functions list pointers into the records, and the load and the store walk the same lists, so row
 * j means the same field in both directions.
 */
#include "dsp/track_lane_bank.h"

#include <initializer_list>

namespace zumq {

// The channel is the outer loop, so each channel takes 8 consecutive rows: channel 1's biquad x1
// is row 8 + 4 = 12.
void filterStates(TrackFilter& filter, float* (&states)[kTrackFilterStates]) {
    int j = 0;
    for (int ch = 0; ch < 2; ++ch) {
        states[j++] = &filter.stage1[ch].s1;
        states[j++] = &filter.stage1[ch].s2;
        states[j++] = &filter.stage2[ch].s1;
        states[j++] = &filter.stage2[ch].s2;
        states[j++] = &filter.biquad[ch].x1;
        states[j++] = &filter.biquad[ch].x2;
        states[j++] = &filter.biquad[ch].y1;
        states[j++] = &filter.biquad[ch].y2;
    }
}

void equaliserStates(TrackEqualiser& equaliser, float* (&states)[kEqualiserStates]) {
    int j = 0;
    for (int ch = 0; ch < 2; ++ch) {
        // 8 poles and 3 histories make 11 rows per channel, so history1 of channel 1 is row 11 + 8
        // = 19.
        for (float* pole : {equaliser.lowPole0, equaliser.lowPole1, equaliser.lowPole2, equaliser.lowPole3,
                            equaliser.highPole0, equaliser.highPole1, equaliser.highPole2, equaliser.highPole3})
            states[j++] = &pole[ch];
        for (float* history : {equaliser.history1, equaliser.history2, equaliser.history3}) states[j++] = &history[ch];
    }
}

void loadTrackLane(TrackLaneBank& bank, int lane, TrackFilter& filter, TrackEqualiser& equaliser) {
    float* filterState[kTrackFilterStates];
    filterStates(filter, filterState);
    for (int j = 0; j < kTrackFilterStates; ++j) bank.filter[j][lane] = *filterState[j];
    float* equaliserState[kEqualiserStates];
    equaliserStates(equaliser, equaliserState);
    for (int j = 0; j < kEqualiserStates; ++j) bank.equaliser[j][lane] = *equaliserState[j];
    // Copied once per load: a later change to the record's settings reaches the lane only at the
    // next load.
    bank.filterKind[lane] = filter.filterKind;
    bank.resonance[lane] = filter.resonance;
    bank.lowSplit[lane] = equaliser.lowSplit;
    bank.highSplit[lane] = equaliser.highSplit;
    bank.lowGain[lane] = equaliser.lowGain;
    bank.midGain[lane] = equaliser.midGain;
    bank.highGain[lane] = equaliser.highGain;
    bank.enabled[lane] = 1;
}

void storeTrackLane(TrackLaneBank& bank, int lane, TrackFilter& filter, TrackEqualiser& equaliser) {
    float* filterState[kTrackFilterStates];
    filterStates(filter, filterState);
    // Only the states go back; kind, resonance, splits and gains in the records are left as they
    // are.
    for (int j = 0; j < kTrackFilterStates; ++j) *filterState[j] = bank.filter[j][lane];
    float* equaliserState[kEqualiserStates];
    equaliserStates(equaliser, equaliserState);
    for (int j = 0; j < kEqualiserStates; ++j) *equaliserState[j] = bank.equaliser[j][lane];
    // The old numbers stay in the rows; the next load of this lane overwrites them.
    bank.enabled[lane] = 0;
}

}  // namespace zumq
