// The output watch's rule, poll by poll: the device is lost at once when the library reports it
// so, and only then; a second in which the play cursor has not moved makes it stalled, which any
// movement ends; a poll counts at most 100 ms.

#include <gtest/gtest.h>

#include <vector>

#include "audio/output_watch.h"

namespace zumq {
namespace {

constexpr OutputState kPlaying = OutputState::Playing;
constexpr OutputState kStalled = OutputState::Stalled;
constexpr OutputState kLost = OutputState::Lost;

struct Poll {
    uint64_t played;
    int lost;
    int32_t elapsedMs;
    OutputState state;               // after the last of its repetitions
    int times = 1;                   // the same poll again and again
    OutputState before = kPlaying;   // after each repetition but the last
};

struct WatchCase {
    std::vector<Poll> polls;
    const char* why;
};

TEST(OutputWatch, PollByPoll) {
    const WatchCase cases[] = {
        {{{1764, 0, 10, kPlaying}, {3528, 0, 10, kPlaying}, {5292, 0, 10, kPlaying}}, "a moving cursor is playing"},
        {{{1764, 0, 10, kPlaying}, {1764, 1, 10, kLost}}, "the library's report counts at once"},
        {{{0, 0, 100, kPlaying, 9}, {0, 0, 99, kPlaying}, {0, 0, 1, kStalled}}, "still for 1000 ms: stalled"},
        {{{0, 0, 100, kPlaying, 9}, {0, 0, 100, kStalled, 6000, kStalled}, {8192, 0, 10, kPlaying}},
         "stalled for ten minutes is still no loss, and playing again on the first move"},
        {{{0, 0, 100, kPlaying, 9}, {1764, 0, 20, kPlaying}, {1764, 0, 100, kPlaying, 9}, {1764, 0, 100, kStalled}},
         "a move starts the second afresh"},
        {{{0, 0, 60000, kPlaying}, {1764, 0, 10, kPlaying}}, "a player continued after a minute stopped"},
        {{{0, 0, 2500, kPlaying, 9}, {0, 0, 2500, kStalled}}, "late polls count 100 ms each"},
        {{{0, 0, 100, kPlaying, 9}, {0, 0, 100, kStalled}, {0, 1, 10, kLost}}, "a stalled library that then reports the loss"},
    };
    for (const WatchCase& c : cases) {
        SCOPED_TRACE(c.why);
        OutputWatch watch;
        for (size_t k = 0; k < c.polls.size(); ++k) {
            const Poll& p = c.polls[k];
            for (int time = 1; time <= p.times; ++time) {
                const OutputState state = pollOutput(watch, p.played, p.lost, p.elapsedMs);
                const OutputState expected = time == p.times ? p.state : p.before;
                EXPECT_EQ(int(state), int(expected)) << "poll " << k << ", time " << time;
            }
        }
    }
}

}  // namespace
}  // namespace zumq
