#include "audio/output_watch.h"

#include <algorithm>
#include <chrono>

#include "audio/audio_device.h"

namespace zumq {

OutputState pollOutput(OutputWatch& watch, uint64_t playedBytes, int libraryLost, int32_t elapsedMs) {
    if (libraryLost != 0) return OutputState::Lost;
    if (playedBytes != watch.lastPlayed) {
        watch.lastPlayed = playedBytes;
        watch.stillMs = 0;
        return OutputState::Playing;
    }
    watch.stillMs = std::min(watch.stillMs + std::min(elapsedMs, kOutputWatchLongestPollMs), kOutputStallMs);
    return watch.stillMs >= kOutputStallMs ? OutputState::Stalled : OutputState::Playing;
}

// Moves with every call of the library's callback: a call either takes bytes or, while the
// feeder is behind, counts an underrun and leaves the play cursor where it is.
uint64_t libraryProgress(const AudioDevice& device) {
    return device.playedBytes.load() + uint64_t(uint32_t(device.underruns.load()));
}

void startWatchdog(OutputWatchdog& watchdog, AudioDevice& device, OutputWatchdog::GoneHandler gone) {
    if (watchdog.thread.joinable()) return;
    watchdog.stopRequested = 0;
    watchdog.takingSound = 1;
    watchdog.thread = std::thread([&watchdog, &device, gone] {
        OutputWatch watch;
        watch.lastPlayed = libraryProgress(device);
        auto before = std::chrono::steady_clock::now();
        while (watchdog.stopRequested.load() == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(kOutputWatchPeriodMs));
            // The time that passed, not the period asked for: a loaded machine may sleep longer.
            const auto now = std::chrono::steady_clock::now();
            const int32_t ms = int32_t(std::chrono::duration_cast<std::chrono::milliseconds>(now - before).count());
            before = now;
            const OutputState state = pollOutput(watch, libraryProgress(device), libraryReportsLost(device), ms);
            if (state == OutputState::Lost) {
                gone(kOutputLostReason);
                return;
            }
            watchdog.takingSound = state == OutputState::Playing ? 1 : 0;
        }
    });
}

void stopWatchdog(OutputWatchdog& watchdog) {
    if (!watchdog.thread.joinable()) return;
    watchdog.stopRequested = 1;
    watchdog.thread.join();
}

}  // namespace zumq
