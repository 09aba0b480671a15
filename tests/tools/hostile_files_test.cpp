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

#include <algorithm>
#include <chrono>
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
#include "tests/support/terminal_child.h"
#include "tests/support/tool_run.h"
#include "tools/file_io/bounded_file.h"
#include "tools/song_compiler/song_compiler.h"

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

// WAV files as streaming writers and other tools leave them: a data chunk that claims more bytes
// than the file holds (cut short, or 0xFFFFFFFF from a writer that never knew the length) plays
// the frames there are; a file that cannot be read says so, with the reason the reader gives.
TEST(HostileFiles, AWavSampleIsReadAsFarAsItGoesOrRefusedWithWhatIsWrongWithIt) {
    ScratchFolder folder;
    const std::string song = folder / "song.zsong";
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
        int32_t frames;
    } kReadable[] = {
        {"cut.wav", pcmWav(100, 1, 1000), 100},
        {"stream.wav", pcmWav(100, 2, 0xFFFFFFFF), 100},
    };
    for (const auto& c : kReadable) {
        SCOPED_TRACE(c.name);
        writeFileData(folder / c.name, c.bytes);
        writeFileText(song, songOfWav(c.name));
        SongSource source;
        ModuleDescription module;
        std::string error;
        ASSERT_EQ(parseSongFile(song, source, error), 1) << error;
        ASSERT_EQ(compileSong(source, module, error), 1) << error;
        EXPECT_EQ(module.instruments[0].slots[0].frameCount, c.frames);
    }

    std::vector<uint8_t> dataFirst = pcmWav(100, 1);
    // The 24-byte fmt chunk after the 208-byte data chunk.
    std::rotate(dataFirst.begin() + 12, dataFirst.begin() + 36, dataFirst.end());
    std::vector<uint8_t> extensible = pcmWav(100, 1);  // the extensible tag without its extension
    extensible[20] = 0xFE, extensible[21] = 0xFF;
    std::vector<uint8_t> formatOnly = pcmWav(0, 1);
    formatOnly.resize(36);
    const std::string unreadable = " cannot be read as a sound file: ";
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
        std::string error;
    } kCases[] = {
        {"zero.wav", pcmWav(100, 1, 0), " holds no frames"},
        {"first.wav", dataFirst, unreadable + "Error in WAV file. No 'data' chunk marker."},
        {"wide.wav", extensible, unreadable + "File contains data in an unimplemented format."},
        {"empty.wav", formatOnly, unreadable + "Error in WAV file. No 'data' chunk marker."},
        {"text.wav", {'n', 'o', 't', ' ', 's', 'o', 'u', 'n', 'd', '\n', 'a', 't', ' ', 'a', 'l', 'l'},
         unreadable + "Format not recognised."},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        writeFileData(folder / c.name, c.bytes);
        writeFileText(song, songOfWav(c.name));
        std::vector<uint8_t> module;
        std::string error;
        EXPECT_EQ(buildSongModule(song, module, error), 0);
        EXPECT_EQ(error, song + ":1: '" + folder / c.name + "'" + c.error);
    }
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

// A file named inside a song must be a regular file: a device, a directory or a FIFO (with or
// without a writer) is refused at once with what it is, and so is an empty name (which would name
// the folder). Each build runs under a time limit so that a wait shows as a failure, not a hang.
TEST(HostileFiles, FilesNamedInASongAreRegularFiles) {
    ScratchFolder folder;
    ASSERT_EQ(mkfifo((folder / "silent.fifo").c_str(), 0600), 0);  // no writer ever opens it
    EndlessFifo endless(folder / "endless.fifo");
    ASSERT_GT(endless.writer, 0);
    struct Case {
        std::string line;  // the song's first line
        std::string error;
    };
    const std::string pipe = "is a pipe, not a regular file", device = "is a device, not a regular file";
    const Case kCases[] = {
        {"include \"/dev/zero\"", ":1: cannot read included file '/dev/zero': " + device},
        {"include \"silent.fifo\"", ":1: cannot read included file 'silent.fifo': " + pipe},
        {"include \"endless.fifo\"", ":1: cannot read included file 'endless.fifo': " + pipe},
        {"include \".\"", ":1: cannot read included file '.': is a directory"},
        {"include \"\"", ":1: include needs a file name, not an empty one"},
        {"sample w file \"/dev/zero\"", ":1: cannot read '/dev/zero': " + device},
        {"sample w file \"silent.fifo\"", ":1: cannot read '" + (folder / "silent.fifo") + "': " + pipe},
        {"sample w file \"\"", ":1: the sample needs a file name, not an empty one"},
    };
    const std::string source = folder / "song.zsong", out = folder / "song.zumq";
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.line);
        std::string text = c.line + "\n" + kSongSource;
        if (c.line.rfind("sample", 0) == 0) text.replace(text.find("slot hit"), 8, "slot w");
        writeFileText(source, text);
        const ToolRun run = runCommand(folder, "exec timeout 20 " + program("zumq-build") + " " + source + " " + out);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, "zumq-build: " + source + c.error + "\n");
    }
    EXPECT_FALSE(std::filesystem::exists(out));
}

// Builds source into out.zumq of folder and returns the run with its peak resident size.
ToolRun buildSong(const ScratchFolder& folder, const std::string& source) {
    return runTool(folder, "zumq-build", {folder / source, folder / "out.zumq"});
}

std::string commentLines(size_t bytes) {
    std::string text;
    const std::string line = "; " + std::string(61, 'c') + "\n";
    while (text.size() + line.size() <= bytes) text += line;
    return text;
}

// Includes cost what their count and text allow, and no more: 256 includes and 16 MiB of text,
// counted over the whole song. Seven files of ten includes of the next would read 10^7 files.
TEST(HostileFiles, IncludesAreBoundedInNumberAndText) {
    ScratchFolder folder;
    writeFileText(folder / "song.zsong", kSongSource);
    const ToolRun base = buildSong(folder, "song.zsong");
    ASSERT_EQ(base.status, 0) << base.err;

    writeFileText(folder / "n7.zsong", "");
    for (int k = 0; k < 7; ++k) {
        std::string text;
        for (int line = 0; line < 10; ++line) text += "include \"n" + std::to_string(k + 1) + ".zsong\"\n";
        writeFileText(folder / ("n" + std::to_string(k) + ".zsong"), text);
    }
    // Counted in the order they are read: six down the first lines to n6, whose ten lines count
    // 7..16; every further line of n5 counts 11 (itself and n6's ten), and so on up the chain: the
    // 257th is line 7 of n6.
    const ToolRun fanned = buildSong(folder, "n0.zsong");
    EXPECT_EQ(fanned.status, 1);
    EXPECT_EQ(fanned.err, "zumq-build: " + (folder / "n6.zsong") + ":7: more than 256 includes in the song\n");

    // The include that brings the text past 16 MiB is refused: side by side, or nested, where every
    // level holds its text while the next is read (16 MiB in all, each read once).
    auto passesTheText = [&](const std::string& source, const std::string& at, const std::string& included) {
        const ToolRun run = buildSong(folder, source);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, "zumq-build: " + (folder / at) + ": included file '" + included +
                               "' brings the song's text past 16777216 bytes (the source and its includes together)\n");
        return run;
    };
    writeFileText(folder / "big1.zsong", commentLines(9u << 20));
    writeFileText(folder / "big2.zsong", commentLines(9u << 20));
    writeFileText(folder / "two.zsong", "include \"big1.zsong\"\ninclude \"big2.zsong\"\n" + kSongSource);
    const ToolRun wide = passesTheText("two.zsong", "two.zsong:2", "big2.zsong");
    writeFileText(folder / "deep1.zsong", "include \"deep2.zsong\"\n" + commentLines(8u << 20));
    writeFileText(folder / "deep2.zsong", "include \"big1.zsong\"\n" + commentLines(7u << 20));
    writeFileText(folder / "deep.zsong", "include \"deep1.zsong\"\n" + kSongSource);
    const ToolRun deep = passesTheText("deep.zsong", "deep2.zsong:1", "big1.zsong");
    const long textKb = long(kMaxSongSourceBytes / 1024);
    if (!kSanitized) {
        EXPECT_LT(fanned.peakKilobytes, base.peakKilobytes + 4 * 1024);
        EXPECT_LT(wide.peakKilobytes, base.peakKilobytes + textKb * 3 / 2);
        EXPECT_LT(deep.peakKilobytes, base.peakKilobytes + textKb * 3 / 2);
    }
    std::printf("zumq-build: peak %ld kB on a small song, %ld kB refusing the fan-out, %ld kB refusing 18 MiB "
                "of includes side by side, %ld kB nested\n",
                base.peakKilobytes, fanned.peakKilobytes, wide.peakKilobytes, deep.peakKilobytes);
}

// A line holds at most 1024 values: one 16 MiB line of 8 million of them is refused at its cap,
// at the cost of its text.
TEST(HostileFiles, ALineOfMillionsOfValuesIsRefused) {
    ScratchFolder folder;
    writeFileText(folder / "song.zsong", kSongSource);
    const ToolRun base = buildSong(folder, "song.zsong");
    std::string line = "part p track beat";
    while (line.size() < (16u << 20) - 2) line += " x";
    writeFileText(folder / "long.zsong", line + "\n");
    const ToolRun run = buildSong(folder, "long.zsong");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "zumq-build: " + (folder / "long.zsong") + ":1: more than 1024 values on one line\n");
    // The file's text and the line's: twice 16 MiB.
    if (!kSanitized) {
        EXPECT_LT(run.peakKilobytes, base.peakKilobytes + long(kMaxSongSourceBytes / 1024) * 5 / 2);
    }
    std::printf("zumq-build: peak %ld kB on a small song, %ld kB refusing a 16 MiB line\n", base.peakKilobytes,
                run.peakKilobytes);
}

// A NUL in a line would cut a name short where the system reads it: the line is refused. Bytes
// that a terminal obeys are shown as \xNN in the message, which stays one line.
TEST(HostileFiles, NulAndControlBytesInASourceAreShownNotObeyed) {
    ScratchFolder folder;
    writeFileText(folder / "base.zsong", kSongSource);
    writeFileText(folder / "nul.zsong", std::string("include \"base.zsong\0/etc/passwd\"\n", 33));
    const ToolRun nul = buildSong(folder, "nul.zsong");
    EXPECT_EQ(nul.status, 1);
    EXPECT_EQ(nul.err, "zumq-build: " + (folder / "nul.zsong") + ":1: a NUL byte at column 20 (a song source is text)\n");
    writeFileText(folder / "escape.zsong", "bogus\x1b[2J\x07\r\n");
    const ToolRun escape = buildSong(folder, "escape.zsong");
    EXPECT_EQ(escape.status, 1);
    EXPECT_EQ(escape.err, "zumq-build: " + (folder / "escape.zsong") +
                              ":1: unknown statement 'bogus\\x1b[2J\\x07' (expected song, sample, instrument, "
                              "track, part, pattern, order or include)\n");
}

// The build refuses what the loader would: a sample longer than a slot, and sample data past the
// song's limit (counted as the loader counts it, guards included), naming the line to blame.
// Samples no slot plays are never read; those that are read stop at the limit.
TEST(HostileFiles, TheBuildChecksTheLoadersSampleLimits) {
    ScratchFolder folder;
    writeFileText(folder / "song.zsong", kSongSource);
    const ToolRun base = buildSong(folder, "song.zsong");
    writeFileData(folder / "long.wav", pcmWav(uint32_t(kMaxSlotFrames) + 10, 1));
    writeFileData(folder / "stereo.wav", pcmWav(8u << 20, 2));  // 2^24 samples: half the song's limit

    writeFileText(folder / "long.zsong", songOfWav("long.wav"));
    const ToolRun tooLong = buildSong(folder, "long.zsong");
    EXPECT_EQ(tooLong.status, 1);
    EXPECT_EQ(tooLong.err, "zumq-build: " + (folder / "long.zsong") +
                               ":1: sample 'w' is 16777226 frames long; a slot holds at most 16777216\n");

    // Two slots of the same 2^24 samples: each adds 2 x (2^23 + 4), 16 past the limit.
    std::string twoSlots = songOfWav("stereo.wav");
    twoSlots.replace(twoSlots.find("track beat"), 0, "instrument again\n  slot w\nend\n");
    writeFileText(folder / "two_slots.zsong", twoSlots);
    const ToolRun slots = buildSong(folder, "two_slots.zsong");
    EXPECT_EQ(slots.status, 1);
    EXPECT_EQ(slots.err, "zumq-build: " + (folder / "two_slots.zsong") +
                             ":10: this slot of sample 'w' brings the song's sample data to 33554448 samples (a "
                             "module holds at most 33554432)\n");

    // Three samples of the file, each played: the third passes the limit once it is read.
    std::string three = kSongSource;
    three.replace(three.find("  slot hit\n"), 11, "  slot a root C-3\n  slot b root C-4\n  slot c root C-5\n");
    three = "sample a file \"stereo.wav\"\nsample b file \"stereo.wav\"\nsample c file \"stereo.wav\"\n" + three;
    writeFileText(folder / "three.zsong", three);
    const ToolRun made = buildSong(folder, "three.zsong");
    EXPECT_EQ(made.status, 1);
    EXPECT_EQ(made.err, "zumq-build: " + (folder / "three.zsong") +
                            ":3: with sample 'c' the samples the song plays come to 50331648 (a module holds at "
                            "most 33554432)\n");

    // Twelve samples of the file that nothing plays, beside the one that is played.
    std::string unused;
    for (int k = 0; k < 12; ++k) unused += "sample u" + std::to_string(k) + " file \"stereo.wav\"\n";
    writeFileText(folder / "unused.zsong", unused + kSongSource);
    const ToolRun skipped = buildSong(folder, "unused.zsong");
    EXPECT_EQ(skipped.status, 0) << skipped.err;

    // One slot of the file: what it holds is the sample in the module description and again in
    // the module's bytes.
    writeFileText(folder / "one.zsong", songOfWav("stereo.wav"));
    const ToolRun one = buildSong(folder, "one.zsong");
    EXPECT_EQ(one.status, 0) << one.err;

    const long sampleKb = long(kMaxSongSamples * 2 / 1024);  // the song's limit, 64 MiB
    if (!kSanitized) {
        EXPECT_LT(skipped.peakKilobytes, base.peakKilobytes + 8 * 1024) << "unplayed samples are not read";
        EXPECT_LT(slots.peakKilobytes, base.peakKilobytes + sampleKb * 2);
        EXPECT_LT(made.peakKilobytes, base.peakKilobytes + sampleKb * 2 + 8 * 1024);
        EXPECT_LT(one.peakKilobytes, base.peakKilobytes + sampleKb * 3 / 2);
    }
    std::printf("zumq-build: peak %ld kB on a small song, %ld kB beside 12 unplayed 32 MiB samples, %ld kB refusing "
                "two slots, %ld kB refusing three samples, %ld kB building one 32 MiB sample\n",
                base.peakKilobytes, skipped.peakKilobytes, slots.peakKilobytes, made.peakKilobytes,
                one.peakKilobytes);
}

// The player following a source whose files are replaced by FIFOs without a writer (as a
// prank, or a tool that streams): each compile refuses the FIFO at once, the old song plays on,
// and Escape still ends the player, which leaves the terminal as it found it.
// The player following source on a pseudo-terminal, with no sound card (SDL's dummy driver).
struct WatchingPlayer : zumq_test::TerminalChild {
    explicit WatchingPlayer(const std::string& source) {
        const pid_t child = fork();
        if (child == 0) {
            inChild();
            dup2(slave, 0);
            setenv("SDL_AUDIODRIVER", "dummy", 1);
            const std::string zumq = program("zumq");
            execl(zumq.c_str(), zumq.c_str(), "--watch", source.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        adopt(child);
    }
    bool playing() {
        return collectUntil([&] { return console.find("00:0") != std::string::npos; }, 8000);
    }
};

TEST(HostileFiles, AWatchedFileReplacedByAFifoNeverHoldsThePlayer) {
    ScratchFolder folder;
    const std::string source = folder / "song.zsong", part = folder / "part.zsong";
    std::string song = kSongSource;
    const size_t parts = song.find("part one");
    writeFileText(part, song.substr(parts));
    writeFileText(source, song.substr(0, parts) + "include \"part.zsong\"\n");
    WatchingPlayer player(source);
    ASSERT_TRUE(player.playing()) << player.errors;
    // Made aside and renamed over each file, as an editor saves.
    const struct {
        std::string path, error;
    } kReplaced[] = {
        {part, source + ":10: cannot read included file 'part.zsong': is a pipe, not a regular file"},
        {source, source + ": is a pipe, not a regular file"},
    };
    for (const auto& replaced : kReplaced) {
        SCOPED_TRACE(replaced.path);
        ASSERT_EQ(mkfifo((folder / "fifo").c_str(), 0600), 0);
        ASSERT_EQ(std::rename((folder / "fifo").c_str(), replaced.path.c_str()), 0);
        player.errors.clear();
        EXPECT_TRUE(player.collectUntil([&] { return player.errors.find('\n') != std::string::npos; }, 5000));
        EXPECT_EQ(player.errors, "\rzumq: " + replaced.error + "\n");
        ASSERT_TRUE(player.running());
    }
    player.type("\x1b");
    EXPECT_EQ(player.waitForExit(5000), 0) << player.errors;
    EXPECT_TRUE(player.terminalRestored());
}

// A save whose compile takes seconds (thirty 12-second stereo pads to make): the console line
// goes on while it compiles, and Escape ends the player at once, the compile given up.
TEST(HostileFiles, AWatchedSongThatCompilesForSecondsNeverHoldsTheConsole) {
    ScratchFolder folder;
    const std::string source = folder / "song.zsong";
    writeFileText(source, kSongSource);
    WatchingPlayer player(source);
    ASSERT_TRUE(player.playing()) << player.errors;
    std::string slow;
    for (int k = 0; k < 30; ++k) {
        const std::string n = std::to_string(k);
        slow += "sample pad" + n + " recipe pad length 12 voices 16 stereo 1 seed " + n + "\ninstrument i" + n +
                "\n  slot pad" + n + "\nend\n";
    }
    writeFileText(source, slow + kSongSource);
    // Seen and settled within two looks, a tenth of a second apart; then compiling.
    player.collectFor(500);
    const size_t shown = player.console.size();
    player.collectFor(1000);
    EXPECT_GT(player.console.size(), shown + 100) << "the console line stopped while the song compiled";
    EXPECT_EQ(player.errors, "") << "the compile had not finished";
    const auto escaped = std::chrono::steady_clock::now();
    player.type("\x1b");
    EXPECT_EQ(player.waitForExit(5000), 0) << player.errors;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - escaped).count();
    EXPECT_LT(seconds, 3.0);
    std::printf("zumq --watch: ended %.2f s after Escape, while compiling\n", seconds);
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
