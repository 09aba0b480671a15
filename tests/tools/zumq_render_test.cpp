#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "base/byte_order.h"
#include "engine/engine_reset.h"
#include "engine/frame_renderer.h"
#include "engine/module_store.h"
#include "module/module_writer.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/song_engine.h"
#include "tools/file_io/module_file.h"
#include "tools/packed_encoder/packed_encoder.h"

namespace zumq {
namespace {

const std::string kRender = std::string(ZUMQ_BINARY_DIR) + "/zumq-render";

struct RunResult {
    int exitCode = -1;
    std::string errorText;
};

// Each test runs in its own process under ctest, so names carry the process id.
std::string tempPath(const std::string& name) {
    return scratchDir() + "zumq_render_test_" + std::to_string(getpid()) + "_" + name;
}

RunResult runRender(const std::string& arguments) {
    const std::string errorFile = tempPath("stderr.txt");
    const std::string command = kRender + " " + arguments + " 2>" + errorFile;
    const int status = std::system(command.c_str());
    RunResult result;
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::ifstream error(errorFile);
    result.errorText.assign(std::istreambuf_iterator<char>(error), {});
    return result;
}

std::vector<uint8_t> readAll(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), {});
}

void writeAll(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream file(path, std::ios::binary);
    file.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Two rows at 255 bpm x 32 rows per beat: 325 frames each.
ModuleDescription twoFastRows() {
    ModuleDescription module;
    module.patterns[0].rows = 2;
    module.tempo = 255;
    module.rowsPerBeat = 32;
    return module;
}

// A looping square wave held over the two rows.
std::vector<uint8_t> twoRowModule() {
    ModuleDescription module = twoFastRows();
    std::vector<int16_t> square(100);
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
        {"", 2, "no output"},
        {"--format mp3 out", 2, "unknown format"},
        {"--frames 10 --seconds 1 out", 2, "two lengths"},
        {"--frames -5 out", 2, "negative length"},
        {"--bogus out", 2, "unknown option"},
        {"a b", 2, "two outputs"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.why);
        const RunResult result = runRender(c.arguments);
        EXPECT_EQ(result.exitCode, c.exitCode) << result.errorText;
        if (c.exitCode == 2) {
            EXPECT_NE(result.errorText.find("usage:"), std::string::npos);
        }
    }
}

TEST(ZumqRenderTest, RefusesACorruptModuleWithOneLine) {
    std::vector<uint8_t> bytes = twoRowModule();
    bytes.resize(bytes.size() / 2);
    const std::string path = tempPath("truncated.zumq");
    writeAll(path, bytes);
    const RunResult result = runRender("--module " + path + " --format null -");
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.errorText.rfind("zumq-render: ", 0), 0u) << result.errorText;
    EXPECT_EQ(std::count(result.errorText.begin(), result.errorText.end(), '\n'), 1);

    const RunResult missing = runRender("--module /nonexistent/file.zumq --format null -");
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_NE(missing.errorText.find("/nonexistent/file.zumq"), std::string::npos);
}

// A packed half-rate slot made by the encoder path: a decaying tone of 4000 stored frames.
std::vector<uint8_t> packedModule() {
    std::vector<int16_t> tone(4000);
    for (size_t i = 0; i < tone.size(); ++i) {
        const int32_t envelope = 20000 - int32_t(i) * 5;
        tone[i] = int16_t((i / 8) % 2 == 0 ? envelope : -envelope);
    }
    std::vector<uint8_t> stream;
    std::string error;
    EXPECT_EQ(encodePackedSample(tone.data(), uint32_t(tone.size()), PackedEncoderSettings{}, stream, error), 1)
        << error;
    ModuleDescription module = twoFastRows();
    InstrumentDescription& instrument = addInstrument(module);
    instrument.sampleEncoding = 7;
    SlotDescription& slot = instrument.slots[0];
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
    ASSERT_EQ(runRender("--module " + modulePath + " --frames 1000 --format raw " + rawPath).exitCode, 0);
    const std::vector<uint8_t> raw = readAll(rawPath);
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
    ASSERT_EQ(runRender("--module " + modulePath + " --tail 0.01 " + wavPath).exitCode, 0);
    const std::vector<uint8_t> wav = readAll(wavPath);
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
    ASSERT_EQ(runRender("--module " + modulePath + " --tail 0.01 - | cat > " + pipedPath).exitCode, 0);
    EXPECT_EQ(readAll(pipedPath), wav);
}

TEST(ZumqRenderTest, StatsReportTheRealtimeFactor) {
    const RunResult result = runRender("--frames 4410 --format null --stats -");
    ASSERT_EQ(result.exitCode, 0) << result.errorText;
    EXPECT_NE(result.errorText.find("frames: 4410"), std::string::npos);
    EXPECT_NE(result.errorText.find("realtime factor: "), std::string::npos);
}

}  // namespace
}  // namespace zumq
