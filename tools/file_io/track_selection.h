#pragma once
// TrackSelection: the tracks a render silences, from a list such as "0,3,5-7" (track numbers
// from 0, as zumq-info shows them). Silencing sets a track's gain to 0 after the load, so the
// sequencer, the timing and every other track play exactly as without the selection.

#include <string>

#include "engine/engine_state.h"

namespace zumq {

struct TrackSelection {
    bool silenced[kMaxTracks] = {};
};

// Reads list against a module of trackCount tracks: with solo false the listed tracks are
// silenced, with solo true all others are. An empty list silences nothing. Returns 0 with error
// naming the bad entry.
int parseTrackSelection(const std::string& list, int trackCount, bool solo, TrackSelection& selection,
                        std::string& error);

void silenceTracks(EngineState& engine, const TrackSelection& selection);

}  // namespace zumq
