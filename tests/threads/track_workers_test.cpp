// Tracks rendered on worker threads, their voices in groups side by side: the same bits as the
// frame-at-a-time renderer for every thread count, more threads than tracks included. Also run
// under ThreadSanitizer.

#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "bench/fixtures/random_module.h"
#include "bench/fixtures/workload_modules.h"
#include "engine/track_workers.h"
#include "engine/voice_render.h"
#include "module/module_writer.h"
#include "tests/support/frame_records.h"

namespace zumq {
namespace {

// A track of 16 voices where every row queues a note on every voice: each waits for its voice
// to fade, and the four instruments' volumes fade them over different numbers of frames, so the
// notes start on many frames of a run, in every voice group, each with its slot's cutoff sweep
// for the track's filter. A one-voice track beside it restarts its crossfade every row.
ModuleDescription manyNoteStartsModule() {
    ModuleDescription module;
    module.tempo = 250;
    module.rowsPerBeat = 8;  // 1323 frames a row
    module.tracks.assign(2, TrackSettings{});
    TrackSettings& busy = module.tracks[0];
    busy.polyphony = 16;
    busy.noteColumnCount = 16;
    busy.filterKind = 6;
    busy.resonance = 40;
    busy.cutoffTarget = 70.0f;
    busy.trackGain = 0.05f;
    TrackSettings& single = module.tracks[1];
    single.filterKind = 0;
    single.trackGain = 0.3f;
    for (int i = 0; i < 4; ++i) {
        InstrumentDescription& instrument = addInstrument(module);
        instrument.instrumentVolume = 0.2f + 0.25f * float(i);
        std::vector<int16_t> pcm(size_t(900 + 700 * i));
        for (size_t u = 0; u < pcm.size(); ++u) pcm[u] = int16_t((int(u) * (37 + 11 * i)) % 20000 - 10000);
        SlotDescription& slot = addSlot(instrument, 0, pcm);
        slot.slotCutoffSweep = 0.001f * float(i + 1);
        slot.loopMode = uint8_t(i % 2);
        slot.loopEnd = int32_t(pcm.size());
        slot.channelCount = uint8_t(1 + i / 2);
        if (slot.channelCount == 2) slot.right.pcm = pcm;
    }
    module.patterns[0].rows = 16;
    for (int row = 0; row < 16; ++row) {
        for (int k = 0; k < 16; ++k) {
            CellBytes& cell = cellAt(module, 0, 0, row);
            if ((row + k) % 7 == 6) setNoteOff(cell, k);
            else setNote(cell, k, uint8_t(30 + (row * 3 + k * 5) % 40), uint8_t((row + k) % 4));
        }
        setNote(cellAt(module, 0, 1, row), 0, uint8_t(40 + row), uint8_t(row % 4));
    }
    return module;
}

TEST(TrackWorkersTest, EveryThreadCountGivesTheFrameAtATimeBits) {
    struct Case {
        std::string name;
        std::vector<uint8_t> module;
    };
    std::vector<Case> cases;
    // Seed 33 mutes tracks at some order positions, seeds 4 and 96 keep the most voices sounding;
    // the typical workload fills 11 tracks.
    for (uint64_t seed : {4, 33, 57, 96}) cases.push_back({"random " + std::to_string(seed), randomModuleBytes(seed)});
    ModuleDescription typical;
    ASSERT_EQ(workloadByName("typical", typical), 1);
    cases.push_back({"typical", writeSongModule(typical)});
    cases.push_back({"many note starts", writeSongModule(manyNoteStartsModule())});
    constexpr uint32_t kFrames = 22050;
    for (const Case& c : cases) {
        const std::vector<FrameRecord> expected = renderRecords(c.module, kFrames, RenderWay::FrameAtATime);
        for (int threads : {1, 2, 3, 16}) {
            TrackWorkers workers;
            startTrackWorkers(workers, threads);
            EXPECT_EQ(renderThreads(workers), threads);
            const std::vector<FrameRecord> got = renderRecords(c.module, kFrames, RenderWay::Blocks, &workers);
            stopTrackWorkers(workers);
            expectSameRecords(got, expected, c.name + " on " + std::to_string(threads) + " threads");
        }
    }
}

// The same workers serve one engine after another, as a player that loads another module would.
TEST(TrackWorkersTest, WorkersOutliveTheEngineTheyRendered) {
    const std::vector<uint8_t> first = randomModuleBytes(4), second = randomModuleBytes(57);
    const std::vector<FrameRecord> expected = renderRecords(second, 4410, RenderWay::FrameAtATime);
    TrackWorkers workers;
    startTrackWorkers(workers, 4);
    renderRecords(first, 4410, RenderWay::Blocks, &workers);
    const std::vector<FrameRecord> got = renderRecords(second, 4410, RenderWay::Blocks, &workers);
    stopTrackWorkers(workers);
    expectSameRecords(got, expected, "the second module");
}

// A worker held in a signal handler stands for one that the system does not run.
std::atomic<int> heldWorkers{0};
std::atomic<bool> releaseWorkers{false};

void holdWorker(int) {
    heldWorkers.fetch_add(1);
    const timespec pause{0, 1000000};
    while (!releaseWorkers.load()) nanosleep(&pause, nullptr);
}

// The caller renders what held workers leave, and waits for none of them.
TEST(TrackWorkersTest, AWorkerThatDoesNotRunDelaysNoRun) {
    const std::vector<uint8_t> module = randomModuleBytes(96);
    const std::vector<FrameRecord> expected = renderRecords(module, 22050, RenderWay::FrameAtATime);
    struct sigaction hold {}, before {};
    hold.sa_handler = holdWorker;
    sigemptyset(&hold.sa_mask);
    ASSERT_EQ(sigaction(SIGUSR1, &hold, &before), 0);
    heldWorkers = 0;
    releaseWorkers = false;
    TrackWorkers workers;
    startTrackWorkers(workers, 3);
    ASSERT_EQ(renderThreads(workers), 3);
    for (int k = 0; k < workers.workerCount; ++k) pthread_kill(workers.seats[k].thread, SIGUSR1);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (heldWorkers.load() < workers.workerCount && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const bool held = heldWorkers.load() == workers.workerCount;
    if (held) {
        const std::vector<FrameRecord> got = renderRecords(module, 22050, RenderWay::Blocks, &workers);
        expectSameRecords(got, expected, "with every worker held");
    }
    releaseWorkers = true;  // a handler that has not run yet returns at once
    stopTrackWorkers(workers);
    sigaction(SIGUSR1, &before, nullptr);
    if (!held) GTEST_SKIP() << "the workers did not take the signal within 10 s";
}

// Groups of voices 0-3 and 4-7 recorded their starts voice by voice; the chain takes them by
// frame, then voice, and each frame's flags from whichever group set them.
TEST(TrackWorkersTest, GroupMarksCombineInFrameThenVoiceOrder) {
    constexpr int kFrames = 4;
    VoiceRunMarks groups[2] = {};
    groups[0].sounding[0] = 1;
    groups[1].sounding[2] = 1;
    groups[1].stereo[1] = 1;
    const auto start = [](int32_t frame, int32_t voice) {
        NoteStartTrackChange change;
        change.sweepRate = float(voice);  // tells the entries apart after the sort
        return VoiceRunMarks::Start{frame, voice, change};
    };
    groups[0].starts[0] = start(3, 0);
    groups[0].starts[1] = start(2, 3);
    groups[0].startCount = 2;
    groups[1].starts[0] = start(2, 4);
    groups[1].starts[1] = start(0, 6);
    groups[1].starts[2] = start(3, 5);
    groups[1].startCount = 3;
    VoiceRunMarks run;
    run.sounding[3] = run.stereo[3] = 1;  // left from an earlier run
    run.startCount = 7;
    combineVoiceGroups(groups, 2, kFrames, run);
    const uint8_t sounding[kFrames] = {1, 0, 1, 0}, stereo[kFrames] = {0, 1, 0, 0};
    for (int f = 0; f < kFrames; ++f) {
        EXPECT_EQ(run.sounding[f], sounding[f]) << "frame " << f;
        EXPECT_EQ(run.stereo[f], stereo[f]) << "frame " << f;
    }
    const int32_t order[][2] = {{0, 6}, {2, 3}, {2, 4}, {3, 0}, {3, 5}};
    ASSERT_EQ(run.startCount, 5);
    for (int k = 0; k < 5; ++k) {
        EXPECT_EQ(run.starts[k].frame, order[k][0]) << "start " << k;
        EXPECT_EQ(run.starts[k].voice, order[k][1]) << "start " << k;
        EXPECT_EQ(run.starts[k].change.sweepRate, float(order[k][1])) << "start " << k;
    }
}

}  // namespace
}  // namespace zumq
