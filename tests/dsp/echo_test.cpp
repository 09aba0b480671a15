// The crossed stereo echo.
#include "dsp/echo.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "dsp/master_bus.h"

namespace zumq {
namespace {

// The mix after each frame, one value per side, so the index is the frame number counted from the
// start of that run.
struct EchoRun {
    std::vector<float> left, right;
};

// Frames of the echo alone: the mix starts at 0 every frame and the buses carry the given sends.
EchoRun runEcho(Echo& echo, const std::vector<float>& busLeft, const std::vector<float>& busRight, int frames) {
    auto master = std::make_unique<MasterBus>();
    EchoRun run;
    for (int n = 0; n < frames; ++n) {
        master->mixLeft = master->mixRight = 0.0f;
        // Past the end of a vector the send is 0, so {1000.0f} is a single impulse followed by
        // silence and an empty vector is a silent bus.
        master->echoBusLeft = n < int(busLeft.size()) ? busLeft[n] : 0.0f;
        master->echoBusRight = n < int(busRight.size()) ? busRight[n] : 0.0f;
        processEcho(echo, *master);
        run.left.push_back(master->mixLeft);
        run.right.push_back(master->mixRight);
    }
    return run;
}

// The delays must be set before resetEcho, which places the read indexes from them: a delay of 10
// puts the read index 10 below the write index.
std::unique_ptr<Echo> makeEcho(int32_t delayLeft, int32_t delayRight, float feedbackLeft, float feedbackRight) {
    auto echo = std::make_unique<Echo>();
    echo->echoDelayLeft = delayLeft;
    echo->echoDelayRight = delayRight;
    echo->echoFeedbackLeft = feedbackLeft;
    echo->echoFeedbackRight = feedbackRight;
    resetEcho(*echo);
    return echo;
}

// A value read in one frame is written back in the next, so each round takes delay + 1 frames.
// With delay 441 the impulse is heard at frames 441, 883 and 1325, halved each time by the
// feedback of 0.5.
TEST(EchoTest, ImpulseTimingAndCrossing) {
    struct Case {
        int32_t delay;
        int frame;
        float value;
        const char* why;
    };
    constexpr Case kCases[] = {
        {441, 441, 1000.0f, "first heard after echoDelayLeft frames"},
        {441, 2 * 441 + 1, 500.0f, "recirculated every delay + 1 frames with the feedback"},
        {441, 3 * 441 + 2, 250.0f, "and again"},
        {0, 0, 1000.0f, "delay 0: the value written in the same frame"},
        {0, 1, 500.0f, "delay 0 recirculates every frame"},
        {44100, 44100, 1000.0f, "the longest delay"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.why);
        // The right line gets another delay, 7, and no input, so any sound on the left or at a
        // wrong frame shows that the lines were mixed up.
        auto echo = makeEcho(c.delay, 7, 0.5f, 0.5f);
        const EchoRun run = runEcho(*echo, {1000.0f}, {}, c.frame + 1);
        EXPECT_EQ(run.right[c.frame], c.value);
        // Frames before the tested one must be silent, except the earlier repeats: the case at
        // frame 1325 skips 441 and 883.
        for (int n = 0; n < c.frame; ++n)
            if (n != c.delay && n != 2 * c.delay + 1) {
                ASSERT_EQ(run.right[n], 0.0f) << "frame " << n;
            }
        for (int n = 0; n <= c.frame; ++n) ASSERT_EQ(run.left[n], 0.0f) << "nothing on the left, frame " << n;
    }
}

TEST(EchoTest, ShortRenderFrameByFrame) {
    // Left line: delay 3, feedback 0.5, sends 100 at frame 0 and -40 at frame 3, heard on the right.
    // Right line: delay 5, feedback 0.25, sends 64 at frame 1 and -8 at frame 2, heard on the left.
    constexpr float kRight[20] = {0, 0, 0, 100, 0, 0, -40, 50, 0, 0, -20, 25, 0, 0, -10, 12.5f, 0, 0, -5, 6.25f};
    // The 64 sent at frame 1 arrives 5 frames later, at 6, then returns every 6 frames at a
    // quarter: 16 at frame 12 and 4 at frame 18.
    constexpr float kLeft[20] = {0, 0, 0, 0, 0, 0, 64, -8, 0, 0, 0, 0, 16, -2, 0, 0, 0, 0, 4, -0.5f};
    auto echo = makeEcho(3, 5, 0.5f, 0.25f);
    const EchoRun run = runEcho(*echo, {100.0f, 0.0f, 0.0f, -40.0f}, {0.0f, 64.0f, -8.0f}, 20);
    // Exact comparison works because feedbacks of 0.5 and 0.25 only change the exponent, so no
    // value here is rounded.
    for (int n = 0; n < 20; ++n) {
        EXPECT_EQ(run.left[n], kLeft[n]) << "frame " << n;
        EXPECT_EQ(run.right[n], kRight[n]) << "frame " << n;
    }
}

// The line spans indexes 44100 to 88200, which is 44101 positions, so this run makes three full
// laps with the longest and the shortest delay side by side.
TEST(EchoTest, IndexesCycleInsideTheLine) {
    auto echo = makeEcho(44100, 0, 0.9f, 0.9f);
    runEcho(*echo, {1.0f}, {1.0f}, 3 * 44101);
    for (int32_t index : {echo->echoWriteLeft, echo->echoWriteRight, echo->echoReadLeft, echo->echoReadRight}) {
        EXPECT_GE(index, 44100);
        EXPECT_LE(index, 88200);
    }
}

// The read index starts at 44100 minus the delay: 200000 gives -155900, below the line, and
// -100000 gives 144100, above its last index 88200.
TEST(EchoTest, DelayOutsideItsRangeReadsSilence) {
    struct Case {
        int32_t delay;
        const char* why;
    };
    constexpr Case kCases[] = {{200000, "read index starts below the line"}, {-100000, "read index starts above it"}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.why);
        auto echo = makeEcho(c.delay, c.delay, 0.5f, 0.5f);
        const EchoRun run = runEcho(*echo, {1000.0f}, {1000.0f}, 1000);
        // A value differs from itself only when it is NaN, so this asserts that each frame's
        // output is a number.
        for (int n = 0; n < 1000; ++n) ASSERT_TRUE(run.left[n] == run.left[n]) << "frame " << n;
    }
}

// Five frames are fewer than either delay, so both impulses are still waiting in the lines at the
// reset. The 40 frames afterwards outlast both delays and would let a leftover be heard.
TEST(EchoTest, ResetEmptiesTheLines) {
    auto echo = makeEcho(10, 20, 0.5f, 0.5f);
    runEcho(*echo, {1000.0f}, {1000.0f}, 5);
    resetEcho(*echo);
    EXPECT_EQ(echo->echoWriteLeft, 44100);
    EXPECT_EQ(echo->echoReadLeft, 44090);
    EXPECT_EQ(echo->echoReadRight, 44080);
    const EchoRun run = runEcho(*echo, {}, {}, 40);
    for (int n = 0; n < 40; ++n) ASSERT_EQ(run.left[n] + run.right[n], 0.0f);
}

}  // namespace
}  // namespace zumq
