// The audio device going away in the middle of the song. The player runs headless over SDL's disk
// driver writing into a pipe that this test reads as the sound card would; then the "card" stops:
// either the reader stops reading (the library's writes block, so its callback stops coming) or
// the reader closes the pipe (the library's write fails and it reports the device lost). Either
// way the player must print one line saying so and exit with status 1, promptly, instead of
// waiting forever for a fade-out that the stopped device will never play.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/scratch_dir.h"

namespace {

using Clock = std::chrono::steady_clock;

const std::string kPlayer = ZUMQ_BINARY_DIR "/zumq";
constexpr size_t kSecondOfSound = 176400;
constexpr double kNoticeSeconds = 5.0;  // the watch waits a second; the pipe holds a third more

enum class Loss { ReaderStops, ReaderCloses };

struct LossCase {
    Loss loss;
    const char* why;
};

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

TEST(DeviceLoss, ThePlayerSaysSoInOneLineAndExits) {
    const LossCase cases[] = {
        {Loss::ReaderStops, "the library's callback stops coming"},
        {Loss::ReaderCloses, "the library's write fails: the device is lost"},
    };
    for (const LossCase& c : cases) {
        SCOPED_TRACE(c.why);
        const std::string fifo = zumq::scratchPath(std::string("card") + std::to_string(&c - cases));
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        int errorPipe[2];
        ASSERT_EQ(pipe(errorPipe), 0);

        const pid_t pid = fork();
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
        std::string errors;
        std::thread errorReader([&] { errors = readAll(errorPipe[0]); });

        // The sound card: takes a second of the player's sound (however long a sanitizer build
        // takes to start), then goes away.
        const int card = open(fifo.c_str(), O_RDONLY);
        ASSERT_GE(card, 0);
        const auto start = Clock::now();
        char sound[8192];
        size_t taken = 0;
        while (taken < kSecondOfSound && Clock::now() - start < std::chrono::seconds(30)) {
            const ssize_t got = read(card, sound, sizeof sound);
            if (got <= 0) break;
            taken += size_t(got);
        }
        EXPECT_GE(taken, kSecondOfSound) << "the player did not play";
        if (c.loss == Loss::ReaderCloses) close(card);
        const auto lost = Clock::now();

        int status = 0;
        pid_t done = 0;
        while ((done = waitpid(pid, &status, WNOHANG)) == 0 && Clock::now() - lost < std::chrono::seconds(10))
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const double seconds = std::chrono::duration<double>(Clock::now() - lost).count();
        if (done == 0) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
        }
        if (c.loss == Loss::ReaderStops) close(card);
        errorReader.join();
        close(errorPipe[0]);
        unlink(fifo.c_str());

        ASSERT_NE(done, 0) << "the player hung for 10 s after the device went away";
        ASSERT_TRUE(WIFEXITED(status)) << "the player died of signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
        EXPECT_EQ(WEXITSTATUS(status), 1);
        const std::vector<std::string> lines = playerLines(errors);
        ASSERT_EQ(lines.size(), 1u) << errors;
        EXPECT_EQ(lines[0].rfind("zumq: ", 0), 0u) << lines[0];
        EXPECT_LT(seconds, kNoticeSeconds) << "the player took " << seconds << " s to notice";
        std::printf("%s: \"%s\" after %.2f s\n", c.why, lines[0].c_str(), seconds);
    }
}

}  // namespace
