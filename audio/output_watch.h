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
// A poll counts at most this long as still: a gap in the watch itself (the player stopped with
// Ctrl-Z and continued, or not scheduled for a while) says nothing about the library.
constexpr int32_t kOutputWatchLongestPollMs = 100;

struct OutputWatch {
    uint64_t lastPlayed = 0;  // the library's progress at the previous poll
    int32_t stillMs = 0;      // how long it has not moved

    // One poll, elapsedMs after the previous one, with the library's progress so far and whether
    // it reports the device lost. Returns why the output is gone, or nullptr.
    const char* poll(uint64_t playedBytes, int libraryLost, int32_t elapsedMs);
};

// What the watch follows: the bytes the library has taken plus the calls it answered with silence
// because the feeder was behind, so that a slow feeder is not taken for a stopped library.
uint64_t libraryProgress(const AudioDevice& device);
// 1 when the library reports the device of an open AudioDevice as stopped (disconnected or, on
// Windows, its buffer lost); each device layer answers for its library.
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
