// A minute of the player on a real sound server with every core kept busy: PulseAudio, and PipeWire
// with its PulseAudio service, each with only a pipe sink, read as a sound card would; the player on a pseudo-terminal as an unprivileged user,
// so without real-time priority, and a busy loop on every core. The server fills with silence
// whatever the player does not hand it in time, so a single late write shows as a run of zero
// frames in the capture. From its first sounding frame the capture must equal the offline render
// frame for frame up to the Escape, then carry the fade-out and silence: no gap at all.

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/sound_server.h"

namespace {

using zumq_test::ServerKind;
using zumq_test::SoundServer;
using zumq_test::ServerPlayer;

const std::string kPlayer = ZUMQ_BINARY_DIR "/zumq";
const std::string kRenderer = ZUMQ_BINARY_DIR "/zumq-render";
constexpr int kLoadedSeconds = 60;
constexpr int64_t kRate = 44100;
constexpr int64_t kFadeFrames = 334;  // the master fade falls 0.003 a frame

// The cores this test may run on, as nproc counts them.
int usableCores() {
    cpu_set_t cores;
    if (sched_getaffinity(0, sizeof cores, &cores) != 0) return 1;
    return CPU_COUNT(&cores) > 0 ? CPU_COUNT(&cores) : 1;
}

// A busy loop on every core, each a child process ended by its id. Each loop is a session of its
// own, as programs started from different terminals are: the kernel shares the processor out
// between sessions first (autogroups), and loops left in the test's session would together weigh
// no more than one program against the player, which runs in a session of its own.
struct CoreLoad {
    std::vector<pid_t> children;
    CoreLoad() {
        for (int c = 0; c < usableCores(); ++c) {
            const pid_t child = fork();
            if (child == 0) {
                setsid();
                volatile uint64_t spin = 0;
                for (;;) spin = spin + 1;
            }
            if (child > 0) children.push_back(child);
        }
    }
    ~CoreLoad() { stop(); }
    void stop() {
        for (const pid_t child : children) kill(child, SIGKILL);
        for (const pid_t child : children) waitpid(child, nullptr, 0);
        children.clear();
    }
};

struct Frame {
    int16_t left = 0, right = 0;
    bool operator==(const Frame&) const = default;
    bool silent() const { return left == 0 && right == 0; }
};

std::vector<Frame> framesOf(const std::vector<uint8_t>& bytes) {
    std::vector<Frame> frames(bytes.size() / sizeof(Frame));
    std::memcpy(frames.data(), bytes.data(), frames.size() * sizeof(Frame));
    return frames;
}

std::vector<Frame> render(int64_t frames, const std::string& path) {
    const std::string command =
        kRenderer + " --frames " + std::to_string(frames) + " --format raw -o " + path + " >/dev/null";
    if (std::system(command.c_str()) != 0) return {};
    std::ifstream file(path, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::remove(path.c_str());
    return framesOf(bytes);
}

size_t firstSounding(const std::vector<Frame>& frames) {
    for (size_t i = 0; i < frames.size(); ++i)
        if (!frames[i].silent()) return i;
    return frames.size();
}

// The capture walked against the render from their first sounding frames.
struct Comparison {
    int64_t matched = 0;                // render frames equal in the capture before the first difference
    std::vector<int64_t> gapFrames;     // silent runs the server put in, which the song then went on after
    size_t captureEnd = 0;              // where the first difference stands in the capture
};

Comparison compare(const std::vector<Frame>& captured, const std::vector<Frame>& rendered) {
    Comparison result;
    size_t c = firstSounding(captured), r = firstSounding(rendered);
    while (c < captured.size() && r < rendered.size()) {
        if (captured[c] == rendered[r]) {
            ++c;
            ++r;
            continue;
        }
        // Silence the render does not have: a gap if the song goes on right after it.
        size_t after = c;
        while (after < captured.size() && captured[after].silent()) ++after;
        if (after == c || after == captured.size() || !(captured[after] == rendered[r])) break;
        result.gapFrames.push_back(int64_t(after - c));
        c = after;
    }
    result.matched = int64_t(r - firstSounding(rendered));
    result.captureEnd = c;
    return result;
}

void playAMinuteWithEveryCoreBusy(ServerKind kind) {
    SoundServer server(kind);
    ASSERT_TRUE(server.start()) << server.failure;
    CoreLoad load;
    ServerPlayer player(kPlayer, server);
    ASSERT_TRUE(player.collectUntil([&] { return server.soundingFrames > 0; }, 30000))
        << "no sound through the server: " << player.errors;
    player.collectFor(kLoadedSeconds * 1000);
    ASSERT_TRUE(player.running()) << player.errors;
    player.type("\x1b");
    EXPECT_EQ(player.waitForExit(10000), 0) << player.errors;
    load.stop();
    EXPECT_TRUE(player.terminalRestored());
    EXPECT_EQ(player.errors, "");
    // The server plays what it holds, then is ended; the capture is complete.
    player.collectFor(500);
    server.stop();

    const std::vector<Frame> captured = framesOf(server.capture);
    const std::vector<Frame> rendered = render(int64_t(captured.size()), server.dir + "/render.raw");
    ASSERT_EQ(rendered.size(), captured.size());
    const Comparison result = compare(captured, rendered);
    std::string gaps;
    for (const int64_t g : result.gapFrames) gaps += " " + std::to_string(g);
    std::printf("%.2f s of song equal to the render, %zu gaps inserted (frames:%s)\n", double(result.matched) / kRate,
                result.gapFrames.size(), gaps.c_str());
    EXPECT_EQ(result.gapFrames.size(), 0u) << "gaps of" << gaps << " frames";
    EXPECT_GE(result.matched, (kLoadedSeconds - 1) * kRate) << "the song differs from the render before the Escape";

    // After the first difference: the fade-out, never louder than the song, then only silence.
    const size_t songEnd = firstSounding(rendered) + size_t(result.matched);
    for (int64_t f = 0; f < kFadeFrames && result.captureEnd + size_t(f) < captured.size(); ++f) {
        const Frame heard = captured[result.captureEnd + size_t(f)], song = rendered[songEnd + size_t(f)];
        ASSERT_LE(std::abs(heard.left), std::abs(song.left)) << "fade frame " << f;
        ASSERT_LE(std::abs(heard.right), std::abs(song.right)) << "fade frame " << f;
    }
    for (size_t f = result.captureEnd + size_t(kFadeFrames); f < captured.size(); ++f)
        ASSERT_TRUE(captured[f].silent()) << "sound " << f - result.captureEnd << " frames after the fade began";
}

TEST(LoadedPlayback, AMinuteWithEveryCoreBusyHasNoGapOnPulseAudio) {
    playAMinuteWithEveryCoreBusy(ServerKind::PulseAudio);
}

TEST(LoadedPlayback, AMinuteWithEveryCoreBusyHasNoGapOnPipeWire) {
    playAMinuteWithEveryCoreBusy(ServerKind::PipeWire);
}

}  // namespace
