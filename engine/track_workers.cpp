#include "engine/track_workers.h"

#include "base/thread_wake.h"
#include "base/usable_cores.h"
#include "engine/note_trigger.h"
#include "engine/voice_render.h"

namespace zumq {

namespace {

// How long the caller keeps its core while workers finish the groups they took: about the longest
// group of the heaviest workload; longer, the worker has most likely lost its core, and the caller
// sleeps until the group is done.
constexpr int kTaskWaitMicros = 100;
// While the caller renders every group of the runs itself, sleeping workers are woken only every
// so many runs (doubling up to this many), so that a render whose workers get no core (other
// programs keep them busy) does not pay a wake-up for every run.
constexpr int kMaxWakeInterval = 16;

// The claims word of run with count tasks, next of them taken.
uint64_t claimsWord(uint32_t run, int count, int next) {
    return uint64_t(run) << 32 | uint64_t(count) << 16 | uint64_t(next);
}

// The next task of run, or -1 when run has none left or is over; count is the run's task count.
// Acquire order on the taking, so that the task's fields, written before the run's word, are seen.
int claimTask(std::atomic<uint64_t>& claims, uint32_t run, int& count) {
    uint64_t word = claims.load(std::memory_order_relaxed);
    for (;;) {
        const int next = int(word & 0xFFFF);
        count = int(word >> 16 & 0xFFFF);
        if (uint32_t(word >> 32) != run || next >= count) return -1;
        if (claims.compare_exchange_weak(word, word + 1, std::memory_order_acquire, std::memory_order_relaxed))
            return next;
    }
}

// Takes the tasks of run until none is left; the thread that renders a track's last group chains
// the track, and the one that finishes the run's last task wakes the caller.
int takeGroups(TrackWorkers& workers, TrackChainScratch& scratch, uint32_t run) {
    int count = 0, taken = 0;
    for (int k = claimTask(workers.claims, run, count); k >= 0; k = claimTask(workers.claims, run, count)) {
        EngineState& engine = *workers.engine;
        const int frames = workers.frames;
        const VoiceGroupTask task = workers.tasks[k];
        TrackGroupRun& track = workers.tracks[task.track];
        const int first = task.group * kVoicesPerGroup;
        const int left = track.voices.voices - first;
        renderVoiceGroupRun(engine, task.track, frames, first, left < kVoicesPerGroup ? left : kVoicesPerGroup,
                            track.voices, track.groups[task.group]);
        if (track.groupsLeft.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            combineVoiceGroups(track.groups, track.groupCount, frames, track.voices);
            finishTrackRun(engine, task.track, frames, track.voices, scratch, workers.outputs[task.track]);
        }
        // After this the run's fields may be the next run's: nothing of them is read again.
        if (workers.tasksDone.fetch_add(1, std::memory_order_acq_rel) + 1 == uint32_t(count))
            wakeOneWaiter(workers.tasksDone);
        ++taken;
    }
    return taken;
}

#if !defined(ZUMQ_NO_THREADS)
// How long a worker between runs looks for the next before it sleeps. A sleeping thread takes tens
// of microseconds to wake on a core that has gone idle, against a few hundred for a run of a busy
// song on 15 threads and less for a light one: with the spin the embedded song rendered 2.5 times
// as fast on 15 threads and the heaviest workload 1.2 times. The spin ends early where another
// thread wants the core (base/thread_wake.h).
constexpr int kSpinMicros = 500;

// A worker takes part in a run only when it wakes while the run still has tasks left.
void workerLoop(TrackWorkers& workers, TrackChainScratch& scratch) {
    uint32_t seen = 0;
    for (;;) {
        waitWhileEqualAfterSpin(workers.generation, seen, kSpinMicros);
        seen = workers.generation.load(std::memory_order_acquire);
        if (workers.stopping.load(std::memory_order_relaxed)) return;
        takeGroups(workers, scratch, seen);
    }
}

void* runWorker(void* seat) {
    WorkerSeat& own = *static_cast<WorkerSeat*>(seat);
    workerLoop(*own.workers, *own.scratch);
    return nullptr;
}

// Starts the seat's thread; false when the system will not.
bool startWorker(WorkerSeat& seat) { return pthread_create(&seat.thread, nullptr, runWorker, &seat) == 0; }
void joinWorker(WorkerSeat& seat) { pthread_join(seat.thread, nullptr); }
#else
bool startWorker(WorkerSeat&) { return false; }
void joinWorker(WorkerSeat&) {}
#endif

// A track without voices still has one (empty) group, so that its chain runs.
int groupCount(int voices) { return voices > kVoicesPerGroup ? (voices + kVoicesPerGroup - 1) / kVoicesPerGroup : 1; }

// The tracks' once-a-run parts and the list of groups, on the calling thread before the workers
// wake; returns the number of groups.
int planGroups(TrackWorkers& workers, EngineState& engine, int frames) {
    int count = 0;
    for (int t = 0; t < engine.arrangement.trackCount; ++t) {
        TrackGroupRun& track = workers.tracks[t];
        beginTrackVoiceRun(engine, t, frames, track.voices);
        track.groupCount = groupCount(track.voices.voices);
        track.groupsLeft.store(track.groupCount, std::memory_order_relaxed);
        for (int g = 0; g < track.groupCount; ++g) workers.tasks[count++] = {t, g};
    }
    return count;
}

// Workers that spin between runs take part unwoken; sleeping ones are woken when due.
void wakeWorkersWhenDue(TrackWorkers& workers) {
    if (workers.runsToWake == 0) {
        wakeAllWaiters(workers.generation);
        workers.runsToWake = workers.wakeInterval;
    }
    --workers.runsToWake;
}

// A run where some worker took a group brings the wake-ups back to every run; when none took one
// of the runs since the last wake-up, the next comes twice as late.
void noteWorkersShare(TrackWorkers& workers, bool workersTookGroups) {
    if (workersTookGroups) {
        workers.wakeInterval = 1;
        workers.runsToWake = 0;
    } else if (workers.runsToWake == 0 && workers.wakeInterval < kMaxWakeInterval) {
        workers.wakeInterval *= 2;
    }
}

}  // namespace

int defaultRenderThreads(const EngineState& engine) {
    int groups = 0;
    for (int t = 0; t < engine.arrangement.trackCount; ++t) groups += groupCount(voiceCount(engine.tracks[t]));
    const int cores = usableCoreCount();
    return groups < cores ? (groups > 1 ? groups : 1) : cores;
}

void startTrackWorkers(TrackWorkers& workers, int threads) {
    if (!threadWakeAvailable()) threads = 1;
    const int count = threads > 1 ? threads : 1;
    workers.scratch = std::make_unique<TrackChainScratch[]>(size_t(count));
    workers.seats = std::make_unique<WorkerSeat[]>(size_t(count - 1));
    workers.workerCount = 0;
    // A thread that the system will not start (under a process limit, say) leaves the render to
    // the threads that did start.
    for (int k = 0; k + 1 < count; ++k) {
        WorkerSeat& seat = workers.seats[size_t(k)];
        seat = {&workers, &workers.scratch[size_t(k) + 1], {}};
        if (!startWorker(seat)) break;
        ++workers.workerCount;
    }
    if (workers.workerCount > 0) workers.tracks = std::make_unique<TrackGroupRun[]>(size_t(kMaxTracks));
}

void stopTrackWorkers(TrackWorkers& workers) {
    workers.stopping.store(true, std::memory_order_release);
    workers.generation.fetch_add(1, std::memory_order_release);
    wakeAllWaiters(workers.generation);
    for (int k = 0; k < workers.workerCount; ++k) joinWorker(workers.seats[size_t(k)]);
    workers.workerCount = 0;
    workers.stopping.store(false);
}

void renderTracksOnWorkers(TrackWorkers& workers, EngineState& engine, int frames, TrackRunOutput* outputs) {
    workers.engine = &engine;
    workers.frames = frames;
    workers.outputs = outputs;
    const int count = planGroups(workers, engine, frames);
    workers.tasksDone.store(0, std::memory_order_relaxed);
    const uint32_t run = workers.generation.load(std::memory_order_relaxed) + 1;
    workers.claims.store(claimsWord(run, count, 0), std::memory_order_release);
    workers.generation.store(run, std::memory_order_release);
    wakeWorkersWhenDue(workers);
    noteWorkersShare(workers, takeGroups(workers, workers.scratch[0], run) < count);
    // Every task is taken now; those still rendering are on workers that are running them.
    for (uint32_t done = workers.tasksDone.load(std::memory_order_acquire); done != uint32_t(count);
         done = workers.tasksDone.load(std::memory_order_acquire))
        waitWhileEqualAfterPause(workers.tasksDone, done, kTaskWaitMicros);
}

}  // namespace zumq
