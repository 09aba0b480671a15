/*
 * Tests the built-in recipes, which synthesise a sample from a recipe name and a map of numeric
 * settings. The first test makes each recipe twice at its defaults and holds the result against a
 * table. The next two look at how the loops of the bass and the pad join, and the last gives
 * settings that must be accepted or refused. An empty map asks for the defaults; the calls return
 * 1 on success, or 0 with a message in the error string.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "tests/support/scratch_dir.h"
#include "tools/file_io/wav_file.h"
#include "tools/song_compiler/sample_recipes.h"

namespace zumq {
namespace {

// Widening to int before abs keeps the most negative sample exact: -32768 gives 32768, which
// int16_t cannot hold. An empty channel gives 0, so the missing right channel of a mono sample
// does not affect the larger of the two peaks.
int peakOf(const std::vector<int16_t>& pcm) {
    int peak = 0;
    for (int16_t s : pcm) peak = std::max(peak, std::abs(int(s)));
    return peak;
}

// Every recipe at its defaults: the promised length, peak, channels, pitch and loop, and the same
// frames on a second run.
TEST(SongRecipes, EveryRecipeMakesWhatItPromises) {
    struct Case {
        const char* recipe;
        double seconds;  // 0: longer than the setting (whole loop periods are added)
        bool stereo;
        bool pitched;
        bool loops;
        const char* why;
    };
    constexpr Case kCases[] = {
        {"kick", 0.5, false, false, false, "drum"},
        {"snare", 0.35, false, false, false, "drum"},
        {"hat", 0.12, false, false, false, "drum"},
        {"clap", 0.4, false, false, false, "drum"},
        {"bass", 0.0, false, true, true, "sustained bass with a whole-period loop"},
        {"pad", 3.0, true, true, true, "stereo pad with a crossfade loop"},
        {"pluck", 1.5, false, true, false, "string"},
        {"bell", 2.5, false, true, false, "bell"},
        {"noise", 1.0, false, false, false, "noise hit, mono by default"},
    };
    ASSERT_EQ(sampleRecipes().size(), std::size(kCases)) << "a new recipe needs a case here";
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.why);
        SampleData first, second;
        std::string error;
        ASSERT_EQ(makeRecipeSample(c.recipe, {}, first, error), 1) << error;
        ASSERT_EQ(makeRecipeSample(c.recipe, {}, second, error), 1) << error;
        EXPECT_EQ(first.left, second.left) << "deterministic";
        EXPECT_EQ(first.right, second.right);
        if (c.seconds > 0) {
            // Rounded because a product such as 0.35 * 44100 need not be exactly 15435 in a
            // double, and a plain cast would lose a frame if it fell just below.
            EXPECT_EQ(first.left.size(), size_t(std::lround(c.seconds * 44100)));
        }
        // A mono recipe leaves the right channel empty instead of copying the left one into it.
        EXPECT_EQ(first.right.empty(), !c.stereo);
        if (c.stereo) {
            EXPECT_EQ(first.right.size(), first.left.size());
        }
        EXPECT_EQ(first.pitchHz > 0, c.pitched);
        EXPECT_EQ(first.loopStart >= 0, c.loops);
        // Scaled so that the louder channel peaks at the recipe's level (0.8 .. 0.95 of full scale).
        const int peak = std::max(peakOf(first.left), peakOf(first.right));
        // The lowest level, 0.8 of 32767, is about 26213, so 26000 leaves a little room. The upper
        // limit also rejects a sample of -32768, which peakOf reports as 32768.
        EXPECT_GT(peak, 26000);
        EXPECT_LE(peak, 32767);
        if (c.loops) {
            EXPECT_LT(first.loopStart, first.loopEnd);
            // The loop end is one past the last frame played, so a loop that runs to the end of
            // the sound ends at the frame count.
            EXPECT_EQ(first.loopEnd, int32_t(first.left.size()));
        }
    }
}

TEST(SongRecipes, BassLoopRepeatsWholePeriods) {
    SampleData bass;
    std::string error;
    ASSERT_EQ(makeRecipeSample("bass", {{"pitch", 100.0}}, bass, error), 1) << error;
    const int period = 441;  // 44100 / 100
    EXPECT_EQ(bass.pitchHz, 100.0);
    // Two periods are 882 frames at 100 Hz, one full period of the 50 Hz sub. A loop of an odd
    // number of periods would cut the sub in half.
    EXPECT_EQ((bass.loopEnd - bass.loopStart) % (2 * period), 0) << "the sub an octave below loops too";
    // From the loop start on the frames repeat every two periods, so the frame after the loop's
    // end (its start) is the one that would have followed.
    for (int i = bass.loopStart; i + 2 * period < bass.loopEnd; ++i) ASSERT_EQ(bass.left[i], bass.left[i + 2 * period]) << i;
    EXPECT_EQ(bass.left[bass.loopStart], bass.left[bass.loopEnd - 2 * period]);
}

TEST(SongRecipes, PadLoopHasNoStep) {
    SampleData pad;
    std::string error;
    ASSERT_EQ(makeRecipeSample("pad", {{"length", 2.0}, {"loop", 1.0}}, pad, error), 1) << error;
    // The largest step between neighbours inside the sound, and the step across the loop's seam.
    auto largestStep = [](const std::vector<int16_t>& x, int from, int to) {
        int step = 0;
        for (int i = from + 1; i < to; ++i) step = std::max(step, std::abs(x[i] - x[i - 1]));
        return step;
    };
    for (const std::vector<int16_t>* channel : {&pad.left, &pad.right}) {
        const std::vector<int16_t>& x = *channel;
        // Frame loopEnd - 1 is followed by frame loopStart when the loop repeats, so these two are
        // neighbours in what is heard.
        const int seam = std::abs(x[pad.loopStart] - x[pad.loopEnd - 1]);
        EXPECT_LE(seam, largestStep(x, pad.loopStart, pad.loopEnd)) << "the seam is no larger than any step";
    }
}

TEST(SongRecipes, SettingsAreChecked) {
    struct Case {
        const char* recipe;
        std::map<std::string, double> settings;
        const char* message;
        const char* why;
    };
    const Case kCases[] = {
        {"kick", {{"drive", 3.0}}, "", "a known setting in range"},
        {"kick", {{"drive", 30.0}}, "'drive' 30 is outside 0.1 .. 20", "above its range"},
        {"pluck", {{"pitch", 10.0}}, "'pitch' 10 is outside 20 .. 4000", "below its range"},
        {"bell", {{"bright", 1.0}}, "recipe 'bell' has no parameter 'bright' (it has pitch, length, ratio, index, decay, level)",
         "a parameter of another recipe"},
        {"organ", {}, "unknown recipe 'organ' (recipes: kick, snare, hat, clap, bass, pad, pluck, bell, noise)",
         "unknown recipe"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.why);
        std::string error;
        // An empty message in the table stands for success. The same text is then expected from
        // makeRecipeSample, so both entry points must apply the same checks.
        EXPECT_EQ(checkRecipeSettings(c.recipe, c.settings, error), c.message[0] == 0 ? 1 : 0);
        EXPECT_EQ(error, c.message);
        SampleData out;
        std::string makeError;
        EXPECT_EQ(makeRecipeSample(c.recipe, c.settings, out, makeError), c.message[0] == 0 ? 1 : 0);
        EXPECT_EQ(makeError, c.message);
    }
}

}  // namespace
}  // namespace zumq
