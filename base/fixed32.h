#pragma once
// Fixed32: the 32.32 fixed-point positions and steps of the sample and synth players.

#include <cstdint>

#include "base/numeric.h"

namespace zumq {

// 32.32 fixed point: the high 32 bits are the frame (or table entry) index, the low 32 bits the
// fraction; 1 << 32 is one frame. Arithmetic wraps as unsigned 64-bit.
using Fixed32 = uint64_t;
constexpr Fixed32 kFixedOne = Fixed32{1} << 32;

inline uint32_t integerPart(Fixed32 p) { return static_cast<uint32_t>(p >> 32); }
inline uint32_t fractionPart(Fixed32 p) { return static_cast<uint32_t>(p); }
inline Fixed32 withIntegerPart(Fixed32 p, uint32_t integer) {
    return (Fixed32{integer} << 32) | fractionPart(p);
}
inline Fixed32 advance(Fixed32 p, Fixed32 step) { return p + step; }
inline int64_t asSigned(Fixed32 p) { return static_cast<int64_t>(p); }

// The smallest step a position takes: no oscillator, sample part or slide stands still or runs
// backwards.
constexpr int64_t kSmallestStep = 16;

// A float ratio times 2^32, rounded to the nearest step (ties to even).
inline Fixed32 ratioToStep(double ratio) {
    return static_cast<Fixed32>(roundToInt64(ratio * 4294967296.0));
}

}  // namespace zumq
