/*
 * Polls for a key or stop signal while redrawing the console line, then turns a noted signal into
 * the exit code.
 */
#include "host/player_host.h"

#include <chrono>
#include <thread>

#include "engine/module_store.h"
#include "host/console_line.h"

namespace zumq {

int exitCodeAfterPlaying() {
    const int signal = stopSignal();
    return signal == 0 ? kExitPlayed : kExitAfterSignal + signal;
}

int runConsoleLoop(Terminal& terminal, const EngineState& engine, std::FILE* out,
                   const std::function<void()>& afterLine) {
    int lines = 0;
    // The signal is tested first, so once one is noted the terminal is not polled again.
    while (stopSignal() == 0 && escapePressed(terminal) == 0) {
        printConsoleLine(out, engine.playClock.shownPosition, engine.playClock.shownRow);
        lines += 1;
        if (afterLine) afterLine();
        std::this_thread::sleep_for(std::chrono::milliseconds(kConsolePeriodMs));
    }
    return lines;
}

}  // namespace zumq
