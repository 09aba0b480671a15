// The keyboard: key mode on a pseudo-terminal and its restoration, polling without blocking, and
// input that is not a terminal.
#include "host/terminal.h"

#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>

namespace zumq {
namespace {

struct PseudoTerminal {
    int master = -1;
    int slave = -1;
    PseudoTerminal() { openpty(&master, &slave, nullptr, nullptr, nullptr); }
    ~PseudoTerminal() {
        close(master);
        close(slave);
    }
    void type(const std::string& keys) const { ASSERT_EQ(write(master, keys.data(), keys.size()), ssize_t(keys.size())); }
};

bool sameSettings(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
           std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

// A key typed into the master needs a moment to reach the slave's input queue; an Escape counts
// once 50 ms pass with nothing after it.
int escapeAfterTyping(Terminal& terminal, const PseudoTerminal& pty, const std::string& keys) {
    pty.type(keys);
    usleep(20000);
    int pressed = escapePressed(terminal);
    usleep(60000);
    pressed |= escapePressed(terminal);
    return pressed;
}

// Polls every 5 ms, as the player's console loop does every 10, for ms; whether Escape was seen.
int escapeWithin(Terminal& terminal, int ms) {
    int pressed = 0;
    for (int waited = 0; waited < ms; waited += 5) {
        pressed |= escapePressed(terminal);
        usleep(5000);
    }
    return pressed | escapePressed(terminal);
}

using Clock = std::chrono::steady_clock;

TEST(Terminal, KeyModeTurnsOffEchoAndLineInputAndRestoreBringsTheSettingsBack) {
    PseudoTerminal pty;
    ASSERT_GE(pty.slave, 0);
    termios before{};
    ASSERT_EQ(tcgetattr(pty.slave, &before), 0);
    ASSERT_NE(before.c_lflag & ICANON, 0u);
    ASSERT_NE(before.c_lflag & ECHO, 0u);

    Terminal terminal;
    EXPECT_EQ(enterKeyMode(terminal, pty.slave), 1);
    termios during{};
    ASSERT_EQ(tcgetattr(pty.slave, &during), 0);
    EXPECT_EQ(during.c_lflag & (ICANON | ECHO), 0u);
    EXPECT_NE(during.c_lflag & ISIG, 0u) << "Ctrl-C still raises SIGINT";
    EXPECT_EQ(during.c_cc[VMIN], 0);
    EXPECT_EQ(during.c_cc[VTIME], 0);

    restoreTerminal(terminal);
    termios after{};
    ASSERT_EQ(tcgetattr(pty.slave, &after), 0);
    EXPECT_TRUE(sameSettings(before, after));
    restoreTerminal(terminal);  // a second restore changes nothing
    ASSERT_EQ(tcgetattr(pty.slave, &after), 0);
    EXPECT_TRUE(sameSettings(before, after));
}

struct KeyCase {
    const char* keys;
    int pressed;
    const char* why;
};

TEST(Terminal, PollsWithoutBlockingAndEndsOnlyOnTheEscapeKey) {
    PseudoTerminal pty;
    Terminal terminal;
    ASSERT_EQ(enterKeyMode(terminal, pty.slave), 1);

    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(escapePressed(terminal), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50)) << "no key: returns at once";

    constexpr KeyCase kCases[] = {
        {"\x1b[A", 0, "up arrow"},
        {"\x1b[21~", 0, "F10"},
        {"\x1bOQ", 0, "F2"},
        {"x", 0, "a letter"},
        {"\x1b", 1, "Escape"},
        {"\x1b[D\x1b", 1, "left arrow, then Escape"},
    };
    for (const KeyCase& c : kCases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(escapeAfterTyping(terminal, pty, c.keys), c.pressed);
        EXPECT_EQ(escapePressed(terminal), 0) << "each key is read once";
    }
    char echoed[64];
    const int flags = fcntl(pty.master, F_GETFL);
    fcntl(pty.master, F_SETFL, flags | O_NONBLOCK);
    EXPECT_LT(read(pty.master, echoed, sizeof echoed), 0) << "nothing echoed";
    restoreTerminal(terminal);
}

TEST(Terminal, EscapeTypedBeforeKeyModeStillCounts) {
    PseudoTerminal pty;
    pty.type("\x1b");
    usleep(20000);
    Terminal terminal;
    ASSERT_EQ(enterKeyMode(terminal, pty.slave), 1);
    EXPECT_EQ(escapeWithin(terminal, 100), 1);
    restoreTerminal(terminal);
}

TEST(Terminal, PipedInputEndsOnTheEscapeKeyAndIsLeftAloneAtItsEnd) {
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    Terminal terminal;
    EXPECT_EQ(enterKeyMode(terminal, pipeEnds[0]), 0);
    EXPECT_EQ(escapePressed(terminal), 0);

    ASSERT_EQ(write(pipeEnds[1], "abc", 3), 3);
    EXPECT_EQ(escapePressed(terminal), 0);
    ASSERT_EQ(write(pipeEnds[1], "\x1b[A", 3), 3);
    EXPECT_EQ(escapeWithin(terminal, 100), 0) << "an arrow key's sequence is no Escape on a pipe either";
    ASSERT_EQ(write(pipeEnds[1], "\x1b", 1), 1);
    EXPECT_EQ(escapeWithin(terminal, 100), 1);

    ASSERT_EQ(write(pipeEnds[1], "\x1b", 1), 1);
    close(pipeEnds[1]);
    EXPECT_EQ(escapePressed(terminal), 1) << "an Escape that ends the input is the key at once";
    EXPECT_EQ(terminal.piped.inputEnded, 1);
    // Once ended, the input is not read again: a descriptor closed under it goes unnoticed.
    close(pipeEnds[0]);
    EXPECT_EQ(escapePressed(terminal), 0);
    restoreTerminal(terminal);
}

TEST(Terminal, AnEmptyFileEndsPollingAtOnce) {
    const int devNull = open("/dev/null", O_RDONLY);
    ASSERT_GE(devNull, 0);
    Terminal terminal;
    EXPECT_EQ(enterKeyMode(terminal, devNull), 0);
    EXPECT_EQ(escapePressed(terminal), 0);
    EXPECT_EQ(terminal.piped.inputEnded, 1);
    close(devNull);
}

// The bytes of one key, written in two parts delay ms apart; the writer's own delay is measured,
// and a case whose writer was held up towards the escape delay is tried again.
struct SplitCase {
    const char* first;
    const char* rest;
    int delayMs;
};

constexpr SplitCase kSplitKeys[] = {
    {"\x1b", "[A", 0},     {"\x1b", "[A", 5},     {"\x1b", "[A", 20}, {"\x1b", "[A", 35},
    {"\x1b[", "15~", 20},  {"\x1b", "OQ", 20},    {"\x1b[1;", "5C", 35},
};

// Writes a split key into writeFd while polling the terminal; 1 if it was taken for Escape, -1 if
// the writer could not keep the delay well inside the escape delay.
int splitKeyPressed(Terminal& terminal, int writeFd, const SplitCase& c) {
    const auto start = Clock::now();
    if (write(writeFd, c.first, std::strlen(c.first)) < 0) return 1;
    int pressed = escapeWithin(terminal, c.delayMs);
    const auto elapsed = Clock::now() - start;
    if (write(writeFd, c.rest, std::strlen(c.rest)) < 0) return 1;
    pressed |= escapeWithin(terminal, 100);
    if (pressed == 1 && elapsed > std::chrono::milliseconds(kLoneEscapeMs - 5)) return -1;
    return pressed;
}

TEST(Terminal, AKeyWhoseBytesComeInTwoReadsIsNoEscape) {
    for (const bool onAPipe : {false, true}) {
        for (const SplitCase& c : kSplitKeys) {
            SCOPED_TRACE(std::string(onAPipe ? "pipe, " : "terminal, ") + "delay " + std::to_string(c.delayMs) +
                         " ms before " + c.rest);
            PseudoTerminal pty;
            int pipeEnds[2];
            ASSERT_EQ(pipe(pipeEnds), 0);
            Terminal terminal;
            enterKeyMode(terminal, onAPipe ? pipeEnds[0] : pty.slave);
            const int writeFd = onAPipe ? pipeEnds[1] : pty.master;
            int pressed = -1;
            for (int attempt = 0; attempt < 5 && pressed == -1; ++attempt) pressed = splitKeyPressed(terminal, writeFd, c);
            EXPECT_EQ(pressed, 0);
            // The key's bytes are all taken: a lone Escape afterwards still counts.
            ASSERT_EQ(write(writeFd, "\x1b", 1), 1);
            EXPECT_EQ(escapeWithin(terminal, 100), 1);
            restoreTerminal(terminal);
            close(pipeEnds[0]);
            close(pipeEnds[1]);
        }
    }
}

TEST(Terminal, ALoneEscapeCountsOnceTheEscapeDelayHasPassed) {
    PseudoTerminal pty;
    Terminal terminal;
    ASSERT_EQ(enterKeyMode(terminal, pty.slave), 1);
    pty.type("\x1b");
    const auto typed = Clock::now();
    while (escapePressed(terminal) == 0 && Clock::now() - typed < std::chrono::seconds(2)) usleep(2000);
    const auto waited = Clock::now() - typed;
    // The scanner's clock counts whole milliseconds.
    EXPECT_GE(waited, std::chrono::milliseconds(kLoneEscapeMs - 1)) << "not before the escape delay";
    EXPECT_LT(waited, std::chrono::seconds(2)) << "never seen";
    restoreTerminal(terminal);
}

}  // namespace
}  // namespace zumq
