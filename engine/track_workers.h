#pragma once
// TrackWorkers: threads that render whole tracks of a run beside the thread that calls
// renderBlock. Tracks are independent within a run, so any thread may take any track; the caller
// then sums them into the buses in track order, and the output is the same for every thread count.
// The threads live as long as the record: nothing is created, allocated or locked per run.

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "engine/engine_state.h"
#include "engine/frame_renderer.h"

namespace zumq {

struct TrackWorkers {
    std::vector<std::thread> threads;
    int workerCount = 0;  // threads.size(), set before any of them starts
    std::unique_ptr<TrackRunScratch[]> scratch;  // one per thread, the caller's last

    // The run being rendered; written only while every worker waits for the next run.
    EngineState* engine = nullptr;
    int frames = 0;
    int trackCount = 0;
    TrackRunOutput* outputs = nullptr;

    std::atomic<int> nextTrack{0};        // the next track to take; at or past trackCount: none left
    std::atomic<int> workersDone{0};      // workers that found no track left; the caller waits for all
    std::atomic<uint32_t> generation{0};  // moved on for every run and for the stop
    std::atomic<bool> stopping{false};
};

// Starts threads - 1 workers (none for 1), so that threads threads render in all (one on Windows).
void startTrackWorkers(TrackWorkers& workers, int threads);
// Ends and joins the workers.
void stopTrackWorkers(TrackWorkers& workers);
// Threads that render with these workers, the caller included.
inline int renderThreads(const TrackWorkers& workers) { return workers.workerCount + 1; }

// Every track of engine over a run of frames into outputs, on the workers and the calling thread.
void renderTracksOnWorkers(TrackWorkers& workers, EngineState& engine, int frames, TrackRunOutput* outputs);

}  // namespace zumq
