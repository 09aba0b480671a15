#pragma once
// TrackWorkers: threads that render the tracks of a run beside the thread that calls
// renderBlock. Within a run every voice is independent, so the work comes in two kinds: a group
// of a track's voices over the run, and, once every group of a track is done, the track's voice
// sum and chain. Any thread may take any of them; the caller then sums the tracks into the buses
// in track order, and the output is the same for every thread count.
// The threads live as long as the record: nothing is created, allocated or locked per run.

#include <atomic>
#include <cstdint>
#include <memory>
#if !defined(ZUMQ_NO_THREADS)
#include <thread>
#endif
#include <vector>

#include "engine/engine_state.h"
#include "engine/frame_renderer.h"

namespace zumq {

// Groups of four make 64 pieces of 16 tracks of 16 voices for the threads to share; groups of
// two and eight measured no faster, single voices slower. A group is one group of synth-stage
// lanes, so that groups side by side share no held stage.
constexpr int kVoicesPerGroup = kStageLanes;
constexpr int kGroupsPerTrack = (kVoicesPerTrack + kVoicesPerGroup - 1) / kVoicesPerGroup;

// One track's run on the workers: its voices' buffers, and flags and note starts for each group
// apart, since the groups render side by side.
struct TrackGroupRun {
    VoiceRun voices;
    VoiceRunMarks groups[kGroupsPerTrack];
    int groupCount = 0;
    // Groups not yet rendered; the thread that renders the last one sums and chains the track,
    // after every other group's writes.
    std::atomic<int> groupsLeft{0};
};

// Voices group * kVoicesPerGroup .. of track, over the run.
struct VoiceGroupTask {
    int track;
    int group;
};

// Built without threads (ZUMQ_NO_THREADS: WebAssembly, whose C++ library has none), the record
// starts none and every track renders on the calling thread.
#if defined(ZUMQ_NO_THREADS)
struct WorkerThread {};
#else
using WorkerThread = std::thread;
#endif

struct TrackWorkers {
    std::vector<WorkerThread> threads;
    int workerCount = 0;  // threads.size(), set before any of them starts
    std::unique_ptr<TrackChainScratch[]> scratch;  // one per thread, the caller's last
    std::unique_ptr<TrackGroupRun[]> tracks;       // kMaxTracks, with workers only

    // The run being rendered; written only while every worker waits for the next run.
    EngineState* engine = nullptr;
    int frames = 0;
    TrackRunOutput* outputs = nullptr;
    VoiceGroupTask tasks[kMaxTracks * kGroupsPerTrack];
    int taskCount = 0;

    std::atomic<int> nextTask{0};         // the next group to take; at or past taskCount: none left
    std::atomic<uint32_t> workersDone{0};  // workers that found no group left; the caller waits for all
    std::atomic<uint32_t> generation{0};  // moved on for every run and for the stop
    std::atomic<bool> stopping{false};
};

// Starts threads - 1 workers (none for 1), so that threads threads render in all
// (one where the system has no way to wake a sleeping thread, see base/thread_wake.h).
void startTrackWorkers(TrackWorkers& workers, int threads);
// Ends and joins the workers.
void stopTrackWorkers(TrackWorkers& workers);
// Threads that render with these workers, the caller included.
inline int renderThreads(const TrackWorkers& workers) { return workers.workerCount + 1; }

// Every track of engine over a run of frames into outputs, on the workers and the calling thread.
void renderTracksOnWorkers(TrackWorkers& workers, EngineState& engine, int frames, TrackRunOutput* outputs);

}  // namespace zumq
