// The comb and all-pass reverb.
#include "dsp/reverb.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

#include "base/sample_run.h"
#include "dsp/master_bus.h"
#include "tests/support/reference_rules.h"

namespace zumq {
namespace {

// One comb of gain 1 and all-pass gain 0, so every all-pass line is a pure delay; a tone filter
// with f = 0.5 and q = 0 passes a quarter of an impulse in the frame it arrives.
std::unique_ptr<Reverb> makeReverb(int32_t spacing, uint8_t spread, int32_t size) {
    auto reverb = std::make_unique<Reverb>();
    reverb->reverbPresent = 1;
    reverb->reverbCombCount = 1;
    reverb->reverbCombSpacing[0] = spacing;
    reverb->reverbCombGain[0] = 1.0f;
    reverb->reverbStereoSpread = spread;
    reverb->reverbSize = size;
    reverb->reverbAllpassGain = 0.0f;
    reverb->reverbToneCutoff = 0.5f;
    reverb->reverbToneResonance = 0.0f;
    resetReverb(*reverb);
    return reverb;
}

TEST(ReverbTest, CombDelays) {
    auto reverb = makeReverb(90, 78, 112);
    // 8 * 90 = 720 on the left, 8 * (90 + 2 * 78) = 1968 on the right, behind write index 99999
    EXPECT_EQ(reverb->reverbCombReadLeft[0], 99999 - 720);
    EXPECT_EQ(reverb->reverbCombReadRight[0], 99999 - 1968);
    EXPECT_EQ(reverb->reverbCombWrite, 99999);
}

TEST(ReverbTest, AllpassDelaysForSize112) {
    // rint(time * 112), counted back from the read index 5759 and wrapped into the line
    constexpr int32_t kExpected[10] = {820, 148, 4788, 3668, 3332, 2660, 4351, 5359, 3519, 2175};
    auto reverb = makeReverb(90, 78, 112);
    EXPECT_EQ(reverb->reverbAllpassRead, 5759);
    for (int k = 0; k < 10; ++k) EXPECT_EQ(reverb->reverbAllpassWrite[k], kExpected[k]) << "line " << k;
}

TEST(ReverbTest, AllpassWritesStayInsideTheLine) {
    struct Case {
        int32_t size;
        const char* why;
    };
    constexpr Case kCases[] = {{0, "size 0: every line delays 5759"}, {145, "the largest size"},
                               {1000, "far above the range"}, {-50, "negative"}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.why);
        auto reverb = makeReverb(90, 78, c.size);
        for (int k = 0; k < 10; ++k) {
            EXPECT_GE(reverb->reverbAllpassWrite[k], 0);
            EXPECT_LE(reverb->reverbAllpassWrite[k], 5759);
            if (c.size == 0) {
                EXPECT_EQ(reverb->reverbAllpassWrite[k], 5759);
            }
        }
    }
}

TEST(ReverbTest, ImpulseArrivesAfterTheCombAndAllTenAllpasses) {
    // 720 (left comb) or 1968 (right comb) plus 820 + 148 + 4788 + 3668 + 3332 + 2660 + 4351 + 5359
    // + 3519 + 2175 = 30820 frames of all-pass delay.
    struct Case {
        bool left;
        int arrival;
        const char* why;
    };
    constexpr Case kCases[] = {{true, 720 + 30820, "left"}, {false, 1968 + 30820, "right"}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.why);
        auto reverb = makeReverb(90, 78, 112);
        auto master = std::make_unique<MasterBus>();
        int first = -1;
        for (int n = 0; n <= c.arrival && first < 0; ++n) {
            master->mixLeft = master->mixRight = 0.0f;
            master->reverbBusLeft = c.left && n == 0 ? 1000.0f : 0.0f;
            master->reverbBusRight = !c.left && n == 0 ? 1000.0f : 0.0f;
            processReverb(*reverb, *master);
            const float out = c.left ? master->mixLeft : master->mixRight;
            const float other = c.left ? master->mixRight : master->mixLeft;
            ASSERT_EQ(other, 0.0f);
            if (out != 0.0f) {
                first = n;
                EXPECT_EQ(out, 250.0f) << "f * f of the impulse through the tone filter";
            }
        }
        EXPECT_EQ(first, c.arrival);
    }
}

TEST(ReverbTest, AbsentReverbLeavesTheLinesUntouched) {
    auto reverb = makeReverb(90, 78, 112);
    reverb->reverbPresent = 0;
    reverb->reverbCombLineLeft[0][99999] = 3.0f;
    reverb->reverbAllpassRight[4][17] = -2.0f;
    auto master = std::make_unique<MasterBus>();
    for (int n = 0; n < 5000; ++n) {
        master->mixLeft = master->mixRight = 7.0f;
        master->reverbBusLeft = master->reverbBusRight = 1000.0f;
        processReverb(*reverb, *master);
        ASSERT_EQ(master->mixLeft, 7.0f);
        ASSERT_EQ(master->mixRight, 7.0f);
    }
    EXPECT_EQ(reverb->reverbCombLineLeft[0][99999], 3.0f);
    EXPECT_EQ(reverb->reverbCombLineLeft[0][99998], 0.0f);
    EXPECT_EQ(reverb->reverbAllpassRight[4][17], -2.0f);
    EXPECT_EQ(reverb->reverbCombWrite, 99999);
    EXPECT_EQ(reverb->reverbAllpassRead, 5759);
    EXPECT_EQ(reverb->reverbCombReadLeft[0], 99999 - 720);
}

TEST(ReverbTest, CombFeedbackAndIndexWrap) {
    // A comb of gain 0.5 recirculates every 720 frames: y[n] = g (x[n] + y[n - 720]); the write index
    // wraps from 99999 to 1.
    auto reverb = makeReverb(90, 0, 112);
    reverb->reverbCombGain[0] = 0.5f;
    auto master = std::make_unique<MasterBus>();
    master->reverbBusLeft = 1000.0f;
    processReverb(*reverb, *master);
    EXPECT_EQ(reverb->reverbCombLineLeft[0][99999], 500.0f);
    EXPECT_EQ(reverb->reverbCombWrite, 1);
    master->reverbBusLeft = 0.0f;
    for (int n = 1; n <= 720; ++n) processReverb(*reverb, *master);
    EXPECT_EQ(reverb->reverbCombLineLeft[0][720], 250.0f) << "frame 720 writes 0.5 * the value 720 frames back";
}

TEST(ReverbTest, ResetClearsLinesAndTone) {
    auto reverb = makeReverb(90, 78, 112);
    reverb->reverbCombLineRight[9][5] = 1.0f;
    reverb->reverbAllpassLeft[0][0] = 1.0f;
    reverb->reverbToneLeft = {1.0f, 2.0f};
    reverb->reverbAllpassWrite[3] = 1;
    resetReverb(*reverb);
    EXPECT_EQ(reverb->reverbCombLineRight[9][5], 0.0f);
    EXPECT_EQ(reverb->reverbAllpassLeft[0][0], 0.0f);
    EXPECT_EQ(reverb->reverbToneLeft.s1 + reverb->reverbToneLeft.s2, 0.0f);
    EXPECT_EQ(reverb->reverbAllpassWrite[3], 3668);
}

// The reverb over runs against the reverb frame by frame: settings of every kind (no comb line up
// to ten, comb delays of none to many frames, all-pass delays shorter than a run), indexes anywhere
// in their lines and next to their wraps, buses now and then not finite. Outputs and the whole
// state must match bit for bit, on every instruction-set path.
struct Random {
    uint64_t state = 0x9E3779B97F4A7C15ull;
    uint64_t next() {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return state >> 16;
    }
    int32_t below(int32_t n) { return int32_t(next() % uint64_t(n)); }
    float uniform(float low, float high) { return low + (high - low) * float(next() % 1000001) / 1000000.0f; }
};

// An index at random, or within a run of its line's wrap or of 0.
int32_t drawIndex(Random& random, int32_t length) {
    switch (random.below(3)) {
        case 0: return length - 1 - random.below(300);
        case 1: return random.below(300);
        default: return random.below(length);
    }
}

void drawReverb(Random& random, Reverb& reverb) {
    reverb.reverbCombCount = uint8_t(random.below(kMaxCombLines + 1));
    for (int e = 0; e < kMaxCombLines; ++e) reverb.reverbCombGain[e] = random.uniform(-0.999f, 0.999f);
    reverb.reverbAllpassGain = random.uniform(-0.99f, 0.99f);
    reverb.reverbToneCutoff = random.uniform(0.01f, 0.99f);
    reverb.reverbToneResonance = random.uniform(0.0f, 1.0f);
    // A comb read on, just behind or just ahead of the write; all-pass writes likewise around the read.
    reverb.reverbCombWrite = drawIndex(random, kCombLineLength);
    for (int e = 0; e < kMaxCombLines; ++e) {
        for (int32_t* read : {&reverb.reverbCombReadLeft[e], &reverb.reverbCombReadRight[e]}) {
            const int32_t near = reverb.reverbCombWrite + random.below(600) - 300;
            *read = random.below(4) == 0 ? drawIndex(random, kCombLineLength) : (near + kCombLineLength) % kCombLineLength;
            if (random.below(10) == 0) *read = reverb.reverbCombWrite;  // a line of no delay
        }
    }
    reverb.reverbAllpassRead = drawIndex(random, kAllpassLineLength);
    for (int k = 0; k < kAllpassLines; ++k) {
        const int32_t near = reverb.reverbAllpassRead + random.below(600) - 300;
        reverb.reverbAllpassWrite[k] =
            random.below(4) == 0 ? drawIndex(random, kAllpassLineLength) : (near + kAllpassLineLength) % kAllpassLineLength;
    }
}

void compareRunsWithFrames(Reverb& byFrame, Reverb& byRun, const char* path) {
    constexpr int kMaxFrames = 300;
    Random random;
    float busLeft[kMaxFrames], busRight[kMaxFrames], gotLeft[kMaxFrames], gotRight[kMaxFrames];
    for (int c = 0; c < 150; ++c) {
        drawReverb(random, byFrame);
        std::memcpy(static_cast<void*>(&byRun), &byFrame, sizeof(Reverb));
        const int frames = 1 + random.below(kMaxFrames);
        for (int f = 0; f < frames; ++f) {
            busLeft[f] = random.uniform(-30000.0f, 30000.0f);
            busRight[f] = random.below(10) == 0 ? 0.0f : random.uniform(-30000.0f, 30000.0f);
            if (random.below(500) == 0) busLeft[f] = std::numeric_limits<float>::infinity();
        }
        reverbRun(byRun, busLeft, busRight, gotLeft, gotRight, frames);
        const std::string where = std::string(path) + ", case " + std::to_string(c);
        for (int f = 0; f < frames; ++f) {
            MasterBus master;
            master.reverbBusLeft = busLeft[f];
            master.reverbBusRight = busRight[f];
            reference::processReverb(byFrame, master);
            MasterBus fromRun;
            addReverbToMix(fromRun, gotLeft[f], gotRight[f]);
            ASSERT_EQ(std::bit_cast<uint32_t>(fromRun.mixLeft), std::bit_cast<uint32_t>(master.mixLeft)) << where << ", frame " << f;
            ASSERT_EQ(std::bit_cast<uint32_t>(fromRun.mixRight), std::bit_cast<uint32_t>(master.mixRight)) << where << ", frame " << f;
        }
        ASSERT_EQ(std::memcmp(&byRun, &byFrame, sizeof(Reverb)), 0) << where << ": the state differs";
    }
}

TEST(ReverbTest, RunsGiveTheFrameByFrameBitsAndStateOnEveryPath) {
    auto byFrame = makeReverb(0, 0, 0), byRun = std::make_unique<Reverb>();
    for (const char* path : {"scalar", "ssse3", "sse4", "avx2", "avx512"}) {
        if (!selectSimdPath(path)) continue;
        compareRunsWithFrames(*byFrame, *byRun, path);
        if (HasFatalFailure()) break;
    }
    selectSimdPath(nullptr);
}

}  // namespace
}  // namespace zumq
