#pragma once
// FeederThread: wakes every 10 ms and refills the stretch of the looping buffer that the play
// cursor has left behind, through the render callback while rendering is enabled and with
// silence otherwise. It leaves its loop when asked and is joined.

#include <atomic>
#include <cstdint>
#include <thread>

namespace zumq {

struct AudioDevice;

constexpr int32_t kFeederPeriodMs = 10;
constexpr int32_t kTimedPasses = 8192;  // about 80 s of passes

struct FeederThread {
    std::thread thread;
    std::atomic<int32_t> stopRequested{0};
    // The feeder's own priority, taken as it starts. The player's track thread reads it while the
    // feeder runs, to take the same priority.
    std::atomic<int32_t> realtimePriority{0};  // 1 when granted SCHED_FIFO (on Windows THREAD_PRIORITY_TIME_CRITICAL)
    std::atomic<int32_t> niceValue{0};         // without it: the nice value it was granted instead, or 0

    // Durations of the passes that filled a stretch, in microseconds, the first kTimedPasses of
    // them. Written by the feeder only; read once it has been joined.
    int32_t passMicros[kTimedPasses] = {};
    int32_t timedPasses = 0;
    // Microseconds spent in passes that filled a stretch since the main thread last took them
    // (and set them to 0): over the time between, how heavy the song is to render, for the
    // choice of a second track thread.
    std::atomic<int64_t> busyMicros{0};
};

// Starts the thread, which asks for real-time priority, then for a lower nice value, and runs on
// at normal priority if both are refused.
void startFeeder(FeederThread& feeder, AudioDevice& device);
// Asks the loop to end and joins the thread; nothing when it is not running.
void stopFeeder(FeederThread& feeder);
inline int feederRunning(const FeederThread& feeder) { return feeder.thread.joinable() ? 1 : 0; }

// One pass of the feeder: takes the stretch between the previous pass's play cursor and the
// current one and hands it to the render callback (two regions, tail first, when the cursor
// wrapped; the second call is made also when it is empty) or zeroes it. Returns the bytes filled.
// A cursor that has not moved gives a pass that renders, zeroes and counts nothing, and so does
// a pass while rendering is held.
uint32_t runFeederPass(AudioDevice& device);

}  // namespace zumq
