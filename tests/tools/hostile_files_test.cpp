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
#include "tools/file_io/bounded_file.h"

namespace zumq {
namespace {

// A folder of this test process's own, removed with everything in it.
struct ScratchFolder {
    std::string path;
    ScratchFolder() {
        path = ::testing::TempDir() + "zumq_hostile_" + std::to_string(getpid());
        std::filesystem::remove_all(path);
        std::filesystem::create_directories(path);
    }
    ~ScratchFolder() { std::filesystem::remove_all(path); }
    std::string file(const std::string& name) const { return path + "/" + name; }
};

struct ToolRun {
    int status = -1;
    std::string out, err;
    long peakKilobytes = 0;  // the process's peak resident size
};

std::string readText(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Runs the tool with its output in files of the folder, and waits for it.
ToolRun runTool(const ScratchFolder& folder, const std::string& tool, const std::vector<std::string>& arguments) {
    const std::string outPath = folder.file("out.txt"), errPath = folder.file("err.txt");
    const std::string binary = std::string(ZUMQ_BINARY_DIR "/") + tool;
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(binary.c_str()));
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        const int in = open("/dev/null", O_RDONLY);
        const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        execv(binary.c_str(), argv.data());
        _exit(127);
    }
    ToolRun run;
    int status = 0;
    struct rusage usage {};
    if (pid > 0 && wait4(pid, &status, 0, &usage) == pid) {
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        run.peakKilobytes = usage.ru_maxrss;
    }
    run.out = readText(outPath);
    run.err = readText(errPath);
    return run;
}

void writeBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream file(path, std::ios::binary);
    file.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

void writeText(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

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

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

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
    writeBytes(folder.file("ten"), std::vector<uint8_t>(10, 7));
    EXPECT_EQ(readFileBounded(folder.file("ten"), 10, bytes, error), 1) << error;
    EXPECT_EQ(bytes, std::vector<uint8_t>(10, 7));
    EXPECT_EQ(readFileBounded(folder.file("ten"), 9, bytes, error), 0);
    EXPECT_EQ(error, folder.file("ten") + ": is larger than 9 bytes");
    EXPECT_TRUE(bytes.empty());
    EXPECT_EQ(readFileBounded(folder.path, 100, bytes, error), 0);
    EXPECT_EQ(error, folder.path + ": is a directory");
    EXPECT_EQ(readFileBounded(folder.file("none"), 100, bytes, error), 0);
    EXPECT_EQ(error, folder.file("none") + ": No such file or directory");
    // A device whose size says nothing, read only: ends at the cap.
    EXPECT_EQ(readFileBounded("/dev/zero", 100000, bytes, error), 0);
    EXPECT_EQ(error, "/dev/zero: is larger than 100000 bytes");
    EndlessFifo fifo(folder.file("fifo"));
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
        const std::string prefix = info ? "zumq-info: cannot read " : "zumq-render: ";
        ToolRun zero = runTool(folder, tool, arguments("/dev/zero"));
        EXPECT_EQ(zero.status, 1);
        EXPECT_EQ(zero.err, prefix + "/dev/zero: is larger than " + cap + " bytes\n");
        EndlessFifo fifo(folder.file(std::string(tool) + ".fifo"));
        ToolRun pipe = runTool(folder, tool, arguments(fifo.path));
        EXPECT_EQ(pipe.status, 1);
        EXPECT_EQ(pipe.err, prefix + fifo.path + ": is larger than " + cap + " bytes\n");
        ToolRun directory = runTool(folder, tool, arguments(folder.path));
        EXPECT_EQ(directory.status, 1);
        EXPECT_EQ(directory.err, prefix + folder.path + ": is a directory\n");
    }

    const std::string sourceCap = std::to_string(kMaxSongSourceBytes);
    const std::string out = folder.file("song.zumq");
    ToolRun source = runTool(folder, "zumq-build", {"/dev/zero", out});
    EXPECT_EQ(source.status, 1);
    EXPECT_EQ(source.err, "zumq-build: /dev/zero: is larger than " + sourceCap + " bytes\n");
    EndlessFifo fifo(folder.file("source.fifo"));
    ToolRun pipe = runTool(folder, "zumq-build", {fifo.path, out});
    EXPECT_EQ(pipe.status, 1);
    EXPECT_EQ(pipe.err, "zumq-build: " + fifo.path + ": is larger than " + sourceCap + " bytes\n");

    writeText(folder.file("includes_zero.zsong"), "include \"/dev/zero\"\n");
    ToolRun included = runTool(folder, "zumq-build", {folder.file("includes_zero.zsong"), out});
    EXPECT_EQ(included.status, 1);
    EXPECT_EQ(included.err, "zumq-build: " + folder.file("includes_zero.zsong") +
                                ":1: cannot read included file '/dev/zero': is larger than " + sourceCap + " bytes\n");
    writeText(folder.file("includes_folder.zsong"), "include \".\"\n");
    ToolRun directory = runTool(folder, "zumq-build", {folder.file("includes_folder.zsong"), out});
    EXPECT_EQ(directory.status, 1);
    EXPECT_EQ(directory.err,
              "zumq-build: " + folder.file("includes_folder.zsong") + ":1: cannot read included file '.': is a directory\n");

    std::string wavSource = "sample w file \"/dev/zero\"\n" + kSongSource;
    wavSource.replace(wavSource.find("slot hit"), 8, "slot w");
    writeText(folder.file("wav_zero.zsong"), wavSource);
    ToolRun wav = runTool(folder, "zumq-build", {folder.file("wav_zero.zsong"), out});
    EXPECT_EQ(wav.status, 1);
    EXPECT_EQ(wav.err, "zumq-build: " + folder.file("wav_zero.zsong") + ":1: cannot read '/dev/zero': is larger than " +
                           std::to_string(size_t(kMaxSlotFrames) * 4 + (size_t(1) << 20)) + " bytes\n");
    EXPECT_FALSE(std::filesystem::exists(out));
}

TEST(HostileFiles, ASourceMayBeginWithAByteOrderMark) {
    ScratchFolder folder;
    writeText(folder.file("bom.zsong"), "\xEF\xBB\xBF; saved by an editor that marks UTF-8\n" + kSongSource);
    writeText(folder.file("outer.zsong"), "\xEF\xBB\xBFinclude \"bom.zsong\"\n");
    const ToolRun run = runTool(folder, "zumq-build", {folder.file("outer.zsong"), folder.file("song.zumq")});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    // Elsewhere the same bytes are no statement.
    writeText(folder.file("late.zsong"), kSongSource + "\xEF\xBB\xBF\n");
    const ToolRun late = runTool(folder, "zumq-build", {folder.file("late.zsong"), folder.file("song.zumq")});
    EXPECT_EQ(late.status, 1);
    EXPECT_TRUE(contains(late.err, "late.zsong:19: unknown statement")) << late.err;
}

TEST(HostileFiles, ZumqInfoCountsTheBytesAfterTheModule) {
    ScratchFolder folder;
    std::vector<uint8_t> module = writeSongModule(ModuleDescription{});
    const size_t moduleBytes = module.size();
    module.insert(module.end(), {1, 2, 3, 4, 5});
    writeBytes(folder.file("trailing.zumq"), module);
    const ToolRun run = runTool(folder, "zumq-info", {folder.file("trailing.zumq")});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(contains(run.out, "\nsize " + std::to_string(moduleBytes + 5) + "\nmoduleBytes " +
                                      std::to_string(moduleBytes) + "\ntrailingBytes 5\n"))
        << run.out;
    const ToolRun json = runTool(folder, "zumq-info", {"--json", folder.file("trailing.zumq")});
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
    const std::string small = folder.file("small.zumq"), claiming = folder.file("claiming.zumq"),
                      largest = folder.file("largest.zumq");
    writeBytes(small, writeSongModule(ModuleDescription{}));
    writeBytes(claiming, claimingModule(4, 16700000, 1));
    // One stereo slot: 2 x (2^24 - 8 + 4) samples, just within 2^25.
    writeBytes(largest, claimingModule(1, (1 << 24) - 8, 2));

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
    writeBytes(folder.file("endless.zumq"), endlessModule());
    const ToolRun info = runTool(folder, "zumq-info", {folder.file("endless.zumq")});
    EXPECT_EQ(info.status, 0) << info.err;
    EXPECT_TRUE(contains(info.out, "end endless")) << info.out;
    const ToolRun render = runTool(
        folder, "zumq-render", {"--module", folder.file("endless.zumq"), "--tail", "0", "--format", "null", "--stats", "-"});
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
