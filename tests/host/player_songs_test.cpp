// The player given a song: a module file, a song source it compiles, and a source it watches.
// The player runs on a pseudo-terminal with SDL's dummy or disk driver.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "module/module_writer.h"
#include "tests/support/raw_samples.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/terminal_child.h"

namespace zumq {
namespace {

const std::string kPlayer = ZUMQ_BINARY_DIR "/zumq";
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr bool kSlowBuild = true;
#else
constexpr bool kSlowBuild = false;
#endif

struct Scratch {
    ScratchDir dir;
    std::string operator/(const std::string& name) const { return dir.path() + "/" + name; }
};

std::string readFileText(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

void writeText(const std::string& path, const std::string& text) {
    // Written aside and renamed, as editors save: the player never sees half a file.
    std::ofstream(path + ".new", std::ios::binary) << text;
    std::rename((path + ".new").c_str(), path.c_str());
}

// One run of the player with arguments on a pseudo-terminal, its standard error on a pipe.
struct Player : zumq_test::TerminalChild {
    Player(const std::vector<std::string>& arguments, const std::string& driver, const std::string& capture = "") {
        const pid_t child = fork();
        if (child == 0) {
            inChild();
            dup2(slave, 0);
            setenv("SDL_AUDIODRIVER", driver.c_str(), 1);
            if (!capture.empty()) setenv("SDL_DISKAUDIOFILE", capture.c_str(), 1);
            std::vector<char*> argv{const_cast<char*>(kPlayer.c_str())};
            for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(kPlayer.c_str(), argv.data());
            _exit(127);
        }
        adopt(child);
    }
    // The numbers of the console line printed last ("" before the first).
    std::string lastShown() const {
        const size_t end = console.rfind('\r');
        if (end == std::string::npos || end == 0) return "";
        const size_t start = console.rfind('\r', end - 1);
        return console.substr(start == std::string::npos ? 0 : start + 1, end - start - 1);
    }
};

// Eight positions of one 64-row pattern at 120 bpm and 4 rows per beat: 8 seconds a position.
std::string sourceWith(const std::string& noteLine) {
    return "song\n"                                     // 1
           "  tempo 120\n"                              // 2
           "end\n"                                      // 3
           "sample hit recipe noise decay 0.1\n"        // 4
           "instrument drum\n  slot hit\nend\n"         // 5..7
           "track beat\nend\n"                          // 8..9
           "part one track beat rows 16 inst drum\n"    // 10
           + noteLine + "\n"                            // 11
           "end\n"                                      // 12
           "pattern main\n  beat one\nend\n"            // 13..15
           "order\n  main x8\nend\n";                   // 16..18
}

TEST(PlayerSongs, PlaysAModuleFileAndASongSource) {
    Scratch scratch;
    ModuleDescription module;
    module.patterns[0].rows = 4;
    writeText(scratch / "song.zumq", std::string(reinterpret_cast<const char*>(writeSongModule(module).data()),
                                                 writeSongModule(module).size()));
    writeText(scratch / "song.zsong", sourceWith("  00 C-4"));
    for (const std::string& song : {scratch / "song.zumq", scratch / "song.zsong"}) {
        SCOPED_TRACE(song);
        Player player({song}, "dummy");
        ASSERT_TRUE(player.collectUntil([&] { return !player.lastShown().empty(); }, 5000)) << player.errors;
        player.type("\x1b");
        EXPECT_EQ(player.waitForExit(3000), 0) << player.errors;
        EXPECT_EQ(player.errors, "");
    }
}

using zumq_test::firstSounding;
using zumq_test::samplesOf;

// The module's own sound reaches the library: the capture of the disk driver, from its first
// sounding frame, is zumq-render's output of the same module.
TEST(PlayerSongs, TheLibraryReceivesTheModuleFilesSound) {
    Scratch scratch;
    ModuleDescription module;
    module.patterns[0].rows = 16;
    std::vector<int16_t> square(100);
    for (size_t i = 0; i < square.size(); ++i) square[i] = i < 50 ? 9000 : -9000;
    SlotDescription& slot = addSlot(addInstrument(module), 0, square);
    slot.loopMode = 1;
    slot.loopEnd = 100;
    setNote(cellAt(module, 0, 0, 0), 0, 60, 0);
    const std::vector<uint8_t> bytes = writeSongModule(module);
    writeText(scratch / "tone.zumq", std::string(bytes.begin(), bytes.end()));
    {
        Player player({scratch / "tone.zumq"}, "disk", scratch / "capture.raw");
        ASSERT_TRUE(player.collectUntil([&] { return player.lastShown() >= "00:02"; }, 8000)) << player.errors;
        player.type("\x1b");
        ASSERT_EQ(player.waitForExit(3000), 0) << player.errors;
    }
    const std::string render = std::string(ZUMQ_BINARY_DIR "/zumq-render ") + scratch / "tone.zumq" +
                               " --frames 8820 --format raw -o " + scratch / "render.raw";
    ASSERT_EQ(std::system(render.c_str()), 0);
    const std::vector<int16_t> captured = samplesOf(scratch / "capture.raw"), rendered = samplesOf(scratch / "render.raw");
    const size_t c = firstSounding(captured), r = firstSounding(rendered);
    ASSERT_LT(r, rendered.size());
    ASSERT_GE(captured.size(), c + 2 * 4410) << "a tenth of a second of the song at least";
    size_t matched = 0;
    while (matched < 2 * 4410 && captured[c + matched] == rendered[r + matched]) ++matched;
    // Under a sanitizer the feeder may fall behind and the library play a block of silence.
    EXPECT_GE(matched, kSlowBuild ? 2u * 441u : 2u * 4410u) << "first difference at sample " << matched;
}

// A held square tone over four (or more) positions of 16 rows at 120 bpm: two seconds a position.
std::vector<uint8_t> toneModule(int positions = 4) {
    ModuleDescription module;
    module.patterns[0].rows = 16;
    module.orderList.assign(size_t(positions), 0);
    std::vector<int16_t> square(100);
    for (size_t i = 0; i < square.size(); ++i) square[i] = i < 50 ? 9000 : -9000;
    SlotDescription& slot = addSlot(addInstrument(module), 0, square);
    slot.loopMode = 1;
    slot.loopEnd = 100;
    setNote(cellAt(module, 0, 0, 0), 0, 60, 0);
    return writeSongModule(module);
}

int32_t peakOf(const std::vector<int16_t>& samples, size_t from, size_t to) {
    int32_t peak = 0;
    for (size_t i = from; i < to && i < samples.size(); ++i) peak = std::max(peak, std::abs(int32_t(samples[i])));
    return peak;
}

TEST(PlayerSongs, TheKeysPauseMoveAndTurnTheVolume) {
    Scratch scratch;
    const std::vector<uint8_t> bytes = toneModule();
    writeText(scratch / "tone.zumq", std::string(bytes.begin(), bytes.end()));
    Player player({scratch / "tone.zumq"}, "disk", scratch / "capture.raw");
    ASSERT_TRUE(player.collectUntil([&] { return player.lastShown() >= "00:02"; }, 8000)) << player.errors;

    // Space: the line holds while paused, and moves on after the second press.
    player.type(" ");
    player.collectUntil([] { return false; }, 400);
    const std::string held = player.lastShown();
    player.collectUntil([] { return false; }, 400);
    EXPECT_EQ(player.lastShown(), held) << "the console line holds while paused";
    // With a module the line has room for more: the time, the length and the pause.
    EXPECT_NE(held.find("  0:0"), std::string::npos) << held;
    EXPECT_NE(held.find("  [paused]"), std::string::npos) << held;
    EXPECT_NE(held.find(" / 0:0"), std::string::npos) << "the length: " << held;
    player.type(" ");
    EXPECT_TRUE(player.collectUntil([&] { return player.lastShown() != held; }, 3000)) << "playing again";

    // The right arrow: the next position's start; the left one: back to the first.
    player.type("\x1b[C");
    EXPECT_TRUE(player.collectUntil([&] { return player.lastShown().rfind("01:0", 0) == 0; }, 3000))
        << player.lastShown();
    player.type("\x1b[D");
    EXPECT_TRUE(player.collectUntil([&] { return player.lastShown().rfind("00:0", 0) == 0; }, 3000))
        << player.lastShown();

    // Five steps down: half the level.
    const size_t before = readFileText(scratch / "capture.raw").size() / 2;
    player.type("-----");
    player.collectUntil([] { return false; }, 600);
    EXPECT_NE(player.lastShown().find("  volume 5/10"), std::string::npos) << "while it changes: " << player.lastShown();
    const size_t after = readFileText(scratch / "capture.raw").size() / 2;
    player.type("q");
    EXPECT_EQ(player.waitForExit(3000), 0) << player.errors;
    const std::vector<int16_t> captured = samplesOf(scratch / "capture.raw");
    const int32_t full = peakOf(captured, before - 2 * 4410, before), half = peakOf(captured, after, captured.size() - 2 * 4410);
    EXPECT_GT(full, 4000) << "the tone is heard";
    EXPECT_LE(half, full / 2 + full / 50) << "five tenths down";
    EXPECT_GE(half, full / 2 - full / 50);
}

// Keys pressed faster than the console line follows count each: a move goes on from the position
// the previous one asked for, also while paused.
TEST(PlayerSongs, MovesCountFromThePositionLastAskedFor) {
    Scratch scratch;
    const std::vector<uint8_t> bytes = toneModule(8);
    writeText(scratch / "tone.zumq", std::string(bytes.begin(), bytes.end()));
    Player player({scratch / "tone.zumq"}, "dummy");
    ASSERT_TRUE(player.collectUntil([&] { return player.lastShown() >= "00:01"; }, 8000)) << player.errors;
    // 60 ms apart, well inside the 170 ms before the line shows a move.
    player.type("\x1b[C");
    player.collectUntil([] { return false; }, 60);
    player.type("\x1b[C");
    EXPECT_TRUE(player.collectUntil([&] { return player.lastShown().rfind("02:0", 0) == 0; }, 3000))
        << player.lastShown();
    player.type(" ");
    player.collectUntil([] { return false; }, 300);
    for (int press = 0; press < 3; ++press) {
        player.type("\x1b[C");
        player.collectUntil([] { return false; }, 100);
    }
    player.type(" ");
    EXPECT_TRUE(player.collectUntil([&] { return player.lastShown().rfind("05:0", 0) == 0; }, 3000))
        << "three moves while paused: " << player.lastShown();
    player.type("q");
    EXPECT_EQ(player.waitForExit(3000), 0) << player.errors;
}

// Two seconds of noise, one value after another unlike the last, so that any frame of the song
// heard twice or never shows in the sound.
std::vector<uint8_t> noiseModule() {
    ModuleDescription module;
    module.patterns[0].rows = 16;
    module.orderList = {0, 0};
    std::vector<int16_t> noise(44100);
    uint32_t state = 12345;
    for (int16_t& value : noise) {
        state = state * 1664525u + 1013904223u;
        value = int16_t(int32_t(state >> 16) % 18000 - 9000);
    }
    addSlot(addInstrument(module), 0, noise);
    setNote(cellAt(module, 0, 0, 0), 0, 48, 0);
    return writeSongModule(module);
}

// A pause loses no song time: after the fade-out and the silence, the song goes on from the frame
// where the fade-out began, and once faded in is the offline render again, frame for frame.
TEST(PlayerSongs, APauseResumesFromTheFrameWhereItsFadeOutBegan) {
    // Under a sanitizer the feeder may fall behind and the library play a block of silence,
    // which the comparison would take for the pause.
    if (kSlowBuild) GTEST_SKIP() << "frame-exact timing needs the plain build";
    Scratch scratch;
    const std::vector<uint8_t> bytes = noiseModule();
    writeText(scratch / "noise.zumq", std::string(bytes.begin(), bytes.end()));
    {
        Player player({scratch / "noise.zumq"}, "disk", scratch / "capture.raw");
        ASSERT_TRUE(player.collectUntil([&] { return player.lastShown() >= "00:02"; }, 8000)) << player.errors;
        player.type(" ");
        player.collectUntil([] { return false; }, 400);
        player.type(" ");
        player.collectUntil([] { return false; }, 1000);
        player.type("q");
        ASSERT_EQ(player.waitForExit(3000), 0) << player.errors;
    }
    const std::string render = std::string(ZUMQ_BINARY_DIR "/zumq-render ") + scratch / "noise.zumq" +
                               " --frames 88200 --format raw -o " + scratch / "render.raw";
    ASSERT_EQ(std::system(render.c_str()), 0);
    const std::vector<int16_t> captured = samplesOf(scratch / "capture.raw"), rendered = samplesOf(scratch / "render.raw");
    const size_t c = firstSounding(captured), r = firstSounding(rendered);
    // The fade-out begins where the capture first differs from the render (in frames from the
    // first sounding one); the song resumes where the silence after it ends.
    size_t fadeStart = 0;
    while (c + 2 * fadeStart + 1 < captured.size() && r + 2 * fadeStart + 1 < rendered.size() &&
           captured[c + 2 * fadeStart] == rendered[r + 2 * fadeStart] &&
           captured[c + 2 * fadeStart + 1] == rendered[r + 2 * fadeStart + 1])
        ++fadeStart;
    ASSERT_GT(fadeStart, 44100u / 4) << "the song played a quarter second before the pause";
    // The noise crosses zero now and then: the pause is the first long run of silent frames.
    size_t silence = c + 2 * fadeStart, resumed = silence;
    while (resumed < captured.size() && resumed - silence < 2u * 4410) {
        const bool silent = captured[resumed] == 0 && captured[resumed + 1] == 0;
        resumed += 2;
        if (!silent) silence = resumed;
    }
    while (resumed < captured.size() && captured[resumed] == 0 && captured[resumed + 1] == 0) resumed += 2;
    ASSERT_LT(resumed, captured.size()) << "no tenth of a second of silence while paused";
    // Past the fade-in's 334 frames: the render from the frame where the fade-out began. At full
    // volume the output level steps down and back up on alternate frames, so the fade's first
    // frame may equal the render's and the first difference come one frame later.
    constexpr size_t kFadedIn = 2 * 400, kCompared = 2 * 4410;
    ASSERT_GE(captured.size(), resumed + kFadedIn + kCompared);
    ASSERT_GE(rendered.size(), r + 2 * fadeStart + kFadedIn + kCompared);
    size_t matched = 0;
    for (const size_t began : {fadeStart - 1, fadeStart}) {
        size_t same = 0;
        while (same < kCompared && captured[resumed + kFadedIn + same] == rendered[r + 2 * began + kFadedIn + same])
            ++same;
        matched = std::max(matched, same);
    }
    EXPECT_EQ(matched, kCompared) << "resumed at a frame other than where the fade-out began";
}

// Errors in the song come before the audio output is opened: with no driver that could play,
// the message is still the song's.
TEST(PlayerSongs, ASongThatCannotBeReadNamesTheFileAndExits1) {
    Scratch scratch;
    writeText(scratch / "broken.zsong", sourceWith("  00 D-9"));
    writeText(scratch / "broken.zumq", "ZUMX");
    struct Case {
        std::vector<std::string> arguments;
        std::string error;
        const char* why;
    };
    const Case kCases[] = {
        {{scratch / "missing.zumq"}, "zumq: " + scratch / "missing.zumq" + ": No such file or directory\n",
         "a missing module"},
        {{scratch / "broken.zsong"},
         "zumq: " + scratch / "broken.zsong" + ":11: note 'D-9' is out of range: notes run from C-0 to B-7, with no E# or B#\n",
         "a source with an error"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.why);
        Player player(c.arguments, "no-such-driver");
        EXPECT_EQ(player.waitForExit(3000), 1);
        EXPECT_EQ(player.errors, c.error);
    }
    // A module the loader refuses, with no driver that could play: the loader's reason.
    Player refused({scratch / "broken.zumq"}, "no-such-driver");
    EXPECT_EQ(refused.waitForExit(3000), 1);
    EXPECT_EQ(refused.errors.rfind("zumq: " + scratch / "broken.zumq" + ": not a song module", 0), 0u) << refused.errors;
}

// Watched from the start, a song with an error (a source that does not compile, a module the
// loader refuses) is waited on: the first good save plays.
TEST(PlayerSongs, AWatchedSongWithAnErrorWaitsForAGoodSave) {
    Scratch scratch;
    const std::vector<uint8_t> good = toneModule();
    struct Case {
        std::string path, broken, mended, error;
    };
    const Case kCases[] = {
        {scratch / "song.zsong", sourceWith("  00 D-9"), sourceWith("  00 C-4"),
         "zumq: " + scratch / "song.zsong" + ":11: note 'D-9' is out of range: notes run from C-0 to B-7, with no E# or B#\n"},
        {scratch / "song.zumq", "ZUMX", std::string(good.begin(), good.end()),
         "zumq: " + scratch / "song.zumq" + ": not a song module"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.path);
        writeText(c.path, c.broken);
        Player player({"--watch", c.path}, "dummy");
        ASSERT_TRUE(player.collectUntil([&] { return player.errors.find('\n') != std::string::npos; }, 3000));
        EXPECT_EQ(player.errors.rfind(c.error, 0), 0u) << player.errors;
        player.collectFor(400);
        EXPECT_TRUE(player.running()) << "waits for a good save";
        EXPECT_EQ(player.lastShown(), "") << "plays nothing meanwhile";
        writeText(c.path, c.mended);
        EXPECT_TRUE(player.collectUntil([&] { return player.lastShown() >= "00:01"; }, 5000)) << player.errors;
        player.type("q");
        EXPECT_EQ(player.waitForExit(3000), 0) << player.errors;
    }
}

// The author's loop: a broken save keeps the old song playing and names the line; a good one
// plays on from the position and row being heard, without a restart.
TEST(PlayerSongs, AWatchedSourcePlaysOnFromWhereItWasAfterEachGoodSave) {
    Scratch scratch;
    const std::string source = scratch / "song.zsong";
    writeText(source, sourceWith("  00 C-4"));
    Player player({"--watch", source}, "dummy");
    // Well into the first position: row 8 or later is being heard.
    ASSERT_TRUE(player.collectUntil([&] { return player.lastShown() >= "00:08"; }, 8000))
        << player.lastShown() << player.errors;

    writeText(source, sourceWith("  00 D-9"));
    ASSERT_TRUE(player.collectUntil([&] { return !player.errors.empty(); }, 3000)) << "no word of the error";
    EXPECT_EQ(player.errors, "\rzumq: " + source + ":11: note 'D-9' is out of range: notes run from C-0 to B-7, "
                                                   "with no E# or B#\n");
    ASSERT_TRUE(player.running());

    const std::string shownBefore = player.lastShown();
    player.errors.clear();
    writeText(source, sourceWith("  00 E-4"));
    ASSERT_TRUE(player.collectUntil([&] { return !player.errors.empty(); }, 3000)) << "no word of the new song";
    EXPECT_EQ(player.errors, "\rzumq: " + source + ": compiled and playing\n");
    const size_t linesAt = player.console.size();
    player.collectUntil([&] { return player.console.size() > linesAt + 40; }, 1000);
    const std::string after = player.console.substr(linesAt);
    EXPECT_EQ(after.find("00:00"), std::string::npos) << "the song started again: " << after;
    EXPECT_GE(player.lastShown(), shownBefore) << "played on from where it was";
    ASSERT_TRUE(player.running());
    player.type("\x1b");
    EXPECT_EQ(player.waitForExit(3000), 0) << player.errors;
}

}  // namespace
}  // namespace zumq
