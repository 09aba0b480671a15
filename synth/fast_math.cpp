#include "synth/fast_math.h"

#include <bit>
#include <cstdint>

#include "base/numeric.h"

namespace zumq {

namespace {
constexpr float kExp2Bend = 0.339709997177124f;  // 0.33971
constexpr float kLog2Bend = 0.3466069996356964f; // 0.346607
}  // namespace

// 2^x by placing x + 127 in the exponent and mantissa fields; the quadratic term c bends the
// mantissa's straight line toward the curve (error up to about 0.27 %). fastExp2(0.5) = 1.4150696.
// Results outside the float range wrap through the low 32 bits: fastExp2(-508) = 16.
float fastExp2(float x) {
    const float f = roundToFloat(double(x) - double(floorF(x)));
    const float c = roundToFloat((double(f) - double(f) * double(f)) * double(kExp2Bend));
    const float y = roundToFloat(double(x) + 127.0 - double(c));
    const int64_t n = roundToInt64(double(y) * 8388608.0);  // y * 2^23
    return std::bit_cast<float>(static_cast<uint32_t>(n));
}

// log2(a) from the bit pattern of a read as an integer; fastLog2(0) = -127 exactly.
float fastLog2(float a) {
    const int32_t bits = std::bit_cast<int32_t>(a);
    float v = roundToFloat(double(bits) * (1.0 / 8388608.0));  // bits * 2^-23
    v = roundToFloat(double(v) - 127.0);
    const float f = roundToFloat(double(v) - double(floorF(v)));
    const float c = roundToFloat((double(f) - double(f) * double(f)) * double(kLog2Bend));
    return roundToFloat(double(v) + double(c));
}

float fastPow(float a, float b) {
    const float l = fastLog2(a);
    const float p = roundToFloat(double(l) * double(b));
    return fastExp2(p);
}

}  // namespace zumq
