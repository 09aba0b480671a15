#include "engine/track_workers.h"

namespace zumq {

namespace {

// Takes tracks until none is left.
void takeTracks(TrackWorkers& workers, TrackRunScratch& scratch) {
    for (int t = workers.nextTrack.fetch_add(1, std::memory_order_relaxed); t < workers.trackCount;
         t = workers.nextTrack.fetch_add(1, std::memory_order_relaxed))
        renderTrackRun(*workers.engine, t, workers.frames, scratch, workers.outputs[t]);
}

// Every worker takes part in every run, even when it finds no track left, so that the caller
// knows that none of them still reads the run's fields when it sets the next run's.
void workerLoop(TrackWorkers& workers, TrackRunScratch& scratch) {
    uint32_t seen = 0;
    for (;;) {
        workers.generation.wait(seen, std::memory_order_acquire);
        seen = workers.generation.load(std::memory_order_acquire);
        if (workers.stopping.load(std::memory_order_relaxed)) return;
        takeTracks(workers, scratch);
        if (workers.workersDone.fetch_add(1, std::memory_order_acq_rel) + 1 == workers.workerCount)
            workers.workersDone.notify_one();
    }
}

}  // namespace

void startTrackWorkers(TrackWorkers& workers, int threads) {
#if defined(_WIN32)
    // The MinGW runtime's atomic wait lost wake-ups under Wine and the workers hung: the Windows
    // build renders on the calling thread alone until its wait is checked.
    threads = 1;
#endif
    const int count = threads > 1 ? threads : 1;
    workers.scratch = std::make_unique<TrackRunScratch[]>(size_t(count));
    workers.workerCount = count - 1;
    workers.threads.reserve(size_t(count - 1));
    for (int k = 0; k + 1 < count; ++k)
        workers.threads.emplace_back(workerLoop, std::ref(workers), std::ref(workers.scratch[k]));
}

void stopTrackWorkers(TrackWorkers& workers) {
    workers.stopping.store(true, std::memory_order_release);
    workers.generation.fetch_add(1, std::memory_order_release);
    workers.generation.notify_all();
    for (std::thread& thread : workers.threads) thread.join();
    workers.threads.clear();
    workers.workerCount = 0;
    workers.stopping.store(false);
}

void renderTracksOnWorkers(TrackWorkers& workers, EngineState& engine, int frames, TrackRunOutput* outputs) {
    workers.engine = &engine;
    workers.frames = frames;
    workers.outputs = outputs;
    workers.trackCount = engine.arrangement.trackCount;
    workers.nextTrack.store(0, std::memory_order_relaxed);
    workers.workersDone.store(0, std::memory_order_relaxed);
    workers.generation.fetch_add(1, std::memory_order_release);
    workers.generation.notify_all();
    takeTracks(workers, workers.scratch[renderThreads(workers) - 1]);
    const int all = workers.workerCount;
    for (int done = workers.workersDone.load(std::memory_order_acquire); done != all;
         done = workers.workersDone.load(std::memory_order_acquire))
        workers.workersDone.wait(done, std::memory_order_acquire);
}

}  // namespace zumq
