#pragma once
// OutputWatch: notices that the sound output has gone away while the song plays, either because
// the library reports the device lost or because its callback has stopped taking frames, so that
// the player can say so and end instead of waiting for sound that will never be played.
// OutputWatchdog runs the watch on a thread of its own every 10 ms.

#include <atomic>
#include <cstdint>
#include <thread>

namespace zumq {

struct AudioDevice;

constexpr int32_t kOutputWatchPeriodMs = 10;
// The library takes 10 ms of frames per callback; a second without one is no scheduling delay.
constexpr int32_t kOutputStallMs = 1000;

struct OutputWatch {
    uint64_t lastPlayed = 0;  // the play cursor, unwrapped, at the previous poll
    int32_t stillMs = 0;      // how long it has not moved

    // One poll, elapsedMs after the previous one, with the bytes the library has taken so far and
    // whether it reports the device lost. Returns why the output is gone, or nullptr.
    const char* poll(uint64_t playedBytes, int libraryLost, int32_t elapsedMs);
};

// 1 when the library reports the device of an open AudioDevice as stopped (disconnected).
int libraryReportsLost(const AudioDevice& device);

struct OutputWatchdog {
    using GoneHandler = void (*)(const char* reason);

    std::thread thread;
    std::atomic<int32_t> stopRequested{0};

    // Watches the device until stopped; calls gone (on the watchdog's thread) once the output is
    // gone, and watches no further. The device must stay open until stop returns.
    void start(AudioDevice& device, GoneHandler gone);
    void stop();
};

}  // namespace zumq
