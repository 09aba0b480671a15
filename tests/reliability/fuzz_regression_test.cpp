// Every input the fuzzers found to break something, fed through the same path as its fuzz
// target, with the outcome it must have now. The sanitizer build of the tests is what catches a
// return of the fault itself; here each file's outcome is pinned exactly: the refusal message, or
// a load and a render that stays within the 16-bit range.
//
// Every file in fuzz/regressions/module_load/ must have a row here, and every row a file.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "engine/module_store.h"
#include "tests/reliability/reliability_modules.h"

namespace zumq::reliability {
namespace {

const std::string kRegressionDirectory = ZUMQ_SOURCE_DIR "/fuzz/regressions/module_load/";

struct RegressionCase {
    const char* file;
    const char* refusal;  // nullptr: the module loads and renders
    const char* why;
};

constexpr RegressionCase kCases[] = {
    {"loop_length_overflow", nullptr,
     "a slot without a loop with loopStart 859753676 and loopEnd -1707166925: the loop length "
     "overflowed int32 at note start"},
    {"synth_modulation_out_of_range", nullptr,
     "modulation matrix entries near 1e30: the step modulation round(colsum * 2^32) left the int64 range in "
     "the synth voice (float-to-integer conversion out of range)"},
    {"synth_preset_out_of_range",
     "env1Sustain in the synth preset of instrument 1 is 1.85159201e+20 (allowed 0..1) at offset 1264",
     "a synth preset of finite but huge values sharing another instrument's slots: a float-to-integer "
     "conversion in the synth voice went out of range; its sustain level is now refused"},
};

constexpr int32_t kFrames = 3000;

std::vector<uint8_t> readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(FuzzRegressions, ModuleLoadOutcomes) {
    SongEngine engine = newSongEngine();
    for (const RegressionCase& c : kCases) {
        SCOPED_TRACE(std::string(c.file) + ": " + c.why);
        const std::vector<uint8_t> bytes = readBytes(kRegressionDirectory + c.file);
        ASSERT_FALSE(bytes.empty()) << "missing regression file";
        engine->clock.currentRow = 0;
        ModuleError error;
        const int loaded = loadSongModule(*engine, bytes.data(), bytes.size(), 0, &error);
        if (c.refusal != nullptr) {
            EXPECT_EQ(loaded, 0);
            EXPECT_STREQ(error.message, c.refusal);
            continue;
        }
        ASSERT_EQ(loaded, 1) << error.message;
        startPlayback(*engine);
        std::vector<int32_t> frames;
        renderFrames(*engine, kFrames, frames);
        for (size_t k = 0; k < frames.size(); ++k) {
            ASSERT_LE(frames[k], 32767) << "frame " << k / 2 << " channel " << k % 2;
            ASSERT_GE(frames[k], -32767) << "frame " << k / 2 << " channel " << k % 2;
        }
    }
}

TEST(FuzzRegressions, EveryFileHasACase) {
    std::set<std::string> named;
    for (const RegressionCase& c : kCases) named.insert(c.file);
    for (const auto& entry : std::filesystem::directory_iterator(kRegressionDirectory)) {
        const std::string name = entry.path().filename().string();
        if (name == "README.md") continue;
        EXPECT_EQ(named.count(name), 1u) << name << " has no row in kCases";
    }
}

}  // namespace
}  // namespace zumq::reliability
