// The output watch's rule, poll by poll: the device is gone at once when the library reports it
// lost, and after a second in which the play cursor has not moved; any movement starts the second
// afresh.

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
    const char* reason;  // nullptr: still playing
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
        {{{0, 0, 500, nullptr}, {0, 0, 499, nullptr}, {0, 0, 1, kStopped}}, "still for 1000 ms"},
        {{{0, 0, 990, nullptr}, {1764, 0, 20, nullptr}, {1764, 0, 990, nullptr}, {1764, 0, 10, kStopped}},
         "a move starts the second afresh"},
        {{{0, 0, 2500, kStopped}}, "one late poll after a long sleep"},
    };
    for (const WatchCase& c : cases) {
        SCOPED_TRACE(c.why);
        OutputWatch watch;
        for (size_t k = 0; k < c.polls.size(); ++k) {
            const Poll& p = c.polls[k];
            const char* reason = watch.poll(p.played, p.lost, p.elapsedMs);
            EXPECT_EQ(std::string(reason ? reason : "-"), std::string(p.reason ? p.reason : "-")) << "poll " << k;
        }
    }
}

}  // namespace
}  // namespace zumq
