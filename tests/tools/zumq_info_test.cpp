#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "module/module_writer.h"
#include "module/song_module.h"
#include "song/embedded_song.h"
#include "tests/support/tool_run.h"

namespace zumq {
namespace {

// The scratch folder for the program's output; one per test process.
const ScratchFolder& toolScratch() {
    static const ScratchFolder scratch;
    return scratch;
}

ToolRun runInfo(const std::string& arguments) { return runCommand(toolScratch(), program("zumq-info") + " " + arguments); }

std::string writeFixture(const std::string& name, const std::vector<uint8_t>& bytes) {
    const std::string path = toolScratch() / name;
    writeFileData(path, bytes);
    return path;
}

TEST(ZumqInfo, SummarisesTheEmbeddedSong) {
    auto contents = std::make_unique<ModuleContents>();
    ModuleError error;
    ASSERT_EQ(readSongModule(*contents, embeddedSongData(), embeddedSongSize(), &error), 1) << error.message;
    const ToolRun run = runInfo("--json");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    const Arrangement& a = contents->arrangement;
    EXPECT_TRUE(contains(run.out, "\"module\": \"embedded song\""));
    EXPECT_TRUE(contains(run.out, "\"size\": " + std::to_string(embeddedSongSize())));
    EXPECT_TRUE(contains(run.out, "\"trackCount\": " + std::to_string(a.trackCount)));
    EXPECT_TRUE(contains(run.out, "\"patternCount\": " + std::to_string(a.patternCount)));
    EXPECT_TRUE(contains(run.out, "\"songLength\": " + std::to_string(a.songLength)));
    EXPECT_TRUE(contains(run.out, "\"instrumentCount\": " + std::to_string(contents->instrumentCount)));
    EXPECT_TRUE(contains(run.out, "\"reverbPresent\": " + std::to_string(contents->reverbPresent)));
    EXPECT_TRUE(contains(run.out, "\"tempo\": " + std::to_string(contents->tempo)));
    releaseModuleContents(*contents);

    const ToolRun text = runInfo("");
    EXPECT_EQ(text.status, 0) << text.err;
    EXPECT_TRUE(contains(text.out, "trackCount " + std::to_string(a.trackCount) + "\n"));
    // The names the song source gave, kept after the module.
    EXPECT_TRUE(contains(text.out, "\ntitle Harbour Lights\n")) << text.out;
    EXPECT_TRUE(contains(text.out, "\n  track 0 kick: ")) << text.out;
    EXPECT_TRUE(contains(run.out, "\"title\": \"Harbour Lights\"")) << run.out;
    EXPECT_TRUE(contains(run.out, "{\n      \"name\": \"kick\",\n      \"noteColumnCount\"")) << run.out;
}

// 71 bpm x 8 rows: framesPerRow 4658, a row 4659 frames. Pattern 0 has 10 rows, a loop from row 2
// to row 5 played twice (command 6 with 0, then with 1) and tempo 142 from row 8 on
// (2646000 / 1136 = 2329, a row 2330 frames). Position 0: rows 0..5, 2..5, 6..9 = 14 rows, 12 of
// them at 4659 and 2 at 2330; position 1 repeats the pattern with the loop state cleared, all 14
// rows at the new tempo. One pass: 28 rows, 55908 + 4660 + 32620 = 93188 frames.
TEST(ZumqInfo, SummarisesAWrittenFixtureWithLoopsAndTempoChanges) {
    ModuleDescription module;
    module.tracks.assign(2, TrackSettings{});
    module.patterns[0].rows = 10;
    module.orderList = {0, 0};
    module.tempo = 71;
    module.rowsPerBeat = 8;
    setCommand(cellAt(module, 0, 0, 2), 0, 6, 0);
    setCommand(cellAt(module, 0, 0, 5), 0, 6, 1);
    setCommand(cellAt(module, 0, 1, 8), 0, 240, 142);
    InstrumentDescription& instrument = addInstrument(module);
    instrument.sampleEncoding = 0;
    SlotDescription& slot = addSlot(instrument, 2, {1, 2, 3, 4});
    slot.frameCount = 9;
    slot.channelCount = 2;
    slot.right.pcm = {4, 3, 2, 1};
    slot.loopMode = 1;
    slot.loopStart = 1;
    slot.loopEnd = 8;
    slot.baseNote = 61;
    module.tracks[1].filterKind = 22;
    const std::string path = writeFixture("zumq_info_fixture.zumq", writeSongModule(module));

    const ToolRun run = runInfo("--json " + path);
    ASSERT_EQ(run.status, 0) << run.err;
    const char* expected[] = {
        "\"trackCount\": 2",      "\"patternCount\": 1",  "\"songLength\": 2",     "\"instrumentCount\": 1",
        "\"tempo\": 71",          "\"rowsPerBeat\": 8",   "\"framesPerRow\": 4658", "\"orderList\": [0, 0]",
        "\"rows\": 28",           "\"frames\": 93188",    "\"seconds\": 2.113",     "\"end\": \"wrap\"",
        "\"length\": \"0:02\"",
        "\"sampleEncoding\": 0",  "\"slot\": 2",          "\"frameCount\": 9",      "\"channelCount\": 2",
        "\"loopMode\": 1",        "\"packedSize\": [-1, -1]", "\"storedBytes\": [8, 8]", "\"reverbPresent\": 0",
        "\"echoDelayLeft\": 0",
        // The author's words beside the codes: half-rate storage, C#3 (12 x 5 + 1), a high-pass.
        "\"sampleEncodingName\": \"half\"", "\"baseNote\": 61,\n          \"baseNoteName\": \"C#3\"", "\"filterKind\": 4,\n      \"filterKindName\": \"none\"",
        "\"filterKind\": 22,\n      \"filterKindName\": \"highpass2\"",
    };
    for (const char* part : expected) EXPECT_TRUE(contains(run.out, part)) << part << "\n" << run.out;
    const ToolRun text = runInfo(path);
    ASSERT_EQ(text.status, 0) << text.err;
    for (const char* part : {"sampleEncoding half (0)\n", "baseNote C#3 (61), ", "filterKind highpass2 (22), "})
        EXPECT_TRUE(contains(text.out, part)) << part << "\n" << text.out;

    // A stop command (15 with 0) in row 3 freezes the clock after that row's first frame.
    setCommand(cellAt(module, 0, 1, 3), 0, 15, 0);
    const ToolRun stopped = runInfo("--json " + writeFixture("zumq_info_stop.zumq", writeSongModule(module)));
    ASSERT_EQ(stopped.status, 0) << stopped.err;
    EXPECT_TRUE(contains(stopped.out, "\"rows\": 4")) << stopped.out;
    EXPECT_TRUE(contains(stopped.out, "\"frames\": 13978")) << "3 x 4659 + 1";
    EXPECT_TRUE(contains(stopped.out, "\"end\": \"stop\""));
}

// Polyphony of track 0 in the default module: reverbPresent at 704, then 32 bytes of the track's
// mixing fields before it.
TEST(ZumqInfo, RefusesACorruptFileWithTheLoadersMessage) {
    ModuleDescription module;
    module.tracks[0].polyphony = 17;
    const std::string path = writeFixture("zumq_info_corrupt.zumq", writeSongModule(module));
    const ToolRun run = runInfo(path);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "zumq-info: " + path + ": polyphony of track 0 is 17 (allowed 1..16) at offset 737\n");

    const ToolRun missing = runInfo(toolScratch() / "no_such_module.zumq");
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "zumq-info: " + (toolScratch() / "no_such_module.zumq") + ": No such file or directory\n");
}

struct UsageCase {
    const char* arguments;
    int status;
    const char* why;
};

TEST(ZumqInfo, UsageErrorsExitWithTwo) {
    const UsageCase cases[] = {
        {"--help", 0, "help is not an error"},
        {"--bogus", 2, "unknown option"},
        {"--json --json", 2, "a repeated option"},
        {"''", 2, "an empty file name is not the embedded song"},
    };
    for (const UsageCase& c : cases) {
        SCOPED_TRACE(c.why);
        const ToolRun run = runInfo(c.arguments);
        EXPECT_EQ(run.status, c.status);
        EXPECT_TRUE(contains(c.status == 0 ? run.out : run.err, "usage: zumq-info [--json] [FILE...]"));
    }
    const ToolRun version = runInfo("--version");
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("zumq-info (zumq) ", 0), 0u) << version.out;
}

// '-' on a terminal would wait for a module nobody types: every program refuses it at once, in
// the same words (the player before it opens any audio output).
TEST(ZumqInfo, StandardInputOnATerminalIsRefusedByEveryProgram) {
    const int terminal = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal, 0);
    ASSERT_EQ(grantpt(terminal), 0);
    ASSERT_EQ(unlockpt(terminal), 0);
    const std::string side = ptsname(terminal);
    const std::string output = toolScratch() / "from_terminal.wav";
    for (const std::string name : {"zumq-info", "zumq-render", "zumq"}) {
        SCOPED_TRACE(name);
        const std::string arguments = name == "zumq-render" ? " - -o " + output : " -";
        const ToolRun run =
            runCommand(toolScratch(), "SDL_AUDIODRIVER=dummy timeout 20 " + program(name) + arguments + " < " + side);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, name + ": standard input is a terminal: give a module file, or redirect the input\n");
    }
    EXPECT_NE(access(output.c_str(), F_OK), 0) << "no output is made";
    close(terminal);
}

// Several files: each summary in turn (a refused one named on standard error, exit 1), one
// JSON array for --json; a file name that is not UTF-8 is escaped byte by byte.
TEST(ZumqInfo, SummarisesSeveralFilesAndEscapesFileNamesThatAreNotUtf8) {
    ModuleDescription module;
    const std::string first = writeFixture("info_first.zumq", writeSongModule(module));
    module.tempo = 99;
    const std::string second = writeFixture("info_second\xff\xc3(.zumq", writeSongModule(module));
    const std::string escapedSecond = std::string(second, 0, second.size() - 8) + "\\udcff\\udcc3(.zumq";

    const ToolRun text = runInfo(first + " '" + second + "'");
    EXPECT_EQ(text.status, 0) << text.err;
    const size_t secondAt = text.out.find("\nmodule " + second + "\n");
    EXPECT_EQ(text.out.rfind("module " + first + "\n", 0), 0u);
    EXPECT_NE(secondAt, std::string::npos) << "a blank line between the summaries";
    EXPECT_TRUE(contains(text.out.substr(secondAt), "tempo 99\n"));

    const ToolRun json = runInfo("--json " + first + " '" + second + "' " + first + ".missing");
    EXPECT_EQ(json.status, 1);
    EXPECT_EQ(json.err, "zumq-info: " + first + ".missing: No such file or directory\n");
    EXPECT_EQ(json.out.rfind("[\n{\n  \"module\": ", 0), 0u) << json.out;
    EXPECT_TRUE(contains(json.out, "\n},\n{\n  \"module\": \"" + escapedSecond + "\""));
    EXPECT_TRUE(contains(json.out, "},\n{\n  \"module\": \"" + first + ".missing\",\n  \"error\": \"" + first +
                                       ".missing: No such file or directory\"\n}\n]\n"))
        << "one entry for each FILE, the last one the reason it has no summary";
}

// Every key that --json prints is named in the manual page's list of fields. The embedded song
// has a reverb, a cutoff LFO and a modulated delay, so its summary holds every optional key.
TEST(ZumqInfo, TheManualPageNamesEveryJsonKey) {
    const ToolRun run = runInfo("--json");
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string page = readFileText(ZUMQ_SOURCE_DIR "/docs/man/zumq-info.1");
    std::set<std::string> words;
    const std::regex word("[A-Za-z]+");
    for (auto it = std::sregex_iterator(page.begin(), page.end(), word); it != std::sregex_iterator(); ++it)
        words.insert(it->str());
    std::set<std::string> keys;
    const std::regex key("\"([A-Za-z]+)\": ");
    for (auto it = std::sregex_iterator(run.out.begin(), run.out.end(), key); it != std::sregex_iterator(); ++it)
        keys.insert((*it)[1].str());
    EXPECT_GT(keys.size(), 60u) << run.out;
    for (const std::string& name : keys) EXPECT_TRUE(words.count(name)) << name << " is not in zumq-info(1)";
}

// A summary or the help text that standard output does not take is a failure (the full device
// is opened only for writing, as the program's output).
TEST(ZumqInfo, AFailedWriteOfStandardOutputExitsWithOne) {
    for (const std::string arguments : {"", "--help", "--json"}) {
        SCOPED_TRACE(arguments);
        const ToolRun run = runCommand(toolScratch(), program("zumq-info") + " " + arguments + " >/dev/full", false);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, "zumq-info: write error on standard output: No space left on device\n");
    }
}

}  // namespace
}  // namespace zumq
