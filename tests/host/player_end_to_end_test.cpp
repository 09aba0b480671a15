// The real player, run headless: SDL's disk driver captures what the library was given, a
// pseudo-terminal stands in for the console and the keyboard. The capture must equal the offline
// renderer's output frame for frame from the song's first frame up to the fade-out.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/scratch_dir.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

const std::string kPlayer = ZUMQ_BINARY_DIR "/zumq";
const std::string kRenderer = ZUMQ_BINARY_DIR "/zumq-render";
constexpr int32_t kFadeFrames = 334;      // the master fade falls 0.003 a frame
constexpr int32_t kBufferFrames = 5292;   // the looping buffer at 20 ms latency
constexpr int64_t kLibraryBlockFrames = 441;  // what the library takes per callback
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr bool kSlowBuild = true;
#else
constexpr bool kSlowBuild = false;
#endif

enum class Input { Terminal, DevNull, Pipe };
// Alone: the player leads the terminal's session, as a group nobody could continue if it were
// stopped. AsAJob: a shell-like parent leads the session and runs the player as its foreground
// job, so that Ctrl-Z stops it.
enum class Launch { Alone, AsAJob };

// The programs must be built from the libraries this test was built with; a stale renderer or
// player would make the comparison fail far from its cause.
std::string staleProgram() {
    struct stat library {};
    if (stat(ZUMQ_BINARY_DIR "/libzumq_engine.a", &library) != 0) return "";
    for (const std::string& program : {kPlayer, kRenderer}) {
        struct stat built {};
        if (stat(program.c_str(), &built) != 0) return program + " is missing: build it";
        if (built.st_mtime < library.st_mtime) return program + " is older than the engine library: rebuild it";
    }
    return "";
}

// A folder of one player run inside the test program's scratch folder.
std::string scratchDirectory() {
    std::string pattern = zumq::scratchPath("player-XXXXXX");
    return mkdtemp(pattern.data()) ? pattern : zumq::scratchDir();
}

bool sameSettings(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
           std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

// A shell's part for a job of one program: the job gets a process group of its own and the
// terminal's foreground, and the shell hands on its exit code. Runs in the forked child.
[[noreturn]] void runAsForegroundJob(int terminal, int reportPid, const std::string& program) {
    const pid_t job = fork();
    if (job == 0) {
        setpgid(0, 0);
        signal(SIGTTOU, SIG_IGN);  // taking the foreground from the background
        tcsetpgrp(terminal, getpid());
        signal(SIGTTOU, SIG_DFL);
        execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    setpgid(job, job);
    write(reportPid, &job, sizeof job);
    int status = 0;
    while (waitpid(job, &status, 0) == -1 && errno == EINTR) {
    }
    _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 126);
}

// One run of the player on a pseudo-terminal, its standard error on a pipe.
struct PlayerProcess {
    int master = -1, slave = -1, errorRead = -1, inputWrite = -1;
    pid_t pid = -1;        // the child this test waits for
    pid_t playerPid = -1;  // the player itself: pid, or the job's process when run as a job
    termios before{};
    std::string console, errors;
    std::string directory, capturePath;
    int status = -1;

    PlayerProcess(const std::string& driver, Input input, const std::string& typedFirst = "",
                  const std::string& device = "", Launch launch = Launch::Alone) {
        directory = scratchDirectory();
        capturePath = directory + "/capture.raw";
        openpty(&master, &slave, nullptr, nullptr, nullptr);
        tcgetattr(slave, &before);
        if (!typedFirst.empty()) type(typedFirst);
        int errorPipe[2], inputPipe[2] = {-1, -1}, pidPipe[2] = {-1, -1};
        pipe(errorPipe);
        if (launch == Launch::AsAJob) pipe(pidPipe);
        if (input == Input::Pipe) pipe(inputPipe);
        pid = fork();
        if (pid == 0) {
            setsid();
            ioctl(slave, TIOCSCTTY, 0);
            if (input == Input::Terminal) dup2(slave, 0);
            if (input == Input::DevNull) dup2(open("/dev/null", O_RDONLY), 0);
            if (input == Input::Pipe) dup2(inputPipe[0], 0);
            dup2(slave, 1);
            dup2(errorPipe[1], 2);
            setenv("SDL_AUDIODRIVER", driver.c_str(), 1);
            setenv("SDL_DISKAUDIOFILE", capturePath.c_str(), 1);
            if (!device.empty()) setenv("AUDIODEV", device.c_str(), 1);
            if (launch == Launch::AsAJob) runAsForegroundJob(slave, pidPipe[1], kPlayer);
            execl(kPlayer.c_str(), kPlayer.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        close(errorPipe[1]);
        errorRead = errorPipe[0];
        playerPid = pid;
        if (launch == Launch::AsAJob) {
            close(pidPipe[1]);
            if (read(pidPipe[0], &playerPid, sizeof playerPid) != ssize_t(sizeof playerPid)) playerPid = -1;
            close(pidPipe[0]);
        }
        if (input == Input::Pipe) {
            close(inputPipe[0]);
            inputWrite = inputPipe[1];
        }
    }
    ~PlayerProcess() {
        if (status == -1 && pid > 0) {
            if (playerPid > 0 && playerPid != pid) kill(playerPid, SIGKILL);
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        close(master);
        close(slave);
        close(errorRead);
        if (inputWrite >= 0) close(inputWrite);
        std::remove(capturePath.c_str());
        rmdir(directory.c_str());
    }

    void type(const std::string& keys) const { write(master, keys.data(), keys.size()); }
    void pipeIn(const std::string& bytes) const { write(inputWrite, bytes.data(), bytes.size()); }

    // Collects what the player printed so far, waiting at most ms for something new.
    void drain(int ms) {
        pollfd fds[2] = {{master, POLLIN, 0}, {errorRead, POLLIN, 0}};
        if (poll(fds, 2, ms) <= 0) return;
        char bytes[4096];
        if (fds[0].revents & POLLIN) {
            const ssize_t got = read(master, bytes, sizeof bytes);
            if (got > 0) console.append(bytes, size_t(got));
        }
        if (fds[1].revents & POLLIN) {
            const ssize_t got = read(errorRead, bytes, sizeof bytes);
            if (got > 0) errors.append(bytes, size_t(got));
        }
    }
    void collectFor(int ms) {
        const auto end = Clock::now() + milliseconds(ms);
        while (Clock::now() < end) drain(10);
    }
    bool running() {
        if (status != -1) return false;
        if (waitpid(pid, &status, WNOHANG) == pid) return false;
        status = -1;
        return true;
    }
    // Waits for the exit and returns the exit code, or -1 after a timeout or a death by signal.
    int waitForExit(int ms) {
        const auto end = Clock::now() + milliseconds(ms);
        while (running() && Clock::now() < end) drain(10);
        if (status == -1) return -1;
        for (int i = 0; i < 5; ++i) drain(5);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    bool terminalRestored() const {
        termios after{};
        tcgetattr(slave, &after);
        return sameSettings(before, after);
    }
    bool inKeyMode() const {
        termios now{};
        tcgetattr(slave, &now);
        return (now.c_lflag & (ICANON | ECHO)) == 0;
    }
    // Collects output until the condition holds, at most ms; whether it held.
    template <typename Condition>
    bool collectUntil(Condition condition, int ms) {
        const auto end = Clock::now() + milliseconds(ms);
        while (!condition() && Clock::now() < end) drain(10);
        return condition();
    }
    // The numbers of the last whole console line, "00:00" before there is one.
    std::string lastShown() const {
        const size_t end = console.rfind('\r');
        if (end == std::string::npos || end == 0) return "00:00";
        const size_t start = console.rfind('\r', end - 1);
        const std::string numbers = console.substr(start + 1, end - start - 1);
        return numbers.find(':') != std::string::npos && numbers != "   :   " ? numbers : "00:00";
    }
    int consoleLines() const {
        int lines = 0;
        for (size_t at = console.find("   :   \r"); at != std::string::npos; at = console.find("   :   \r", at + 1))
            ++lines;
        return lines;
    }
};

// The text without its lines that start with prefix.
std::string withoutLinesStarting(const std::string& text, const std::string& prefix) {
    std::string kept;
    for (size_t at = 0; at < text.size();) {
        const size_t end = std::min(text.find('\n', at), text.size() - 1) + 1;
        if (text.compare(at, prefix.size(), prefix) != 0) kept += text.substr(at, end - at);
        at = end;
    }
    return kept;
}

// Two or three digits at text[at], advancing at past them.
bool skipNumber(const std::string& text, size_t& at) {
    size_t digits = 0;
    while (at + digits < text.size() && digits < 3 && std::isdigit(static_cast<unsigned char>(text[at + digits])))
        ++digits;
    at += digits;
    return digits >= 2;
}

// What is left of the console output once every whole line "   :   \rPP:RR\r" is taken out.
std::string outsideConsoleLines(const std::string& console) {
    const std::string blank = "   :   \r";
    std::string rest;
    size_t at = 0;
    while (at < console.size()) {
        size_t end = at + blank.size();
        const bool line = console.compare(at, blank.size(), blank) == 0 && skipNumber(console, end) &&
                          end < console.size() && console[end++] == ':' && skipNumber(console, end) &&
                          end < console.size() && console[end++] == '\r';
        if (line) {
            at = end;
        } else {
            rest += console[at++];
        }
    }
    return rest;
}

std::vector<int16_t> readSamples(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::vector<int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
}

int64_t firstSoundingFrame(const std::vector<int16_t>& s) {
    for (size_t i = 0; i < s.size(); ++i)
        if (s[i] != 0) return int64_t(i / 2);
    return -1;
}

// The state letter of /proc/PID/stat: 'T' while stopped, 'S' or 'R' while playing.
char processState(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    const std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() ? text[close + 2] : '?';
}

// Main-thread CPU time of a process in clock ticks (user + system).
long mainThreadTicks(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    if (close == std::string::npos) return -1;
    std::vector<std::string> fields;
    size_t at = close + 2;
    while (at < text.size()) {
        const size_t space = text.find(' ', at);
        fields.push_back(text.substr(at, space - at));
        if (space == std::string::npos) break;
        at = space + 1;
    }
    // Fields after the name start at the state (3rd field); utime and stime are the 14th and 15th.
    return std::stol(fields[11]) + std::stol(fields[12]);
}

TEST(PlayerEndToEnd, PlaysUntilEscapeAndTheLibraryReceivesTheOfflineRender) {
    ASSERT_EQ(staleProgram(), "");
    PlayerProcess player("disk", Input::Terminal);
    // Once the shown row moves, the song is being heard; a second more of it, then the keys.
    const auto patience = Clock::now() + milliseconds(12000);
    while (player.running() && player.lastShown() == "00:00" && Clock::now() < patience) player.drain(10);
    ASSERT_NE(player.lastShown(), "00:00") << "the shown row never moved; lines: " << player.consoleLines() << player.errors;
    player.collectFor(1000);
    ASSERT_TRUE(player.running()) << player.errors;
    const int linesBeforeArrow = player.consoleLines();
    EXPECT_GE(linesBeforeArrow, 50) << "a line every 10 ms";

    // An arrow key's escape sequence does not end playback.
    player.type("\x1b[A");
    player.collectFor(300);
    ASSERT_TRUE(player.running()) << "the arrow key ended playback";
    EXPECT_GT(player.consoleLines(), linesBeforeArrow);

    player.type("\x1b");
    EXPECT_EQ(player.waitForExit(3000), 0) << player.errors;
    EXPECT_TRUE(player.terminalRestored());
    // Standard error holds nothing but the disk driver's own notices.
    EXPECT_EQ(withoutLinesStarting(player.errors, "CRITICAL: "), "");

    // Only whole console lines, never a newline, the numbers moving on as the rows are heard.
    EXPECT_EQ(player.console.find('\n'), std::string::npos);
    EXPECT_EQ(outsideConsoleLines(player.console), "") << "bytes outside console lines";

    // The capture: silence until the song starts, then the offline render frame for frame.
    const std::vector<int16_t> captured = readSamples(player.capturePath);
    const int64_t capturedFrames = int64_t(captured.size() / 2);
    ASSERT_GT(capturedFrames, 44100);
    const std::string renderPath = player.capturePath + ".render";
    const std::string command = kRenderer + " --frames " + std::to_string(capturedFrames) + " --format raw " + renderPath;
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const std::vector<int16_t> rendered = readSamples(renderPath);
    ASSERT_EQ(int64_t(rendered.size() / 2), capturedFrames);

    const int64_t songStart = firstSoundingFrame(captured) - firstSoundingFrame(rendered);
    ASSERT_GE(firstSoundingFrame(rendered), 0);
    ASSERT_GT(songStart, 0) << "the capture begins with silence while the song loads";

    // Walks the capture (c) and the render (r) side by side from the song's first frame. Under a
    // sanitizer the renderer barely keeps up with real time, and the library gets whole blocks
    // of silence where the feeder fell behind (the song goes on after them); those blocks are
    // stepped over there, and nowhere else.
    const int64_t renderedFrames = int64_t(rendered.size() / 2);
    auto sample = [](const std::vector<int16_t>& s, int64_t frame, int channel) { return s[size_t(2 * frame + channel)]; };
    auto silent = [&](const std::vector<int16_t>& s, int64_t frame, int64_t frames) {
        for (int64_t f = frame; f < frame + frames && 2 * f + 1 < int64_t(s.size()); ++f)
            if (sample(s, f, 0) != 0 || sample(s, f, 1) != 0) return false;
        return true;
    };
    int64_t c = songStart, r = 0, underrunBlocks = 0;
    auto stepOverUnderrun = [&] {
        if (!kSlowBuild || c % kLibraryBlockFrames != 0) return false;
        if (!silent(captured, c, kLibraryBlockFrames) || silent(rendered, r, kLibraryBlockFrames)) return false;
        c += kLibraryBlockFrames;
        underrunBlocks += 1;
        return true;
    };
    while (c < capturedFrames && r < renderedFrames) {
        if (stepOverUnderrun()) continue;
        if (sample(captured, c, 0) != sample(rendered, r, 0) || sample(captured, c, 1) != sample(rendered, r, 1)) break;
        ++c;
        ++r;
    }
    const int64_t matched = r;
    // A second of song at least; under a sanitizer on a busy machine, at least the buffer that
    // moved the shown row.
    EXPECT_GE(matched, kSlowBuild ? kBufferFrames : 44100) << "first difference at song frame " << matched;
    // After the first difference: the fade-out, never louder than the song, then silence while
    // the last buffer plays out, then the close.
    const int64_t fadeStart = c;
    while (c < capturedFrames && r <= matched + kFadeFrames) {
        if (stepOverUnderrun()) continue;
        ASSERT_LE(std::abs(sample(captured, c, 0)), std::abs(sample(rendered, r, 0))) << "fade frame " << r - matched;
        ASSERT_LE(std::abs(sample(captured, c, 1)), std::abs(sample(rendered, r, 1))) << "fade frame " << r - matched;
        ++c;
        ++r;
    }
    EXPECT_GT(r, matched + kFadeFrames) << "the whole fade-out is heard";
    EXPECT_TRUE(silent(captured, c, capturedFrames - c)) << "silence after the fade";
    EXPECT_LE(capturedFrames - fadeStart, kBufferFrames + 4410 + underrunBlocks * kLibraryBlockFrames)
        << "the close follows the fade within one buffer";
    if (!kSlowBuild) {
        EXPECT_EQ(underrunBlocks, 0);
    }
    std::remove(renderPath.c_str());
}

TEST(PlayerEndToEnd, EscapeBeforeTheFirstLineEndsCleanly) {
    PlayerProcess player("dummy", Input::Terminal, "\x1b");
    EXPECT_EQ(player.waitForExit(3000), 0) << player.errors;
    EXPECT_EQ(player.consoleLines(), 0) << player.console;
    EXPECT_TRUE(player.terminalRestored());
}

struct StopCase {
    const char* how;
    const char* typed;  // on the terminal, or nullptr: the signal is sent
    int signal;
    int exitCode;
};

TEST(PlayerEndToEnd, StopSignalsFadeOutRestoreTheTerminalAndExitWithTheSignalsCode) {
    constexpr StopCase kCases[] = {
        {"Ctrl-C", "\x03", 0, 130},      {"SIGINT", nullptr, SIGINT, 130},   {"SIGTERM", nullptr, SIGTERM, 143},
        {"Ctrl-\\", "\x1c", 0, 131},    {"SIGQUIT", nullptr, SIGQUIT, 131}, {"hang-up", nullptr, SIGHUP, 129},
    };
    for (const StopCase& c : kCases) {
        SCOPED_TRACE(c.how);
        PlayerProcess player("dummy", Input::Terminal);
        player.collectFor(400);
        ASSERT_TRUE(player.running()) << player.errors;
        if (c.typed != nullptr) {
            player.type(c.typed);
        } else {
            kill(player.pid, c.signal);
        }
        EXPECT_EQ(player.waitForExit(3000), c.exitCode) << player.errors;
        EXPECT_TRUE(player.terminalRestored());
        EXPECT_EQ(player.errors, "");
    }
}

TEST(PlayerEndToEnd, CtrlZGivesTheShellItsSettingsUntilThePlayerIsContinued) {
    PlayerProcess player("dummy", Input::Terminal, "", "", Launch::AsAJob);
    ASSERT_GT(player.playerPid, 0);
    ASSERT_TRUE(player.collectUntil([&] { return player.consoleLines() > 0; }, 3000)) << player.errors;
    ASSERT_TRUE(player.inKeyMode());

    player.type("\x1a");
    ASSERT_TRUE(player.collectUntil([&] { return processState(player.playerPid) == 'T'; }, 3000))
        << "Ctrl-Z stops the player";
    EXPECT_TRUE(player.terminalRestored()) << "the shell's settings while the player is stopped";
    // Stopped for longer than the output watch waits for a stalled device: no false alarm after.
    player.collectFor(1500);

    kill(player.playerPid, SIGCONT);
    EXPECT_TRUE(player.collectUntil([&] { return player.inKeyMode(); }, 3000)) << "key mode again";
    const int linesBefore = player.consoleLines();
    EXPECT_TRUE(player.collectUntil([&] { return player.consoleLines() > linesBefore; }, 3000)) << "playing on";
    ASSERT_TRUE(player.running()) << player.errors;
    player.type("\x1b");
    EXPECT_EQ(player.waitForExit(3000), 0) << player.errors;
    EXPECT_TRUE(player.terminalRestored());
    EXPECT_EQ(player.errors, "");
}

TEST(PlayerEndToEnd, CtrlZDoesNotStopAPlayerNobodyCouldContinue) {
    PlayerProcess player("dummy", Input::Terminal);
    ASSERT_TRUE(player.collectUntil([&] { return player.consoleLines() > 0; }, 3000)) << player.errors;
    player.type("\x1a");
    player.collectFor(300);
    ASSERT_TRUE(player.running()) << player.errors;
    EXPECT_NE(processState(player.pid), 'T');
    EXPECT_TRUE(player.inKeyMode());
    player.type("\x1b");
    EXPECT_EQ(player.waitForExit(3000), 0) << player.errors;
    EXPECT_TRUE(player.terminalRestored());
}

struct ArgumentCase {
    const char* arguments;
    int exitCode;
    const char* startsWith;  // of standard output, then standard error
};

TEST(PlayerEndToEnd, TakesNoArgumentsButAnswersARequestForHelp) {
    constexpr ArgumentCase kCases[] = {
        {"--help", 0, "usage: zumq\n"},
        {"-h", 0, "usage: zumq\n"},
        {"--loud 2>&1 >/dev/null", 2, "zumq: unknown argument '--loud'\nusage: zumq\n"},
    };
    for (const ArgumentCase& c : kCases) {
        SCOPED_TRACE(c.arguments);
        // No audio driver that could play: a player that ignored its arguments would fail to open it.
        const std::string command = "SDL_AUDIODRIVER=no-such-driver " + kPlayer + " " + c.arguments;
        FILE* pipe = popen(command.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        std::string printed;
        char bytes[512];
        for (size_t got; (got = std::fread(bytes, 1, sizeof bytes, pipe)) > 0;) printed.append(bytes, got);
        const int status = pclose(pipe);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), c.exitCode);
        EXPECT_EQ(printed.rfind(c.startsWith, 0), 0u) << printed;
    }
}

struct FailureCase {
    const char* driver;
    const char* device;
    const char* why;
};

TEST(PlayerEndToEnd, WithoutAnAudioOutputItSaysSoInOneLineAndExits1) {
    constexpr FailureCase kCases[] = {
        {"no-such-driver", "", "the library has no such driver"},
        {"alsa", "zumq-no-such-pcm", "ALSA refuses the device, and its own messages stay quiet"},
    };
    for (const FailureCase& c : kCases) {
        SCOPED_TRACE(c.why);
        PlayerProcess player(c.driver, Input::Terminal, "", c.device);
        EXPECT_EQ(player.waitForExit(3000), 1);
        EXPECT_TRUE(player.terminalRestored());
        EXPECT_EQ(player.console, "");
        ASSERT_FALSE(player.errors.empty());
        EXPECT_EQ(player.errors.rfind("zumq: cannot open the audio output: ", 0), 0u) << player.errors;
        EXPECT_EQ(player.errors.find('\n'), player.errors.size() - 1) << "one line: " << player.errors;
    }
}

TEST(PlayerEndToEnd, InputThatIsNotATerminal) {
    {
        SCOPED_TRACE("a pipe: an Escape byte ends playback");
        PlayerProcess player("dummy", Input::Pipe);
        player.collectFor(300);
        ASSERT_TRUE(player.running()) << player.errors;
        player.pipeIn("x");
        player.collectFor(100);
        ASSERT_TRUE(player.running());
        player.pipeIn("\x1b");
        EXPECT_EQ(player.waitForExit(3000), 0) << player.errors;
    }
    {
        SCOPED_TRACE("at end of input: plays on without spinning");
        PlayerProcess player("dummy", Input::DevNull);
        player.collectFor(300);
        ASSERT_TRUE(player.running()) << player.errors;
        const long ticksBefore = mainThreadTicks(player.pid);
        player.collectFor(1000);
        ASSERT_TRUE(player.running());
        const long ticks = mainThreadTicks(player.pid) - ticksBefore;
        // A loop spinning on the ended input would take all 100; a sanitizer's own work, a third.
        EXPECT_LE(ticks, kSlowBuild ? 60 : 10) << "main thread busy for " << ticks << " of 100 ticks";
        kill(player.pid, SIGTERM);
        EXPECT_EQ(player.waitForExit(3000), 143) << player.errors;
    }
}

}  // namespace
