// The PlayClock: the shown row follows the recorded rows one output buffer late, and the ring
// of 512 entries wraps on both sides.
#include "engine/play_clock.h"

#include <gtest/gtest.h>

#include <vector>

namespace zumq {
namespace {

constexpr int32_t kBufferBytes = 21168;

struct Shown {
    int32_t position, row;
};

// Drives the clock as the renderer does, frame by frame: the row is recorded on its first frame,
// the byte count grows by one frame, the reader starts once a buffer has been delivered and then
// advances. Returns what the console would show after each frame.
std::vector<Shown> runClock(PlayClock& clock, int32_t rowFrames, int32_t rowsPerPattern, int32_t frames) {
    std::vector<Shown> shown;
    int32_t frameInRow = 0, row = 0, position = 0, delivered = 0;
    for (int32_t f = 0; f < frames; ++f) {
        if (frameInRow == 0) recordRow(clock, row, position, rowFrames);
        if (clock.clockRunning == 1) advanceFrame(clock);
        if (++frameInRow > rowFrames) {
            frameInRow = 0;
            if (++row == rowsPerPattern) {
                row = 0;
                position += 1;
            }
        }
        startWhenOutputFilled(clock, 1, delivered, kBufferBytes);
        delivered += 4;
        shown.push_back({clock.shownPosition, clock.shownRow});
    }
    return shown;
}

TEST(PlayClock, ShowsEachRowOneBufferAfterItStarted) {
    PlayClock clock;
    const int32_t rowFrames = 999;  // rows of 1000 frames
    const std::vector<Shown> shown = runClock(clock, rowFrames, 64, 20000);
    const int32_t delay = kBufferBytes / 4;  // 5292 frames
    struct Probe {
        int32_t frame, row;
        const char* why;
    };
    constexpr Probe kProbes[] = {
        {0, 0, "the values at load"},
        {5291, 0, "before a buffer is delivered nothing moves"},
        {1000 + 5292 - 1, 0, "row 1 started at 1000; still row 0 one buffer later minus a frame"},
        {1000 + 5292, 1, "row 1 shown exactly one buffer after it started"},
        {2000 + 5292 - 1, 1, "row 2 not yet"},
        {2000 + 5292, 2, "row 2 one buffer late"},
        {14000 + 5292, 14, "and so on"},
    };
    for (const Probe& p : kProbes) {
        SCOPED_TRACE(p.why);
        EXPECT_EQ(shown[size_t(p.frame)].row, p.row) << "frame " << p.frame << " delay " << delay;
    }
}

TEST(PlayClock, RingWrapsAfter512RowsOnBothSides) {
    PlayClock clock;
    // Rows of 20 frames, eight rows a pattern: the writer records 900 rows and the reader, one
    // buffer (5292 frames, about 265 rows) behind, steps past 635 of them.
    const std::vector<Shown> shown = runClock(clock, 19, 8, 18000);
    EXPECT_EQ(clock.writeIndex, 900 % kClockRingSize);
    EXPECT_EQ(clock.readIndex, 635 % kClockRingSize);
    // Every row is shown one buffer after it started, across both wraps.
    for (int32_t f = 5292; f < 18000; ++f) {
        const int32_t rowsPassed = (f - 5292) / 20;
        SCOPED_TRACE(f);
        ASSERT_EQ(shown[size_t(f)].row, rowsPassed % 8);
        ASSERT_EQ(shown[size_t(f)].position, rowsPassed / 8);
    }
}

TEST(PlayClock, StartsOnlyWhileTheSongPlaysAndOnce) {
    struct StartCase {
        int32_t playing, running, delivered;
        int32_t runningAfter;
        const char* why;
    };
    constexpr StartCase kCases[] = {
        {0, 0, kBufferBytes, 0, "song not playing"},
        {1, 0, kBufferBytes - 4, 0, "one frame short of a buffer"},
        {1, 0, kBufferBytes, 1, "a whole buffer delivered"},
        {1, 1, kBufferBytes, 1, "already running: indexes kept"},
    };
    for (const StartCase& c : kCases) {
        SCOPED_TRACE(c.why);
        PlayClock clock;
        clock.clockRunning = c.running;
        clock.readIndex = 7;
        clock.readCounter = 3;
        startWhenOutputFilled(clock, c.playing, c.delivered, kBufferBytes);
        EXPECT_EQ(clock.clockRunning, c.runningAfter);
        const bool started = c.running == 0 && c.runningAfter == 1;
        EXPECT_EQ(clock.readIndex, started ? 0 : 7);
        EXPECT_EQ(clock.readCounter, started ? 0 : 3);
    }
}

}  // namespace
}  // namespace zumq
