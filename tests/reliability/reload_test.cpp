// Loading a second song into an engine that has been playing. Loading keeps the current row, so
// the new song may start on a row past the end of its first pattern; playback must still stay
// inside the pattern block: the row counter has to come back below the pattern's length instead
// of running on past the block's 128 rows.

#include <gtest/gtest.h>

#include "engine/module_store.h"
#include "tests/reliability/reliability_modules.h"

namespace zumq::reliability {
namespace {

ModuleDescription songOfRows(int rows) {
    ModuleDescription m;
    m.tempo = 255;
    m.rowsPerBeat = 64;  // 162 frames a row
    m.patterns[0].rows = rows;
    addSlot(addInstrument(m), 0, sawSamples(300, 40, 10000));
    setNote(cellAt(m, 0, 0, 0), 0, 48, 0);
    return m;
}

TEST(Reload, ASecondSongStartedPastItsRowsStaysInsideItsPatterns) {
    SongEngine engine = newSongEngine();
    const std::vector<uint8_t> longSong = writeSongModule(songOfRows(100));
    const std::vector<uint8_t> shortSong = writeSongModule(songOfRows(4));
    ModuleError error;
    ASSERT_EQ(loadSongModule(*engine, longSong.data(), longSong.size(), 0, &error), 1) << error.message;
    startPlayback(*engine);
    std::vector<int32_t> frames;
    renderFrames(*engine, 163 * 90, frames);
    ASSERT_GE(engine->clock.currentRow, 80);

    ASSERT_EQ(loadSongModule(*engine, shortSong.data(), shortSong.size(), 0, &error), 1) << error.message;
    startPlayback(*engine);
    // 60 rows: enough for a row counter that never meets 4 again to pass row 128.
    for (int row = 0; row < 60; ++row) {
        renderFrames(*engine, 163, frames);
        ASSERT_LT(engine->clock.currentRow, 128) << "the row counter left the pattern block after " << row << " rows";
    }
    EXPECT_LT(engine->clock.currentRow, 4) << "the short song never came back inside its pattern";
}

}  // namespace
}  // namespace zumq::reliability
