// What a packaged user writes songs from: zumq-song(5), made from song/FORMAT.md, and the example
// songs, installed with the programs; each example builds, loads and sounds.
#include <gtest/gtest.h>

#include <unistd.h>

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
    EXPECT_TRUE(contains(rendered.out, "a WAV without pitch is taken as C-4"));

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

}  // namespace
}  // namespace zumq
