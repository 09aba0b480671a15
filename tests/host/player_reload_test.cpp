// A reload under --watch, heard through a real sound server's pipe sink: the new version goes on
// from the song time reached, with no silence, and no song time heard twice or left out.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "module/module_writer.h"
#include "tests/support/raw_samples.h"
#include "tests/support/sound_server.h"

namespace zumq {
namespace {

using zumq_test::ServerPlayer;
using zumq_test::SoundServer;

const std::string kPlayer = ZUMQ_BINARY_DIR "/zumq";
constexpr size_t kBlock = 2048;  // frames compared at a time

// Noise without a gap: every row (4234 frames at 125 bpm and 5 rows per beat) starts a note of
// noise one row long, each sample value unlike the one before, so that song time heard twice or
// left out shows at once.
std::vector<uint8_t> noiseRows() {
    ModuleDescription module;
    module.patterns[0].rows = 16;
    module.orderList = {0, 0, 0, 0};
    module.rowsPerBeat = 5;
    std::vector<int16_t> noise(4234);
    uint32_t state = 777;
    for (int16_t& value : noise) {
        state = state * 1664525u + 1013904223u;
        value = int16_t(int32_t(state >> 16) % 16000 - 8000);
    }
    addSlot(addInstrument(module), 0, noise);
    for (int row = 0; row < 16; ++row) setNote(cellAt(module, 0, 0, row), 0, 48, 0);
    return writeSongModule(module);
}

using zumq_test::firstSounding;
using zumq_test::samplesOf;

// The longest run of frames that are exactly silent, from frame from to frame to.
size_t longestSilence(const std::vector<int16_t>& samples, size_t from, size_t to) {
    size_t longest = 0, run = 0;
    for (size_t f = from; f < to && 2 * f + 1 < samples.size(); ++f) {
        run = samples[2 * f] == 0 && samples[2 * f + 1] == 0 ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    return longest;
}

// Whether a block of the capture is the render's block at the same song time: nearly every
// sample within a few steps of it.
bool sameBlock(const std::vector<int16_t>& captured, size_t c, const std::vector<int16_t>& rendered, size_t r) {
    size_t close = 0;
    for (size_t i = 0; i < 2 * kBlock; ++i) close += std::abs(captured[2 * c + i] - rendered[2 * r + i]) <= 8 ? 1 : 0;
    return close >= 2 * kBlock * 9 / 10;
}

// One run: two reloads of the same module through a PulseAudio pipe sink. Empty when the sound
// went on seamlessly, otherwise what went wrong.
std::string reloadRun() {
    SoundServer server;
    if (!server.start()) return "no server: " + server.failure;
    const std::string module = server.shared + "/noise.zumq";
    const std::vector<uint8_t> bytes = noiseRows();
    if (!zumq_test::writeText(module, std::string(bytes.begin(), bytes.end()), 0644)) return "cannot write the module";
    ServerPlayer player(kPlayer, server, {"--watch", module});
    if (!player.collectUntil([&] { return server.soundingFrames.load() > 0; }, 10000)) return "no sound: " + player.errors;
    // Two saves of the same module: each is a new version, which must go on seamlessly.
    for (int save = 0; save < 2; ++save) {
        player.collectFor(1300);
        zumq_test::writeText(module + ".new", std::string(bytes.begin(), bytes.end()), 0644);
        std::rename((module + ".new").c_str(), module.c_str());
    }
    player.collectFor(1500);
    player.type("q");
    if (player.waitForExit(5000) != 0) return "exit: " + player.errors;
    server.stop();
    const std::string reloaded = "zumq: " + module + ": read and playing\n";
    size_t reloads = 0;
    for (size_t at = player.errors.find(reloaded); at != std::string::npos; at = player.errors.find(reloaded, at + 1))
        ++reloads;
    if (reloads != 2) return "not two reloads: " + player.errors;

    const std::string render = std::string(ZUMQ_BINARY_DIR "/zumq-render ") + module + " --frames 441000 --format raw -o " +
                               server.dir + "/render.raw";
    if (std::system(render.c_str()) != 0) return "zumq-render failed";
    const std::vector<int16_t> rendered = samplesOf(server.dir + "/render.raw");
    std::vector<int16_t> captured(server.capture.size() / 2);
    std::memcpy(captured.data(), server.capture.data(), captured.size() * 2);
    const size_t c = firstSounding(captured) / 2, r = firstSounding(rendered) / 2;
    // Up to the fade-out's start, Escape's own, about 0.2 s before the capture ends.
    const size_t end = captured.size() / 2 - 44100 / 2;
    if (end < c + 3 * 44100) return "under three seconds of sound";
    const size_t silence = longestSilence(captured, c, end);
    if (silence >= 16) return "a gap in the sound: " + std::to_string(silence) + " silent frames";
    size_t blocks = 0, same = 0;
    for (size_t b = c; b + kBlock < end && r + (b - c) + kBlock < rendered.size() / 2; b += kBlock, ++blocks)
        same += sameBlock(captured, b, rendered, r + (b - c)) ? 1 : 0;
    // Only the row a reload falls in, and the next, where the old version's note rings beside
    // the new one's, may differ from the render: two rows of 4234 frames for each reload.
    if (same + 2 * 6 < blocks)
        return std::to_string(same) + " of " + std::to_string(blocks) + " blocks are the render's at the same song time";
    return "";
}

// Slow: a sanitizer's slower feeder may let the server play a block of silence, which this test
// would take for a gap. On a busy machine the server may do so too: a failed run is tried once
// more, and a real fault fails both.
TEST(PlayerReloadSlow, AReloadIsHeardAsAContinuation) {
    std::string failure = reloadRun();
    if (!failure.empty()) {
        std::printf("first run: %s; once more\n", failure.c_str());
        failure = reloadRun();
    }
    EXPECT_EQ(failure, "");
}

}  // namespace
}  // namespace zumq
