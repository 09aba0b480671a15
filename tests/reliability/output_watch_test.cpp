// The output watch's rule, poll by poll: the device is gone at once when the library reports it
// lost, and after a second in which the play cursor has not moved; any movement starts the second
// afresh, and a poll counts at most 100 ms.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "audio/output_watch.h"

namespace zumq {
namespace {

struct Poll {
    uint64_t played;
    int lost;
    int32_t elapsedMs;
    const char* reason;  // after the last of its repetitions; nullptr: still playing
    int times = 1;       // the same poll again and again, still playing until the last
};

struct WatchCase {
    std::vector<Poll> polls;
    const char* why;
};

constexpr const char* kLost = "the audio output was lost";
constexpr const char* kStopped = "the audio output stopped taking sound";

TEST(OutputWatch, PollByPoll) {
    const WatchCase cases[] = {
        {{{1764, 0, 10, nullptr}, {3528, 0, 10, nullptr}, {5292, 0, 10, nullptr}}, "a moving cursor is playing"},
        {{{1764, 0, 10, nullptr}, {1764, 1, 10, kLost}}, "the library's report counts at once"},
        {{{0, 0, 100, nullptr, 9}, {0, 0, 99, nullptr}, {0, 0, 1, kStopped}}, "still for 1000 ms"},
        {{{0, 0, 100, nullptr, 9}, {1764, 0, 20, nullptr}, {1764, 0, 100, nullptr, 9}, {1764, 0, 100, kStopped}},
         "a move starts the second afresh"},
        {{{0, 0, 60000, nullptr}, {1764, 0, 10, nullptr}}, "a player continued after a minute stopped"},
        {{{0, 0, 2500, nullptr, 9}, {0, 0, 2500, kStopped}}, "late polls count 100 ms each"},
    };
    for (const WatchCase& c : cases) {
        SCOPED_TRACE(c.why);
        OutputWatch watch;
        for (size_t k = 0; k < c.polls.size(); ++k) {
            const Poll& p = c.polls[k];
            for (int time = 1; time <= p.times; ++time) {
                const char* reason = watch.poll(p.played, p.lost, p.elapsedMs);
                const char* expected = time == p.times ? p.reason : nullptr;
                EXPECT_EQ(std::string(reason ? reason : "-"), std::string(expected ? expected : "-"))
                    << "poll " << k << ", time " << time;
            }
        }
    }
}

}  // namespace
}  // namespace zumq
