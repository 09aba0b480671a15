#pragma once
// TrackWorkers: threads that render the tracks of a run beside the thread that calls
// renderBlock. Within a run every voice is independent, so the work comes in two kinds: a group
// of a track's voices over the run, and, once every group of a track is done, the track's voice
// sum and chain. Any thread may take any of them; the caller then sums the tracks into the buses
// in track order, and the output is the same for every thread count.
// Every track has a home thread, which renders the track's groups first, run after run; a thread
// done with its homes takes whatever groups the others have left. Groups are claimed one by one
// from each track's count, the caller's thread among the takers, and the caller waits only for the
// groups a worker has taken: a worker that the system does not run takes none, and the others
// render what it leaves.
// The threads live as long as the record: nothing is created, allocated or locked per run.

#if !defined(ZUMQ_NO_THREADS)
#include <pthread.h>
#endif

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "engine/block_scratch.h"
#include "engine/engine_state.h"
#include "engine/voice_render.h"

namespace zumq {

// The most threads that one render uses, the caller included.
constexpr int kMaxRenderThreads = 256;

// How long a worker between runs looks for the next before it sleeps, by default. A sleeping
// thread takes tens of microseconds to wake on a core that has gone idle, against a few hundred
// for a run of a busy song on 15 threads and less for a light one: with the spin the embedded
// song rendered 2.5 times as fast on 15 threads and the heaviest workload 1.2 times. The spin
// ends early where another thread wants the core (base/thread_wake.h).
constexpr int kWorkerSpinMicros = 500;

// One track's run on the workers: its voices' buffers, and flags and note starts for each group
// apart, since the groups render side by side.
struct TrackGroupRun {
    VoiceRun voices;
    VoiceRunMarks groups[kGroupsPerTrack];
    int groupCount = 0;
    // The run's number, the track's home thread and its groups taken (track_workers.cpp).
    std::atomic<uint64_t> claims{0};
    // Groups not yet rendered; the thread that renders the last one sums and chains the track,
    // after every other group's writes.
    std::atomic<int> groupsLeft{0};
};

// Built without threads (ZUMQ_NO_THREADS: WebAssembly, whose C++ library has none), the record
// starts none and every track renders on the calling thread.
#if defined(ZUMQ_NO_THREADS)
struct WorkerThread {};
#else
using WorkerThread = pthread_t;
#endif

struct TrackWorkers;

// One worker thread and what it needs to start.
struct WorkerSeat {
    TrackWorkers* workers = nullptr;
    ThreadScratch* scratch = nullptr;
    int self = 0;  // the thread's number among the render's threads, the caller's 0
    WorkerThread thread{};
};

struct TrackWorkers {
    int workerCount = 0;  // threads started
    int seatCount = 0;    // threads asked for beside the caller: seats and scratch records allocated
    std::unique_ptr<WorkerSeat[]> seats;           // the threads asked for, workerCount of them started
    std::unique_ptr<ThreadScratch[]> scratch;      // one per worker; the caller brings its own
    std::unique_ptr<TrackGroupRun[]> tracks;       // kMaxTracks, with workers only

    // The run being rendered; written only while no group of the run before is left untaken or
    // unfinished.
    EngineState* engine = nullptr;
    int frames = 0;
    TrackRunOutput* outputs = nullptr;

    // The run's number, tracks and groups; each track's own claims say which groups are taken.
    std::atomic<uint64_t> run{0};
    std::atomic<uint32_t> groupsDone{0};  // of the run; the caller sleeps on it while taken groups finish
    std::atomic<uint32_t> generation{0};  // the run's number, or moved on for the stop; workers sleep on it
    std::atomic<bool> stopping{false};

    // Set before the workers start: a renderer whose runs come in bursts (the player's passes)
    // spins for less than one that renders run after run.
    int spinMicros = kWorkerSpinMicros;

    // The caller's alone: runs between wake-ups of sleeping workers, and runs left until the next.
    int wakeInterval = 1;
    int runsToWake = 0;
};

// The threads a render of engine's module uses when none are asked for: one per core the process
// may run on, and no more than the module has groups of voices for them to share.
int defaultRenderThreads(const EngineState& engine);

// Starts threads - 1 workers (none for 1), so that threads threads render in all; fewer where the
// system starts fewer (see renderThreads), and one where it has no way to wake a sleeping thread
// (see base/thread_wake.h).
void startTrackWorkers(TrackWorkers& workers, int threads);
// Ends and joins the workers.
void stopTrackWorkers(TrackWorkers& workers);
// The memory the record holds: itself, its seats, the workers' scratch and the tracks' runs.
size_t trackWorkersMemory(const TrackWorkers& workers);
// Threads that render with these workers, the caller included.
inline int renderThreads(const TrackWorkers& workers) { return workers.workerCount + 1; }

// Every track of engine over a run of frames into outputs, on the workers and the calling thread,
// which works in its own scratch (the one it renders in alone).
void renderTracksOnWorkers(TrackWorkers& workers, EngineState& engine, int frames, ThreadScratch& own,
                           TrackRunOutput* outputs);

}  // namespace zumq
