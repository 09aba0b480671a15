/*
 * Plays small modules one frame at a time and checks when rows and ticks start, how pattern
 * commands steer the clock, and when the play clock shows a row. A test writes commands into a
 * module's cells, loads it into the fixture's engine, then calls stepFrame and reads the engine's
 * counters between steps. A row's commands act in the step that plays its first frame, so a row
 * start is read before that step and a command's result after it. A row lasts framesPerRow + 1
 * frames, which gives the expected frame numbers.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "engine/pattern_commands.h"
#include "engine/sequencer.h"
#include "module/module_writer.h"
#include "tests/support/song_engine.h"

namespace zumq {
namespace {

// A module with one track and the given patterns; tempo 255 x 32 rows per beat gives rows of
// 2646000 / 8160 = 324 + 1 frames, so that loops run through quickly.
ModuleDescription fastModule(std::vector<int32_t> patternRows, std::vector<uint8_t> order) {
    ModuleDescription module;
    module.patterns.assign(patternRows.size(), PatternDescription{});
    for (size_t p = 0; p < patternRows.size(); ++p) module.patterns[p].rows = patternRows[p];
    module.orderList = std::move(order);
    module.tempo = 255;
    module.rowsPerBeat = 32;
    return module;
}

class SongClockTest : public ::testing::Test {
protected:
    SongEngine engine = newSongEngine();

    // ASSERT_TRUE returns from load alone: after a failed load the test body still runs on, with
    // the failure recorded.
    void load(const ModuleDescription& module) { ASSERT_TRUE(playModule(*engine, module)); }

    // The (position, row) of every row start over the given number of rows.
    std::vector<std::pair<int, int>> rowStarts(int rows) {
        // The pair is taken before stepFrame, while the row's own loop command has yet to act. The
        // song must keep playing: once it stops, frameInRow rests at 1 and the list would no
        // longer grow.
        std::vector<std::pair<int, int>> starts;
        while (int(starts.size()) < rows) {
            if (engine->clock.frameInRow == 0) starts.emplace_back(engine->clock.currentPosition, engine->clock.currentRow);
            stepFrame(*engine);
        }
        return starts;
    }

    // Frame indexes at which rows start, over the first `frames` frames.
    std::vector<int> rowStartFrames(int frames) {
        std::vector<int> starts;
        for (int f = 0; f < frames; ++f) {
            if (engine->clock.frameInRow == 0) starts.push_back(f);
            stepFrame(*engine);
        }
        return starts;
    }
};

using RowList = std::vector<std::pair<int, int>>;

TEST_F(SongClockTest, RowsLastFramesPerRowPlusOne) {
    ModuleDescription module = fastModule({4}, {0});
    module.tempo = 71;
    module.rowsPerBeat = 8;
    load(module);
    // 2646000 / (71 x 8) = 4658.45, cut to 4658, and 4658 / 6 = 776.33, cut to 776. 9319 steps
    // reach just to frame 9318, the start of the third row.
    EXPECT_EQ(engine->clock.framesPerRow, 4658);
    EXPECT_EQ(engine->clock.framesPerTick, 776);
    EXPECT_EQ(rowStartFrames(9319), (std::vector<int>{0, 4659, 9318}));
}

TEST_F(SongClockTest, SevenTicksPerRowWithAShortLastTick) {
    ModuleDescription module = fastModule({4}, {0});
    module.tempo = 71;
    module.rowsPerBeat = 8;
    load(module);
    std::vector<int> tickStarts;
    // 4659 steps are exactly one row, so the next row's first tick stays out of the list.
    for (int f = 0; f < 4659; ++f) {
        if (engine->clock.frameInTick == 0) tickStarts.push_back(f);
        stepFrame(*engine);
    }
    // ticks 0..5 last 776 frames, tick 6 the remaining 4658 - 6 * 776 + 1 = 3
    EXPECT_EQ(tickStarts, (std::vector<int>{0, 776, 1552, 2328, 3104, 3880, 4656}));
}

TEST_F(SongClockTest, OrderWrapsToPositionZero) {
    // Position 0 plays pattern 1 with its 3 rows and position 1 plays pattern 0 with 2; after five
    // rows the order is used up and starts over.
    load(fastModule({2, 3}, {1, 0}));
    EXPECT_EQ(rowStarts(7), (RowList{{0, 0}, {0, 1}, {0, 2}, {1, 0}, {1, 1}, {0, 0}, {0, 1}}));
}

TEST_F(SongClockTest, PatternLoopPlaysItsRowsNPlusOneTimes) {
    ModuleDescription module = fastModule({8}, {0});
    setCommand(cellAt(module, 0, 0, 1), 0, kCmdPatternLoop, 0);  // loop start
    setCommand(cellAt(module, 0, 0, 5), 0, kCmdPatternLoop, 2);  // loop end, two repeats
    load(module);
    const RowList expected = {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {0, 4}, {0, 5},  // first pass
                              {0, 1}, {0, 2}, {0, 3}, {0, 4}, {0, 5},          // repeat 1
                              {0, 1}, {0, 2}, {0, 3}, {0, 4}, {0, 5},          // repeat 2
                              {0, 6}, {0, 7}, {0, 0}};
    EXPECT_EQ(rowStarts(int(expected.size())), expected);
}

TEST_F(SongClockTest, FinishedLoopIgnoresALaterEndUntilANewStart) {
    ModuleDescription module = fastModule({8}, {0});
    setCommand(cellAt(module, 0, 0, 0), 0, kCmdPatternLoop, 0);
    setCommand(cellAt(module, 0, 0, 1), 0, kCmdPatternLoop, 1);  // rows 0..1 twice
    // Obeyed, this end would send the clock back to row 0, the last start set; instead row 4
    // follows.
    setCommand(cellAt(module, 0, 0, 3), 0, kCmdPatternLoop, 1);  // finished loop: ignored
    setCommand(cellAt(module, 0, 0, 4), 0, kCmdPatternLoop, 0);  // a new start
    setCommand(cellAt(module, 0, 0, 5), 0, kCmdPatternLoop, 1);  // rows 4..5 twice
    load(module);
    const RowList expected = {{0, 0}, {0, 1}, {0, 0}, {0, 1}, {0, 2}, {0, 3},
                              {0, 4}, {0, 5}, {0, 4}, {0, 5}, {0, 6}, {0, 7}};
    EXPECT_EQ(rowStarts(int(expected.size())), expected);
}

TEST_F(SongClockTest, LoopEndWithoutStartJumpsToRowZero) {
    ModuleDescription module = fastModule({4}, {0});
    // With no start seen, the loop begins at row 0 and rows 0..2 play twice; unlike the end of a
    // finished loop, this one is obeyed.
    setCommand(cellAt(module, 0, 0, 2), 0, kCmdPatternLoop, 1);
    load(module);
    EXPECT_EQ(rowStarts(7), (RowList{{0, 0}, {0, 1}, {0, 2}, {0, 0}, {0, 1}, {0, 2}, {0, 3}}));
}

TEST_F(SongClockTest, LoopEndOnAMutedTrackHasNoEffect) {
    ModuleDescription module = fastModule({4}, {0});
    setCommand(cellAt(module, 0, 0, 2), 0, kCmdPatternLoop, 1);
    // Track 0 is switched off at position 0, so the command that loops in the test above is not
    // carried out and row 3 follows row 2.
    module.positionTrackEnable = {{0}};
    load(module);
    EXPECT_EQ(rowStarts(5), (RowList{{0, 0}, {0, 1}, {0, 2}, {0, 3}, {0, 0}}));
}

TEST_F(SongClockTest, TempoCommandActsOnItsOwnRow) {
    ModuleDescription module = fastModule({4}, {0});
    module.tempo = 71;
    module.rowsPerBeat = 8;
    setCommand(cellAt(module, 0, 0, 0), 0, kCmdTempo, 20);  // 2646000 / 160 = 16537
    setCommand(cellAt(module, 0, 0, 1), 0, kCmdTempo, 19);  // below 20: nothing
    load(module);
    // The new length already holds for row 0: row 1 starts at 16538, not at 4659. Row 2 follows
    // after another 16538 frames, which shows that 19 left the tempo at 20.
    EXPECT_EQ(rowStartFrames(16538 * 2 + 1), (std::vector<int>{0, 16538, 2 * 16538}));
    EXPECT_EQ(engine->clock.tempo, 20);
}

TEST_F(SongClockTest, RowsPerBeatCommandIsCappedAt32) {
    ModuleDescription module = fastModule({4}, {0});
    module.tempo = 125;
    setCommand(cellAt(module, 0, 0, 0), 0, kCmdRowsPerBeat, 40);
    load(module);
    // One step carries out row 0's command. 40 becomes 32, so framesPerRow is 2646000 / 4000 = 661
    // after the cut.
    stepFrame(*engine);
    EXPECT_EQ(engine->clock.rowsPerBeat, 32);
    EXPECT_EQ(engine->clock.framesPerRow, 2646000 / (32 * 125));
}

TEST_F(SongClockTest, StopCommandFinishesTheFrameThenFreezes) {
    ModuleDescription module = fastModule({4}, {0});
    setCommand(cellAt(module, 0, 0, 0), 0, kCmdRowsPerBeat, 0);
    load(module);
    stepFrame(*engine);
    EXPECT_EQ(engine->clock.songPlaying, 0);
    EXPECT_EQ(engine->clock.frameInRow, 1) << "the counters advance once";
    EXPECT_EQ(engine->playClock.writeIndex, 1) << "the row is recorded";
    stepFrame(*engine);
    EXPECT_EQ(engine->clock.frameInRow, 1);
}

TEST_F(SongClockTest, VolumeAndPanBytes) {
    struct Case {
        // 255 in either byte leaves that setting as it was, so a case can try one byte alone.
        // Volume bytes are divided by 64 and pan bytes by 128: volume 32 gives 0.5, which replaces
        // 0.25 or multiplies it to 0.125.
        int8_t commandColumns;
        uint8_t volume, pan;
        float volumeBefore, expectedVolume;
        float expectedPan;
        const char* why;
    };
    const Case kCases[] = {
        {1, 64, 255, 0.25f, 1.0f, 0.5f, "volume 64 sets 1.0"},
        {1, 0, 255, 1.0f, 0.0f, 0.5f, "volume 0 silences"},
        {1, 200, 255, 0.25f, 0.25f, 0.5f, "volume 200 changes nothing"},
        {1, 32, 255, 0.25f, 0.5f, 0.5f, "with a command column the byte sets the volume"},
        {0, 32, 255, 0.25f, 0.125f, 0.5f, "without one it multiplies the current volume"},
        {1, 255, 64, 1.0f, 1.0f, 0.5f, "pan 64 is the centre"},
        {1, 255, 0, 1.0f, 1.0f, 0.0f, "pan 0 is hard left"},
        {1, 255, 129, 1.0f, 1.0f, 0.5f, "pan 129 changes nothing"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.why);
        ModuleDescription module = fastModule({2}, {0});
        module.tracks[0].commandColumnCount = c.commandColumns;
        setVolume(cellAt(module, 0, 0, 0), c.volume);
        setPan(cellAt(module, 0, 0, 0), c.pan);
        load(module);
        // Set after the load and before the first step, because row 0's bytes act in that step.
        engine->tracks[0].trackVolume = c.volumeBefore;
        stepFrame(*engine);
        EXPECT_EQ(engine->tracks[0].trackVolume, c.expectedVolume);
        EXPECT_EQ(engine->tracks[0].trackPan, c.expectedPan);
    }
}

TEST_F(SongClockTest, PanLawGivesEqualPowerGains) {
    ModuleDescription module = fastModule({2}, {0});
    setPan(cellAt(module, 0, 0, 0), 64);
    setPan(cellAt(module, 0, 0, 1), 0);
    load(module);
    stepFrame(*engine);
    EXPECT_EQ(engine->tracks[0].effects.panTargetLeft, 0.70710677f);
    EXPECT_EQ(engine->tracks[0].effects.panTargetRight, 0.70710677f);
    while (engine->clock.currentRow == 0) stepFrame(*engine);
    // The loop above ends with row 1 current but not yet played; this step reads its pan byte and
    // moves the targets.
    stepFrame(*engine);
    EXPECT_EQ(engine->tracks[0].effects.panTargetLeft, 1.0f);
    EXPECT_EQ(engine->tracks[0].effects.panTargetRight, 0.0f);
}

TEST_F(SongClockTest, PlayClockShowsRowsOneBufferLate) {
    load(fastModule({4}, {0}));
    engine->output.bufferBytes = 4 * 1000;  // a 1000-frame buffer
    int32_t delivered = 0;
    std::vector<std::pair<int, int>> shownChanges;  // (frame, row) whenever the shown row changes
    int32_t lastShown = engine->playClock.shownRow;
    // The last frame is 1974. Row 3 would show at 1000 + 975 = 1975, so just two changes fit.
    for (int f = 0; f < 1000 + 3 * 325; ++f) {
        stepFrame(*engine);
        // delivered does not yet include this frame, so it reaches the buffer's 4000 bytes at f =
        // 1000 and reading starts there. Adding 4 first would show the rows one frame earlier.
        startWhenOutputFilled(engine->playClock, engine->clock.songPlaying, delivered, engine->output.bufferBytes);
        delivered += 4;
        if (engine->playClock.shownRow != lastShown) {
            lastShown = engine->playClock.shownRow;
            shownChanges.emplace_back(f, lastShown);
        }
    }
    // The reader starts after frame 1000 and replays rows of 325 frames: row 1 shows 325 frames
    // of reading later, on the frame that plays the start of row 1 one buffer after the sequencer.
    ASSERT_EQ(shownChanges.size(), 2u);
    EXPECT_EQ(shownChanges[0], std::make_pair(1000 + 325, 1));
    EXPECT_EQ(shownChanges[1], std::make_pair(1000 + 650, 2));
}

}  // namespace
}  // namespace zumq
