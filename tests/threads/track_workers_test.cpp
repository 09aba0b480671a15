// Tracks rendered on worker threads: the same bits as the frame-at-a-time renderer for every
// thread count, more threads than tracks included. Also run under ThreadSanitizer.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bench/fixtures/random_module.h"
#include "bench/fixtures/workload_modules.h"
#include "engine/track_workers.h"
#include "module/module_writer.h"
#include "tests/support/frame_records.h"

namespace zumq {
namespace {

TEST(TrackWorkersTest, EveryThreadCountGivesTheFrameAtATimeBits) {
    struct Case {
        std::string name;
        std::vector<uint8_t> module;
    };
    std::vector<Case> cases;
    // Seed 33 mutes tracks at some order positions; the typical workload fills 11 tracks.
    for (uint64_t seed : {4, 33, 57}) cases.push_back({"random " + std::to_string(seed), randomModuleBytes(seed)});
    ModuleDescription typical;
    ASSERT_EQ(workloadByName("typical", typical), 1);
    cases.push_back({"typical", writeSongModule(typical)});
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

}  // namespace
}  // namespace zumq
