// The tools facing files that would cost them unbounded memory or time: devices and pipes that
// never end, directories, modules that claim more sample memory than the format allows, songs that
// never end. Each tool is run as a process of its own; its peak resident size comes from wait4.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "module/module_writer.h"
#include "module/packed_sample.h"
#include "module/song_module.h"
#include "sequencer/pattern_cell.h"
#include "tests/support/tool_run.h"
#include "tools/file_io/bounded_file.h"

namespace zumq {
namespace {

// A FIFO of the folder's and a writer process that fills it until the reader goes away.
struct EndlessFifo {
    std::string path;
    pid_t writer = -1;
    explicit EndlessFifo(const std::string& at) : path(at) {
        if (mkfifo(path.c_str(), 0600) != 0) return;
        writer = fork();
        if (writer == 0) {
            signal(SIGPIPE, SIG_DFL);
            const int fd = open(path.c_str(), O_WRONLY);
            static char block[65536];
            std::memset(block, 'Z', sizeof block);
            while (fd >= 0 && write(fd, block, sizeof block) > 0) {
            }
            _exit(0);
        }
    }
    ~EndlessFifo() {
        if (writer > 0) {
            // A reader that never opened the FIFO leaves the writer blocked in open: end it.
            kill(writer, SIGTERM);
            waitpid(writer, nullptr, 0);
        }
    }
};

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

const std::string kSongSource =
    "song\n  tempo 100\nend\n"
    "sample hit recipe noise decay 0.1\n"
    "instrument drum\n  slot hit\nend\n"
    "track beat\nend\n"
    "part one track beat rows 16 inst drum\n  00 C-4\nend\n"
    "pattern main rows 16\n  beat one\nend\n"
    "order\n  main\nend\n";

TEST(HostileFiles, TheBoundedReaderStopsAtItsCap) {
    ScratchFolder folder;
    std::vector<uint8_t> bytes;
    std::string error;
    writeFileData(folder / "ten", std::vector<uint8_t>(10, 7));
    EXPECT_EQ(readFileBounded(folder / "ten", 10, bytes, error), 1) << error;
    EXPECT_EQ(bytes, std::vector<uint8_t>(10, 7));
    EXPECT_EQ(readFileBounded(folder / "ten", 9, bytes, error), 0);
    EXPECT_EQ(error, (folder / "ten") + ": is larger than 9 bytes");
    EXPECT_TRUE(bytes.empty());
    EXPECT_EQ(readFileBounded(folder.path, 100, bytes, error), 0);
    EXPECT_EQ(error, folder.path + ": is a directory");
    EXPECT_EQ(readFileBounded(folder / "none", 100, bytes, error), 0);
    EXPECT_EQ(error, (folder / "none") + ": No such file or directory");
    // A device whose size says nothing, read only: ends at the cap.
    EXPECT_EQ(readFileBounded("/dev/zero", 100000, bytes, error), 0);
    EXPECT_EQ(error, "/dev/zero: is larger than 100000 bytes");
    EndlessFifo fifo(folder / "fifo");
    ASSERT_GT(fifo.writer, 0);
    EXPECT_EQ(readFileBounded(fifo.path, 300000, bytes, error), 0);
    EXPECT_EQ(error, fifo.path + ": is larger than 300000 bytes");
}

// Every tool that reads a file whole refuses one that never ends, with the file's name, exit 1.
TEST(HostileFiles, EndlessInputsEndWithAMessage) {
    ScratchFolder folder;
    const std::string cap = std::to_string(kMaxModuleBytes);
    for (const char* tool : {"zumq-info", "zumq-render"}) {
        SCOPED_TRACE(tool);
        const bool info = std::string(tool) == "zumq-info";
        auto arguments = [&](const std::string& module) {
            return info ? std::vector<std::string>{module}
                        : std::vector<std::string>{"--module", module, "--format", "null", "-"};
        };
        const std::string prefix = std::string(tool) + ": ";
        ToolRun zero = runTool(folder, tool, arguments("/dev/zero"));
        EXPECT_EQ(zero.status, 1);
        EXPECT_EQ(zero.err, prefix + "/dev/zero: is larger than " + cap + " bytes\n");
        EndlessFifo fifo(folder / (tool + std::string(".fifo")));
        ToolRun pipe = runTool(folder, tool, arguments(fifo.path));
        EXPECT_EQ(pipe.status, 1);
        EXPECT_EQ(pipe.err, prefix + fifo.path + ": is larger than " + cap + " bytes\n");
        ToolRun directory = runTool(folder, tool, arguments(folder.path));
        EXPECT_EQ(directory.status, 1);
        EXPECT_EQ(directory.err, prefix + folder.path + ": is a directory\n");
    }

    const std::string sourceCap = std::to_string(kMaxSongSourceBytes);
    const std::string out = folder / "song.zumq";
    ToolRun source = runTool(folder, "zumq-build", {"/dev/zero", out});
    EXPECT_EQ(source.status, 1);
    EXPECT_EQ(source.err, "zumq-build: /dev/zero: is larger than " + sourceCap + " bytes\n");
    EndlessFifo fifo(folder / "source.fifo");
    ToolRun pipe = runTool(folder, "zumq-build", {fifo.path, out});
    EXPECT_EQ(pipe.status, 1);
    EXPECT_EQ(pipe.err, "zumq-build: " + fifo.path + ": is larger than " + sourceCap + " bytes\n");

    writeFileText(folder / "includes_zero.zsong", "include \"/dev/zero\"\n");
    ToolRun included = runTool(folder, "zumq-build", {folder / "includes_zero.zsong", out});
    EXPECT_EQ(included.status, 1);
    EXPECT_EQ(included.err, "zumq-build: " + (folder / "includes_zero.zsong") +
                                ":1: cannot read included file '/dev/zero': is larger than " + sourceCap + " bytes\n");
    writeFileText(folder / "includes_folder.zsong", "include \".\"\n");
    ToolRun directory = runTool(folder, "zumq-build", {folder / "includes_folder.zsong", out});
    EXPECT_EQ(directory.status, 1);
    EXPECT_EQ(directory.err,
              "zumq-build: " + (folder / "includes_folder.zsong") + ":1: cannot read included file '.': is a directory\n");

    std::string wavSource = "sample w file \"/dev/zero\"\n" + kSongSource;
    wavSource.replace(wavSource.find("slot hit"), 8, "slot w");
    writeFileText(folder / "wav_zero.zsong", wavSource);
    ToolRun wav = runTool(folder, "zumq-build", {folder / "wav_zero.zsong", out});
    EXPECT_EQ(wav.status, 1);
    EXPECT_EQ(wav.err, "zumq-build: " + (folder / "wav_zero.zsong") + ":1: cannot read '/dev/zero': is larger than " +
                           std::to_string(size_t(kMaxSlotFrames) * 4 + (size_t(1) << 20)) + " bytes\n");
    EXPECT_FALSE(std::filesystem::exists(out));
}

// A 16-bit PCM WAV of `frames` frames of a ramp at 44100 Hz; dataBytes, when given, is what the
// data chunk's size field claims instead of the true size.
std::vector<uint8_t> pcmWav(uint32_t frames, int channels, int64_t dataBytes = -1) {
    const uint32_t size = frames * 2 * uint32_t(channels);
    std::vector<uint8_t> wav(44 + size_t(size));
    auto u32 = [&](size_t at, uint32_t v) { for (int k = 0; k < 4; ++k) wav[at + k] = uint8_t(v >> (8 * k)); };
    auto u16 = [&](size_t at, uint32_t v) { for (int k = 0; k < 2; ++k) wav[at + k] = uint8_t(v >> (8 * k)); };
    std::memcpy(wav.data(), "RIFF", 4);
    u32(4, 36 + size);
    std::memcpy(wav.data() + 8, "WAVEfmt ", 8);
    u32(16, 16);
    u16(20, 1);
    u16(22, uint32_t(channels));
    u32(24, 44100);
    u32(28, 44100 * 2 * uint32_t(channels));
    u16(32, 2 * uint32_t(channels));
    u16(34, 16);
    std::memcpy(wav.data() + 36, "data", 4);
    u32(40, dataBytes >= 0 ? uint32_t(dataBytes) : size);
    for (uint32_t i = 0; i < size / 2; ++i) u16(44 + 2 * size_t(i), (i * 7) & 0xFFFF);
    return wav;
}

// kSongSource with its sample read from the WAV file `wav`.
std::string songOfWav(const std::string& wav) {
    std::string text = "sample w file \"" + wav + "\"\n" + kSongSource;
    text.replace(text.find("slot hit"), 8, "slot w");
    return text;
}

// Limits of the process: a file size limit makes a failed write with its reason (no death by
// SIGXFSZ, no copy left behind), an address-space limit "out of memory".
TEST(HostileFiles, ProcessLimitsEndTheBuildWithAMessage) {
    ScratchFolder folder;
    writeFileText(folder / "song.zsong", kSongSource);
    const std::string build = program("zumq-build") + " " + (folder / "song.zsong") + " ";
    const ToolRun sized = runCommand(folder, "ulimit -f 4; exec " + build + folder / "out.zumq");
    EXPECT_EQ(sized.status, 1);
    EXPECT_EQ(sized.err, "zumq-build: cannot write " + (folder / "out.zumq") + ": File too large\n");
    for (const auto& entry : std::filesystem::directory_iterator(folder.path))
        EXPECT_EQ(entry.path().string().find(".part"), std::string::npos) << entry.path();
    EXPECT_FALSE(std::filesystem::exists(folder / "out.zumq"));

    // AddressSanitizer reserves far more address space than the limit allows.
    if (kSanitized) return;
    writeFileData(folder / "long.wav", pcmWav(8u << 20, 1));  // 16 MiB of samples
    writeFileText(folder / "wav.zsong", songOfWav("long.wav"));
    const ToolRun memory =
        runCommand(folder, "ulimit -v 30000; exec " + program("zumq-build") + " " + (folder / "wav.zsong") + " " +
                               (folder / "out.zumq"));
    EXPECT_EQ(memory.status, 1);
    EXPECT_EQ(memory.err, "zumq-build: out of memory\n");
}

TEST(HostileFiles, ASourceMayBeginWithAByteOrderMark) {
    ScratchFolder folder;
    writeFileText(folder / "bom.zsong", "\xEF\xBB\xBF; saved by an editor that marks UTF-8\n" + kSongSource);
    writeFileText(folder / "outer.zsong", "\xEF\xBB\xBFinclude \"bom.zsong\"\n");
    const ToolRun run = runTool(folder, "zumq-build", {folder / "outer.zsong", folder / "song.zumq"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    // Elsewhere the same bytes are no statement.
    writeFileText(folder / "late.zsong", kSongSource + "\xEF\xBB\xBF\n");
    const ToolRun late = runTool(folder, "zumq-build", {folder / "late.zsong", folder / "song.zumq"});
    EXPECT_EQ(late.status, 1);
    EXPECT_TRUE(contains(late.err, "late.zsong:19: unknown statement")) << late.err;
}

TEST(HostileFiles, ZumqInfoCountsTheBytesAfterTheModule) {
    ScratchFolder folder;
    std::vector<uint8_t> module = writeSongModule(ModuleDescription{});
    const size_t moduleBytes = module.size();
    module.insert(module.end(), {1, 2, 3, 4, 5});
    writeFileData(folder / "trailing.zumq", module);
    const ToolRun run = runTool(folder, "zumq-info", {folder / "trailing.zumq"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(contains(run.out, "\nsize " + std::to_string(moduleBytes + 5) + "\nmoduleBytes " +
                                      std::to_string(moduleBytes) + "\ntrailingBytes 5\n"))
        << run.out;
    const ToolRun json = runTool(folder, "zumq-info", {"--json", folder / "trailing.zumq"});
    EXPECT_TRUE(contains(json.out, "\"trailingBytes\": 5,")) << json.out;
}

// A module of one instrument whose slots each claim `frames` frames at half rate from short
// packed streams of silence: a kilobyte that asks for as much memory as the slots claim.
std::vector<uint8_t> claimingModule(int slots, int32_t frames, int channels) {
    ModuleDescription module;
    InstrumentDescription& instrument = addInstrument(module);
    instrument.sampleEncoding = 7;
    for (int s = 0; s < slots; ++s) {
        SlotDescription& slot = addSlot(instrument, s, {});
        slot.frameCount = frames;
        slot.channelCount = uint8_t(channels);
        slot.left.packed = std::vector<uint8_t>(kMinSoundingPackedBytes + 76, 0);
        slot.right.packed = slot.left.packed;
    }
    setNote(cellAt(module, 0, 0, 0), 0, 48, 0);
    return writeSongModule(module);
}

// Peak resident sizes: a module that claims four slots of 16.7 million frames is refused before
// any sample buffer is made; one that claims all the sample memory the format allows costs that
// memory once, plus the half-rate copy of one channel while it is doubled.
TEST(HostileFiles, PeakMemoryStaysWithinTheSampleLimit) {
    ScratchFolder folder;
    const std::string small = folder / "small.zumq", claiming = folder / "claiming.zumq",
                      largest = folder / "largest.zumq";
    writeFileData(small, writeSongModule(ModuleDescription{}));
    writeFileData(claiming, claimingModule(4, 16700000, 1));
    // One stereo slot: 2 x (2^24 - 8 + 4) samples, just within 2^25.
    writeFileData(largest, claimingModule(1, (1 << 24) - 8, 2));

    const long sampleLimitKb = long(kMaxSongSamples * 2 / 1024);
    const long halfChannelKb = long(kMaxSlotFrames) / 1024;  // 2^23 half-rate samples of 2 bytes
    const std::vector<std::pair<std::string, std::vector<std::string>>> tools = {
        {"zumq-info", {}},
        {"zumq-render", {"--frames", "4410", "--format", "null"}},
        {"zumq-render", {"--tail", "0", "--format", "null"}},  // one pass: its length found first
    };
    for (const auto& [tool, options] : tools) {
        SCOPED_TRACE(tool + (options.empty() ? "" : " " + options[0]));
        auto run = [&](const std::string& module) {
            std::vector<std::string> arguments = options;
            if (tool == "zumq-info") {
                arguments.push_back(module);
            } else {
                arguments.insert(arguments.begin(), {"--module", module});
                arguments.push_back("-");
            }
            return runTool(folder, tool, arguments);
        };
        const ToolRun base = run(small);
        ASSERT_EQ(base.status, 0) << base.err;
        const ToolRun refused = run(claiming);
        EXPECT_EQ(refused.status, 1);
        EXPECT_TRUE(contains(refused.err, "sample data of instrument 0 slot 2 left channel brings the song to 50100012 "
                                          "samples (allowed 33554432)"))
            << refused.err;
        EXPECT_LT(refused.peakKilobytes, base.peakKilobytes + 8 * 1024);
        const ToolRun loaded = run(largest);
        EXPECT_EQ(loaded.status, 0) << loaded.err;
        EXPECT_GT(loaded.peakKilobytes, base.peakKilobytes + sampleLimitKb * 3 / 4) << "the buffers are made";
        // AddressSanitizer keeps freed blocks in quarantine and adds its shadow: no bound there.
        if (!kSanitized) {
            EXPECT_LT(loaded.peakKilobytes, base.peakKilobytes + sampleLimitKb + halfChannelKb + 8 * 1024);
        }
        std::printf("%s %s: peak %ld kB on the empty module, %ld kB refusing %zu claimed frames, %ld kB on the "
                    "largest sample memory\n",
                    tool.c_str(), options.empty() ? "" : options[0].c_str(), base.peakKilobytes,
                    refused.peakKilobytes, size_t(4) * 16700000, loaded.peakKilobytes);
    }
}

// Row 1 loops back to row 0 and re-arms the loop on the other track, row 2 loops back to row 1:
// rows 1 and 2 alternate for ever.
std::vector<uint8_t> endlessModule() {
    ModuleDescription module;
    module.tracks.assign(2, TrackSettings{});
    module.patterns[0].rows = 4;
    setCommand(cellAt(module, 0, 0, 1), 0, kCmdPatternLoop, 1);
    setCommand(cellAt(module, 0, 1, 1), 0, kCmdPatternLoop, 0);
    setCommand(cellAt(module, 0, 0, 2), 0, kCmdPatternLoop, 1);
    return writeSongModule(module);
}

TEST(HostileFiles, AnEndlessSongRendersTenMinutesAndSaysSo) {
    ScratchFolder folder;
    writeFileData(folder / "endless.zumq", endlessModule());
    const ToolRun info = runTool(folder, "zumq-info", {folder / "endless.zumq"});
    EXPECT_EQ(info.status, 0) << info.err;
    EXPECT_TRUE(contains(info.out, "end endless")) << info.out;
    const ToolRun render = runTool(
        folder, "zumq-render", {"--module", folder / "endless.zumq", "--tail", "0", "--format", "null", "--stats", "-"});
    EXPECT_EQ(render.status, 0) << render.err;
    EXPECT_TRUE(contains(render.err, "zumq-render: the song does not end by itself (a pattern loop without an "
                                     "exit?); rendering its first 600 s, then the tail (give --frames or --seconds "
                                     "for another length)\n"))
        << render.err;
    // 600 s of the pass, then the fade: 0.003 a frame from 1 takes 334 frames.
    EXPECT_TRUE(contains(render.err, "\nframes: 26460334\n")) << render.err;
}

}  // namespace
}  // namespace zumq
