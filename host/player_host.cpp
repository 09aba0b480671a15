#include "host/player_host.h"

#include <signal.h>

#include <atomic>
#include <chrono>
#include <initializer_list>
#include <thread>

#include "engine/module_store.h"
#include "host/console_line.h"

namespace zumq {

namespace {

// Written by the signal handler, read by the console loop.
std::atomic<int> receivedStopSignal{0};
static_assert(std::atomic<int>::is_always_lock_free);

void noteStopSignal(int signal) { receivedStopSignal.store(signal); }

}  // namespace

void catchStopSignals() {
    struct sigaction action {};
    action.sa_handler = noteStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no restart: a sleeping console loop wakes at once
    for (const int signal : {SIGHUP, SIGINT, SIGQUIT, SIGTERM}) sigaction(signal, &action, nullptr);
}

int stopSignal() { return receivedStopSignal.load(); }

int exitCodeAfterPlaying() {
    const int signal = stopSignal();
    return signal == 0 ? kExitPlayed : kExitAfterSignal + signal;
}

int runConsoleLoop(Terminal& terminal, const EngineState& engine, std::FILE* out) {
    int lines = 0;
    while (stopSignal() == 0 && terminal.escapePressed() == 0) {
        printConsoleLine(out, engine.playClock.shownPosition, engine.playClock.shownRow);
        lines += 1;
        std::this_thread::sleep_for(std::chrono::milliseconds(kConsolePeriodMs));
    }
    return lines;
}

}  // namespace zumq
