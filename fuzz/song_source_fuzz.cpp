// Fuzz target of the song source parser and compiler: the input is the text of a song source.
// It is parsed with includes and sample files resolved against a folder made for the run, which
// holds files to include (one of a few tracks, and one that includes itself ten times over, so
// that fan-outs and nesting meet their bounds), a short WAV sample, a FIFO without a writer and a
// link to /dev/zero (both refused without waiting). A song that parses is compiled, written and
// loaded. What counts as a finding, besides the sanitizers' reports: a failure without a message,
// a parse or compile that waits, or a compiled song that the module loader refuses (the compiler
// checks every value it writes).
//
// Making samples is the slow part of compiling, so a song is compiled only while its samples are
// short: at most kMaxSampleSeconds of recipe output in all, counted from the recipes' length
// settings (or their defaults). Longer songs are only parsed.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/engine_state.h"
#include "engine/module_store.h"
#include "fuzz/fuzz_engine.h"
#include "module/module_writer.h"
#include "tools/song_compiler/sample_recipes.h"
#include "tools/song_compiler/song_compiler.h"
#include "tools/song_compiler/song_source.h"

namespace {

using namespace zumq;

constexpr double kMaxSampleSeconds = 0.5;

void writeFile(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// A mono 16-bit WAV of 64 frames of a ramp.
std::string shortWav() {
    std::string wav = "RIFF";
    auto u32 = [&](uint32_t v) { for (int k = 0; k < 4; ++k) wav += char(v >> (8 * k)); };
    auto u16 = [&](uint32_t v) { for (int k = 0; k < 2; ++k) wav += char(v >> (8 * k)); };
    u32(36 + 128);
    wav += "WAVEfmt ";
    u32(16), u16(1), u16(1), u32(44100), u32(88200), u16(2), u16(16);
    wav += "data";
    u32(128);
    for (int i = 0; i < 64; ++i) u16(uint32_t(i * 512));
    return wav;
}

// The folder the input's includes and samples resolve against, made once and removed at exit.
struct IncludeFolder {
    std::string path;
    IncludeFolder() {
        char name[] = "/tmp/zumq-fuzz-XXXXXX";
        if (!mkdtemp(name)) std::abort();
        path = name;
        writeFile(path + "/tracks.zsong", "track lead\nend\ntrack bass\n  polyphony 2\nend\n");
        std::string fan;
        for (int k = 0; k < 10; ++k) fan += "include \"fan.zsong\"\n";
        writeFile(path + "/fan.zsong", fan);
        writeFile(path + "/s.wav", shortWav());
        if (mkfifo((path + "/pipe").c_str(), 0600) != 0 || symlink("/dev/zero", (path + "/zero").c_str()) != 0)
            std::abort();
    }
    ~IncludeFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

const std::string& includeFolder() {
    static const IncludeFolder folder;
    return folder.path;
}

// Seconds of recipe output the song asks for; a file sample (the folder's is short) counts 0.
double sampleSeconds(const SongSource& song) {
    double seconds = 0.0;
    for (const SampleSource& sample : song.samples) {
        if (sample.recipe.empty()) continue;
        double length = 4.0;  // the longest a recipe makes, for a recipe without a length
        for (const SampleRecipe& recipe : sampleRecipes()) {
            if (sample.recipe != recipe.name) continue;
            for (const RecipeParameter& p : recipe.parameters)
                if (std::string(p.name) == "length") length = p.value;
        }
        const auto given = sample.settings.find("length");
        if (given != sample.settings.end()) length = given->second;
        seconds += length;
    }
    return seconds;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    SongSource song;
    std::string error;
    if (!parseSongText(text, "fuzz.zsong", includeFolder(), song, error)) {
        if (error.empty()) std::abort();
        return 0;
    }
    if (sampleSeconds(song) > kMaxSampleSeconds) return 0;

    ModuleDescription module;
    if (!compileSong(song, module, error)) {
        if (error.empty()) std::abort();
        return 0;
    }
    const std::vector<uint8_t> bytes = writeSongModule(module);
    EngineState& engine = fuzzEngine();
    engine.clock.currentRow = 0;
    ModuleError loadError;
    if (loadSongModule(engine, bytes.data(), bytes.size(), 0, &loadError) == 0) {
        std::fprintf(stderr, "the compiled song is refused: %s\n", loadError.message);
        std::abort();
    }
    return 0;
}
