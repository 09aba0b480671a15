// The frame and the row heard: the frames handed to the library, less the way to the speaker,
// plus the time since, held once the next hand-over is overdue.
#include "audio/heard_clock.h"

#include <gtest/gtest.h>

#include <memory>

namespace zumq {
namespace {

constexpr int64_t kMs = 1000000;  // nanoseconds

TEST(HeardClock, TheFrameHeardGlidesFromTheLatestHandOver) {
    auto clock = std::make_unique<HeardClock>();
    startHeardClock(*clock, 6144, 3150);
    noteHandOver(*clock, 10240, 1000 * kMs);
    struct Case {
        int64_t atNs, frame;
        const char* why;
    };
    // Expected frame: the 10240 handed over, less the delay of 6144, plus the time since at 44100
    // frames a second, capped at 3150. 71428571 ns come to just under 3150 frames and round down
    // to 3149.
    const Case kCases[] = {
        {1000 * kMs, 10240 - 6144, "at the hand-over: three blocks back"},
        {990 * kMs, 10240 - 6144, "a time before it counts as the hand-over's"},
        {1010 * kMs, 10240 - 6144 + 441, "10 ms on: 441 frames on"},
        {1000 * kMs + 71428571, 10240 - 6144 + 3149, "just inside the glide"},
        {2000 * kMs, 10240 - 6144 + 3150, "a late hand-over holds the frame"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(heardFrame(*clock, c.atNs), c.frame);
    }
}

TEST(HeardClock, TheRowHeardIsTheLatestWhoseFirstFrameIsHeard) {
    auto clock = std::make_unique<HeardClock>();
    // With no delay and no glide the frame heard is exactly the count handed over, so the cases
    // below can set it directly.
    startHeardClock(*clock, 0, 0);
    // Values no noted row has, which show that a lookup finding nothing leaves the caller's place
    // as it was.
    HeardPlace place{7, 9};
    noteHandOver(*clock, 99, 0);
    EXPECT_EQ(heardPlace(*clock, 0, place), 0) << "no row yet";
    EXPECT_EQ(place.position, 7);
    noteRowStart(*clock, 100, 0, 0);
    noteRowStart(*clock, 200, 0, 1);
    noteRowStart(*clock, 300, 3, 0);  // a move
    struct Case {
        int64_t taken;
        int found, position, row;
    };
    // Frame 99 finds nothing although three rows are noted by then, as the first starts at 100.
    // 299 still belongs to the row from 200, and 5000 stays on the last one noted.
    constexpr Case kCases[] = {{99, 0, 7, 9}, {100, 1, 0, 0}, {299, 1, 0, 1}, {300, 1, 3, 0}, {5000, 1, 3, 0}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.taken);
        noteHandOver(*clock, c.taken, 0);
        HeardPlace shown{7, 9};
        EXPECT_EQ(heardPlace(*clock, 0, shown), c.found);
        EXPECT_EQ(shown.position, c.position);
        EXPECT_EQ(shown.row, c.row);
    }
}

}  // namespace
}  // namespace zumq
