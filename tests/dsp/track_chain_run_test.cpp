// The track chain over a run of frames against the same chain frame by frame, over random
// settings: every filter kind, clip, modulated delay, equaliser, crossfade and pan ramp, on and
// off, and runs over which the chain only pans and gains. Outputs and state must match bit for bit.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

#include "base/sample_run.h"
#include "dsp/filter_table.h"
#include "dsp/track_chain.h"
#include "synth/wave_tables.h"
#include "tests/support/reference_rules.h"

namespace zumq {
namespace {

struct Random {
    uint64_t state = 0x2545F4914F6CDD1Dull;
    uint64_t next() {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return state >> 16;
    }
    bool chance(int percent) { return int(next() % 100) < percent; }
    float uniform(float low, float high) { return low + (high - low) * float(next() % 1000001) / 1000000.0f; }
};

// Everything a track's chain reads and writes, copied byte for byte so that the two copies
// compare as bytes.
struct ChainState {
    TrackFilter filter;
    TrackEffects effects;
    TrackEqualiser equaliser;
    TrackScratch scratch;
    uint8_t polyphony = 1;
};

constexpr int32_t kEveryKind[] = {kBiquadLowPass, kBiquadHighPass, kBiquadBandPass, kBiquadNotch, kLowPass2,
                                  kLowPass4,      kRingModulator,  kRectifyingLowPass, kHighPass2, kHighPass4,
                                  7,              15};  // two unassigned kinds, which pass the signal

// About half the cases leave the chain nothing but pan and gain; the others turn on one or more
// steps, or leave a pan ramp running.
void drawSettings(Random& random, ChainState& s) {
    const bool plain = random.chance(50);
    TrackFilter& filter = s.filter;
    filter.filterKind = plain || random.chance(30) ? kNoFilter : kEveryKind[random.next() % std::size(kEveryKind)];
    filter.resonance = int32_t(random.next() % 128);
    filter.cutoffTarget = random.uniform(0.0f, 127.0f);
    filter.cutoffGlide = random.uniform(0.0f, 0.1f);
    filter.cutoff = random.uniform(0.0f, 127.0f);
    filter.cutoffSweep = random.uniform(-20.0f, 20.0f);
    filter.cutoffSweepRate = random.chance(50) ? 0.0f : random.uniform(-0.01f, 0.01f);
    filter.cutoffLfoMode = uint8_t(random.next() % 3);
    filter.cutoffLfoSpeed = random.uniform(0.0f, 5.0f);
    filter.cutoffLfoDepth = random.uniform(0.0f, 40.0f);
    filter.cutoffLfoPhase = random.uniform(0.0f, 359.0f);
    if (random.chance(30)) {  // a cutoff that stands still, or all but: within a unit of its target
        filter.cutoff = filter.cutoffTarget + random.uniform(-1.2f, 1.2f);
        if (random.chance(50)) filter.cutoffSweep = random.chance(50) ? 0.0f : -0.0f;
        if (random.chance(50)) filter.cutoffSweepRate = random.chance(50) ? 0.0f : -0.0f;
        if (random.chance(10)) filter.cutoff = filter.cutoffTarget = random.chance(50) ? 0.0f : -0.0f;
    }

    TrackEffects& fx = s.effects;
    s.polyphony = uint8_t(random.chance(50) ? 1 : 1 + random.next() % 16);
    fx.retriggerFade = random.chance(plain ? 20 : 50) ? 1 : 0;  // acts on one-voice tracks only
    if (plain && s.polyphony == 1) fx.retriggerFade = 0;
    fx.retriggerMix = random.uniform(0.0f, 1.0f);
    fx.retriggerCount = int32_t(random.next() % 128);
    fx.heldLeft = random.uniform(-30000.0f, 30000.0f);
    fx.heldRight = random.uniform(-30000.0f, 30000.0f);
    fx.clipEnabled = uint8_t(!plain && random.chance(30));
    fx.clipThreshold = random.uniform(0.0f, 20000.0f);
    fx.clipLevel = random.uniform(0.0f, 30000.0f);
    fx.chorusEnabled = uint8_t(!plain && random.chance(30));
    fx.chorusInputGain = random.uniform(0.0f, 1.0f);
    fx.chorusPhaseOffset = random.uniform(0.0f, 6.28f);
    fx.chorusRate = random.uniform(0.0f, 0.01f);
    fx.chorusDepth = random.uniform(0.0f, 1.0f);
    fx.chorusFeedback = random.uniform(0.0f, 0.9f);
    fx.chorusDelay = int32_t(random.next() % kChorusLineLength);
    fx.chorusWrite = int32_t(random.next() % kChorusLineLength);
    fx.chorusReadLeft = fx.chorusReadRight = float(random.next() % kChorusLineLength);
    fx.chorusPhase = random.uniform(0.0f, 6.28f);
    // Pan gains mostly at their targets; a running ramp, or gains that are not finite, elsewhere.
    fx.panTargetLeft = random.uniform(0.0f, 1.0f);
    fx.panTargetRight = random.uniform(0.0f, 1.0f);
    fx.panGainLeft = plain || random.chance(50) ? fx.panTargetLeft : random.uniform(0.0f, 1.0f);
    fx.panGainRight = plain || random.chance(50) ? fx.panTargetRight : random.uniform(0.0f, 1.0f);
    fx.trackGain = random.uniform(0.0f, 2.0f);
    if (random.chance(3)) {
        const float odd[] = {std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                             std::numeric_limits<float>::quiet_NaN(), 0.0f, -0.0f, 3.0e38f};
        float* target = random.chance(50) ? &fx.trackGain : &fx.panGainLeft;
        *target = odd[random.next() % std::size(odd)];
        if (target == &fx.panGainLeft && random.chance(50)) fx.panTargetLeft = fx.panGainLeft;
    }

    resetTrackEqualiser(s.equaliser);
    if (!plain && random.chance(30)) {
        s.equaliser.lowGain = random.uniform(0.0f, 2.0f);
        s.equaliser.midGain = random.chance(50) ? 1.0f : random.uniform(0.0f, 2.0f);
    }
}

// Frames as the voices' sums give them: mostly ordinary values, some huge, and now and then one
// that is not finite; the flags in blocks or frame by frame.
constexpr int kMaxFrames = 700;  // past the chain's own stretch of 256 frames

struct RunInput {
    float left[kMaxFrames], right[kMaxFrames];
    uint8_t sounding[kMaxFrames], stereo[kMaxFrames];
};

void drawInput(Random& random, RunInput& in, int frames) {
    const int flagPattern = int(random.next() % 4);
    const int badFrame = random.chance(10) ? int(random.next() % uint64_t(frames)) : -1;
    for (int f = 0; f < frames; ++f) {
        in.left[f] = random.uniform(-40000.0f, 40000.0f);
        in.right[f] = random.chance(20) ? 0.0f : random.uniform(-40000.0f, 40000.0f);
        if (random.chance(1)) in.left[f] = 3.0e38f;
        switch (flagPattern) {
            case 0: in.sounding[f] = 1, in.stereo[f] = 1; break;
            case 1: in.sounding[f] = 1, in.stereo[f] = 0; break;
            case 2: in.sounding[f] = uint8_t(f < frames / 2), in.stereo[f] = uint8_t(f >= frames / 3); break;
            default: in.sounding[f] = uint8_t(random.next() % 2), in.stereo[f] = uint8_t(random.next() % 2); break;
        }
    }
    if (badFrame >= 0) {
        const float bad[] = {std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                             std::numeric_limits<float>::quiet_NaN()};
        (random.chance(50) ? in.left : in.right)[badFrame] = bad[random.next() % 3];
    }
}

// The chain over runs against the chain frame by frame, on the instruction-set path selected.
void compareRunsWithFrames(const WaveTables& tables, const FilterCoefficientTable& filterTable, const char* path) {
    MasterBus master;
    auto byFrame = std::make_unique<ChainState>(), byRun = std::make_unique<ChainState>();
    auto in = std::make_unique<RunInput>();
    float expectedLeft[kMaxFrames], expectedRight[kMaxFrames], gotLeft[kMaxFrames], gotRight[kMaxFrames];
    Random random;
    for (int c = 0; c < 6000; ++c) {  // about 770,000 frames
        *byFrame = ChainState{};
        drawSettings(random, *byFrame);
        std::memcpy(static_cast<void*>(byRun.get()), byFrame.get(), sizeof(ChainState));
        const int frames = c % 10 == 0   ? 1 + int(random.next() % 8)
                           : c % 25 == 1 ? 1 + int(random.next() % kMaxFrames)
                                         : 1 + int(random.next() % 256);
        drawInput(random, *in, frames);

        const ChainFrame frameA{tables, filterTable, byFrame->scratch, master};
        for (int f = 0; f < frames; ++f) {
            byFrame->scratch.trackLeft = in->left[f];
            byFrame->scratch.trackRight = in->right[f];
            byFrame->scratch.trackSounding = in->sounding[f];
            byFrame->scratch.trackStereo = in->stereo[f];
            reference::chainTrackFrame(frameA, byFrame->filter, byFrame->effects, byFrame->equaliser, byFrame->polyphony);
            expectedLeft[f] = byFrame->scratch.trackLeft;
            expectedRight[f] = byFrame->scratch.trackRight;
        }
        const ChainFrame frameB{tables, filterTable, byRun->scratch, master};
        chainTrackRun(frameB, byRun->filter, byRun->effects, byRun->equaliser, byRun->polyphony,
                      {in->left, in->right, in->sounding, in->stereo, gotLeft, gotRight}, frames);

        const std::string where = std::string(path) + ", case " + std::to_string(c) + ", kind " + std::to_string(byFrame->filter.filterKind);
        for (int f = 0; f < frames; ++f) {
            ASSERT_EQ(std::bit_cast<uint32_t>(gotLeft[f]), std::bit_cast<uint32_t>(expectedLeft[f]))
                << where << ", left, frame " << f;
            ASSERT_EQ(std::bit_cast<uint32_t>(gotRight[f]), std::bit_cast<uint32_t>(expectedRight[f]))
                << where << ", right, frame " << f;
        }
        ASSERT_EQ(std::memcmp(&byRun->filter, &byFrame->filter, sizeof(TrackFilter)), 0) << where;
        ASSERT_EQ(std::memcmp(&byRun->effects, &byFrame->effects, sizeof(TrackEffects)), 0) << where;
        ASSERT_EQ(std::memcmp(&byRun->equaliser, &byFrame->equaliser, sizeof(TrackEqualiser)), 0) << where;
        ASSERT_EQ(std::memcmp(&byRun->scratch, &byFrame->scratch, sizeof(TrackScratch)), 0) << where;
    }
}

TEST(ChainTrackRunTest, GivesTheFrameByFrameBitsAndStateOnEveryPath) {
    auto tables = std::make_unique<WaveTables>();
    buildWaveTables(*tables);
    auto filterTable = std::make_unique<FilterCoefficientTable>();
    buildFilterCoefficientTable(*filterTable);
    for (const char* path : {"scalar", "ssse3", "sse4", "avx2", "avx512"}) {
        if (!selectSimdPath(path)) continue;
        compareRunsWithFrames(*tables, *filterTable, path);
        if (HasFatalFailure()) break;
    }
    selectSimdPath(nullptr);
}

// Sixteen tracks into the buses, frame by frame and over the run: sends above and below the floor,
// outputs of every size and now and then one that is not finite; on the path selected.
void compareBusRunsWithFrames(const char* path) {
    constexpr int kTracks = 16, kFrames = 256;
    float buses[6][kFrames];
    const BusRun run{buses[0], buses[1], buses[2], buses[3], buses[4], buses[5]};
    auto effects = std::make_unique<TrackEffects[]>(kTracks);
    float left[kTracks][kFrames], right[kTracks][kFrames];
    Random random;
    for (int c = 0; c < 400; ++c) {
        const int frames = 1 + int(random.next() % kFrames);
        for (int t = 0; t < kTracks; ++t) {
            const float sends[] = {0.0f, 0.008f, 0.0081f, random.uniform(0.0f, 1.0f), 1.0f};
            effects[t].reverbSend = sends[random.next() % 5];
            effects[t].echoSend = sends[random.next() % 5];
            for (int f = 0; f < frames; ++f) {
                left[t][f] = random.chance(1) ? std::numeric_limits<float>::infinity() : random.uniform(-2.0e4f, 2.0e4f);
                right[t][f] = random.chance(5) ? -0.0f : random.uniform(-1.0f, 1.0f) * float(1 << (random.next() % 20));
            }
        }
        clearBusRun(run, frames);
        for (int t = 0; t < kTracks; ++t) addTrackRunToBuses(run, effects[t], left[t], right[t], frames);
        for (int f = 0; f < frames; ++f) {
            MasterBus expected, got;
            for (int t = 0; t < kTracks; ++t) reference::addTrackToBuses(expected, effects[t], left[t][f], right[t][f]);
            takeBusFrame(got, run, f);
            const float pairs[][2] = {{got.mixLeft, expected.mixLeft},           {got.mixRight, expected.mixRight},
                                      {got.reverbBusLeft, expected.reverbBusLeft}, {got.reverbBusRight, expected.reverbBusRight},
                                      {got.echoBusLeft, expected.echoBusLeft},     {got.echoBusRight, expected.echoBusRight}};
            for (int b = 0; b < 6; ++b)
                ASSERT_EQ(std::bit_cast<uint32_t>(pairs[b][0]), std::bit_cast<uint32_t>(pairs[b][1]))
                    << path << ", case " << c << ", frame " << f << ", bus " << b;
        }
    }
}

TEST(ChainTrackRunTest, BusRunGivesTheFrameByFrameBusesOnEveryPath) {
    for (const char* path : {"scalar", "ssse3", "sse4", "avx2", "avx512"}) {
        if (!selectSimdPath(path)) continue;
        compareBusRunsWithFrames(path);
        if (HasFatalFailure()) break;
    }
    selectSimdPath(nullptr);
}

}  // namespace
}  // namespace zumq
