// Telling the Escape key from the escape sequences of other keys.
#include "host/key_scanner.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zumq {
namespace {

struct ScanCase {
    std::vector<std::string> batches;  // each batch as one read returns it
    std::vector<int> pressed;          // the scanner's answer for each batch
    const char* why;
};

TEST(KeyScanner, FindsALoneEscapeAndSkipsKeySequences) {
    const ScanCase cases[] = {
        {{"\x1b"}, {1}, "Escape alone"},
        {{"x", "\r", " "}, {0, 0, 0}, "ordinary keys"},
        {{"q", "Q", "\x1bq"}, {1, 1, 0}, "q quits, Alt-q does not"},
        {{"\x1b[A", "\x1b[B", "\x1b[C", "\x1b[D"}, {0, 0, 0, 0}, "arrow keys"},
        {{"\x1bOP", "\x1bOS"}, {0, 0}, "F1 and F4 in application mode"},
        {{"\x1b[15~", "\x1b[24~"}, {0, 0}, "F5 and F12"},
        {{"\x1b[1;5C", "\x1b[3;2~"}, {0, 0}, "modified arrow and Delete with parameters"},
        {{"\x1bx"}, {0}, "Alt with a letter"},
        {{"\x1b[A\x1b"}, {1}, "Escape after an arrow in the same batch"},
        {{"\x1b\x1b"}, {1}, "Escape twice"},
        {{"\x1b[", "A"}, {0, 0}, "an arrow cut after its introducer is finished next time"},
        {{"\x1bO", "Q"}, {0, 0}, "F2 cut after its introducer"},
        {{"\x1b[2", "0~", "\x1b"}, {0, 0, 1}, "a cut F9, then Escape"},
        {{"abc\x1b"}, {1}, "Escape after typed letters"},
        {{"\x1b[\x1b"}, {1}, "a broken sequence, then Escape"},
    };
    for (const ScanCase& c : cases) {
        SCOPED_TRACE(c.why);
        KeyScanner scanner;
        ASSERT_EQ(c.batches.size(), c.pressed.size());
        for (size_t i = 0; i < c.batches.size(); ++i) {
            const std::string& batch = c.batches[i];
            EXPECT_EQ(scanner.feed(reinterpret_cast<const uint8_t*>(batch.data()), batch.size()), c.pressed[i])
                << "batch " << i;
        }
        EXPECT_EQ(scanner.state, KeyScanner::Ground);
    }
}

}  // namespace
}  // namespace zumq
