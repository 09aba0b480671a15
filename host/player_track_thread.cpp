/*
 * Decides about once a second whether a second thread helps to render the song, and passes its
 * workers between the PlayerTrackThread and the live SongPlayer. One of the two owns them at a
 * time, and they change hands only while rendering is held. startTrackThread has to come before
 * reviewTrackThread, because it takes the load reading and time that the first look is measured
 * against.
 */
#include "host/player_track_thread.h"

#include <cstdlib>
#include <cstring>
#include <new>

#if !defined(_WIN32)
#include <pthread.h>
#include <sched.h>
#endif

#include "base/usable_cores.h"

namespace zumq {

namespace {

// The thread, started on first use; false where the system starts none.
bool makeThread(PlayerTrackThread& thread, const AudioDevice& device) {
    // Workers set aside earlier are still there to be used again, so a song that crosses the marks
    // repeatedly does not start a new thread each time.
    if (thread.setAside) return true;
    std::unique_ptr<TrackWorkers> workers(new (std::nothrow) TrackWorkers);
    if (!workers) return false;
    workers->spinMicros = kPlayerWorkerSpinMicros;
    startTrackWorkers(*workers, 2);
    if (renderThreads(*workers) < 2) {
        stopTrackWorkers(*workers);
        return false;
    }
#if !defined(_WIN32)
    // Named for top -H; and the feeder's real-time priority, where it has one, so that the
    // groups the thread takes are not kept waiting behind the feeder's own.
    const pthread_t worker = workers->seats[0].thread;
    pthread_setname_np(worker, "zumq-tracks");
    int policy = 0;
    sched_param param{};
    if (device.feeder.realtimePriority == 1 &&
        pthread_getschedparam(const_cast<std::thread&>(device.feeder.thread).native_handle(), &policy, &param) == 0)
        pthread_setschedparam(worker, policy, &param);
#else
    (void)device;
#endif
    thread.setAside = std::move(workers);
    return true;
}

// Between two frames, so that no run is rendering with the workers as they change hands.
void takeIntoUse(PlayerTrackThread& thread, SongPlayer& live, AudioDevice& device) {
    if (thread.inUse) return;
    if (!makeThread(thread, device)) {
        // Never makes reviewTrackThread return at its first test, so a failed start is not tried
        // again every second.
        thread.choice = TrackThreadChoice::Never;
        return;
    }
    holdRendering(device);
    live.workers = std::move(thread.setAside);
    releaseRendering(device);
    thread.inUse = true;
}

void setAside(PlayerTrackThread& thread, SongPlayer& live, AudioDevice& device) {
    if (!thread.inUse) return;
    holdRendering(device);
    // live has to be the song holding the workers now; after a reload that is the new version,
    // since switchToNextVersion moves them along.
    thread.setAside = std::move(live.workers);
    releaseRendering(device);
    thread.inUse = false;
}

}  // namespace

TrackThreadChoice trackThreadChoice() {
    const char* value = std::getenv("ZUMQ_PLAYER_TRACK_THREAD");
    if (value == nullptr) return TrackThreadChoice::WhenIdle;
    if (std::strcmp(value, "0") == 0) return TrackThreadChoice::Never;
    if (std::strcmp(value, "1") == 0) return TrackThreadChoice::Always;
    // Any other value, such as "2" or an empty one, counts as unset.
    return TrackThreadChoice::WhenIdle;
}

bool trackThreadWanted(bool inUse, double idleCores, double feederShare) {
    // The marks for keeping the thread are lower than those for taking it, so that a load near one
    // mark does not switch it back and forth. With 1.2 idle cores and a feeder share of 0.15, a
    // thread in use stays and one set aside is left there.
    if (inUse) return idleCores >= kIdleCoresToDrop && feederShare >= kLightFeederShare;
    return idleCores >= kIdleCoresToUse && feederShare >= kHeavyFeederShare;
}

void startTrackThread(PlayerTrackThread& thread, SongPlayer& live, AudioDevice& device) {
    thread.choice = trackThreadChoice();
    // Only WhenIdle gives way to a single core; Always still gets its thread.
    if (thread.choice == TrackThreadChoice::WhenIdle && usableCoreCount() < 2) thread.choice = TrackThreadChoice::Never;
    if (thread.choice == TrackThreadChoice::Always) takeIntoUse(thread, live, device);
    thread.lastLook = readCoreTimes();
    thread.lastLookNs = steadyNowNs();
    device.feeder.busyMicros = 0;
}

void reviewTrackThread(PlayerTrackThread& thread, SongPlayer& live, AudioDevice& device, int64_t nowNs) {
    if (thread.choice != TrackThreadChoice::WhenIdle || nowNs - thread.lastLookNs < kTrackThreadLookNs) return;
    const CoreTimes look = readCoreTimes();
    const double idle = idleCoresBetween(thread.lastLook, look);
    // Read and zeroed in one step, since time the feeder added between a separate read and reset
    // would be lost.
    const int64_t busyMicros = device.feeder.busyMicros.exchange(0, std::memory_order_relaxed);
    // Microseconds to nanoseconds, over the time since the last look: 250000 us busy in one second
    // gives 0.25. The early return above keeps the divisor at a second or more.
    const double feederShare = double(busyMicros) * 1000.0 / double(nowNs - thread.lastLookNs);
    thread.lastLook = look;
    thread.lastLookNs = nowNs;
    if (trackThreadWanted(thread.inUse, idle, feederShare)) takeIntoUse(thread, live, device);
    else setAside(thread, live, device);
}

void stopTrackThread(PlayerTrackThread& thread) {
    if (thread.setAside) stopTrackWorkers(*thread.setAside);
    thread.setAside.reset();
    thread.inUse = false;
}

}  // namespace zumq
