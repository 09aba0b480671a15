// The audio device stalling or going away in the middle of the song. The player runs headless over
// SDL's disk driver writing into a pipe that this test reads as the sound card would; then the
// "card" stops. When the reader closes the pipe, the library's write fails and it reports the
// device lost: the player must print one line saying so and exit with status 1, promptly, instead
// of waiting forever for a fade-out that the lost device will never play. When the reader only
// stops reading, the library's writes block and its callback stops coming: a stalled device, not a
// lost one. The player waits for it without a word, plays on when the reader reads again, and a
// stop signal still ends it, also while the device is stalled.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/scratch_dir.h"
#include "tests/support/sound_server.h"

namespace {

using zumq_test::SoundServer;
using zumq_test::ServerPlayer;

using Clock = std::chrono::steady_clock;

const std::string kPlayer = ZUMQ_BINARY_DIR "/zumq";
constexpr size_t kSecondOfSound = 176400;
constexpr double kNoticeSeconds = 5.0;  // the watch waits a second; the pipe holds a third more

// Reads everything from fd into text until it closes.
std::string readAll(int fd) {
    std::string text;
    char chunk[4096];
    ssize_t got = 0;
    while ((got = read(fd, chunk, sizeof chunk)) > 0) text.append(chunk, size_t(got));
    return text;
}

// The lines of text that are not the disk driver's own notices.
std::vector<std::string> playerLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        if (!line.empty() && line.rfind("CRITICAL:", 0) != 0) lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

// The player over the disk driver into a fifo, with its standard error collected.
struct DiskPlayer {
    std::string dir, fifo;
    int errorRead = -1;
    pid_t pid = -1;
    int card = -1;  // the reading end: the sound card
    std::string errors;
    std::thread errorReader;
    int status = 0;
    bool exited = false;

    DiskPlayer() {
        char pattern[] = "/tmp/zumq-loss-XXXXXX";
        dir = mkdtemp(pattern) ? pattern : "/tmp";
        fifo = dir + "/card";
        mkfifo(fifo.c_str(), 0600);
        int errorPipe[2];
        if (pipe(errorPipe) != 0) return;
        pid = fork();
        if (pid == 0) {
            dup2(open("/dev/null", O_RDONLY), 0);
            dup2(open("/dev/null", O_WRONLY), 1);
            dup2(errorPipe[1], 2);
            setenv("SDL_AUDIODRIVER", "disk", 1);
            setenv("SDL_DISKAUDIOFILE", fifo.c_str(), 1);
            execl(kPlayer.c_str(), kPlayer.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        close(errorPipe[1]);
        errorRead = errorPipe[0];
        errorReader = std::thread([this] { errors = readAll(errorRead); });
        card = open(fifo.c_str(), O_RDONLY);
    }
    ~DiskPlayer() {
        if (!exited && pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
        }
        if (card >= 0) close(card);
        if (errorReader.joinable()) errorReader.join();
        if (errorRead >= 0) close(errorRead);
        unlink(fifo.c_str());
        rmdir(dir.c_str());
    }
    // Takes this much of the player's sound, however long a sanitizer build takes to start.
    size_t take(size_t bytes) {
        const auto start = Clock::now();
        char sound[8192];
        size_t taken = 0;
        while (taken < bytes && Clock::now() - start < std::chrono::seconds(30)) {
            const ssize_t got = read(card, sound, sizeof sound);
            if (got <= 0) break;
            taken += size_t(got);
        }
        return taken;
    }
    // Waits up to ms for the exit; the seconds it took, or a negative number if it did not come.
    double waitForExit(int ms) {
        const auto from = Clock::now();
        while (waitpid(pid, &status, WNOHANG) == 0) {
            if (Clock::now() - from > std::chrono::milliseconds(ms)) return -1.0;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        exited = true;
        return std::chrono::duration<double>(Clock::now() - from).count();
    }
    bool running() { return !exited && waitpid(pid, &status, WNOHANG) == 0; }
    std::vector<std::string> lines() {
        if (card >= 0) close(card);  // a blocked write of the library's ends, so the player can exit
        card = -1;
        if (errorReader.joinable()) errorReader.join();
        return playerLines(errors);
    }
};

TEST(DeviceLoss, ALostDeviceIsSaidInOneLineAndEndsThePlayerWith1) {
    DiskPlayer player;
    ASSERT_GE(player.card, 0);
    EXPECT_GE(player.take(kSecondOfSound), kSecondOfSound) << "the player did not play";
    close(player.card);  // the library's write fails: the device is lost
    player.card = -1;
    const double seconds = player.waitForExit(10000);
    ASSERT_GE(seconds, 0.0) << "the player hung for 10 s after the device went away";
    ASSERT_TRUE(WIFEXITED(player.status)) << "the player died of signal " << WTERMSIG(player.status);
    EXPECT_EQ(WEXITSTATUS(player.status), 1);
    const std::vector<std::string> lines = player.lines();
    ASSERT_EQ(lines.size(), 1u) << player.errors;
    EXPECT_EQ(lines[0], "zumq: the audio output was lost");
    EXPECT_LT(seconds, kNoticeSeconds) << "the player took " << seconds << " s to notice";
    std::printf("\"%s\" after %.2f s\n", lines[0].c_str(), seconds);
}

TEST(DeviceLoss, AStalledDeviceIsWaitedForAndPlaysOnWhenItResumes) {
    DiskPlayer player;
    ASSERT_GE(player.card, 0);
    EXPECT_GE(player.take(kSecondOfSound), kSecondOfSound) << "the player did not play";
    // Three seconds without reading: the pipe fills and the library's write blocks, for far longer
    // than the watch takes a still library to be stalled.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    ASSERT_TRUE(player.running()) << "a stalled device ended the player: " << player.errors;
    EXPECT_GE(player.take(2 * kSecondOfSound), 2 * kSecondOfSound) << "the player did not play on";
    ASSERT_TRUE(player.running()) << player.errors;
    kill(player.pid, SIGTERM);
    // The player plays its fade-out and the rest of its buffer while the card reads on.
    std::thread cardReads([&] { player.take(60 * kSecondOfSound); });
    const double seconds = player.waitForExit(10000);
    close(player.card);
    player.card = -1;
    cardReads.join();
    ASSERT_GE(seconds, 0.0) << "SIGTERM did not end the player";
    ASSERT_TRUE(WIFEXITED(player.status));
    EXPECT_EQ(WEXITSTATUS(player.status), 143);
    EXPECT_EQ(player.lines().size(), 0u) << player.errors;
}

TEST(DeviceLoss, AStopSignalEndsThePlayerWhileTheDeviceIsStalled) {
    DiskPlayer player;
    ASSERT_GE(player.card, 0);
    EXPECT_GE(player.take(kSecondOfSound), kSecondOfSound) << "the player did not play";
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    ASSERT_TRUE(player.running()) << player.errors;
    kill(player.pid, SIGTERM);
    // Nothing plays the fade-out: the player ends without it, and without closing the library,
    // whose thread is stuck in its write.
    const double seconds = player.waitForExit(10000);
    ASSERT_GE(seconds, 0.0) << "the stalled device held the player after SIGTERM";
    ASSERT_TRUE(WIFEXITED(player.status)) << "the player died of signal " << WTERMSIG(player.status);
    EXPECT_EQ(WEXITSTATUS(player.status), 143);
    EXPECT_LT(seconds, kNoticeSeconds);
    EXPECT_EQ(player.lines().size(), 0u) << player.errors;
}

// The same on a real sound server: PulseAudio with a pipe sink, the player on a pseudo-terminal.
// A suspended sink takes no sound and reports no error: a stall. A killed server is gone.
constexpr int64_t kSecondOfFrames = 44100;

struct ServerRun {
    SoundServer server;
    std::unique_ptr<ServerPlayer> player;

    // Starts both and waits for a second of the song through the sink.
    void start() {
        ASSERT_TRUE(server.start()) << server.failure;
        player = std::make_unique<ServerPlayer>(kPlayer, server);
        ASSERT_TRUE(player->collectUntil([&] { return server.soundingFrames >= kSecondOfFrames; }, 30000))
            << "no sound through the server: " << player->errors;
    }
    bool soundGrowsBy(int64_t frames, int ms) {
        const int64_t from = server.soundingFrames;
        return player->collectUntil([&] { return server.soundingFrames >= from + frames; }, ms);
    }
    int suspend(bool on) { return server.pactl({"suspend-sink", "capture", on ? "1" : "0"}); }
};

TEST(DeviceLossOnASoundServer, ASuspendedSinkIsWaitedForAndPlaysOnWhenResumed) {
    ServerRun run;
    ASSERT_NO_FATAL_FAILURE(run.start());
    ASSERT_EQ(run.suspend(true), 0);
    run.player->collectFor(3000);
    ASSERT_TRUE(run.player->running()) << "a suspended sink ended the player: " << run.player->errors;
    EXPECT_TRUE(run.player->inKeyMode());
    ASSERT_EQ(run.suspend(false), 0);
    EXPECT_TRUE(run.soundGrowsBy(kSecondOfFrames, 10000)) << "the song did not go on after the resume";

    // Escape while the sink is suspended: nothing plays the fade-out, and the player ends anyway.
    ASSERT_EQ(run.suspend(true), 0);
    run.player->collectFor(1500);
    ASSERT_TRUE(run.player->running()) << run.player->errors;
    run.player->type("\x1b");
    EXPECT_EQ(run.player->waitForExit(kNoticeSeconds * 1000), 0) << run.player->errors;
    EXPECT_TRUE(run.player->terminalRestored());
    EXPECT_EQ(run.player->errors, "");
}

TEST(DeviceLossOnASoundServer, AKilledServerIsSaidInOneLineAndEndsThePlayerWith1) {
    ServerRun run;
    ASSERT_NO_FATAL_FAILURE(run.start());
    run.server.killServer();
    EXPECT_EQ(run.player->waitForExit(kNoticeSeconds * 1000), 1) << run.player->errors;
    EXPECT_TRUE(run.player->terminalRestored());
    EXPECT_EQ(run.player->errors, "zumq: the audio output was lost\n");
}

}  // namespace
