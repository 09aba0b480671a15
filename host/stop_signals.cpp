#include <signal.h>

#include <atomic>
#include <initializer_list>

#include "host/player_host.h"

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
    // A sound output that goes away may do so as a write to a closed pipe: the watchdog reports
    // it, rather than the signal ending the player without a word.
    signal(SIGPIPE, SIG_IGN);
}

int stopSignal() { return receivedStopSignal.load(); }

const char* platformHelp() {
    return "Ctrl-C, Ctrl-\\, a hang-up or SIGTERM end it the same way; Ctrl-Z suspends it.\n"
           "Keys come from the terminal, also when standard input is redirected; without one,\n"
           "only the signals end it. SDL_AUDIODRIVER chooses the audio driver.\n";
}

}  // namespace zumq
