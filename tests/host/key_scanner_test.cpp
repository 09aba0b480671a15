// Telling the Escape key from the escape sequences of other keys, whose bytes may come in more
// than one read: an Escape byte is the key once 50 ms pass with nothing after it.
#include "host/key_scanner.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zumq {
namespace {

// One poll of the input: the bytes it read (none: an idle poll, or the end of the input) at a time.
struct Step {
    const char* bytes;  // nullptr: nothing new
    int64_t atMs;
    // 1 if this step is to report the key that ends playback, otherwise 0. It belongs to this one
    // call: a later idle poll must not report the same key again.
    int pressed;  // the scanner's answer
    // When true, bytes and atMs are not used. The default lets the other steps leave it out.
    bool ended = false;  // the poll found the end of the input
};

struct ScanCase {
    std::vector<Step> steps;
    const char* why;
};

// Hands one step to the scanner function that fits it. The end is tested first because such a step
// also has null bytes and would otherwise pass for an idle poll. The batch is built from a C
// string, so a step cannot carry a zero byte.
int runStep(KeyScanner& scanner, const Step& step) {
    if (step.ended) return keysEnded(scanner);
    if (step.bytes == nullptr) return keysIdle(scanner, step.atMs);
    const std::string batch = step.bytes;
    return feedKeys(scanner, reinterpret_cast<const uint8_t*>(batch.data()), batch.size(), step.atMs);
}

TEST(KeyScanner, FindsALoneEscapeAndSkipsKeySequences) {
    // Each step's time counts from the start of its case. Take the double Escape: the second byte
    // at 0 ms shows that the first stood alone, so that call answers 1. The second then waits from
    // 0 ms itself, so the poll at 20 answers 0 and the one at 50 answers 1.
    const ScanCase cases[] = {
        {{{"\x1b", 0, 0}, {nullptr, 10, 0}, {nullptr, 49, 0}, {nullptr, 50, 1}, {nullptr, 200, 0}},
         "Escape alone: the key once 50 ms pass with nothing after it, and once only"},
        {{{"x", 0, 0}, {"\r", 10, 0}, {" ", 20, 0}, {nullptr, 100, 0}}, "ordinary keys"},
        {{{"q", 0, 1}, {"Q", 10, 1}, {"\x1bq", 20, 0}, {nullptr, 100, 0}}, "q quits, Alt-q does not"},
        {{{"\x1b[A", 0, 0}, {"\x1b[B", 1, 0}, {"\x1b[C", 2, 0}, {"\x1b[D", 3, 0}, {nullptr, 100, 0}}, "arrow keys"},
        {{{"\x1bOP", 0, 0}, {"\x1bOS", 1, 0}, {nullptr, 100, 0}}, "F1 and F4 in application mode"},
        {{{"\x1b[15~", 0, 0}, {"\x1b[24~", 1, 0}, {nullptr, 100, 0}}, "F5 and F12"},
        {{{"\x1b[1;5C", 0, 0}, {"\x1b[3;2~", 1, 0}, {nullptr, 100, 0}}, "modified arrow and Delete with parameters"},
        {{{"\x1bx", 0, 0}, {nullptr, 100, 0}}, "Alt with a letter"},
        {{{"\x1b[A\x1b", 0, 0}, {nullptr, 60, 1}}, "Escape after an arrow in the same batch"},
        {{{"\x1b\x1b", 0, 1}, {nullptr, 20, 0}, {nullptr, 50, 1}}, "Escape twice: the first at once, the second after the wait"},
        {{{"\x1b", 0, 0}, {nullptr, 10, 0}, {nullptr, 40, 0}, {"[A", 49, 0}, {nullptr, 200, 0}},
         "an arrow split after its Escape, the rest 49 ms later"},
        {{{"\x1b", 0, 0}, {"[", 20, 0}, {nullptr, 500, 0}, {"A", 520, 0}, {nullptr, 1000, 0}},
         "an arrow split twice: once its introducer has come, only its end is awaited"},
        {{{"\x1b", 0, 0}, {"O", 30, 0}, {"Q", 60, 0}, {nullptr, 200, 0}}, "F2 split byte by byte"},
        {{{"\x1b", 0, 0}, {nullptr, 50, 1}, {"[A", 51, 0}, {nullptr, 200, 0}},
         "the rest 51 ms late: the Escape has already counted, the rest is ordinary bytes"},
        {{{"\x1b[2", 0, 0}, {"0~", 5, 0}, {"\x1b", 10, 0}, {nullptr, 60, 1}}, "a cut F9, then Escape"},
        {{{"abc\x1b", 0, 0}, {nullptr, 50, 1}}, "Escape after typed letters"},
        {{{"\x1b[\x1b", 0, 0}, {nullptr, 50, 1}}, "a broken sequence, then Escape"},
        {{{"\x1b", 0, 0}, {nullptr, 10, 1, true}}, "the input ends right after an Escape: nothing can follow it"},
        {{{"\x1b[", 0, 0}, {nullptr, 10, 0, true}}, "the input ends inside a sequence"},
    };
    for (const ScanCase& c : cases) {
        SCOPED_TRACE(c.why);
        // A fresh scanner for each case, but one for all its steps, since a sequence cut between
        // two reads is joined only through the state kept in the scanner.
        KeyScanner scanner;
        for (size_t i = 0; i < c.steps.size(); ++i) EXPECT_EQ(runStep(scanner, c.steps[i]), c.steps[i].pressed) << "step " << i;
        // The cases end with an idle poll at least 50 ms after their last Escape byte or with the
        // end of the input, so an Escape still waiting here would be a key never answered.
        EXPECT_NE(scanner.state, KeyScanner::Escape) << "no Escape left pending";
    }
}

struct PressCase {
    const char* bytes;
    // In the cases below the five numbers stand for space, left, right, plus and minus, in that
    // order.
    KeyPresses counted;
    const char* why;
};

TEST(KeyScanner, CountsThePlayersKeys) {
    // In the last case the minus comes before the sequence's final byte, so it is passed over, and
    // the C that ends the sequence counts as one right arrow: third number 1, fifth 0.
    const PressCase cases[] = {
        {" ", {1, 0, 0, 0, 0}, "space"},
        {"\x1b[D\x1b[C\x1b[C", {0, 1, 2, 0, 0}, "left once, right twice"},
        {"\x1bOD\x1bOC", {0, 1, 1, 0, 0}, "arrows in application mode"},
        {"\x1b[1;5C", {0, 0, 1, 0, 0}, "a modified arrow"},
        {"+=-", {0, 0, 0, 2, 1}, "plus, with or without Shift, and minus"},
        {"\x1b[A\x1b[B\x1b[3~\x1bOP", {0, 0, 0, 0, 0}, "up, down, Delete and F1 are none of them"},
        {"\x1b-\x1b ", {0, 0, 0, 0, 0}, "Alt with minus or space"},
        {"\x1b[1;3-C", {0, 0, 1, 0, 0}, "a minus inside a sequence belongs to it"},
    };
    for (const PressCase& c : cases) {
        SCOPED_TRACE(c.why);
        KeyScanner scanner;
        const std::string batch = c.bytes;
        // The whole batch goes in at time 0 with no idle poll after it, so the presses must be
        // counted by the time the call returns. The answer 0 shows that none of these keys ends
        // playback.
        EXPECT_EQ(feedKeys(scanner, reinterpret_cast<const uint8_t*>(batch.data()), batch.size(), 0), 0);
        EXPECT_EQ(scanner.presses.pause, c.counted.pause);
        EXPECT_EQ(scanner.presses.previous, c.counted.previous);
        EXPECT_EQ(scanner.presses.next, c.counted.next);
        EXPECT_EQ(scanner.presses.louder, c.counted.louder);
        EXPECT_EQ(scanner.presses.softer, c.counted.softer);
    }
}

}  // namespace
}  // namespace zumq
