#pragma once
// StatusLine: the console line where there is room for more than the position and row: with a
// module, a song source or --watch (the bare player keeps its line exactly). As console players
// do, it shows the time reached and the song's length, the pause, the volume while it changes
// and the title, on one line that is rewritten in place and never longer than the terminal.

#include <cstdint>
#include <cstdio>
#include <string>

#include "engine/engine_state.h"

namespace zumq {

// Shown this long after a change of the volume.
constexpr int32_t kVolumeShownMs = 2000;

struct StatusLine {
    int32_t position = 0, row = 0;
    int32_t seconds = 0;        // the time reached: the row's start
    int32_t lengthSeconds = 0;  // one pass of the order list; 0: not shown
    bool paused = false;
    int32_t volumeTenths = -1;  // shown while 0..10
    std::string title;          // empty: the module carries none
};

// "PP:RR  m:ss / m:ss", then "  [paused]", "  volume N/10" and "  TITLE" as they apply, cut to
// width - 1 characters (so that the cursor never wraps).
std::string statusText(const StatusLine& status, int32_t width);
// Rewrites the line: a carriage return, the text, blanks over what the previous, longer text
// left (previousLength, updated), a carriage return; then flushes.
void printStatusLine(std::FILE* out, const std::string& text, size_t& previousLength);
// The terminal's width on descriptor fd, or 80 when it is not a terminal.
int32_t terminalWidth(int fd);

// The song time at the start of row of order position position, and of one pass, in seconds,
// at rowFrames frames a row: the song's own tempo (a tempo command in the song moves the real
// time away from it).
struct SongTimes {
    int32_t rowFrames = 0;
    int32_t rowsBefore[257] = {};  // rows of the order list before each position
    int32_t songLength = 0;
};
SongTimes songTimesOf(const EngineState& engine);  // loaded, at its own tempo
int32_t secondsAt(const SongTimes& times, int32_t position, int32_t row);
int32_t passSeconds(const SongTimes& times);

}  // namespace zumq
