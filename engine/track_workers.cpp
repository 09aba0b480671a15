#include "engine/track_workers.h"

#include "base/thread_wake.h"
#include "engine/voice_render.h"

namespace zumq {

namespace {

// How long a thread between runs looks for the next before it sleeps. A sleeping thread takes tens
// of microseconds to wake on a core that has gone idle, against a few hundred for a run of a busy
// song on 15 threads and less for a light one: with the spin the embedded song rendered 2.5 times
// as fast on 15 threads and the heaviest workload 1.2 times. The spin yields, so that threads
// beyond the cores lose nothing.
constexpr int kSpinMicros = 500;

// Takes groups until none is left; the thread that renders a track's last group chains the track.
void takeGroups(TrackWorkers& workers, TrackChainScratch& scratch) {
    EngineState& engine = *workers.engine;
    const int frames = workers.frames;
    for (int k = workers.nextTask.fetch_add(1, std::memory_order_relaxed); k < workers.taskCount;
         k = workers.nextTask.fetch_add(1, std::memory_order_relaxed)) {
        const VoiceGroupTask task = workers.tasks[k];
        TrackGroupRun& track = workers.tracks[task.track];
        const int first = task.group * kVoicesPerGroup;
        const int left = track.voices.voices - first;
        renderVoiceGroupRun(engine, task.track, frames, first, left < kVoicesPerGroup ? left : kVoicesPerGroup,
                            track.voices, track.groups[task.group]);
        if (track.groupsLeft.fetch_sub(1, std::memory_order_acq_rel) != 1) continue;
        combineVoiceGroups(track.groups, track.groupCount, frames, track.voices);
        finishTrackRun(engine, task.track, frames, track.voices, scratch, workers.outputs[task.track]);
    }
}

#if !defined(ZUMQ_NO_THREADS)
// Every worker takes part in every run, even when it finds no group left, so that the caller
// knows that none of them still reads the run's fields when it sets the next run's.
void workerLoop(TrackWorkers& workers, TrackChainScratch& scratch) {
    uint32_t seen = 0;
    for (;;) {
        waitWhileEqualAfterSpin(workers.generation, seen, kSpinMicros);
        seen = workers.generation.load(std::memory_order_acquire);
        if (workers.stopping.load(std::memory_order_relaxed)) return;
        takeGroups(workers, scratch);
        if (workers.workersDone.fetch_add(1, std::memory_order_acq_rel) + 1 == uint32_t(workers.workerCount))
            wakeOneWaiter(workers.workersDone);
    }
}
#endif

// A track without voices still has one (empty) group, so that its chain runs.
int groupCount(int voices) { return voices > kVoicesPerGroup ? (voices + kVoicesPerGroup - 1) / kVoicesPerGroup : 1; }

// The tracks' once-a-run parts and the list of groups, on the calling thread before the workers wake.
void planGroups(TrackWorkers& workers, EngineState& engine, int frames) {
    workers.taskCount = 0;
    for (int t = 0; t < engine.arrangement.trackCount; ++t) {
        TrackGroupRun& track = workers.tracks[t];
        beginTrackVoiceRun(engine, t, frames, track.voices);
        track.groupCount = groupCount(track.voices.voices);
        track.groupsLeft.store(track.groupCount, std::memory_order_relaxed);
        for (int g = 0; g < track.groupCount; ++g) workers.tasks[workers.taskCount++] = {t, g};
    }
}

}  // namespace

void startTrackWorkers(TrackWorkers& workers, int threads) {
    if (!threadWakeAvailable()) threads = 1;
    const int count = threads > 1 ? threads : 1;
    workers.scratch = std::make_unique<TrackChainScratch[]>(size_t(count));
    if (count > 1) workers.tracks = std::make_unique<TrackGroupRun[]>(size_t(kMaxTracks));
    workers.workerCount = count - 1;
#if !defined(ZUMQ_NO_THREADS)
    workers.threads.reserve(size_t(count - 1));
    for (int k = 0; k + 1 < count; ++k)
        workers.threads.emplace_back(workerLoop, std::ref(workers), std::ref(workers.scratch[k]));
#endif
}

void stopTrackWorkers(TrackWorkers& workers) {
    workers.stopping.store(true, std::memory_order_release);
    workers.generation.fetch_add(1, std::memory_order_release);
    wakeAllWaiters(workers.generation);
#if !defined(ZUMQ_NO_THREADS)
    for (std::thread& thread : workers.threads) thread.join();
#endif
    workers.threads.clear();
    workers.workerCount = 0;
    workers.stopping.store(false);
}

void renderTracksOnWorkers(TrackWorkers& workers, EngineState& engine, int frames, TrackRunOutput* outputs) {
    workers.engine = &engine;
    workers.frames = frames;
    workers.outputs = outputs;
    planGroups(workers, engine, frames);
    workers.nextTask.store(0, std::memory_order_relaxed);
    workers.workersDone.store(0, std::memory_order_relaxed);
    workers.generation.fetch_add(1, std::memory_order_release);
    wakeAllWaiters(workers.generation);
    takeGroups(workers, workers.scratch[renderThreads(workers) - 1]);
    const uint32_t all = uint32_t(workers.workerCount);
    for (uint32_t done = workers.workersDone.load(std::memory_order_acquire); done != all;
         done = workers.workersDone.load(std::memory_order_acquire))
        waitWhileEqualAfterSpin(workers.workersDone, done, kSpinMicros);
}

}  // namespace zumq
