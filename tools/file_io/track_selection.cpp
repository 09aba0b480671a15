/*
 * Turns a track list into one silenced flag per track, then applies the flags by zeroing gains.
 * Parsing touches no engine, so a bad list is reported before anything changes; silenceTracks runs
 * once the song is loaded.
 */
#include "tools/file_io/track_selection.h"

namespace zumq {

namespace {

// A track number: decimal digits only, below trackCount.
bool parseTrack(const std::string& text, int trackCount, int& track) {
    // Two digits at most keep the value under 100, so the sum below cannot overflow; "07" passes
    // as 7.
    if (text.empty() || text.size() > 2) return false;
    track = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        track = track * 10 + (c - '0');
    }
    return track < trackCount;
}

}  // namespace

// trackCount must not exceed kMaxTracks, the size of both flag arrays. With 8 tracks, "0,3,5-7"
// silences 0, 3, 5, 6 and 7; with solo it silences 1, 2 and 4.
int parseTrackSelection(const std::string& list, int trackCount, bool solo, TrackSelection& selection,
                        std::string& error) {
    selection = TrackSelection{};
    if (list.empty() && !solo) return 1;  // nothing asked for
    bool listed[kMaxTracks] = {};
    size_t start = 0;
    // The test is <= so that a trailing comma yields an empty last entry, which is refused, as is
    // an empty list with solo.
    while (start <= list.size()) {
        const size_t comma = list.find(',', start);
        const std::string entry = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        const size_t dash = entry.find('-');
        int first = 0, last = 0;
        const bool good = dash == std::string::npos
                              ? parseTrack(entry, trackCount, first) && parseTrack(entry, trackCount, last)
                              : parseTrack(entry.substr(0, dash), trackCount, first) &&
                                    parseTrack(entry.substr(dash + 1), trackCount, last) && first <= last;
        if (!good) {
            error = "track list entry '" + entry + "' is not a track or a rising range of tracks 0.." +
                    std::to_string(trackCount - 1);
            return 0;
        }
        for (int t = first; t <= last; ++t) listed[t] = true;
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    for (int t = 0; t < trackCount; ++t) selection.silenced[t] = solo ? !listed[t] : listed[t];
    return 1;
}

void silenceTracks(EngineState& engine, const TrackSelection& selection) {
    for (int t = 0; t < kMaxTracks; ++t)
        if (selection.silenced[t]) engine.tracks[t].effects.trackGain = 0.0f;
}

}  // namespace zumq
