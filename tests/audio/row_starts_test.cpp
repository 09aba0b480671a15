// The output frames the console line takes the rows to start on: noted after each stretch the
// engine renders, they must be the frames on which the sequencer started the rows, for every
// stretch length and across a move to another position cut into a row.
#include "audio/row_starts.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "engine/engine_reset.h"
#include "engine/frame_renderer.h"
#include "engine/module_store.h"
#include "engine/sequencer.h"
#include "tests/support/short_rows.h"

namespace zumq {
namespace {

struct Start {
    int64_t frame;
    int32_t position, row;
    bool operator==(const Start&) const = default;
};

void discard(void*, const MasterBus&) {}

// Renders frames in stretches of stretch frames (the last one shorter), moving to position 2 on
// frame cutAt; returns the rows as noted, or (stretch 1, noting nothing) as seen frame by frame.
std::vector<Start> rowsOf(int32_t stretch, int64_t frames, int64_t cutAt, bool byFrame) {
    auto engine = std::make_unique<EngineState>();
    const std::vector<uint8_t> module = zumq_test::threeShortPositions();
    ModuleError error;
    EXPECT_EQ(loadSongModule(*engine, module.data(), module.size(), 0, &error), 1) << error.message;
    startPlayback(*engine);
    auto heard = std::make_unique<HeardClock>();
    std::vector<Start> seen;
    for (int64_t frame = 0; frame < frames;) {
        if (frame == cutAt) jumpToPosition(*engine, 2);
        int64_t end = std::min(frame + stretch, frames);
        if (frame < cutAt && end > cutAt) end = cutAt;
        const int32_t before = engine->playClock.writeIndex;
        renderBlock(*engine, uint32_t(end - frame), discard, nullptr);
        if (byFrame && engine->playClock.writeIndex != before) {
            const ClockEntry& entry = engine->playClock.ring[before];
            seen.push_back({frame, entry.position, entry.row});
        }
        if (!byFrame) noteRowsRendered(*heard, *engine, before, end);
        frame = end;
    }
    for (int64_t k = 0; !byFrame && k < heard->rowsNoted; ++k)
        seen.push_back({heard->rows[k].frame, heard->rows[k].position, heard->rows[k].row});
    releaseSong(*engine);
    return seen;
}

TEST(RowStarts, EveryStretchLengthNotesTheFramesTheRowsStartOn) {
    const std::vector<Start> expected = rowsOf(1, 4000, 1000, true);
    ASSERT_EQ(expected.size(), 14u);
    EXPECT_EQ(expected[0], (Start{0, 0, 0}));
    EXPECT_EQ(expected[1], (Start{325, 0, 1}));
    EXPECT_EQ(expected[4], (Start{1000, 2, 0})) << "the move starts row 0 on its frame";
    for (const int32_t stretch : {1, 6, 325, 326, 441, 2048}) {
        SCOPED_TRACE(stretch);
        EXPECT_EQ(rowsOf(stretch, 4000, 1000, false), expected);
    }
}

}  // namespace
}  // namespace zumq
