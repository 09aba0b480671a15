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

// A key typed into the master needs a moment to reach the slave's input queue.
int escapeAfterTyping(Terminal& terminal, const PseudoTerminal& pty, const std::string& keys) {
    pty.type(keys);
    usleep(20000);
    return terminal.escapePressed();
}

TEST(Terminal, KeyModeTurnsOffEchoAndLineInputAndRestoreBringsTheSettingsBack) {
    PseudoTerminal pty;
    ASSERT_GE(pty.slave, 0);
    termios before{};
    ASSERT_EQ(tcgetattr(pty.slave, &before), 0);
    ASSERT_NE(before.c_lflag & ICANON, 0u);
    ASSERT_NE(before.c_lflag & ECHO, 0u);

    Terminal terminal;
    EXPECT_EQ(terminal.enterKeyMode(pty.slave), 1);
    termios during{};
    ASSERT_EQ(tcgetattr(pty.slave, &during), 0);
    EXPECT_EQ(during.c_lflag & (ICANON | ECHO), 0u);
    EXPECT_NE(during.c_lflag & ISIG, 0u) << "Ctrl-C still raises SIGINT";
    EXPECT_EQ(during.c_cc[VMIN], 0);
    EXPECT_EQ(during.c_cc[VTIME], 0);

    terminal.restore();
    termios after{};
    ASSERT_EQ(tcgetattr(pty.slave, &after), 0);
    EXPECT_TRUE(sameSettings(before, after));
    terminal.restore();  // a second restore changes nothing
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
    ASSERT_EQ(terminal.enterKeyMode(pty.slave), 1);

    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(terminal.escapePressed(), 0);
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
        EXPECT_EQ(terminal.escapePressed(), 0) << "each key is read once";
    }
    char echoed[64];
    const int flags = fcntl(pty.master, F_GETFL);
    fcntl(pty.master, F_SETFL, flags | O_NONBLOCK);
    EXPECT_LT(read(pty.master, echoed, sizeof echoed), 0) << "nothing echoed";
    terminal.restore();
}

TEST(Terminal, EscapeTypedBeforeKeyModeStillCounts) {
    PseudoTerminal pty;
    pty.type("\x1b");
    usleep(20000);
    Terminal terminal;
    ASSERT_EQ(terminal.enterKeyMode(pty.slave), 1);
    EXPECT_EQ(terminal.escapePressed(), 1);
    terminal.restore();
}

TEST(Terminal, PipedInputEndsOnAnEscapeByteAndIsLeftAloneAtItsEnd) {
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    Terminal terminal;
    EXPECT_EQ(terminal.enterKeyMode(pipeEnds[0]), 0);
    EXPECT_EQ(terminal.escapePressed(), 0);

    ASSERT_EQ(write(pipeEnds[1], "abc", 3), 3);
    EXPECT_EQ(terminal.escapePressed(), 0);
    ASSERT_EQ(write(pipeEnds[1], "\x1b[A", 3), 3);
    EXPECT_EQ(terminal.escapePressed(), 1) << "any Escape byte of a pipe ends playback";

    close(pipeEnds[1]);
    EXPECT_EQ(terminal.escapePressed(), 0);
    EXPECT_EQ(terminal.inputEnded, 1);
    // Once ended, the input is not read again: a descriptor closed under it goes unnoticed.
    close(pipeEnds[0]);
    EXPECT_EQ(terminal.escapePressed(), 0);
    terminal.restore();
}

TEST(Terminal, AnEmptyFileEndsPollingAtOnce) {
    const int devNull = open("/dev/null", O_RDONLY);
    ASSERT_GE(devNull, 0);
    Terminal terminal;
    EXPECT_EQ(terminal.enterKeyMode(devNull), 0);
    EXPECT_EQ(terminal.escapePressed(), 0);
    EXPECT_EQ(terminal.inputEnded, 1);
    close(devNull);
}

}  // namespace
}  // namespace zumq
