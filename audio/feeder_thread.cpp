#include "audio/feeder_thread.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "audio/audio_device.h"
#include "audio/output_ring.h"

namespace zumq {

namespace {

// Above every normal thread, well below the kernel's own real-time threads.
constexpr int kFeederPriority = 10;
// Without real-time scheduling: ahead of ordinary programs when the user's RLIMIT_NICE allows it.
constexpr int kFeederNice = -10;

// Asked by the feeder of itself, so that a lowered nice value applies to this thread alone. A
// refusal is no fault: the looping buffer is long enough for a thread of normal priority.
void takeFeederPriority(FeederThread& feeder) {
    sched_param param{};
    param.sched_priority = kFeederPriority;
    feeder.realtimePriority = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0 ? 1 : 0;
    if (feeder.realtimePriority == 1) return;
    feeder.niceValue = setpriority(PRIO_PROCESS, id_t(gettid()), kFeederNice) == 0 ? kFeederNice : 0;
}

void feederLoop(AudioDevice& device) {
    FeederThread& feeder = device.feeder;
    takeFeederPriority(feeder);
    while (feeder.stopRequested.load() == 0) {
        const auto passStart = std::chrono::steady_clock::now();
        const uint32_t filled = runFeederPass(device);
        if (filled != 0 && feeder.timedPasses < kTimedPasses) {
            const auto took = std::chrono::steady_clock::now() - passStart;
            feeder.passMicros[feeder.timedPasses] =
                int32_t(std::chrono::duration_cast<std::chrono::microseconds>(took).count());
            feeder.timedPasses += 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kFeederPeriodMs));
    }
}

}  // namespace

void FeederThread::start(AudioDevice& device) {
    if (running()) return;
    stopRequested = 0;
    timedPasses = 0;
    thread = std::thread(feederLoop, std::ref(device));
}

void FeederThread::stop() {
    if (!running()) return;
    stopRequested = 1;
    thread.join();
}

uint32_t runFeederPass(AudioDevice& device) {
    if (device.ring.empty()) return 0;
    device.silentPassDone = 0;
    const int32_t rendering = device.renderingEnabled.load();
    const uint64_t played = device.playedBytes.load(std::memory_order_acquire);
    const uint32_t playCursor = uint32_t(played % uint64_t(device.bufferBytes));
    const RingRegions regions =
        regionsBehindCursor(device.lastPlayCursor, playCursor, uint32_t(device.bufferBytes));
    const uint32_t filled = regions.length1 + regions.length2;
    if (filled != 0) {
        device.lastPlayCursor = playCursor;
        uint8_t* region1 = device.ring.data() + regions.start1;
        uint8_t* region2 = device.ring.data() + regions.start2;
        if (rendering == 1) {
            device.callback(*device.engine, region1, regions.length1);
            device.callback(*device.engine, region2, regions.length2);
        } else {
            std::memset(region1, 0, regions.length1);
            std::memset(region2, 0, regions.length2);
        }
        // Publishes the refill to the library's callback, which reads it one buffer later.
        device.refilledBytes.store(played, std::memory_order_release);
        device.engine->output.bytesDelivered.fetch_add(int32_t(filled));
    }
    // A pass that made no render call, with or without a stretch to zero, is a silent pass.
    if (rendering != 1) device.silentPassDone = 1;
    return filled;
}

}  // namespace zumq
