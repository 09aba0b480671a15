#pragma once
// OutputWatch: follows the sound output while the song plays. An output the library reports lost
// (an error from the device, a sound server that has gone) is gone, and the player says so and
// ends. An output that merely stops taking frames (a suspended sink, a server or card that stalls
// without an error) is stalled, not gone: the player waits for it, and only skips the fade-out
// and the play-out that a stalled output would never play. OutputWatchdog runs the watch on a
// thread of its own every 10 ms.

#include <atomic>
#include <cstdint>
#include <thread>

namespace zumq {

struct AudioDevice;

constexpr int32_t kOutputWatchPeriodMs = 10;
// The library takes a few tens of milliseconds of frames per callback; a second without one is no
// scheduling delay.
constexpr int32_t kOutputStallMs = 1000;
// A poll counts at most this long as still: a gap in the watch itself (the player stopped with
// Ctrl-Z and continued, or not scheduled for a while) says nothing about the library.
constexpr int32_t kOutputWatchLongestPollMs = 100;

enum class OutputState : int32_t { Playing, Stalled, Lost };

struct OutputWatch {
    uint64_t lastPlayed = 0;  // the library's progress at the previous poll
    int32_t stillMs = 0;      // how long it has not moved
};

// One poll, elapsedMs after the previous one, with the library's progress so far and whether it
// reports the device lost.
OutputState pollOutput(OutputWatch& watch, uint64_t playedBytes, int libraryLost, int32_t elapsedMs);

constexpr const char* kOutputLostReason = "the audio output was lost";

// What the watch follows: the bytes the library has taken plus the calls it answered with silence
// because the feeder was behind, so that a slow feeder is not taken for a stalled library.
uint64_t libraryProgress(const AudioDevice& device);
// 1 when the library reports the device of an open AudioDevice as stopped (disconnected or, on
// Windows, its buffer lost); each device layer answers for its library.
int libraryReportsLost(const AudioDevice& device);

struct OutputWatchdog {
    using GoneHandler = void (*)(const char* reason);

    std::thread thread;
    std::atomic<int32_t> stopRequested{0};
    // 1 while the library takes frames, 0 while the output is stalled; read by the player.
    std::atomic<int32_t> takingSound{1};
};

// Watches the device until stopped; calls gone (on the watchdog's thread) once the output is lost,
// and watches no further. The device must stay open until stopWatchdog returns.
void startWatchdog(OutputWatchdog& watchdog, AudioDevice& device, OutputWatchdog::GoneHandler gone);
void stopWatchdog(OutputWatchdog& watchdog);

}  // namespace zumq
