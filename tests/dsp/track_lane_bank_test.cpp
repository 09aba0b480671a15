// The track-lane bank: a track's filter and equaliser states go into a lane and come back bit for
// bit, and the bank's rows name every state of the records once.
#include "dsp/track_lane_bank.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <set>

namespace zumq {
namespace {

// Every state float of the records set to its own bit pattern from base on (NaN payloads, zeros of
// both signs and subnormals among them), so that a state stored into another one shows.
void markStates(TrackFilter& filter, TrackEqualiser& equaliser, uint32_t base) {
    float* f[kTrackFilterStates];
    filterStates(filter, f);
    for (int j = 0; j < kTrackFilterStates; ++j) *f[j] = std::bit_cast<float>(base + uint32_t(j));
    float* e[kEqualiserStates];
    equaliserStates(equaliser, e);
    for (int j = 0; j < kEqualiserStates; ++j) *e[j] = std::bit_cast<float>(base + 100u + uint32_t(j));
}

uint32_t bits(float x) { return std::bit_cast<uint32_t>(x); }

TEST(TrackLaneBankTest, TheRowsNameEveryStateOfTheRecordsOnce) {
    TrackFilter filter;
    TrackEqualiser equaliser;
    float* f[kTrackFilterStates];
    filterStates(filter, f);
    float* e[kEqualiserStates];
    equaliserStates(equaliser, e);
    const std::set<float*> filterSet(f, f + kTrackFilterStates), equaliserSet(e, e + kEqualiserStates);
    EXPECT_EQ(filterSet.size(), size_t(kTrackFilterStates));
    EXPECT_EQ(equaliserSet.size(), size_t(kEqualiserStates));
    // The filter's state is its resonant sections and biquad histories; the equaliser's record is
    // its states and five constants (two splits, three band gains).
    EXPECT_EQ(sizeof(filter.stage1) + sizeof(filter.stage2) + sizeof(filter.biquad),
              kTrackFilterStates * sizeof(float));
    EXPECT_EQ(sizeof(TrackEqualiser), (kEqualiserStates + 5) * sizeof(float));
}

TEST(TrackLaneBankTest, TracksComeBackFromTheirLanesBitForBit) {
    struct Case {
        int lane;
        uint32_t base;  // the first state's bit pattern
        const char* why;
    };
    constexpr Case kCases[] = {
        {0, 0x7FC00001u, "quiet NaNs with payloads"},
        {3, 0x80000000u, "negative zero, then negative subnormals"},
        {1, 0x3F800000u, "one and the floats just above it"},
    };
    TrackLaneBank bank;
    TrackFilter filters[3], stored[3];
    TrackEqualiser equalisers[3], storedEqualisers[3];
    for (int k = 0; k < 3; ++k) {
        markStates(filters[k], equalisers[k], kCases[k].base);
        filters[k].filterKind = kLowPass4;
        filters[k].resonance = 17 + k;
        equalisers[k].lowGain = 0.5f + float(k);
        loadTrackLane(bank, kCases[k].lane, filters[k], equalisers[k]);
    }
    for (int k = 0; k < 3; ++k) {
        const Case& c = kCases[k];
        SCOPED_TRACE(c.why);
        EXPECT_EQ(bits(bank.filter[0][c.lane]), c.base) << "row 0: the left channel's first section s1";
        EXPECT_EQ(bits(bank.equaliser[0][c.lane]), c.base + 100u) << "row 0: the left channel's first low pole";
        EXPECT_EQ(bank.filterKind[c.lane], kLowPass4);
        EXPECT_EQ(bank.resonance[c.lane], 17 + k);
        EXPECT_EQ(bits(bank.lowGain[c.lane]), bits(0.5f + float(k)));
        EXPECT_EQ(bank.enabled[c.lane], 1);
        storeTrackLane(bank, c.lane, stored[k], storedEqualisers[k]);
        EXPECT_EQ(bank.enabled[c.lane], 0);
        float* want[kTrackFilterStates];
        float* got[kTrackFilterStates];
        filterStates(filters[k], want);
        filterStates(stored[k], got);
        for (int j = 0; j < kTrackFilterStates; ++j) EXPECT_EQ(bits(*got[j]), bits(*want[j])) << "filter state " << j;
        float* wantE[kEqualiserStates];
        float* gotE[kEqualiserStates];
        equaliserStates(equalisers[k], wantE);
        equaliserStates(storedEqualisers[k], gotE);
        for (int j = 0; j < kEqualiserStates; ++j)
            EXPECT_EQ(bits(*gotE[j]), bits(*wantE[j])) << "equaliser state " << j;
    }
    EXPECT_EQ(bank.enabled[2], 0) << "a lane no track took";
}

}  // namespace
}  // namespace zumq
