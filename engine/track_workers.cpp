#include "engine/track_workers.h"

#include "base/thread_wake.h"
#include "base/usable_cores.h"
#include "engine/note_trigger.h"
#include "engine/track_run.h"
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

// The run's word: its number (high 32 bits), its tracks (bits 8 to 15) and its groups (low 8 bits).
uint64_t runWord(uint32_t run, int tracks, int groups) {
    return uint64_t(run) << 32 | uint64_t(tracks) << 8 | uint64_t(groups);
}

// A track's claims word in a run: the run's number (high 32 bits), the thread whose home the track
// is (bits 16 to 23), its groups (bits 8 to 15) and the next group to take (low 8 bits). A thread
// takes a group by moving the word on, and only while the word is its run's, so that a worker that
// wakes late never takes a group of a later run as one of its own.
uint64_t groupClaimsWord(uint32_t run, int home, int groups) {
    return uint64_t(run) << 32 | uint64_t(home) << 16 | uint64_t(groups) << 8;
}
int homeOf(uint64_t claims) { return int(claims >> 16 & 0xFF); }

// The next group of the track for run, or -1 when it has none left or the run is over. Acquire
// order on the taking, so that the run's fields, written before the track's word, are seen.
int claimGroup(std::atomic<uint64_t>& claims, uint32_t run) {
    uint64_t word = claims.load(std::memory_order_relaxed);
    for (;;) {
        const int next = int(word & 0xFF);
        if (uint32_t(word >> 32) != run || next >= int(word >> 8 & 0xFF)) return -1;
        if (claims.compare_exchange_weak(word, word + 1, std::memory_order_acquire, std::memory_order_relaxed))
            return next;
    }
}

// Renders the groups of track t left for run, one by one; the thread that renders the track's
// last group chains the track, and the one that finishes the run's last group wakes the caller.
// Returns the groups taken.
int drainTrack(TrackWorkers& workers, ThreadScratch& scratch, uint32_t run, int t, int runGroups) {
    TrackGroupRun& track = workers.tracks[t];
    int taken = 0;
    for (int g = claimGroup(track.claims, run); g >= 0; g = claimGroup(track.claims, run)) {
        EngineState& engine = *workers.engine;
        const int frames = workers.frames;
        const VoiceGroup group = voiceGroup(track.voices.voices, g);
        renderVoiceGroupRun(engine, t, frames, group, track.voices, track.groups[g], {&scratch.lanes, nullptr});
        if (track.groupsLeft.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            combineVoiceGroups(track.groups, track.groupCount, frames, track.voices);
            finishTrackRun(engine, t, frames, track.voices, scratch.chain, workers.outputs[t]);
        }
        // After this the run's fields may be the next run's: nothing of them is read again.
        if (workers.groupsDone.fetch_add(1, std::memory_order_acq_rel) + 1 == uint32_t(runGroups))
            wakeOneWaiter(workers.groupsDone);
        ++taken;
    }
    return taken;
}

// Thread self's part of run: first the groups of its home tracks, whose voices stay in its caches
// from run to run, then whatever any other thread has left, from a track of its own choosing on.
// Returns the groups taken.
int takeGroups(TrackWorkers& workers, ThreadScratch& scratch, uint32_t run, int self) {
    const uint64_t word = workers.run.load(std::memory_order_relaxed);
    const int tracks = int(word >> 8 & 0xFF), groups = int(word & 0xFF);
    if (uint32_t(word >> 32) != run || tracks == 0) return 0;
    int taken = 0;
    for (int t = 0; t < tracks; ++t)
        if (homeOf(workers.tracks[t].claims.load(std::memory_order_relaxed)) == self)
            taken += drainTrack(workers, scratch, run, t, groups);
    const int from = self % tracks;
    for (int k = 0; k < tracks; ++k) taken += drainTrack(workers, scratch, run, (from + k) % tracks, groups);
    return taken;
}

#if !defined(ZUMQ_NO_THREADS)
// A worker takes part in a run only when it wakes while the run still has groups left.
void workerLoop(TrackWorkers& workers, ThreadScratch& scratch, int self) {
    uint32_t seen = 0;
    for (;;) {
        waitWhileEqualAfterSpin(workers.generation, seen, workers.spinMicros);
        seen = workers.generation.load(std::memory_order_acquire);
        if (workers.stopping.load(std::memory_order_relaxed)) return;
        takeGroups(workers, scratch, seen, self);
    }
}

void* runWorker(void* seat) {
    WorkerSeat& own = *static_cast<WorkerSeat*>(seat);
    workerLoop(*own.workers, *own.scratch, own.self);
    return nullptr;
}

// Starts the seat's thread; false when the system will not.
bool startWorker(WorkerSeat& seat) { return pthread_create(&seat.thread, nullptr, runWorker, &seat) == 0; }
void joinWorker(WorkerSeat& seat) { pthread_join(seat.thread, nullptr); }
#else
bool startWorker(WorkerSeat&) { return false; }
void joinWorker(WorkerSeat&) {}
#endif

// The tracks' once-a-run parts, on the calling thread before the workers wake, and each track's
// claims word, with its home: in track order each track goes to the thread with the fewest groups so
// far (the first such), so that a track keeps its home run after run. Returns the run's groups.
int planGroups(TrackWorkers& workers, EngineState& engine, int frames, uint32_t run) {
    int load[kMaxRenderThreads] = {};
    const int threads = renderThreads(workers);
    int groups = 0;
    for (int t = 0; t < engine.arrangement.trackCount; ++t) {
        TrackGroupRun& track = workers.tracks[t];
        beginTrackVoiceRun(engine, t, frames, track.voices);
        track.groupCount = voiceGroupCount(track.voices.voices);
        track.groupsLeft.store(track.groupCount, std::memory_order_relaxed);
        int home = 0;
        for (int k = 1; k < threads; ++k)
            if (load[k] < load[home]) home = k;
        load[home] += track.groupCount;
        groups += track.groupCount;
        track.claims.store(groupClaimsWord(run, home, track.groupCount), std::memory_order_release);
    }
    return groups;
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
    for (int t = 0; t < engine.arrangement.trackCount; ++t) groups += voiceGroupCount(voiceCount(engine.tracks[t]));
    const int cores = usableCoreCount();
    return groups < cores ? (groups > 1 ? groups : 1) : cores;
}

void startTrackWorkers(TrackWorkers& workers, int threads) {
    if (!threadWakeAvailable()) threads = 1;
    const int count = threads < 1 ? 1 : threads < kMaxRenderThreads ? threads : kMaxRenderThreads;
    workers.scratch = std::make_unique<ThreadScratch[]>(size_t(count - 1));
    workers.seats = std::make_unique<WorkerSeat[]>(size_t(count - 1));
    workers.seatCount = count - 1;
    workers.workerCount = 0;
    // A thread that the system will not start (under a process limit, say) leaves the render to
    // the threads that did start.
    for (int k = 0; k + 1 < count; ++k) {
        WorkerSeat& seat = workers.seats[size_t(k)];
        seat = {&workers, &workers.scratch[size_t(k)], k + 1, {}};
        if (!startWorker(seat)) break;
        ++workers.workerCount;
    }
    if (workers.workerCount > 0) workers.tracks = std::make_unique<TrackGroupRun[]>(size_t(kMaxTracks));
}

size_t trackWorkersMemory(const TrackWorkers& workers) {
    const size_t seats = size_t(workers.seatCount) * (sizeof(WorkerSeat) + sizeof(ThreadScratch));
    return sizeof(TrackWorkers) + seats + (workers.tracks ? size_t(kMaxTracks) * sizeof(TrackGroupRun) : 0);
}

void stopTrackWorkers(TrackWorkers& workers) {
    workers.stopping.store(true, std::memory_order_release);
    workers.generation.fetch_add(1, std::memory_order_release);
    wakeAllWaiters(workers.generation);
    for (int k = 0; k < workers.workerCount; ++k) joinWorker(workers.seats[size_t(k)]);
    workers.workerCount = 0;
    workers.stopping.store(false);
}

void renderTracksOnWorkers(TrackWorkers& workers, EngineState& engine, int frames, ThreadScratch& own,
                           TrackRunOutput* outputs) {
    workers.engine = &engine;
    workers.frames = frames;
    workers.outputs = outputs;
    workers.groupsDone.store(0, std::memory_order_relaxed);
    const uint32_t run = workers.generation.load(std::memory_order_relaxed) + 1;
    const int groups = planGroups(workers, engine, frames, run);
    workers.run.store(runWord(run, engine.arrangement.trackCount, groups), std::memory_order_release);
    workers.generation.store(run, std::memory_order_release);
    wakeWorkersWhenDue(workers);
    noteWorkersShare(workers, takeGroups(workers, own, run, 0) < groups);
    // Every group is taken now; those still rendering are on workers that are running them.
    for (uint32_t done = workers.groupsDone.load(std::memory_order_acquire); done != uint32_t(groups);
         done = workers.groupsDone.load(std::memory_order_acquire))
        waitWhileEqualAfterPause(workers.groupsDone, done, kTaskWaitMicros);
}

}  // namespace zumq
