// The console line against the sound: through a real sound server whose pipe sink the test reads
// as a card would, each row's number must appear when the row's first frame is read from the
// sink, not a buffer or a library block before it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "module/module_writer.h"
#include "tests/support/sound_server.h"

namespace zumq {
namespace {

using zumq_test::ServerKind;
using zumq_test::ServerPlayer;
using zumq_test::SoundServer;
using zumq_test::SupportClock;

const std::string kPlayer = ZUMQ_BINARY_DIR "/zumq";

// 16 rows of 62.5 ms (120 bpm, 8 rows per beat) over 8 positions; every row opens with a 300-frame
// burst of square wave after silence, so that each row's first frame is the first loud frame
// after a quiet stretch in the capture.
constexpr int kRows = 16;
std::vector<uint8_t> burstModule() {
    ModuleDescription module;
    module.patterns[0].rows = kRows;
    module.orderList.assign(8, 0);
    module.rowsPerBeat = 8;
    std::vector<int16_t> square(150);
    for (size_t i = 0; i < square.size(); ++i) square[i] = (i / 25) % 2 == 0 ? 9000 : -9000;
    addSlot(addInstrument(module), 0, square);
    for (int row = 0; row < kRows; ++row) setNote(cellAt(module, 0, 0, row), 0, 48, 0);
    return writeSongModule(module);
}

// Where each row starts in the capture, in frames: the first loud frame after 1000 quiet ones.
std::vector<size_t> rowStarts(const std::vector<uint8_t>& capture) {
    std::vector<size_t> starts;
    size_t quiet = 1000;
    for (size_t frame = 0; (frame + 1) * 4 <= capture.size(); ++frame) {
        const int16_t left = int16_t(capture[frame * 4] | capture[frame * 4 + 1] << 8);
        if (left > 2000 || left < -2000) {
            if (quiet >= 1000) starts.push_back(frame);
            quiet = 0;
        } else {
            quiet += 1;
        }
    }
    return starts;
}

struct ShownRow {
    SupportClock::time_point at;
    int number = 0;  // position * kRows + row
};

// The rows the console line showed, each with the time it first appeared.
std::vector<ShownRow> shownRows(ServerPlayer& player, int ms) {
    std::vector<ShownRow> shown;
    size_t parsed = 0;
    const auto end = SupportClock::now() + std::chrono::milliseconds(ms);
    while (SupportClock::now() < end) {
        player.drain(1);
        const auto now = SupportClock::now();
        for (size_t at; (at = player.console.find("\r", parsed)) != std::string::npos; parsed = at + 1) {
            int position = 0, row = 0;
            if (std::sscanf(player.console.c_str() + parsed, "%d:%d\r", &position, &row) != 2) continue;
            const int number = position * kRows + row;
            if (shown.empty() || shown.back().number != number) shown.push_back({now, number});
        }
    }
    return shown;
}

double percentile(std::vector<double> values, double fraction) {
    std::sort(values.begin(), values.end());
    return values[size_t(fraction * double(values.size() - 1))];
}

// Milliseconds by which the line showed each row before the sink's reader got its first frame.
std::vector<double> leads(SoundServer& server, const std::vector<ShownRow>& shown) {
    std::lock_guard<std::mutex> hold(server.captureLock);
    const std::vector<size_t> starts = rowStarts(server.capture);
    std::vector<double> result;
    for (const ShownRow& row : shown) {
        // The first row shown and the last may be cut by the start and the end of the run.
        if (row.number == 0 || row.number >= int(starts.size()) - 1) continue;
        const size_t byte = (starts[size_t(row.number)] + 1) * 4;
        const auto read = std::find_if(server.reads.begin(), server.reads.end(),
                                       [&](const SoundServer::SinkRead& r) { return r.bytes >= byte; });
        if (read == server.reads.end()) continue;
        result.push_back(std::chrono::duration<double, std::milli>(read->at - row.at).count());
    }
    return result;
}

// Slow: two sound servers in turn, and timing that a sanitizer's slower player would not keep.
TEST(ConsoleTimingSlow, TheLineChangesWhenTheRowIsHeard) {
    for (const ServerKind kind : {ServerKind::PulseAudio, ServerKind::PipeWire}) {
        SCOPED_TRACE(kind == ServerKind::PulseAudio ? "PulseAudio" : "PipeWire");
        SoundServer server(kind);
        ASSERT_TRUE(server.start()) << server.failure;
        // Beside the server's socket, where the player (run as nobody) can read it.
        const std::string module = server.shared + "/bursts.zumq";
        const std::vector<uint8_t> bytes = burstModule();
        ASSERT_TRUE(zumq_test::writeText(module, std::string(bytes.begin(), bytes.end()), 0644));
        ServerPlayer player(kPlayer, server, {module});
        const std::vector<ShownRow> shown = shownRows(player, 6000);
        player.type("q");
        EXPECT_EQ(player.waitForExit(5000), 0) << player.errors;
        const std::vector<double> lead = leads(server, shown);
        server.stop();
        ASSERT_GE(lead.size(), 40u) << "rows matched";
        const double median = percentile(lead, 0.5), p95 = percentile(lead, 0.95);
        std::printf("lead of the line over the sink: median %.1f ms, p95 %.1f ms over %zu rows\n", median, p95,
                    lead.size());
        EXPECT_LE(median, 10.0);
        EXPECT_GE(median, -25.0) << "the line lags the sound";
    }
}

}  // namespace
}  // namespace zumq
