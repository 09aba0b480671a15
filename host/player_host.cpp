/*
 * Ties the console to the song while it plays: the loop shows the place being heard until a key or
 * a noted stop signal ends it, and that signal then decides the exit code.
 */
#include "host/player_host.h"

#include <chrono>
#include <thread>

#include "engine/module_store.h"
#include "host/console_line.h"
#include "host/status_line.h"

namespace zumq {

int exitCodeAfterPlaying() {
    const int signal = stopSignal();
    return signal == 0 ? kExitPlayed : kExitAfterSignal + signal;
}

int runConsoleLoop(Terminal& terminal, const EngineState& engine, const HeardClock& heard, std::FILE* out,
                   const std::function<void()>& afterLine,
                   const std::function<std::string(const HeardPlace&)>& statusOf) {
    int lines = 0;
    // Carried from one line to the next, so that a shorter status text can blank out the tail of a
    // longer one before it.
    size_t statusLength = 0;
    HeardPlace shown{engine.playClock.shownPosition.load(), engine.playClock.shownRow.load()};
    while (stopSignal() == 0 && escapePressed(terminal) == 0) {
        heardPlace(heard, steadyNowNs(), shown);
        if (statusOf) printStatusLine(out, statusOf(shown), statusLength);
        else printConsoleLine(out, shown.position, shown.row);
        lines += 1;
        if (afterLine) afterLine();
        std::this_thread::sleep_for(std::chrono::milliseconds(kConsolePeriodMs));
    }
    return lines;
}

}  // namespace zumq
