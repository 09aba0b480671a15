// What a packaged user writes songs from: zumq-song(5), made from song/FORMAT.md, and the example
// songs, installed with the programs; each example builds, loads and sounds.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cctype>

#include <string>

#include "tests/support/tool_run.h"

namespace zumq {
namespace {

const char* const kExamples[] = {"wav_sample", "synth_patch", "effects", "pattern_loop"};

TEST(SongReference, TheFormatPageRendersAndIsInstalledWithTheExamples) {
    ScratchFolder scratch;
    const std::string page = ZUMQ_BINARY_DIR "/man/zumq-song.5";
    const ToolRun rendered = runCommand(scratch, "groff -man -Tutf8 -ww -P-cbou " + page);
    EXPECT_EQ(rendered.status, 0);
    EXPECT_EQ(rendered.err, "") << "warnings from groff";
    for (const char* heading : {"NAME", "EXAMPLE", "SAMPLES", "ROWS", "SEE ALSO"})
        EXPECT_TRUE(contains(rendered.out, std::string("\n") + heading + "\n")) << heading;
    std::string words;  // the page's text with its line breaks and fill spaces as single spaces
    for (const char c : rendered.out)
        if (!std::isspace(static_cast<unsigned char>(c)) || (!words.empty() && words.back() != ' '))
            words += std::isspace(static_cast<unsigned char>(c)) ? ' ' : c;
    EXPECT_TRUE(contains(words, "a file that names none is taken as C-4"));
    EXPECT_TRUE(contains(words, "240 tempo=BPM \xe2\x80\x94 the tempo from this row")) << "the command codes";

    const ToolRun install = runCommand(scratch, "cmake --install " ZUMQ_BINARY_DIR " --prefix " + scratch.path);
    ASSERT_EQ(install.status, 0) << install.err;
    EXPECT_EQ(readFileText(scratch / "share/man/man5/zumq-song.5"), readFileText(page));
    for (const char* example : kExamples)
        EXPECT_EQ(access((scratch / "share/zumq/examples/" + example + ".zsong").c_str(), R_OK), 0) << example;
    EXPECT_EQ(access((scratch / "share/zumq/examples/pluck.wav").c_str(), R_OK), 0);
}

// Each example builds, and one pass of it sounds. The pattern loop is timed by hand: at 120 bpm
// and 4 rows a beat a row lasts 2646000 / 480 + 1 = 5513 frames; rows 0..3, then 4..7 three times,
// then 8..11 make 20 rows, 110260 frames.
TEST(SongReference, EveryExampleBuildsAndSounds) {
    ScratchFolder scratch;
    for (const std::string example : kExamples) {
        SCOPED_TRACE(example);
        const std::string source = ZUMQ_SOURCE_DIR "/examples/songs/" + example + ".zsong";
        const std::string module = scratch / (example + ".zumq");
        const ToolRun build = runTool(scratch, "zumq-build", {source, module});
        ASSERT_EQ(build.status, 0) << build.err;
        EXPECT_EQ(build.err, "") << "no warnings";
        const ToolRun info = runTool(scratch, "zumq-info", {module});
        ASSERT_EQ(info.status, 0) << info.err;
        if (example == "pattern_loop") {
            EXPECT_TRUE(contains(info.out, "pass: rows 20, frames 110260,")) << info.out;
        }
        const ToolRun render = runCommand(scratch, program("zumq-render") + " --format raw -o - " + module +
                                                       " | sox -t raw -r 44100 -e signed -b 16 -c 2 - -n stat");
        ASSERT_EQ(render.status, 0) << render.err;
        const size_t at = render.err.find("RMS     amplitude:");
        ASSERT_NE(at, std::string::npos) << render.err;
        EXPECT_GT(std::stod(render.err.substr(at + 18)), 0.02) << render.err;
    }
}

// zumq-render and zumq-info take a song source as they take a module: compiled in memory, the
// render the same bytes as that of the built module, an error in the source as FILE:LINE.
TEST(SongReference, RenderAndInfoCompileASourceInMemory) {
    ScratchFolder scratch;
    const std::string source = ZUMQ_SOURCE_DIR "/examples/songs/pattern_loop.zsong";
    const std::string module = scratch / "pattern_loop.zumq";
    ASSERT_EQ(runTool(scratch, "zumq-build", {source, module}).status, 0);
    const ToolRun fromModule = runTool(scratch, "zumq-render", {"--frames", "30000", module, "-o", scratch / "m.wav"});
    const ToolRun fromSource = runTool(scratch, "zumq-render", {"--frames", "30000", source, "-o", scratch / "s.wav"});
    ASSERT_EQ(fromModule.status, 0) << fromModule.err;
    ASSERT_EQ(fromSource.status, 0) << fromSource.err;
    EXPECT_EQ(readFileData(scratch / "s.wav"), readFileData(scratch / "m.wav"));
    const ToolRun info = runTool(scratch, "zumq-info", {source});
    ASSERT_EQ(info.status, 0) << info.err;
    EXPECT_TRUE(contains(info.out, "pass: rows 20, frames 110260,")) << info.out;
    for (const char* name : {"\ntitle Pattern loop\n", "\n  track 0 bells: ", "\n  instrument 0 bell: "})
        EXPECT_TRUE(contains(info.out, name)) << "the author's names are kept: " << name;

    const std::string bad = scratch / "bad.zsong";
    writeFileText(bad, "song\n  tempo 999\nend\n");
    const ToolRun render = runTool(scratch, "zumq-render", {bad, "-o", scratch / "bad.wav"});
    const ToolRun describe = runTool(scratch, "zumq-info", {bad});
    EXPECT_EQ(render.status, 1);
    EXPECT_EQ(describe.status, 1);
    EXPECT_EQ(render.err, "zumq-render: " + bad + ":2: tempo 999 is outside 20 .. 255\n");
    EXPECT_EQ(describe.err, "zumq-info: " + bad + ":2: tempo 999 is outside 20 .. 255\n");
    EXPECT_NE(access((scratch / "bad.wav").c_str(), F_OK), 0) << "no output for a source with an error";

    writeFileText(bad, "song\n  author \"a\tb\"\nend\n");
    EXPECT_EQ(runTool(scratch, "zumq-info", {bad}).err,
              "zumq-info: " + bad + ":2: author must be printable UTF-8 of at most 255 bytes\n");
}

}  // namespace
}  // namespace zumq
