// Fuzz target of the song source parser and compiler: the input is the text of a song source.
// It is parsed (includes and sample files resolve against a folder that does not exist, so the
// input is the whole song); a song that parses is compiled, written and loaded. What counts as a
// finding, besides the sanitizers' reports: a failure without a message, or a compiled song that
// the module loader refuses (the compiler checks every value it writes).
//
// Making samples is the slow part of compiling, so a song is compiled only while its samples are
// short: at most kMaxSampleSeconds of recipe output in all, counted from the recipes' length
// settings (or their defaults). Longer songs are only parsed.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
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

// Seconds of recipe output the song asks for; a file sample (which cannot be read here) counts 0.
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
    if (!parseSongText(text, "fuzz.zsong", "/nonexistent/zumq-fuzz", song, error)) {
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
