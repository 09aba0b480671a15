// The biquad coefficient table: the cutoff curve, the Q and bandwidth divisors and pinned entries.
#include "dsp/filter_table.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <memory>

#include "base/numeric.h"

namespace zumq {
namespace {

// Comparing bit patterns makes a difference in the last place fail, and tells 0.0 from -0.0, which
// a float comparison treats as equal.
uint32_t bitsOf(float x) { return std::bit_cast<uint32_t>(x); }

TEST(FilterTableTest, CutoffFrequencyCurve) {
    struct Case {
        int a;
        uint32_t expected;
        const char* why;
    };
    constexpr Case kCases[] = {
        {0, 0x429eceb7u, "index 0: fastPow(5/132, 1.7) * 13000 + 30 = 79.40374 Hz"},
        {64, 0x45871d27u, "index 64: 4323.644 Hz"},
        {126, 0x46494ba7u, "index 126, the highest the cutoff control selects: 12882.913 Hz"},
        {127, 0x464b9800u, "index 127: fastPow(1, 1.7) is exactly 1, so exactly 13030 Hz"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(bitsOf(cutoffFrequency(c.a)), c.expected);
    }
    // The pinned rows cover four indexes; this loop covers the shape between them. Two equal
    // neighbours fail as well, so each index must give its own frequency.
    for (int a = 1; a < 128; ++a) EXPECT_GT(cutoffFrequency(a), cutoffFrequency(a - 1)) << "rises at " << a;
}

TEST(FilterTableTest, QDivisorAndBandwidthFactor) {
    // (a + 70) * b / 197 at a = 1, b = 1
    const float nearlyNone = roundToFloat(71.0 / 197.0);
    struct Case {
        float value;
        uint32_t expected;
        const char* why;
    };
    // The second row adds about 1e-8 to 0.1, enough to move the result one float step above the
    // float nearest to 0.1. The b = 0 rows depend on the approximate power: an exact 0^4 would
    // give a divisor of 0.1 instead of 2400.1.
    const Case kCases[] = {
        {qDivisor(0.0f), 0x4516019au, "b = 0: fastPow(0, 4) is 16 by the bit formulas, 16 * 150 + 0.1 = 2400.1"},
        {qDivisor(nearlyNone), 0x3dccccceu, "b = 1, a = 1: (71/197/127)^4 * 150 is tiny, 0.1000001"},
        {bandwidthFactor(0), 0x42803333u, "b = 0: 16 * 4 + 0.1 = 64.1"},
        {bandwidthFactor(127), 0x40833333u, "b = 127: fastPow(1, 4) is exactly 1, so float(4 + 0.1) = 4.1"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(bitsOf(c.value), c.expected);
    }
}

TEST(FilterTableTest, PinnedEntries) {
    struct Case {
        int a, b, kind;
        uint32_t expected[5];
        const char* why;
    };
    // p3 and p4 carry the sign with which they are added to the output. In the second row p0 + p1
    // + p2 = 0.28996, which matches 1 - p3 - p4 = 1 - 1.28750 + 0.577461, so a constant input
    // passes at gain 1.
    constexpr Case kCases[] = {
        {64, 0, 0, {0x3dbc2dc0u, 0x3e3c2dc0u, 0x3dbc2dc0u, 0x3fd0e4cbu, 0xbf7fe075u},
         "low-pass, resonance 0: divisor 2400.1, nearly on the unit circle (p4 = -0.999519)"},
        {64, 64, 0, {0x3d947541u, 0x3e147541u, 0x3d947541u, 0x3fa4ccefu, 0xbf13d47fu},
         "low-pass, resonance 64: 0.0724893, 0.144979, 0.0724893, 1.28750, -0.577461"},
        {32, 80, 2, {0x3e13e173u, 0x00000000u, 0xbe13e173u, 0x3fd5ef18u, 0xbf360f46u},
         "band-pass: b1 = 0 and b2 = -alpha, so p1 = 0 and p2 = -p0"},
    };
    auto table = std::make_unique<FilterCoefficientTable>();
    buildFilterCoefficientTable(*table);
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.why);
        const BiquadCoefficients k = biquadCoefficients(c.a, c.b, c.kind);
        // The direct calculation and the stored table are held to the same bits, which also fixes
        // the index order: coefficient, a, b, kind.
        for (int i = 0; i < 5; ++i) {
            EXPECT_EQ(bitsOf(k.p[i]), c.expected[i]) << "p" << i;
            EXPECT_EQ(bitsOf(table->p[i][c.a][c.b][c.kind]), c.expected[i]) << "table p" << i;
        }
    }
}

TEST(FilterTableTest, EveryEntryIsFinite) {
    // Resonance 0 with the band-pass and the notch overflows sinh at the top cutoff indexes; those
    // entries are built from the largest float instead and come out at their limit.
    auto table = std::make_unique<FilterCoefficientTable>();
    buildFilterCoefficientTable(*table);
    // Counting gives one failure with a total, where a check per entry could print up to 5 * 128 *
    // 128 * 4 = 327,680 messages.
    int nonFinite = 0;
    for (int i = 0; i < 5; ++i)
        for (int a = 0; a < 128; ++a)
            for (int b = 0; b < 128; ++b)
                for (int kind = 0; kind < 4; ++kind) nonFinite += isFiniteF(table->p[i][a][b][kind]) ? 0 : 1;
    EXPECT_EQ(nonFinite, 0);

    // Adding 1 to the largest float leaves it unchanged, so alpha / (1 + alpha) is exactly 1 and
    // these checks need no tolerance.
    const BiquadCoefficients bandPass = biquadCoefficients(127, 0, 2);
    EXPECT_EQ(bandPass.p[0], 1.0f);
    EXPECT_EQ(bandPass.p[2], -1.0f);
    EXPECT_EQ(bandPass.p[4], 1.0f);
    // The notch has 1 / (1 + alpha) as p0, about 2.9e-39 for the largest float, so it is checked
    // against a bound and not a value.
    const BiquadCoefficients notch = biquadCoefficients(105, 0, 3);
    EXPECT_EQ(notch.p[4], 1.0f);
    EXPECT_LT(notch.p[0], 1e-30f);
}

}  // namespace
}  // namespace zumq
