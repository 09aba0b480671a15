#pragma once
// FloatRange: the values a float setting may take, with either end included or left out. The
// module loader refuses a stored value outside its field's range and the song compiler refuses a
// source value outside it, both from the one constant that the field's record owns.

#include <cstdio>

namespace zumq {

struct FloatRange {
    float low = 0.0f;
    float high = 0.0f;
    bool lowExcluded = false;   // values must lie above low
    bool highExcluded = false;  // values must lie below high
};

// The bound of a gain that has no range of its own: 4096 lifts a single 16-bit step to an eighth of
// full scale, more than any song asks, while the product of every gain in a voice's path (slot,
// instrument, band, track, master) stays many orders of magnitude inside the float range.
constexpr float kMaxSettingGain = 4096.0f;

// False for NaN as well.
constexpr bool inFloatRange(const FloatRange& range, float value) {
    const bool aboveLow = range.lowExcluded ? value > range.low : value >= range.low;
    const bool belowHigh = range.highExcluded ? value < range.high : value <= range.high;
    return aboveLow && belowHigh;
}

// "0..1", or "above 0 and below 1" when an end is left out, for messages.
struct FloatRangeText {
    char text[64] = {};
};

inline FloatRangeText describeFloatRange(const FloatRange& range) {
    FloatRangeText out;
    if (!range.lowExcluded && !range.highExcluded)
        std::snprintf(out.text, sizeof out.text, "%.9g..%.9g", double(range.low), double(range.high));
    else
        std::snprintf(out.text, sizeof out.text, "%s %.9g and %s %.9g", range.lowExcluded ? "above" : "from",
                      double(range.low), range.highExcluded ? "below" : "up to", double(range.high));
    return out;
}

}  // namespace zumq
