// zumq-build as a program: where it writes (never replacing a special file), its warnings, and
// the example of the format notes.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "engine/engine_reset.h"
#include "engine/frame_renderer.h"
#include "engine/module_store.h"
#include "host/player_host.h"
#include "host/playback.h"
#include "tests/support/tool_run.h"
#include "tools/file_io/module_file.h"
#include "tools/file_io/render_driver.h"
#include "tools/song_compiler/song_compiler.h"

namespace zumq {
namespace {

// Joined into shell command strings as it stands, without quotes, by build() and the tests that
// call runCommand.
const std::string kBuild = program("zumq-build");

const std::string kSong =
    "song\n"                                              // 1
    "  tempo 100\n"                                       // 2
    "end\n"                                               // 3
    "sample hit recipe noise decay 0.1\n"                 // 4
    "instrument drum\n"                                   // 5
    "  slot hit\n"                                        // 6
    "end\n"                                               // 7
    "track beat\n"                                        // 8
    "end\n"                                               // 9
    "part one track beat rows 16 inst drum\n"             // 10
    "  00 C-4\n"                                          // 11
    "end\n"                                               // 12
    "pattern main rows 16\n  beat one\nend\n"             // 13..15
    "order\n  main\nend\n";                               // 16..18

// Each test gets its own folder holding the song source, and the module that source should give.
// The scratch member comes first because the initializer of source uses it, and members are
// initialized in the order they are declared.
struct BuildFixture : ::testing::Test {
    ScratchFolder scratch;
    std::string source = scratch / "song.zsong";
    std::vector<uint8_t> expected;
    void SetUp() override {
        const std::string text = kSong;
        writeFileData(source, std::vector<uint8_t>(text.begin(), text.end()));
        std::string error;
        // The expected bytes come from calling the compiler in this process, so the tests compare
        // the program's output with the library's, byte for byte. A failed ASSERT here keeps the
        // test body from running.
        ASSERT_EQ(buildSongModule(source, expected, error), 1) << error;
    }
    // The output goes into the shell line unquoted, so a caller can pass more than a path: "- >
    // file" becomes the argument - and a redirection.
    ToolRun build(const std::string& output) { return runCommand(scratch, kBuild + " " + source + " " + output); }
};

TEST_F(BuildFixture, ARegularFileIsReplacedWholeAndALinkKeepsPointingAtIt) {
    // Three bytes that differ from the module, so a later match with expected shows that the file
    // was really written.
    writeFileData(scratch / "old.zumq", {1, 2, 3});
    // The target is relative, so it is resolved from the link's own folder and not from the
    // directory the test runs in.
    ASSERT_EQ(symlink("old.zumq", (scratch / "link.zumq").c_str()), 0);
    ASSERT_EQ(build(scratch / "link.zumq").status, 0);
    struct stat info {};
    // lstat looks at the link itself; stat would follow it and report a regular file even with the
    // link intact.
    ASSERT_EQ(lstat((scratch / "link.zumq").c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode)) << "the link is not replaced by a file";
    EXPECT_EQ(readFileData(scratch / "old.zumq"), expected);
    EXPECT_NE(access((scratch / "old.zumq.part").c_str(), F_OK), 0);

    // Here the target does not exist yet: the build has to create new.zumq through the link, not
    // put a file in the link's place.
    ASSERT_EQ(symlink("new.zumq", (scratch / "dangling.zumq").c_str()), 0);
    ASSERT_EQ(build(scratch / "dangling.zumq").status, 0);
    ASSERT_EQ(lstat((scratch / "dangling.zumq").c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
    EXPECT_EQ(readFileData(scratch / "new.zumq"), expected) << "written through the link";

    const std::vector<uint8_t> sourceBytes = readFileData(source);
    const ToolRun itself = build(source);
    EXPECT_EQ(itself.status, 1);
    EXPECT_EQ(itself.err, "zumq-build: " + source + ": this is the song source; name another output\n");
    EXPECT_EQ(readFileData(source), sourceBytes);

    const ToolRun refused = build(scratch / "no/such/folder.zumq");
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "zumq-build: cannot write " + scratch / "no/such/folder.zumq" +
                               ": No such file or directory\n");
}

// Whatever waits at OUTPUT.part (a link to a file of someone else's, a file) is neither followed
// nor opened: the copy renamed onto OUTPUT is a file of its own, made beside OUTPUT, with the
// mode of the file it replaces, and nothing of it is left.
TEST_F(BuildFixture, APlantedPartFileIsNeitherFollowedNorLeftBehind) {
    const std::string output = scratch / "out.zumq", victim = scratch / "victim";
    writeFileText(victim, "not yours");
    ASSERT_EQ(symlink(victim.c_str(), (output + ".part").c_str()), 0);
    writeFileData(output, {1, 2, 3});
    // The mode is set explicitly, so the umask has no part in it, and 0640 lets the check below
    // tell a carried-over mode from a common default such as 0644.
    ASSERT_EQ(chmod(output.c_str(), 0640), 0);
    const ToolRun run = build(output);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(readFileText(victim), "not yours");
    struct stat info {};
    ASSERT_EQ(lstat(output.c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode)) << "OUTPUT is a file, not the planted link";
    // The mask drops the file type bits of st_mode and keeps the permission, set-id and sticky
    // bits.
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_EQ(readFileData(output), expected);
    ASSERT_EQ(lstat((output + ".part").c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode)) << "the planted link is left as it was";
    // The whole folder is compared, so a temporary file left under any name fails the test.
    // tool.out and tool.err belong to runCommand, and song.zsong to the fixture. The names are
    // sorted because directory iteration has no fixed order.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(scratch.path)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"out.zumq", "out.zumq.part", "song.zsong", "tool.err", "tool.out",
                                               "victim"}));
}

// No output replaces a file the suite reads as input: not a file the song reads (an include, a
// WAV sample, also through a link), nor another song source or WAV file; and zumq-render, given a
// source, writes over none of its files either. Each refused file keeps its bytes.
TEST(BuildInputs, NoOutputReplacesAFileTheSuiteReads) {
    ScratchFolder scratch;
    // A mono 16-bit WAV of 16 frames.
    const char kWavHeader[] = "RIFF\x44\0\0\0WAVEfmt \x10\0\0\0\x01\0\x01\0\x44\xac\0\0\x88\x58\x01\0\x02\0\x10\0data\x20\0\0\0";
    // The length is given because the header contains NUL bytes, at which a plain C string would
    // end; the 1 taken off is the literal's own terminator.
    std::string wav(kWavHeader, sizeof kWavHeader - 1);
    // 16 frames of 2 bytes make 32, the 0x20 in the data chunk's size; the RIFF size 0x44 is 68,
    // which is 36 + 32.
    wav.resize(wav.size() + 32, '\x11');
    writeFileText(scratch / "hit.wav", wav);
    writeFileText(scratch / "other.wav", wav);
    // The song is cut in two at "part one": the part, the pattern and the order go to parts.zsong,
    // and the head includes that file. The build then reads three files: the song, the include and
    // the WAV.
    std::string parts = kSong.substr(kSong.find("part one"));
    writeFileText(scratch / "parts.zsong", parts);
    std::string song = kSong.substr(0, kSong.find("part one")) + "include \"parts.zsong\"\n";
    // 33 is the length of the text searched for, so the line's newline stays.
    song.replace(song.find("sample hit recipe noise decay 0.1"), 33, "sample hit file \"hit.wav\"");
    writeFileText(scratch / "song.zsong", song);
    writeFileText(scratch / "another.zsong", "; another song\n");
    // Each link has a name of its own but leads to a file the song reads, so comparing the path
    // names alone would not find the clash.
    ASSERT_EQ(symlink("parts.zsong", (scratch / "link.zsong").c_str()), 0);
    ASSERT_EQ(symlink("hit.wav", (scratch / "link.zumq").c_str()), 0);
    const std::string reads = ": the song reads this file; name another output\n";
    const struct {
        std::vector<std::string> command;
        std::string refused;  // the file named in the message
        std::string why;
    } kCases[] = {
        {{"zumq-build", scratch / "song.zsong", scratch / "parts.zsong"}, scratch / "parts.zsong", reads},
        {{"zumq-build", scratch / "song.zsong", scratch / "hit.wav"}, scratch / "hit.wav", reads},
        {{"zumq-build", scratch / "song.zsong", scratch / "link.zumq"}, scratch / "link.zumq", reads},
        {{"zumq-build", scratch / "song.zsong", scratch / "another.zsong"}, scratch / "another.zsong",
         ": this is a song source and is not overwritten; name another output\n"},
        {{"zumq-build", scratch / "song.zsong", scratch / "other.wav"}, scratch / "other.wav",
         ": this is a WAV file and is not overwritten; name another output\n"},
        {{"zumq-render", scratch / "song.zsong", "-o", scratch / "hit.wav"}, scratch / "hit.wav", reads},
        {{"zumq-render", scratch / "song.zsong", "-o", scratch / "link.zsong"}, scratch / "link.zsong", reads},
        {{"zumq-render", "--module", scratch / "built.zumq", scratch / "another.zsong"}, scratch / "another.zsong",
         ": this is a song source and is not overwritten; name another output\n"},
    };
    // Must come before the loop: the last case passes built.zumq to --module.
    ASSERT_EQ(runTool(scratch, "zumq-build", {scratch / "song.zsong", scratch / "built.zumq"}).status, 0);
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.command[0] + " " + c.refused);
        // Reading follows links, so for the two link cases this holds the bytes of the file behind
        // the link.
        const std::string before = readFileText(c.refused);
        std::vector<std::string> arguments(c.command.begin() + 1, c.command.end());
        const ToolRun run = runTool(scratch, c.command[0], arguments);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, c.command[0] + ": " + c.refused + c.why);
        EXPECT_TRUE(readFileText(c.refused) == before) << "the file is unchanged";
    }
}

TEST_F(BuildFixture, AFifoIsWrittenThroughAndStaysAFifo) {
    const std::string fifo = scratch / "pipe";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::vector<uint8_t> received;
    // The reader needs a thread of its own: opening a FIFO blocks until the other end is opened
    // too, and the read ends only when the writer closes. The join below comes before received is
    // looked at.
    std::thread reader([&] { received = readFileData(fifo); });
    const ToolRun run = build(fifo);
    reader.join();
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(received, expected);
    struct stat info {};
    ASSERT_EQ(lstat(fifo.c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
}

// A device node of the test's own making, with the numbers of the full device: the write fails
// with the system's reason and the node stays a device.
TEST_F(BuildFixture, AFullDeviceIsNotReplacedAndTheReasonIsGiven) {
    if (geteuid() != 0) GTEST_SKIP() << "making a device node needs root";
    const std::string node = scratch / "full";
    ASSERT_EQ(mknod(node.c_str(), S_IFCHR | 0600, makedev(1, 7)), 0);
    const ToolRun run = build(node);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "zumq-build: cannot write " + node + ": No space left on device\n");
    struct stat info {};
    ASSERT_EQ(lstat(node.c_str(), &info), 0);
    EXPECT_TRUE(S_ISCHR(info.st_mode));
    EXPECT_NE(access((node + ".part").c_str(), F_OK), 0);
}

TEST_F(BuildFixture, StandardOutputTakesTheModuleAndAFailedWriteIsReported) {
    // The redirection inside the command takes precedence over the capture runCommand puts around
    // it, so the module lands in piped.zumq.
    EXPECT_EQ(build("- > " + scratch / "piped.zumq").status, 0);
    EXPECT_EQ(readFileData(scratch / "piped.zumq"), expected);
    for (const std::string& arguments : {source + " -", std::string("--help"), std::string("--version")}) {
        SCOPED_TRACE(arguments);
        const ToolRun full = runCommand(scratch, kBuild + " " + arguments + " > /dev/full", false);
        EXPECT_EQ(full.status, 1);
        EXPECT_EQ(full.err, "zumq-build: write error on standard output: No space left on device\n");
    }
}

// The first row sets the pace from the first frame: a different tempo or rows per beat in the
// song block is heard nowhere, and the build says so, naming the song block's line.
TEST_F(BuildFixture, APaceTheFirstRowOverridesIsAWarning) {
    struct Case {
        std::string row;
        std::string warning;
        const char* why;
    };
    // An empty warning means that nothing at all may appear on standard error, as the whole text
    // is compared.
    const Case kCases[] = {
        {"  00 C-4 tempo=140", "zumq-build: " + source + ":2: warning: tempo 100 is overridden by tempo=140 on the "
                                                          "first row of pattern 'main', which sets the pace from the start\n",
         "another tempo"},
        {"  00 C-4 tempo=100", "", "the same tempo"},
        {"  01 C-4 tempo=140", "", "a later row"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.why);
        std::string text = kSong;
        // Replaces 8 of the 9 characters found, leaving the newline to end the new row.
        text.replace(text.find("  00 C-4\n"), 8, c.row);
        writeFileData(source, std::vector<uint8_t>(text.begin(), text.end()));
        const ToolRun run = build(scratch / "out.zumq");
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.err, c.warning);
    }
}

// The example of song/FORMAT.md compiles and, rendered for one pass, its tail and the fade, never
// reaches full scale.
TEST(SongFormatNotes, TheExampleCompilesAndDoesNotClip) {
    const std::string notes = readFileText(ZUMQ_SOURCE_DIR "/song/FORMAT.md");
    // The example is the text between the first plain fence and the next; 4 is the length of the
    // fence with its newline.
    const size_t begin = notes.find("```\n"), end = notes.find("```\n", begin + 4);
    ASSERT_NE(end, std::string::npos);
    SongSource song;
    ModuleDescription module;
    std::string error;
    ASSERT_EQ(parseSongText(notes.substr(begin + 4, end - begin - 4), "FORMAT.md", ZUMQ_SOURCE_DIR "/song", song,
                            error), 1)
        << error;
    ASSERT_EQ(compileSong(song, module, error), 1) << error;
    auto engine = std::make_unique<EngineState>();
    ASSERT_EQ(prepareEngine(*engine, writeSongModule(module), error), 1) << error;
    startPlayback(*engine);
    RenderDriver driver;
    int32_t peak = 0;
    // Each step renders one engine frame through the callback, and the peak is taken over both
    // channels until the driver reports the end.
    while (stepRender(driver, *engine, [](EngineState& e) { renderFrame(e); })) {
        peak = std::max({peak, std::abs(engine->master.outLeft), std::abs(engine->master.outRight)});
    }
    // 20 seconds are 882000 frames, somewhat under the 1058400 of a 24-second pass; a render that
    // stops early fails here.
    EXPECT_GT(driver.framesDone, 44100u * 20) << "a pass of 24 seconds";
    // 32767 is the top of the 16-bit range, so a peak that just touches it already counts as
    // clipping. The lower bound, 16384, is half of full scale.
    EXPECT_LT(peak, 32767) << "the example clips";
    EXPECT_GT(peak, 16384) << "and is not needlessly quiet";
    releaseSong(*engine);
}

}  // namespace
}  // namespace zumq
