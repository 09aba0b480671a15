#pragma once
// The player's host side: the console loop that runs while the song plays, the stop signals
// that end it like Escape, the exit codes, and the release of the song's memory at the end.

#include <cstdio>
#include <functional>
#include <string>

#include "audio/heard_clock.h"
#include "engine/engine_state.h"
#include "host/terminal.h"

namespace zumq {

constexpr int kExitPlayed = 0;
constexpr int kExitFailed = 1;         // the audio output or the song could not be opened
// A stop signal ends playback with the same fade-out as Escape and the shell's code for it:
// 128 + the signal (129 hang-up, 130 Ctrl-C, 131 Ctrl-\, 143 SIGTERM).
constexpr int kExitAfterSignal = 128;

constexpr int kConsolePeriodMs = 10;

// SIGHUP, SIGINT, SIGQUIT and SIGTERM from here on only note themselves, so that the player
// fades out, puts the terminal back and exits with the signal's code instead of dying in the
// middle of a frame. On Windows the console's control events stand for them: Ctrl-C for SIGINT,
// Ctrl-Break for SIGQUIT, closing the console for SIGHUP, log-off and shut-down for SIGTERM.
void catchStopSignals();
// The stop signal received, 0 while none has been.
int stopSignal();
// The usage text's lines that differ between the platforms: the keys and signals that end or
// suspend the player, where keys come from, the choice of audio output.
const char* platformHelp();
// 128 + the stop signal after one, 0 otherwise.
int exitCodeAfterPlaying();

// Until Escape or a stop signal: tests the key (also before the first line), prints the console
// line with the position and row being heard (the engine's start until the first row is heard),
// runs afterLine (when given), sleeps 10 ms. Returns the number of lines printed.
// With statusOf, the line is the text it makes of the place heard (host/status_line.h).
int runConsoleLoop(Terminal& terminal, const EngineState& engine, const HeardClock& heard, std::FILE* out,
                   const std::function<void()>& afterLine = {},
                   const std::function<std::string(const HeardPlace&)>& statusOf = {});

}  // namespace zumq
