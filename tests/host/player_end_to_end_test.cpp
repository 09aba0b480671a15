// The real player, run headless: SDL's disk driver captures what the library was given, a
// pseudo-terminal stands in for the console and the keyboard. The capture must equal the offline
// renderer's output frame for frame from the song's first frame up to the fade-out.
#include <dirent.h>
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
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "audio/audio_device.h"
#include "host/key_scanner.h"
#include "tests/support/sanitizer_runtime.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/terminal_child.h"

namespace {

using zumq::kLoneEscapeMs;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

const std::string kPlayer = ZUMQ_BINARY_DIR "/zumq";
const std::string kRenderer = ZUMQ_BINARY_DIR "/zumq-render";
constexpr int32_t kFadeFrames = 334;      // the master fade falls 0.003 a frame
constexpr int32_t kBufferFrames = 5292;   // the looping buffer at 20 ms latency
constexpr int64_t kLibraryBlockFrames = zumq::kLibraryBufferFrames;  // what the library takes per callback
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr bool kSlowBuild = true;
#else
constexpr bool kSlowBuild = false;
#endif

// Detached: standard input closed and no controlling terminal at all.
enum class Input { Terminal, DevNull, Pipe, Detached };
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
struct PlayerProcess : zumq_test::TerminalChild {
    int inputWrite = -1;
    pid_t playerPid = -1;  // the player itself: pid, or the job's process when run as a job
    std::string directory, capturePath;

    PlayerProcess(const std::string& driver, Input input, const std::string& typedFirst = "",
                  const std::string& device = "", Launch launch = Launch::Alone) {
        directory = scratchDirectory();
        capturePath = directory + "/capture.raw";
        if (!typedFirst.empty()) type(typedFirst);
        int inputPipe[2] = {-1, -1}, pidPipe[2] = {-1, -1};
        if (launch == Launch::AsAJob) pipe(pidPipe);
        if (input == Input::Pipe) pipe(inputPipe);
        const pid_t child = fork();
        if (child == 0) {
            inChild(input != Input::Detached);
            if (input == Input::Detached) close(0);
            if (input == Input::Terminal) dup2(slave, 0);
            if (input == Input::DevNull) dup2(open("/dev/null", O_RDONLY), 0);
            if (input == Input::Pipe) dup2(inputPipe[0], 0);
            setenv("SDL_AUDIODRIVER", driver.c_str(), 1);
            setenv("SDL_DISKAUDIOFILE", capturePath.c_str(), 1);
            if (!device.empty()) setenv("AUDIODEV", device.c_str(), 1);
            if (launch == Launch::AsAJob) runAsForegroundJob(slave, pidPipe[1], kPlayer);
            execl(kPlayer.c_str(), kPlayer.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        adopt(child);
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
        if (status == -1 && playerPid > 0 && playerPid != pid) kill(playerPid, SIGKILL);
        if (inputWrite >= 0) close(inputWrite);
        std::remove(capturePath.c_str());
        rmdir(directory.c_str());
    }

    void pipeIn(const std::string& bytes) const { write(inputWrite, bytes.data(), bytes.size()); }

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

// Whether one of the process's threads has the name (its comm, as top -H shows it).
bool hasThreadNamed(pid_t pid, const std::string& name) {
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* folder = opendir(tasks.c_str());
    if (folder == nullptr) return false;
    bool found = false;
    while (const dirent* entry = readdir(folder)) {
        std::ifstream comm(tasks + "/" + entry->d_name + "/comm");
        std::string threadName;
        if (std::getline(comm, threadName) && threadName == name) found = true;
    }
    closedir(folder);
    return found;
}

// The capture of a player ended by Escape: silence until the song starts, then the offline render
// frame for frame, the fade-out, and silence until the close.
void expectTheOfflineRenderThenTheFade(const PlayerProcess& player) {
    const std::vector<int16_t> captured = readSamples(player.capturePath);
    const int64_t capturedFrames = int64_t(captured.size() / 2);
    ASSERT_GT(capturedFrames, 44100);
    const std::string renderPath = player.capturePath + ".render";
    const std::string command =
        kRenderer + " --frames " + std::to_string(capturedFrames) + " --format raw -o " + renderPath;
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
    // A line every 10 ms, 100 in the second: at least half of them. Under a sanitizer's runtime,
    // which slows the player's loop many times over, on a busy machine the rate says little about
    // the loop; there the line has only to keep coming (a two-core run saw 24 in the second).
    EXPECT_GE(linesBeforeArrow, ZUMQ_SANITIZER_RUNTIME ? 10 : 50) << "a line every 10 ms";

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

    expectTheOfflineRenderThenTheFade(player);
}

// The player's second track thread, always on: a voice group the thread takes is summed where
// the feeder's would be, so the library still receives the offline render frame for frame.
TEST(PlayerEndToEnd, WithASecondTrackThreadTheLibraryStillReceivesTheOfflineRender) {
    ASSERT_EQ(staleProgram(), "");
    setenv("ZUMQ_PLAYER_TRACK_THREAD", "1", 1);
    PlayerProcess player("disk", Input::Terminal);
    unsetenv("ZUMQ_PLAYER_TRACK_THREAD");
    const auto patience = Clock::now() + milliseconds(12000);
    while (player.running() && player.lastShown() == "00:00" && Clock::now() < patience) player.drain(10);
    ASSERT_NE(player.lastShown(), "00:00") << "the shown row never moved" << player.errors;
    EXPECT_TRUE(hasThreadNamed(player.playerPid, "zumq-tracks")) << "the track thread is running";
    player.collectFor(1000);
    player.type("\x1b");
    EXPECT_EQ(player.waitForExit(3000), 0) << player.errors;
    expectTheOfflineRenderThenTheFade(player);
}

TEST(PlayerEndToEnd, EscapeBeforeTheFirstLineEndsCleanly) {
    PlayerProcess player("dummy", Input::Terminal, "\x1b");
    EXPECT_EQ(player.waitForExit(3000), 0) << player.errors;
    // Lines only while the Escape waits out the escape delay: each is followed by 10 ms of sleep.
    EXPECT_LE(player.consoleLines(), kLoneEscapeMs / 10 + 1) << player.console;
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

// What a shell command prints on its standard output, and its exit code (-1 if it did not exit).
std::string outputOf(const std::string& command, int* exitCode) {
    std::string printed;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return printed;
    char bytes[512];
    for (size_t got; (got = std::fread(bytes, 1, sizeof bytes, pipe)) > 0;) printed.append(bytes, got);
    const int status = pclose(pipe);
    *exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return printed;
}

struct ArgumentCase {
    const char* arguments;
    int exitCode;
    const char* startsWith;  // of standard output, then standard error
};

TEST(PlayerEndToEnd, AnswersARequestForHelpAndRefusesUnknownOptions) {
    constexpr ArgumentCase kCases[] = {
        {"--help", 0, "usage: zumq [OPTIONS] [MODULE | SOURCE.zsong]\n"},
        {"-h", 0, "usage: zumq [OPTIONS] [MODULE | SOURCE.zsong]\n"},
        {"--version", 0, "zumq (zumq) "},
        {"--loud 2>&1 >/dev/null", 2, "zumq: unknown option --loud\nusage: zumq [OPTIONS] [MODULE | SOURCE.zsong]\n"},
        {"--watch 2>&1 >/dev/null", 2, "zumq: --watch needs a SOURCE.zsong or MODULE to follow\n"},
        {"a.zumq b.zumq 2>&1 >/dev/null", 2, "zumq: more than one song: 'b.zumq'\n"},
        {"--help 2>&1 >/dev/full", 1, "zumq: write error on standard output: No space left on device\n"},
    };
    for (const ArgumentCase& c : kCases) {
        SCOPED_TRACE(c.arguments);
        // No audio driver that could play: a player that ignored its arguments would fail to open it.
        const std::string command = "SDL_AUDIODRIVER=no-such-driver " + kPlayer + " " + c.arguments;
        int exitCode = -1;
        const std::string printed = outputOf(command, &exitCode);
        EXPECT_EQ(exitCode, c.exitCode);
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

TEST(PlayerEndToEnd, WhenNoDriverOpensItSaysThatNoSoundServerOrDeviceWasFoundAndWhatWasTried) {
    // No driver named: the player tries SDL's own, each pointed at nothing that exists.
    const std::string command = "env -u SDL_AUDIODRIVER PULSE_SERVER=unix:/nonexistent/zumq AUDIODEV=/nonexistent/zumq "
                                "PIPEWIRE_REMOTE=/nonexistent/zumq " + kPlayer + " </dev/null 2>&1 >/dev/null";
    int exitCode = -1;
    const std::string printed = outputOf(command, &exitCode);
    EXPECT_EQ(exitCode, 1);
    EXPECT_EQ(printed.rfind("zumq: no sound server or audio device was found (tried pulseaudio (", 0), 0u) << printed;
    EXPECT_NE(printed.find(", alsa ("), std::string::npos) << "every driver tried is named: " << printed;
    EXPECT_EQ(printed.find("disk"), std::string::npos) << "the headless drivers are not tried: " << printed;
    EXPECT_EQ(printed.find('\n'), printed.size() - 1) << "one line: " << printed;
}

TEST(PlayerEndToEnd, InputThatIsNotATerminal) {
    {
        SCOPED_TRACE("a pipe: the Escape key ends playback, by the same rule as on a terminal");
        PlayerProcess player("dummy", Input::Pipe);
        player.collectFor(300);
        ASSERT_TRUE(player.running()) << player.errors;
        player.pipeIn("x\x1b[A");
        player.collectFor(200);
        ASSERT_TRUE(player.running()) << "an arrow key's sequence on the pipe ended playback";
        player.pipeIn("\x1b");
        EXPECT_EQ(player.waitForExit(3000), 0) << player.errors;
    }
    const std::pair<Input, const char*> kSignalsOnly[] = {
        {Input::DevNull, "at end of input, a terminal with no key typed: plays on without spinning"},
        // Descriptor 0 is free for whatever the libraries open; the player must not take it for a
        // keyboard.
        {Input::Detached, "standard input closed and no terminal at all: only a signal ends it"},
    };
    for (const auto& [input, why] : kSignalsOnly) {
        SCOPED_TRACE(why);
        PlayerProcess player("dummy", input);
        player.collectFor(300);
        ASSERT_TRUE(player.running()) << player.errors;
        const long ticksBefore = mainThreadTicks(player.pid);
        player.collectFor(1000);
        ASSERT_TRUE(player.running());
        const long ticks = mainThreadTicks(player.pid) - ticksBefore;
        // A loop spinning on the ended input would take all 100; a sanitizer's own work, a third.
        EXPECT_LE(ticks, kSlowBuild ? 60 : 10) << "main thread busy for " << ticks << " of 100 ticks";
        EXPECT_GT(player.consoleLines(), 0);
        kill(player.pid, SIGTERM);
        EXPECT_EQ(player.waitForExit(3000), 143) << player.errors;
        EXPECT_EQ(player.errors, "");
    }
}

TEST(PlayerEndToEnd, WithStandardInputRedirectedTheKeysComeFromTheControllingTerminal) {
    for (const Input input : {Input::DevNull, Input::Pipe}) {
        SCOPED_TRACE(input == Input::DevNull ? "standard input from /dev/null" : "standard input from a pipe");
        PlayerProcess player("dummy", input);
        ASSERT_TRUE(player.collectUntil([&] { return player.consoleLines() > 0; }, 3000)) << player.errors;
        EXPECT_TRUE(player.inKeyMode()) << "the controlling terminal in key mode";
        player.type("\x1b[B");
        player.collectFor(200);
        ASSERT_TRUE(player.running()) << "an arrow key ended playback";
        player.type("\x1b");
        EXPECT_EQ(player.waitForExit(3000), 0) << player.errors;
        EXPECT_TRUE(player.terminalRestored());
    }
}

// A key whose bytes come in two writes, ms apart: the player reads them apart, and the song goes
// on. A delay near the escape delay is measured: a writer held up past it is tried again.
struct SplitKey {
    const char* first;
    const char* rest;
    int delayMs;
};

TEST(PlayerEndToEnd, AKeyWhoseBytesComeInTwoReadsDoesNotEndTheSong) {
    constexpr SplitKey kKeys[] = {
        {"\x1b", "[A", 0}, {"\x1b", "[B", 10}, {"\x1b", "[C", 25}, {"\x1b", "OP", 35}, {"\x1b[", "15~", 25},
    };
    for (const Input input : {Input::Terminal, Input::Pipe}) {
        SCOPED_TRACE(input == Input::Terminal ? "on the terminal" : "on a pipe");
        auto start = [&] {
            auto started = std::make_unique<PlayerProcess>("dummy", input);
            started->collectUntil([&] { return started->consoleLines() > 0; }, 3000);
            return started;
        };
        std::unique_ptr<PlayerProcess> player = start();
        ASSERT_TRUE(player->running()) << player->errors;
        auto send = [&](const char* bytes) {
            if (input == Input::Terminal) {
                player->type(bytes);
            } else {
                player->pipeIn(bytes);
            }
        };
        for (const SplitKey& key : kKeys) {
            SCOPED_TRACE(std::string("delay ") + std::to_string(key.delayMs) + " ms before " + key.rest);
            for (int attempt = 0; attempt < 5; ++attempt) {
                const auto sent = Clock::now();
                send(key.first);
                player->collectFor(key.delayMs);
                send(key.rest);
                // Measured once the rest is written: a test held up between its two writes may
                // have given the player the lone Escape it then rightly took.
                const bool inTime = Clock::now() - sent < milliseconds(kLoneEscapeMs - 10);
                player->collectFor(150);
                if (inTime) break;
                // Held up past the escape delay: the player may be fading out after an Escape,
                // rightly; again with a fresh one.
                player = start();
            }
            ASSERT_TRUE(player->running()) << "the split key ended the song";
        }
        send("\x1b");
        EXPECT_EQ(player->waitForExit(3000), 0) << player->errors;
        EXPECT_TRUE(player->terminalRestored());
    }
}

}  // namespace
