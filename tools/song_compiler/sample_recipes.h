#pragma once
// SampleRecipe: a named synthesis recipe that makes a sample at build time from a few numeric
// parameters (drums, bass, pads, plucks, bells, noise hits). Every recipe is deterministic: the
// same parameters give the same 16-bit frames on every machine that has IEEE doubles and the
// same math library results to within rounding (the frames are rounded once, at the end).

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace zumq {

// 44100 Hz 16-bit frames, mono or stereo, with the pitch and the loop the recipe gives them.
struct SampleData {
    std::vector<int16_t> left;
    std::vector<int16_t> right;  // empty for a mono sample
    double pitchHz = 0.0;        // fundamental, 0 for unpitched sounds
    int32_t loopStart = -1;      // forward loop in frames, -1 when the sample plays once
    int32_t loopEnd = -1;
};

struct RecipeParameter {
    const char* name;
    double value;  // default
    double low, high;
    const char* meaning;
};

using RecipeValues = std::map<std::string, double>;

struct SampleRecipe {
    const char* name;
    const char* meaning;
    std::vector<RecipeParameter> parameters;
    void (*make)(const RecipeValues& values, SampleData& out);
};

const std::vector<SampleRecipe>& sampleRecipes();

// Checks that recipe exists and that settings name its parameters within their ranges. Returns 1,
// or 0 with error naming the unknown recipe, the unknown parameter or the value out of range.
int checkRecipeSettings(const std::string& recipe, const std::map<std::string, double>& settings, std::string& error);

// Makes the sample of recipe with settings (missing ones take their defaults). Returns 1, or 0
// with error naming an unknown recipe, an unknown parameter or a value out of range.
int makeRecipeSample(const std::string& recipe, const std::map<std::string, double>& settings, SampleData& out,
                     std::string& error);

}  // namespace zumq
