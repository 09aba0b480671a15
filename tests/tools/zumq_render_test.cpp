#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sched.h>

#include <csignal>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "base/byte_order.h"
#include "engine/engine_reset.h"
#include "engine/frame_renderer.h"
#include "engine/module_store.h"
#include "module/module_writer.h"
#include "tests/support/song_engine.h"
#include "tests/support/tool_run.h"
#include "tools/file_io/module_file.h"
#include "tools/packed_encoder/packed_encoder.h"

namespace zumq {
namespace {

const std::string kRender = std::string(ZUMQ_BINARY_DIR) + "/zumq-render";

// The scratch folder of the tests that are not fixtures; one per test process.
const ScratchFolder& toolScratch() {
    static const ScratchFolder scratch;
    return scratch;
}

std::string tempPath(const std::string& name) { return toolScratch() / name; }

ToolRun runRender(const std::string& arguments) { return runCommand(toolScratch(), kRender + " " + arguments); }

void writeAll(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream file(path, std::ios::binary);
    file.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Two rows at 255 bpm x 32 rows per beat: 325 frames each.
ModuleDescription twoFastRows() {
    ModuleDescription module;
    // A row lasts 2646000 / (tempo x rows per beat) frames rounded down, plus one: 2646000 / 8160
    // gives 324, so 325 frames, and the two rows make a pass of 650.
    module.patterns[0].rows = 2;
    module.tempo = 255;
    module.rowsPerBeat = 32;
    return module;
}

// A looping square wave held over the two rows.
std::vector<uint8_t> twoRowModule() {
    ModuleDescription module = twoFastRows();
    std::vector<int16_t> square(100);
    // 50 samples up and 50 down make one period, and the loop up to 100 repeats it, so the note
    // does not end with the sample.
    for (size_t i = 0; i < square.size(); ++i) square[i] = i < 50 ? 8000 : -8000;
    SlotDescription& slot = addSlot(addInstrument(module), 0, square);
    slot.loopMode = 1;
    slot.loopEnd = 100;
    setNote(cellAt(module, 0, 0, 0), 0, 48, 0);
    return writeSongModule(module);
}

TEST(ZumqRenderTest, UsageErrors) {
    struct Case {
        std::string arguments;
        int exitCode;
        const char* why;
    };
    const Case kCases[] = {
        {"--help", 0, "help is not an error"},
        {"--version", 0, "nor is the version"},
        {"", 2, "the embedded song and no output named"},
        {"- --frames 10", 2, "standard input and no output named"},
        {"--format mp3 -o out", 2, "unknown format"},
        {"--frames 10 --seconds 1 -o out", 2, "two lengths"},
        {"--frames 10 --loops 2 -o out", 2, "a fixed length and passes"},
        {"--frames 10 --tail 1 -o out", 2, "a fixed length has no tail"},
        {"--tail 1 --fade 1 -o out", 2, "a tail or a fade, not both"},
        {"--frames 10 --fade 1 -o out", 2, "a fade longer than the render"},
        {"--mute 1 --solo 2 -o out", 2, "muting and soloing at once"},
        {"--mute '' -o out", 2, "an empty track list"},
        {"--frames 10 --frames 20 -o out", 2, "a repeated option"},
        {"--frames -5 -o out", 2, "negative length"},
        {"--frames 1.5 -o out", 2, "a whole number with a fraction"},
        {"--frames 0x10 -o out", 2, "hexadecimal"},
        {"--frames 1e3 -o out", 2, "an exponent"},
        {"--seconds 0x1p3 -o out", 2, "a hexadecimal decimal"},
        {"--tail inf -o out", 2, "infinity"},
        {"--tail .5 -o out", 2, "a decimal needs its whole part"},
        {"--loops 0 -o out", 2, "no pass at all"},
        {"--start -1 -o out", 2, "a negative position"},
        {"--module '' -o out", 2, "an empty module name is not the embedded song"},
        {"'' -o out", 2, "an empty module name"},
        {"--module a b -o c", 2, "a module named twice"},
        {"--format null -o out", 2, "null writes no file"},
        {"--bogus -o out", 2, "unknown option"},
        {"-x -o out", 2, "unknown short option"},
        {"--frames", 2, "an option without its value"},
        {"--stats=1 -o out", 2, "a flag with a value"},
        {"a b", 2, "two modules"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.why);
        const ToolRun result = runRender(c.arguments);
        EXPECT_EQ(result.status, c.exitCode) << result.err;
        if (c.exitCode == 2) {
            EXPECT_EQ(result.err.rfind("zumq-render: ", 0), 0u) << result.err;
            EXPECT_NE(result.err.find("\nusage: zumq-render "), std::string::npos) << result.err;
        }
    }
}

TEST(ZumqRenderTest, RefusesACorruptModuleWithOneLine) {
    std::vector<uint8_t> bytes = twoRowModule();
    bytes.resize(bytes.size() / 2);
    const std::string path = tempPath("truncated.zumq");
    writeAll(path, bytes);
    const ToolRun result = runRender("--module " + path + " --format null -");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err.rfind("zumq-render: " + path + ": ", 0), 0u) << "named as zumq-info names it";
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1);

    const ToolRun missing = runRender("/nonexistent/file.zumq --format null");
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("/nonexistent/file.zumq"), std::string::npos);
}

// A packed half-rate slot made by the encoder path: a decaying tone of 4000 stored frames.
std::vector<uint8_t> packedModule() {
    std::vector<int16_t> tone(4000);
    for (size_t i = 0; i < tone.size(); ++i) {
        // The envelope falls from 20000 to 5 at the last sample (20000 - 3999 x 5), so it stays
        // positive and fits 16 bits; the sign turns every 8 samples.
        const int32_t envelope = 20000 - int32_t(i) * 5;
        tone[i] = int16_t((i / 8) % 2 == 0 ? envelope : -envelope);
    }
    std::vector<uint8_t> stream;
    std::string error;
    // EXPECT and not ASSERT, because ASSERT returns without a value and this function has to
    // return one.
    EXPECT_EQ(encodePackedSample(tone.data(), uint32_t(tone.size()), PackedEncoderSettings{}, stream, error), 1)
        << error;
    ModuleDescription module = twoFastRows();
    InstrumentDescription& instrument = addInstrument(module);
    instrument.sampleEncoding = 7;
    SlotDescription& slot = instrument.slots[0];
    // The slot is filled in by hand here, so it must be marked present too. 8000 frames are
    // declared for 4000 stored ones, as each stored frame of a half-rate slot stands for two.
    slot.slotPresent = 1;
    slot.frameCount = int32_t(2 * tone.size());
    slot.left.packed = stream;
    setNote(cellAt(module, 0, 0, 0), 0, 48, 0);
    return writeSongModule(module);
}

void expectRawEqualsInProcess(const std::vector<uint8_t>& module, const std::string& name) {
    const std::string modulePath = tempPath(name + ".zumq");
    writeAll(modulePath, module);
    const std::string rawPath = tempPath(name + ".raw");
    ASSERT_EQ(runRender(modulePath + " --frames 1000 --format raw -o " + rawPath).status, 0);
    const std::vector<uint8_t> raw = readFileData(rawPath);
    ASSERT_EQ(raw.size(), 4000u);

    SongEngine engine = newSongEngine();
    ASSERT_TRUE(playModule(*engine, module));
    int sounding = 0;
    for (int frame = 0; frame < 1000; ++frame) {
        renderFrame(*engine);
        const int16_t left = loadI16(raw.data() + 4 * frame), right = loadI16(raw.data() + 4 * frame + 2);
        ASSERT_EQ(left, engine->master.outLeft) << "frame " << frame;
        ASSERT_EQ(right, engine->master.outRight) << "frame " << frame;
        sounding += left != 0;
    }
    EXPECT_GT(sounding, 500) << "the fixture's note should be heard";
}

TEST(ZumqRenderTest, RawOutputIsTheRenderCallbacksFrames) {
    expectRawEqualsInProcess(twoRowModule(), "two_rows");
}

TEST(ZumqRenderTest, PackedSlotsFromTheEncoderPlay) {
    expectRawEqualsInProcess(packedModule(), "packed");
}

TEST(ZumqRenderTest, OnePassThenTailThenFadeWithAnExactHeader) {
    const std::string modulePath = tempPath("pass.zumq");
    writeAll(modulePath, twoRowModule());
    const std::string wavPath = tempPath("pass.wav");
    // The pass is 2 rows of 325 frames; the tail 0.01 s is 441 frames. The master fade rose to 1
    // after 334 frames and alternates 1, 0.997 from there, so after 1091 frames it stands at 0.997
    // and falls to 0 in 333 frames: 650 + 441 + 333 = 1424 frames.
    ASSERT_EQ(runRender(modulePath + " --tail 0.01 -o " + wavPath).status, 0);
    const std::vector<uint8_t> wav = readFileData(wavPath);
    ASSERT_EQ(wav.size(), 44u + 4u * 1424u);
    EXPECT_EQ(std::string(wav.begin(), wav.begin() + 4), "RIFF");
    EXPECT_EQ(loadU32(wav.data() + 4), 36u + 4u * 1424u);
    EXPECT_EQ(std::string(wav.begin() + 8, wav.begin() + 16), "WAVEfmt ");
    EXPECT_EQ(loadU16(wav.data() + 22), 2u);
    EXPECT_EQ(loadU32(wav.data() + 24), 44100u);
    EXPECT_EQ(loadU16(wav.data() + 34), 16u);
    EXPECT_EQ(loadU32(wav.data() + 40), 4u * 1424u);
    EXPECT_EQ(loadU32(wav.data() + wav.size() - 4), 0u) << "the fade ends in silence";

    // The same through a pipe: the header sizes are known before rendering.
    const std::string pipedPath = tempPath("piped.wav");
    ASSERT_EQ(runRender(modulePath + " --tail 0.01 -o - | cat > " + pipedPath).status, 0);
    EXPECT_EQ(readFileData(pipedPath), wav);

    // The older form: the module named with --module, the output as the lone argument.
    const std::string olderPath = tempPath("older.wav");
    ASSERT_EQ(runRender("--module " + modulePath + " --tail 0.01 " + olderPath).status, 0);
    EXPECT_EQ(readFileData(olderPath), wav);
}

TEST(ZumqRenderTest, StatsReportTheRealtimeFactor) {
    const ToolRun result = runRender("--frames 4410 --format null --stats");
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.err.find("frames: 4410"), std::string::npos);
    EXPECT_NE(result.err.find("realtime factor: "), std::string::npos);
}

// Runs zumq-render with arguments in a child that first calls prepare (exit 126 when it fails),
// standard output to outPath; status and standard error come back.
ToolRun renderInChild(const std::vector<std::string>& arguments, const std::string& outPath,
                      const std::function<bool()>& prepare) {
    const std::string errPath = tempPath("child.err");
    std::vector<char*> argv{const_cast<char*>(kRender.c_str())};
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        dup2(open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666), 1);
        dup2(open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666), 2);
        if (!prepare()) _exit(126);
        execv(kRender.c_str(), argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ToolRun run;
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
    run.err = readFileText(errPath);
    return run;
}

// The number after "threads: " in the statistics.
int threadsReported(const std::string& stats) {
    const size_t at = stats.find("threads: ");
    return at == std::string::npos ? -1 : std::atoi(stats.c_str() + at + 9);
}

// Without --threads the render takes one thread for each core it may run on, and no more than the
// module's groups of four voices.
TEST(ZumqRenderTest, TheDefaultThreadsAreTheCoresItMayRunOnUpToTheModulesVoiceGroups) {
    cpu_set_t allowed;
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    std::vector<int> cores;
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &allowed)) cores.push_back(c);
    const int all = int(cores.size());
    ModuleDescription twoFullTracks = twoFastRows();
    twoFullTracks.tracks.assign(2, TrackSettings{});
    for (TrackSettings& track : twoFullTracks.tracks) track.polyphony = 16;  // four groups each
    writeAll(tempPath("one-voice.zumq"), twoRowModule());
    writeAll(tempPath("two-full-tracks.zumq"), writeSongModule(twoFullTracks));
    struct Case {
        int cores;
        std::string module;  // empty: the embedded song
        int threads;
        const char* why;
    };
    const Case cases[] = {
        {1, "", 1, "one core"},
        {std::min(all, 2), "", std::min(all, 2), "two cores, the embedded song's many groups"},
        {all, tempPath("one-voice.zumq"), 1, "one voice makes one group"},
        {all, tempPath("two-full-tracks.zumq"), std::min(all, 8), "two tracks of 16 voices make 8 groups"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        std::vector<std::string> arguments{"--frames", "4410", "--format", "null", "--stats"};
        if (!c.module.empty()) arguments.push_back(c.module);
        const ToolRun run = renderInChild(arguments, "/dev/null", [&] {
            cpu_set_t set;
            CPU_ZERO(&set);
            for (int k = 0; k < c.cores; ++k) CPU_SET(cores[size_t(k)], &set);
            return sched_setaffinity(0, sizeof set, &set) == 0;
        });
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(threadsReported(run.err), c.threads) << run.err;
    }
}

// Under a limit of one process (for the root user, as nobody: the limit binds no one else) no
// worker thread starts; the render goes on on its own thread, with the same bytes.
TEST(ZumqRenderTest, ThreadsThatCannotStartLeaveTheRenderToTheOthers) {
    const std::vector<std::string> arguments{"--frames", "44100", "--threads", "4", "--stats", "-o", "-"};
    const std::string freePath = tempPath("free.wav"), limitedPath = tempPath("limited.wav");
    const ToolRun free = renderInChild(arguments, freePath, [] { return true; });
    ASSERT_EQ(free.status, 0) << free.err;
    EXPECT_EQ(threadsReported(free.err), 4) << free.err;
    const ToolRun limited = renderInChild(arguments, limitedPath, [] {
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) return false;
        const rlimit one{1, 1};
        // A sanitizer's leak check at the exit would need a thread of its own.
        setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
        return setrlimit(RLIMIT_NPROC, &one) == 0;
    });
    ASSERT_EQ(limited.status, 0) << limited.err;
    EXPECT_EQ(threadsReported(limited.err), 1) << limited.err;
    EXPECT_EQ(readFileData(limitedPath), readFileData(freePath));
}


// The rest runs the program on files in a scratch folder of its own.
namespace outputs {

constexpr uint32_t kTwoRowFrames = 650;  // 2 rows of 325 frames

// scratch must be declared before module, which takes its path. SetUp writes the 650-frame module
// there, and a test may write another over it.
struct RenderFixture : ::testing::Test {
    ScratchFolder scratch;
    std::string module = scratch / "song.zumq";
    void SetUp() override { writeFileData(module, twoRowModule()); }
    ToolRun render(const std::string& arguments) { return runCommand(scratch, kRender + " " + arguments); }
    // Returns left and right samples in turn, skipping headerBytes first (44 for a WAV, 0 for
    // raw). The condition i + 1 < size leaves out an odd last byte.
    std::vector<int16_t> samples(const std::string& path, size_t headerBytes = 0) {
        const std::vector<uint8_t> bytes = readFileData(path);
        std::vector<int16_t> out;
        for (size_t i = headerBytes; i + 1 < bytes.size(); i += 2) out.push_back(loadI16(bytes.data() + i));
        return out;
    }
};

void expectHeaderMatchesFile(const std::vector<uint8_t>& wav) {
    // ASSERT ends this helper on a file shorter than a header: the subtractions are unsigned and
    // would wrap, and the loads would read past the end. It returns to the caller, whose test goes
    // on.
    ASSERT_GE(wav.size(), 44u);
    EXPECT_EQ((wav.size() - 44) % 4, 0u) << "whole frames only";
    EXPECT_EQ(loadU32(wav.data() + 4), wav.size() - 8);
    EXPECT_EQ(loadU32(wav.data() + 40), wav.size() - 44);
}

TEST_F(RenderFixture, TheOutputDefaultsToTheModulesNameAndNeverReplacesAModule) {
    ASSERT_EQ(render(module + " --tail 0").status, 0);
    // 650 frames of the pass; the master fade stands at 1 after 650 frames (316 past the 334 of
    // the rising ramp, an even count: see the exact-header test) and takes 334 more.
    EXPECT_EQ(readFileData(scratch / "song.wav").size(), 44u + 4u * (650u + 334u));

    const std::vector<uint8_t> original = readFileData(module);
    writeFileData(scratch / "copy.zumq", original);
    // A hard link is the same file under another name, so writing to linked.wav would destroy the
    // module although its name ends like a sound file's.
    ASSERT_EQ(link(module.c_str(), (scratch / "linked.wav").c_str()), 0);
    struct Case {
        std::string arguments;
        std::string named;
        const char* why;
    };
    const Case kCases[] = {
        {module + " -o " + module, module, "the module itself"},
        {module + " -o " + scratch / "copy.zumq", scratch / "copy.zumq", "another module"},
        {"--module " + module + " " + scratch / "copy.zumq", scratch / "copy.zumq", "the older form, a module as output"},
        {scratch / "linked.zumq" + " -o " + scratch / "linked.wav", scratch / "linked.wav", "a link to the module"},
    };
    ASSERT_EQ(link(module.c_str(), (scratch / "linked.zumq").c_str()), 0);
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.why);
        const ToolRun run = render(c.arguments);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err.rfind("zumq-render: " + c.named + ": ", 0), 0u) << run.err;
        EXPECT_EQ(readFileData(module), original);
        EXPECT_EQ(readFileData(scratch / "copy.zumq"), original);
    }
    // Today's first mistake of users of other players: the output as the only argument.
    const ToolRun mistaken = render(scratch / "new.wav");
    EXPECT_EQ(mistaken.status, 1);
    EXPECT_TRUE(contains(mistaken.err, scratch / "new.wav")) << mistaken.err;
}

TEST_F(RenderFixture, ReadsTheModuleFromStandardInputAndRefusesATerminal) {
    ASSERT_EQ(render("--frames 1000 --format raw -o " + scratch / "file.raw " + module).status, 0);
    ASSERT_EQ(render("--frames 1000 --format raw -o " + scratch / "stdin.raw - < " + module).status, 0);
    EXPECT_EQ(readFileData(scratch / "stdin.raw"), readFileData(scratch / "file.raw"));

    // A pseudo-terminal gives the test a terminal device even when it runs without one. grantpt
    // and unlockpt have to come before the other side can be opened, and O_NOCTTY keeps it from
    // becoming the test's controlling terminal.
    const int terminal = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal, 0);
    ASSERT_EQ(grantpt(terminal), 0);
    ASSERT_EQ(unlockpt(terminal), 0);
    const std::string side = ptsname(terminal);
    for (const std::string& output : {std::string("-o - > ") + side, "-o " + side}) {
        SCOPED_TRACE(output);
        const ToolRun run = runCommand(scratch, kRender + " --frames 100 " + module + " " + output, false);
        EXPECT_EQ(run.status, 1);
        EXPECT_TRUE(contains(run.err, "terminal")) << run.err;
    }
    // This side stays open until both runs are over, since closing it hangs up the side the
    // program is given.
    close(terminal);
}

// In process: the module loaded at startPosition, tracks silenced by gain, frames rendered.
std::vector<int16_t> renderInProcess(const std::vector<uint8_t>& module, int32_t startPosition,
                                     std::initializer_list<int> silenced, int frames) {
    auto engine = std::make_unique<EngineState>();
    std::string error;
    EXPECT_EQ(prepareEngine(*engine, module, error, startPosition), 1) << error;
    // The gain is set after the module is loaded and before playback starts, so the silence holds
    // from the first frame.
    for (const int t : silenced) engine->tracks[t].effects.trackGain = 0.0f;
    startPlayback(*engine);
    std::vector<int16_t> out;
    for (int frame = 0; frame < frames; ++frame) {
        renderFrame(*engine);
        out.push_back(int16_t(engine->master.outLeft));
        out.push_back(int16_t(engine->master.outRight));
    }
    releaseSong(*engine);
    return out;
}

// Two tracks with a note each, two positions: pattern 0 (both notes), then pattern 1 with a note
// an octave up on track 0 only.
std::vector<uint8_t> twoTrackModule() {
    ModuleDescription module = twoFastRows();
    module.tracks.assign(2, TrackSettings{});
    // twoFastRows sets up pattern 0 only, so the new pattern needs its own row count to last 650
    // frames as well.
    module.patterns.resize(2);
    module.patterns[1].rows = 2;
    module.orderList = {0, 1};
    std::vector<int16_t> square(100);
    for (size_t i = 0; i < square.size(); ++i) square[i] = i < 50 ? 8000 : -8000;
    SlotDescription& slot = addSlot(addInstrument(module), 0, square);
    slot.loopMode = 1;
    slot.loopEnd = 100;
    setNote(cellAt(module, 0, 0, 0), 0, 48, 0);
    setNote(cellAt(module, 0, 1, 0), 0, 55, 0);
    setNote(cellAt(module, 1, 0, 0), 0, 60, 0);
    return writeSongModule(module);
}

TEST_F(RenderFixture, StartMuteAndSoloRenderWhatTheEngineRendersWithThoseSettings) {
    const std::vector<uint8_t> bytes = twoTrackModule();
    writeFileData(module, bytes);
    struct Case {
        std::string options;
        int32_t start;
        std::initializer_list<int> silenced;
        const char* why;
    };
    const Case kCases[] = {
        {"", 0, {}, "as it is"},
        {"--start 1", 1, {}, "from the second position"},
        {"--mute 1", 0, {1}, "one track muted"},
        {"--solo 1", 0, {0}, "the other track alone"},
        {"--mute 0-1", 0, {0, 1}, "a range"},
        {"--solo 0,1", 0, {}, "every track soloed"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.why);
        const std::string raw = scratch / "out.raw";
        const ToolRun run = render(module + " --frames 1000 --format raw -o " + raw + " " + c.options);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(samples(raw), renderInProcess(bytes, c.start, c.silenced, 1000));
    }
    const ToolRun missing = render(module + " --frames 10 --format null --mute 2");
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "zumq-render: " + module + ": track list entry '2' is not a track or a rising range of "
                                                      "tracks 0..1\n");
    const ToolRun beyond = render(module + " --frames 10 --format null --start 2");
    EXPECT_EQ(beyond.status, 1);
    EXPECT_TRUE(contains(beyond.err, ": --start 2 is past the end of the order list (positions 0 to 1)\n")) << beyond.err;
}

TEST_F(RenderFixture, LoopsRepeatThePassAndTheFadeFallsLinearlyToSilence) {
    // Two passes of 650 frames and a 441-frame tail: 1741 frames, an odd count past the 334 of
    // the rising ramp, so the master fade stands at 0.997 and needs 333 frames.
    ASSERT_EQ(render(module + " --loops 2 --tail 0.01 -o " + scratch / "loops.wav").status, 0);
    const std::vector<uint8_t> loops = readFileData(scratch / "loops.wav");
    EXPECT_EQ(loops.size(), 44u + 4u * (1300u + 441u + 333u));
    expectHeaderMatchesFile(loops);

    // --fade 0.01: after the pass the song plays on 441 frames with the gain (440 - k) / 441 on
    // the k-th of them, truncated toward zero: 1091 frames, the last one silent.
    ASSERT_EQ(render(module + " --fade 0.01 -o " + scratch / "fade.wav").status, 0);
    const std::vector<int16_t> faded = samples(scratch / "fade.wav", 44);
    ASSERT_EQ(faded.size(), 2u * 1091u);
    ASSERT_EQ(render(module + " --frames 1091 --format raw -o " + scratch / "plain.raw").status, 0);
    const std::vector<int16_t> plain = samples(scratch / "plain.raw");
    // Both samples of a frame share one gain. At frame 650 k is 0 and a sample of -8000 becomes
    // -8000 x 440 / 441 = -7981, integer division dropping the fraction; at frame 1090 k is 440
    // and the result is 0. The signed type lets k be negative during the pass.
    for (size_t i = 0; i < faded.size(); ++i) {
        const int64_t frame = int64_t(i / 2), k = frame - int64_t(kTwoRowFrames);
        const int64_t expected = k < 0 ? plain[i] : int64_t(plain[i]) * (440 - k) / 441;
        ASSERT_EQ(faded[i], expected) << "frame " << frame;
    }
    // A fixed length fades over its last frames: the same frames here.
    ASSERT_EQ(render(module + " --frames 1091 --fade 0.01 --format raw -o " + scratch / "fixed.raw").status, 0);
    // The fade's 441 frames are counted back from the end: 1091 - 441 = 650, the frame where the
    // fade after the pass begins.
    EXPECT_EQ(samples(scratch / "fixed.raw"), faded);
}

// Starts a long render into output and stops it with signal once some frames are written. With
// standardOutputFlags the output is standard output ("-o -"), opened on the file with those flags
// as a shell opens it for > or >>.
int interruptedRender(const std::string& module, const std::string& output, int signal, int standardOutputFlags = 0) {
    struct stat before {};
    const off_t start = stat(output.c_str(), &before) == 0 && (standardOutputFlags & O_APPEND) ? before.st_size : 0;
    const pid_t child = fork();
    if (child == 0) {
        if (standardOutputFlags != 0) {
            const int fd = open(output.c_str(), standardOutputFlags, 0644);
            if (fd < 0 || dup2(fd, 1) != 1) _exit(126);
        }
        const std::string named = standardOutputFlags != 0 ? "-" : output;
        execl(kRender.c_str(), kRender.c_str(), module.c_str(), "--seconds", "3000", "-o", named.c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
    }
    struct stat info {};
    for (int tries = 0; tries < 3000 && (stat(output.c_str(), &info) != 0 || info.st_size < start + 100000); ++tries)
        usleep(2000);
    kill(child, signal);
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(RenderFixture, AnInterruptedRenderLeavesAWavWhoseHeaderMatchesAndExitsWithTheSignalsCode) {
    EXPECT_EQ(interruptedRender(module, scratch / "int.wav", SIGINT), 130);
    expectHeaderMatchesFile(readFileData(scratch / "int.wav"));
    EXPECT_EQ(interruptedRender(module, scratch / "term.wav", SIGTERM), 143);
    expectHeaderMatchesFile(readFileData(scratch / "term.wav"));
}

// Standard output that the shell made a file is mended as a file of the renderer's own: after a
// signal its header matches the frames it holds, from where the render began in it (after what
// was there, for >>).
TEST_F(RenderFixture, StandardOutputOnAFileKeepsAHeaderThatMatches) {
    EXPECT_EQ(interruptedRender(module, scratch / "out.wav", SIGINT, O_WRONLY | O_CREAT | O_TRUNC), 130);
    expectHeaderMatchesFile(readFileData(scratch / "out.wav"));
    writeFileText(scratch / "appended.wav", "before");
    EXPECT_EQ(interruptedRender(module, scratch / "appended.wav", SIGTERM, O_WRONLY | O_APPEND), 143);
    const std::vector<uint8_t> appended = readFileData(scratch / "appended.wav");
    ASSERT_GT(appended.size(), 6u);
    EXPECT_EQ(std::string(appended.begin(), appended.begin() + 6), "before");
    expectHeaderMatchesFile(std::vector<uint8_t>(appended.begin() + 6, appended.end()));
    // Past a file size limit.
    const ToolRun limited = runCommand(scratch, "ulimit -f 200; exec " + kRender + " --frames 100000 -o - " + module +
                                                    " > " + scratch / "limited.wav");
    EXPECT_EQ(limited.status, 1);
    EXPECT_EQ(limited.err, "zumq-render: write error on standard output: File too large\n");
    expectHeaderMatchesFile(readFileData(scratch / "limited.wav"));
}

// A FIFO waits for its reader when it is opened; a stop signal ends the wait with the signal's
// status, not as a failed write.
TEST_F(RenderFixture, AStopSignalWhileAFifoWaitsForItsReaderIsAStop) {
    const std::string fifo = scratch / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const pid_t child = fork();
    if (child == 0) {
        const int error = open((scratch / "err.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(error, 2);
        execl(kRender.c_str(), kRender.c_str(), module.c_str(), "--frames", "1000", "-o", fifo.c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
    }
    usleep(300000);
    kill(child, SIGINT);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 130);
    EXPECT_EQ(readFileText(scratch / "err.txt"),
              "zumq-render: stopped by signal 2 while opening " + fifo + " (a FIFO waits for its reader)\n");
}

// Renders 100000 frames to output under a file size limit of 100000 bytes.
ToolRun renderWithSizeLimit(const std::string& module, const std::string& output, const std::string& errorPath) {
    const pid_t child = fork();
    if (child == 0) {
        // Set in the child, so the test process keeps its own limits; they survive execl. Passing
        // the limit raises SIGXFSZ, which ends a program by default, so a status of 1 needs the
        // renderer to get past it and see the failed write.
        const rlimit limit{100000, 100000};
        setrlimit(RLIMIT_FSIZE, &limit);
        const int error = open(errorPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(error, 2);
        execl(kRender.c_str(), kRender.c_str(), "--frames", "100000", module.c_str(), "-o", output.c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ToolRun run;
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.err = readFileText(errorPath);
    return run;
}

// A failed write never leaves an output that looks whole: a file the render created is removed,
// one that was there keeps a header that matches what it holds; the reason is on standard error.
TEST_F(RenderFixture, AFailedWriteExitsWithTheReasonAndLeavesNoFileThatLies) {
    // Standard output on the full device (opened only for writing, as the child's output).
    const ToolRun full = runCommand(scratch, kRender + " --frames 100000 -o - " + module + " > /dev/full", false);
    EXPECT_EQ(full.status, 1);
    EXPECT_EQ(full.err, "zumq-render: write error on standard output: No space left on device\n");

    // A file size limit of 100000 bytes.
    const ToolRun created = renderWithSizeLimit(module, scratch / "new.wav", scratch / "err.txt");
    EXPECT_EQ(created.status, 1);
    EXPECT_EQ(created.err, "zumq-render: write error on " + scratch / "new.wav" + ": File too large\n");
    EXPECT_NE(access((scratch / "new.wav").c_str(), F_OK), 0) << "the partial file is removed";

    writeFileData(scratch / "old.wav", {'o', 'l', 'd'});
    EXPECT_EQ(renderWithSizeLimit(module, scratch / "old.wav", scratch / "err.txt").status, 1);
    const std::vector<uint8_t> old = readFileData(scratch / "old.wav");
    EXPECT_EQ(old.size(), 44u + 4u * ((100000u - 44u) / 4u)) << "whole frames up to the limit";
    expectHeaderMatchesFile(old);

    // A pipe closed by its reader (`| head`) ends the render quietly; its own status comes back through a file.
    const ToolRun piped = runCommand(scratch, "(" + kRender + " --frames 1000000 -o - " + module + "; echo $? > " +
                                                  scratch / "status" + ") | head -c 10 >/dev/null");
    EXPECT_EQ(readFileText(scratch / "status"), "141\n") << "as a program that SIGPIPE ended";
    EXPECT_EQ(piped.err, "") << "a reader that has read enough is no error";
}

// The song's title, kept after the module, goes in a LIST/INFO chunk before the data:
// "Harbour Lights" and its NUL are 15 bytes, padded to 16, so the chunk is 8 + 4 + 8 + 16 = 36
// bytes and the header 80. Cut short by a file size limit, the file keeps whole frames and a
// header whose sizes match them.
TEST_F(RenderFixture, TheSongsTitleGoesInTheWavHeader) {
    const std::string song = scratch / "harbour.zumq";
    std::vector<uint8_t> embedded;
    std::string error;
    ASSERT_EQ(readModuleBytes("", embedded, error), 1);
    writeFileData(song, embedded);
    ASSERT_EQ(render("--frames 1000 -o " + scratch / "titled.wav " + song).status, 0);
    const std::vector<uint8_t> wav = readFileData(scratch / "titled.wav");
    ASSERT_EQ(wav.size(), 80u + 4000u);
    const std::string chunk(wav.begin() + 36, wav.begin() + 80);
    EXPECT_EQ(chunk, std::string("LIST\x1c\0\0\0INFOINAM\x0f\0\0\0Harbour Lights\0\0data\xa0\x0f\0\0", 44));
    EXPECT_EQ(loadU32(wav.data() + 4), 4072u);

    writeFileData(scratch / "old.wav", {'o', 'l', 'd'});
    EXPECT_EQ(renderWithSizeLimit(song, scratch / "old.wav", scratch / "err.txt").status, 1);
    const std::vector<uint8_t> cut = readFileData(scratch / "old.wav");
    ASSERT_EQ(cut.size(), 80u + 4u * ((100000u - 80u) / 4u)) << "whole frames up to the limit";
    EXPECT_EQ(std::string(cut.begin() + 36, cut.begin() + 76), chunk.substr(0, 40)) << "the title is kept";
    EXPECT_EQ(loadU32(cut.data() + 4), cut.size() - 8);
    EXPECT_EQ(loadU32(cut.data() + 76), cut.size() - 80);
}

}  // namespace outputs

}  // namespace
}  // namespace zumq
