// Block rendering on every instruction-set path the machine runs against the frame-at-a-time
// renderer, bit for bit in both output samples and both mix buses; and the run kernels (the sample
// part, mono and stereo, the voices' sum, a track's pan and gain, a synth voice's oscillators over
// steady frames and the synth voices' output sections side by side) against the frame-at-a-time
// rules on millions of frames.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/interpolator.h"
#include "base/run_scale.h"
#include "base/run_sum.h"
#include "base/sample_run.h"
#include "bench/fixtures/random_module.h"
#include "bench/fixtures/workload_modules.h"
#include "module/module_writer.h"
#include "song/embedded_song.h"
#include "synth/oscillator.h"
#include "synth/oscillator_run.h"
#include "synth/output_section.h"
#include "synth/synth_preset.h"
#include "synth/output_section_lanes.h"
#include "synth/voice_filter.h"
#include "tests/support/frame_records.h"
#include "tests/support/reference_rules.h"

namespace zumq {
namespace {

constexpr const char* kPaths[] = {"scalar", "ssse3", "sse4", "avx2", "avx512"};

std::vector<uint8_t> workload(const char* name) {
    ModuleDescription module;
    EXPECT_EQ(workloadByName(name, module), 1) << name;
    return writeSongModule(module);
}

TEST(BlockRenderTest, EveryPathGivesTheFrameAtATimeBits) {
    struct Case {
        std::string name;
        std::vector<uint8_t> module;
        uint32_t frames = 44100;
    };
    std::vector<Case> cases;
    // Seeds 33, 83 and 148 mute tracks at some order positions: a row's last frame renders with the next
    // position's mutes.
    for (uint64_t seed : {4, 11, 33, 42, 83, 148}) cases.push_back({"random " + std::to_string(seed), randomModuleBytes(seed)});
    cases.push_back({"sample-only", workload("sample-only")});
    cases.push_back({"typical", workload("typical")});
    // Past its envelopes' attacks and decays (6144 frames), into steady frames of every voice.
    cases.push_back({"heaviest", workload("heaviest"), 10240});
    // Its one-voice tracks defer their synth output sections to a pool of lanes across tracks.
    cases.push_back({"embedded song", {embeddedSongData(), embeddedSongData() + embeddedSongSize()}, 3 * 44100});
    for (const Case& c : cases) {
        const std::vector<FrameRecord> expected = renderRecords(c.module, c.frames, RenderWay::FrameAtATime);
        for (const char* path : kPaths) {
            if (!selectSimdPath(path)) continue;
            expectSameRecords(renderRecords(c.module, c.frames, RenderWay::Blocks), expected, c.name + " on " + path);
        }
    }
    selectSimdPath(nullptr);
}

struct Random {
    uint64_t state = 0x9E3779B97F4A7C15ull;
    uint64_t next() {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return state >> 16;
    }
};

constexpr float kUntouched = -12345.0f;  // what the frames after a run must still hold

float anyFiniteFloat(Random& random) {
    uint32_t bits;
    do bits = uint32_t(random.next()); while ((bits & 0x7F800000u) == 0x7F800000u);
    return std::bit_cast<float>(bits);
}

// The sample part's frame reference over a run.
void framesByTheRule(const int16_t* data, Fixed32 p, Fixed32 step, float level, float gain, float* out, int frames) {
    for (int j = 0; j < frames; ++j, p += step) out[j] = reference::sampleFrame(data, p, level, gain);
}

TEST(BlockRenderTest, SampleRunKernelsGiveTheRulesBitsOnEveryPath) {
    // An odd count leaves a tail on every lane width; every tenth case takes 0 to 19 frames, which
    // fill no vector, one, two or a few, to check the ends of the kernels' pipeline.
    constexpr int kData = 1 << 14, kFrames = 203;
    std::vector<int16_t> left(kData), right(kData);
    std::vector<float> expectedLeft(kFrames), expectedRight(kFrames), got(kFrames), gotLeft(kFrames),
        gotRight(kFrames);
    for (const char* path : kPaths) {
        if (!selectSimdPath(path)) continue;
        Random random;
        for (int c = 0; c < 10000; ++c) {  // two million frames a path, mono and stereo
            if (c % 100 == 0)
                for (std::vector<int16_t>* data : {&left, &right})
                    for (int16_t& x : *data)
                        x = c % 300 == 0 ? int16_t(c % 600 == 0 ? 32767 : -32768) : int16_t(random.next());
            const Fixed32 step = c % 5 == 0 ? random.next() % kFixedOne : random.next() % (Fixed32{20} << 32);
            const Fixed32 span = step * kFrames + (Fixed32{4} << 32);
            const Fixed32 p = kFixedOne + random.next() % ((Fixed32{kData - 4} << 32) - span);
            float level = c % 4 == 0 ? 1.0f : float(random.next() % 1000001) / 1000000.0f;
            float gain = std::bit_cast<float>(uint32_t(0x3E000000u + random.next() % 0x02000000u));  // 0.125 .. 2
            if (c % 3 == 2) {  // any finite level and gain, the subnormal and the huge among them
                level = anyFiniteFloat(random);
                gain = anyFiniteFloat(random);
            }
            const int frames = c % 10 == 0 ? c / 10 % 20 : kFrames;
            framesByTheRule(left.data(), p, step, level, gain, expectedLeft.data(), frames);
            framesByTheRule(right.data(), p, step, level, gain, expectedRight.data(), frames);
            for (std::vector<float>* out : {&got, &gotLeft, &gotRight}) std::fill(out->begin(), out->end(), kUntouched);
            std::fill(expectedLeft.begin() + frames, expectedLeft.end(), kUntouched);
            std::fill(expectedRight.begin() + frames, expectedRight.end(), kUntouched);
            interpolateRun({left.data(), nullptr, p, step, level, gain}, got.data(), nullptr, frames);
            interpolateRun({left.data(), right.data(), p, step, level, gain}, gotLeft.data(), gotRight.data(), frames);
            for (int j = 0; j < kFrames; ++j) {  // the frames after the run untouched
                ASSERT_EQ(std::bit_cast<uint32_t>(got[j]), std::bit_cast<uint32_t>(expectedLeft[j]))
                    << path << ", mono, case " << c << ", frame " << j;
                ASSERT_EQ(std::bit_cast<uint32_t>(gotLeft[j]), std::bit_cast<uint32_t>(expectedLeft[j]))
                    << path << ", stereo left, case " << c << ", frame " << j;
                ASSERT_EQ(std::bit_cast<uint32_t>(gotRight[j]), std::bit_cast<uint32_t>(expectedRight[j]))
                    << path << ", stereo right, case " << c << ", frame " << j;
            }
        }
    }
    selectSimdPath(nullptr);
}

// Any pair of single-precision values, the special ones (signed zeros, subnormals, infinities,
// NaNs) among them: the run sums in lanes, plain and scaled, round as their frame references;
// every tenth run takes 0 to 19 frames, for the one-lane tail, and the frames after a run stay.
TEST(BlockRenderTest, RunSumsGiveTheFrameAtATimeBitsOnEveryPath) {
    constexpr int kFrames = 251;
    const uint32_t special[] = {0x00000000u, 0x80000000u, 0x00000001u, 0x807FFFFFu, 0x7F7FFFFFu, 0xFF7FFFFFu,
                                0x7F800000u, 0xFF800000u, 0x7FC00000u, 0x3F800000u, 0x33800000u, 0xB3800000u};
    std::vector<float> sum(kFrames), scaledSum(kFrames), x(kFrames), expected(kFrames), expectedScaled(kFrames);
    for (const char* path : kPaths) {
        if (!selectSimdPath(path)) continue;
        Random random;
        for (int c = 0; c < 8000; ++c) {  // two million sums of each kind a path
            const int frames = c % 10 == 0 ? c / 10 % 20 : kFrames;
            // Send-like scales mostly, any finite or special one now and then.
            const uint64_t q = random.next();
            const float scale = c % 5 == 1   ? anyFiniteFloat(random)
                                : c % 50 == 3 ? std::bit_cast<float>(special[q % 12])
                                              : float(q % 1000001) / 1000000.0f;
            for (int f = 0; f < kFrames; ++f) {
                const uint64_t r = random.next();
                // Mostly nearby magnitudes, where the rounding of the sum matters; some of anything.
                const uint32_t a = r % 7 == 0 ? special[r % 12] : uint32_t(0x30000000u + r % 0x18000000u) | (r & 1) << 31;
                const uint32_t b = r % 11 == 0 ? uint32_t(random.next()) : (a ^ uint32_t(random.next() % 0x01FFFFFFu)) | (r & 2) << 30;
                sum[f] = scaledSum[f] = std::bit_cast<float>(a);
                x[f] = std::bit_cast<float>(b);
                // Of two NaNs a sum keeps the one the compiler put first, in the frame reference
                // too: an order nothing fixes, so such pairs are not compared.
                // The same for a NaN times a NaN scale, and for a NaN sum and a NaN scaled term.
                if ((std::isnan(sum[f]) || std::isnan(scale)) && std::isnan(x[f])) x[f] = 1.0f;
                if (std::isnan(scaledSum[f]) && std::isnan(double(x[f]) * double(scale))) scaledSum[f] = 1.0f;
                expected[f] = f < frames ? reference::addedFrame(sum[f], x[f]) : sum[f];
                expectedScaled[f] = f < frames ? reference::scaledAddedFrame(scaledSum[f], x[f], scale) : scaledSum[f];
            }
            addRunInto(sum.data(), x.data(), frames);
            addScaledRunInto(scaledSum.data(), x.data(), scale, frames);
            for (int f = 0; f < kFrames; ++f) {
                ASSERT_EQ(std::bit_cast<uint32_t>(sum[f]), std::bit_cast<uint32_t>(expected[f]))
                    << path << ", case " << c << ", frame " << f;
                ASSERT_EQ(std::bit_cast<uint32_t>(scaledSum[f]), std::bit_cast<uint32_t>(expectedScaled[f]))
                    << path << ", scaled, case " << c << ", frame " << f;
            }
        }
    }
    selectSimdPath(nullptr);
}

// The output sections of two groups of four voices side by side, run group by group or as a pair,
// against the one-voice rule (outputSectionChannel): every filter type (one-pole low-pass and high-pass,
// none, ladder low-pass and band-pass) mixed across the lanes, every channel count a frame can
// have (none, 1, 2, and the 0 of a frame without channels, whose left channel still runs), lanes
// left out, drives of exactly 1 (no clipping), of 0 and negative (zero denominators), inputs from
// silence to far past full scale with some infinities, and runs that start after the first
// frame. Outputs and states must match to the bit.
TEST(BlockRenderTest, OutputSectionLanesGiveTheOneVoiceBitsOnEveryPath) {
    constexpr int kFrames = 64, kStride = 16;  // rows as wide as a track's voices
    constexpr int kGroups = 2;                 // at columns 0 and kVoiceLanes
    constexpr float kChannels[] = {-1.0f, 0.0f, 1.0f, 2.0f, 2.0f, 2.0f};
    constexpr int8_t kTypes[] = {0, 1, 2, 3, 4, 9};
    std::vector<float> left(kFrames * kStride), right(kFrames * kStride), channels(kFrames * kStride),
        k0(kFrames * kStride), k1(kFrames * kStride), k2(kFrames * kStride);
    const auto rowsOf = [&](int g) {
        const int c = g * kVoiceLanes;
        return OutputSectionRows{left.data() + c, right.data() + c, channels.data() + c, k0.data() + c,
                         k1.data() + c,   k2.data() + c,    kStride};
    };
    for (const char* path : kPaths) {
        if (!selectSimdPath(path)) continue;
        Random random;
        const auto within1 = [&] { return float(random.next() % 2000001) / 1000000.0f - 1.0f; };
        for (int c = 0; c < 4000; ++c) {  // two million lane-frames a path
            OutputSectionLanes lanes[kGroups];
            for (OutputSectionLanes& group : lanes)
                for (int k = 0; k < kVoiceLanes; ++k) {
                    group.enabled[k] = random.next() % 8 != 0;
                    group.filterType[k] = kTypes[random.next() % 6];
                    const uint64_t d = random.next() % 6;
                    group.drive[k] = d == 0 ? 1.0f : d == 1 ? 0.0f : d == 2 ? -within1() * 2.0f : 1.0f + 8.0f * (within1() + 1.0f);
                    for (int j = 0; j < 5; ++j) group.ladderLeft[j][k] = within1() * 0.5f, group.ladderRight[j][k] = within1() * 0.5f;
                    for (int j = 0; j < 2; ++j)
                        group.onePoleLeft[j][k] = within1() * 9000.0f, group.onePoleRight[j][k] = within1() * 9000.0f;
                }
            for (int i = 0; i < kFrames * kStride; ++i) {
                const uint64_t r = random.next();
                const float scale = r % 3 == 0 ? 32767.0f : r % 3 == 1 ? 400000.0f : 3.0f;
                left[i] = r % 997 == 0 ? INFINITY : within1() * scale;
                right[i] = r % 991 == 0 ? -INFINITY : within1() * scale;
                channels[i] = kChannels[random.next() % 6];
                // The coefficients the voice works out for its filter type.
                const int column = i % kStride;
                const int8_t type = lanes[column / kVoiceLanes % kGroups].filterType[column % kVoiceLanes];
                if (type < kNoVoiceFilter) {
                    const float cutoff = onePoleCutoff(0.45f, within1() * 0.5), resonance = onePoleResonance(0.5f, within1() * 0.5);
                    const float keep = onePoleKeep(cutoff);
                    k0[i] = cutoff, k1[i] = keep, k2[i] = onePoleFeedback(keep, resonance);
                } else {
                    const LadderCoefficients k = ladderCoefficients(0.55f + within1() + 1.0f, (within1() + 1.0f) / 2.0f);
                    k0[i] = k.p, k1[i] = k.f, k2[i] = k.fb;
                }
            }
            const int first = c % 3 == 0 ? int(random.next() % 8) : 0;
            OutputSectionLanes expected[kGroups] = {lanes[0], lanes[1]};
            std::vector<float> expectedLeft = left, expectedRight = right;
            for (int j = first; j < kFrames; ++j) {
                for (int g = 0; g < kGroups; ++g)
                    for (int k = 0; k < kVoiceLanes; ++k) {
                        OutputSectionLanes& want = expected[g];
                        const int i = j * kStride + g * kVoiceLanes + k;
                        if (want.enabled[k] == 0 || channels[i] < 0.0f) continue;
                        const auto step = [&](float (&ladder)[5][kVoiceLanes], float (&onePole)[2][kVoiceLanes], float x) {
                            float s[2] = {onePole[0][k], onePole[1][k]};
                            float b[5];
                            for (int n = 0; n < 5; ++n) b[n] = ladder[n][k];
                            x = reference::outputSectionChannel(s, b, x, k0[i], k1[i], k2[i], want.filterType[k], want.drive[k]);
                            onePole[0][k] = s[0], onePole[1][k] = s[1];
                            for (int n = 0; n < 5; ++n) ladder[n][k] = b[n];
                            return x;
                        };
                        expectedLeft[i] = step(want.ladderLeft, want.onePoleLeft, left[i]);
                        if (channels[i] == 2.0f) expectedRight[i] = step(want.ladderRight, want.onePoleRight, right[i]);
                    }
            }
            const bool pair = c % 2 == 1;
            if (pair) {
                outputSectionsInLanePairs(lanes[0], rowsOf(0), lanes[1], rowsOf(1), first, kFrames);
            } else {
                for (int g = 0; g < kGroups; ++g) outputSectionsInLanes(lanes[g], rowsOf(g), first, kFrames);
            }
            const char* form = pair ? "pair" : "groups";
            for (int i = 0; i < kFrames * kStride; ++i) {
                ASSERT_EQ(std::bit_cast<uint32_t>(left[i]), std::bit_cast<uint32_t>(expectedLeft[i]))
                    << path << ", " << form << ", case " << c << ", left " << i;
                ASSERT_EQ(std::bit_cast<uint32_t>(right[i]), std::bit_cast<uint32_t>(expectedRight[i]))
                    << path << ", " << form << ", case " << c << ", right " << i;
            }
            for (int g = 0; g < kGroups; ++g) {
                const auto sameStates = [&](const auto& got, const auto& want, const char* what) {
                    for (size_t j = 0; j < std::size(got); ++j)
                        for (int k = 0; k < kVoiceLanes; ++k)
                            ASSERT_EQ(std::bit_cast<uint32_t>(got[j][k]), std::bit_cast<uint32_t>(want[j][k]))
                                << path << ", " << form << ", case " << c << ", " << what << " of lane " << k
                                << " of group " << g;
                };
                sameStates(lanes[g].ladderLeft, expected[g].ladderLeft, "left ladder");
                sameStates(lanes[g].ladderRight, expected[g].ladderRight, "right ladder");
                sameStates(lanes[g].onePoleLeft, expected[g].onePoleLeft, "left one-pole pair");
                sameStates(lanes[g].onePoleRight, expected[g].onePoleRight, "right one-pole pair");
            }
        }
    }
    selectSimdPath(nullptr);
}

// Oscillator runs against the frame-at-a-time reads and join: random data (full-scale runs of
// both signs, or values near 0, now and then), each oscillator heard or not, its frames in
// stretches of 1 to 9 frames that each take their own step, shape modulation sum and gain (as a run's
// frames do when the LFOs and envelopes move), unshaped or shaped with modulation sums from 0 to far
// past the single-precision range (weights of 0, subnormal ones, ones past the single-precision
// range and infinity, so that one vector mixes weights of both kinds), a right read of none, the
// left one or its own data, every combine mode, gains from small to any product of two finite
// floats; every tenth run takes 0 to 19 frames, for the ends of the vector loop.
TEST(BlockRenderTest, OscillatorRunsGiveTheFrameAtATimeBitsOnEveryPath) {
    constexpr int kData = 1 << 14, kFrames = 131;
    std::vector<int16_t> data[kOscillatorReads][2];
    for (auto& channels : data)
        for (std::vector<int16_t>& d : channels) d.resize(kData);
    std::vector<float> expectedLeft(kFrames), expectedRight(kFrames), gotLeft(kFrames), gotRight(kFrames);
    std::vector<Fixed32> positions[kOscillatorReads];
    std::vector<double> shapeSums[kOscillatorReads], gains[kOscillatorReads];
    // Weights twice the shape times these: past the single-precision range (3e38), subnormal
    // (1e-40) and infinite (1e300) among them.
    const double kShapeSums[] = {0.0, 0.5, -0.75, 3.0, 1e30, -1e30, 3e38, 1e-40, 1e300};
    for (const char* path : kPaths) {
        if (!selectSimdPath(path)) continue;
        Random random;
        for (int c = 0; c < 6000; ++c) {  // about two million oscillator-frames a path
            if (c % 100 == 0)
                for (auto& channels : data)
                    for (std::vector<int16_t>& d : channels)
                        for (int16_t& x : d)
                            x = c % 300 == 0   ? int16_t(c % 600 == 0 ? 32767 : -32768)
                                : c % 300 == 100 ? int16_t(int(random.next() % 7) - 3)  // zeros beside positive taps
                                                 : int16_t(random.next());
            const int frames = c % 10 == 0 ? c / 10 % 20 : kFrames;
            OscillatorFrames oscillators[kOscillatorReads];
            for (int k = 0; k < kOscillatorReads; ++k) {
                OscillatorFrames& o = oscillators[k];
                if (random.next() % 5 == 0) continue;  // not heard
                o.left = data[k][0].data();
                const uint64_t right = random.next() % 3;
                o.right = right == 0 ? nullptr : right == 1 ? o.left : data[k][1].data();
                o.shape = random.next() % 3 == 0 ? 0.0f : float(random.next() % 2000001) / 1000000.0f - 1.0f;
                const Fixed32 largest = c % 5 == 0 ? kFixedOne : Fixed32{20} << 32;
                const Fixed32 span = largest * kFrames + (Fixed32{4} << 32);
                Fixed32 p = kFixedOne + random.next() % ((Fixed32{kData - 4} << 32) - span);
                positions[k].assign(kFrames, 0);
                shapeSums[k].assign(kFrames, 0.0);
                gains[k].assign(kFrames, 0.0);
                for (int j = 0; j < kFrames;) {
                    const Fixed32 step = 16 + random.next() % largest;
                    const double sum = kShapeSums[random.next() % std::size(kShapeSums)];
                    const double gain = c % 4 == 3 ? double(anyFiniteFloat(random)) * double(anyFiniteFloat(random))
                                                   : double(float(random.next() % 1000001) / 1000000.0f) * 1.5;
                    for (int end = std::min(kFrames, j + 1 + int(random.next() % 9)); j < end; ++j, p += step) {
                        positions[k][size_t(j)] = p;
                        shapeSums[k][size_t(j)] = sum;
                        gains[k][size_t(j)] = gain;
                    }
                }
                o.positions = positions[k].data();
                o.shapeSums = shapeSums[k].data();
                o.gains = gains[k].data();
            }
            const int8_t combineMode = int8_t(random.next() % 5);
            for (int j = 0; j < frames; ++j)
                reference::joinOscillatorFrame(oscillators, j, combineMode, expectedLeft[size_t(j)], expectedRight[size_t(j)]);
            std::fill(expectedLeft.begin() + frames, expectedLeft.end(), kUntouched);
            std::fill(expectedRight.begin() + frames, expectedRight.end(), kUntouched);
            std::fill(gotLeft.begin(), gotLeft.end(), kUntouched);
            std::fill(gotRight.begin(), gotRight.end(), kUntouched);
            joinOscillatorRun(oscillators, combineMode, gotLeft.data(), gotRight.data(), frames);
            for (int j = 0; j < kFrames; ++j) {  // the frames after the run untouched
                ASSERT_EQ(std::bit_cast<uint32_t>(gotLeft[size_t(j)]), std::bit_cast<uint32_t>(expectedLeft[size_t(j)]))
                    << path << ", case " << c << ", left " << j;
                ASSERT_EQ(std::bit_cast<uint32_t>(gotRight[size_t(j)]), std::bit_cast<uint32_t>(expectedRight[size_t(j)]))
                    << path << ", case " << c << ", right " << j;
            }
        }
    }
    selectSimdPath(nullptr);
}

// Any factors, special ones among them, and inputs near the limits: the two products in lanes
// round as the frame reference, and the flag tells whether every output is finite; every tenth
// run takes 0 to 19 frames, and the frames after a run stay.
TEST(BlockRenderTest, RunScaleGivesTheFrameAtATimeBitsOnEveryPath) {
    constexpr int kFrames = 253;
    const uint32_t special[] = {0x00000000u, 0x80000000u, 0x00000001u, 0x807FFFFFu, 0x7F7FFFFFu, 0xFF7FFFFFu,
                                0x7F800000u, 0xFF800000u, 0x7FC00000u, 0x3F800000u, 0x00800000u, 0x1F800000u};
    std::vector<float> x(kFrames), got(kFrames), expected(kFrames);
    for (const char* path : kPaths) {
        if (!selectSimdPath(path)) continue;
        Random random;
        for (int c = 0; c < 8000; ++c) {  // two million frames a path
            const uint64_t r = random.next();
            // Pan-like and gain-like factors mostly, any finite ones or special ones now and then.
            float first = float(r % 1000001) / 1000000.0f, second = float(random.next() % 2000001) / 1000000.0f;
            if (c % 5 == 1) first = anyFiniteFloat(random), second = anyFiniteFloat(random);
            if (c % 50 == 3) first = std::bit_cast<float>(special[r % 12]);
            if (c % 50 == 7) second = std::bit_cast<float>(special[r % 12]);
            const int frames = c % 10 == 0 ? c / 10 % 20 : kFrames;  // short runs for the one-lane tail
            bool finite = true;
            for (int f = 0; f < kFrames; ++f) {
                const uint64_t s = random.next();
                x[f] = s % 97 == 0 ? std::bit_cast<float>(special[s % 12])
                       : c % 7 == 0 ? anyFiniteFloat(random)
                                    : float(int32_t(s % 2000001) - 1000000) / 16.0f;
                // Of two NaN factors either may be kept: such frames are not compared.
                if (std::isnan(x[f]) && (std::isnan(first) || std::isnan(second))) x[f] = 1.0f;
                if (std::isnan(second) && std::isnan(roundToFloat(double(x[f]) * double(first)))) x[f] = 1.0f;
                expected[f] = f < frames ? reference::scaledTwiceFrame(x[f], first, second) : kUntouched;
                finite = finite && std::isfinite(expected[f]);
            }
            std::fill(got.begin(), got.end(), kUntouched);
            ASSERT_EQ(scaleRunTwice(x.data(), first, second, got.data(), frames), finite) << path << ", case " << c;
            for (int f = 0; f < kFrames; ++f)
                ASSERT_EQ(std::bit_cast<uint32_t>(got[f]), std::bit_cast<uint32_t>(expected[f]))
                    << path << ", case " << c << ", frame " << f;
        }
    }
    selectSimdPath(nullptr);
}

}  // namespace
}  // namespace zumq
