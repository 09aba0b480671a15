#pragma once
// The engine's numeric helpers: single-precision rounding, nearest-even conversions to integers,
// and single-precision wrappers of the math library.
// No other file calls <cmath> or converts a floating-point value to an integer by a cast.

#if defined(__SSE2__) && defined(__x86_64__)
#include <emmintrin.h>
#endif

#include <bit>
#include <cmath>
#include <cstdint>

// The sine, cosine and hyperbolic sine are our own correctly rounded ones where the C library is
// not the Linux one: on Windows (see below) and in WebAssembly, whose C library is musl's.
#if defined(_WIN32) || defined(__wasm__)
#define ZUMQ_NEAREST_MATH 1
#include "base/nearest_math.h"
#endif

namespace zumq {

// Rounds a double to single precision (nearest, ties to even: the default rounding mode).
inline float roundToFloat(double x) { return static_cast<float>(x); }

// Nearest integer, ties to even: the value std::nearbyint gives in the default rounding mode. A
// value outside the range (or NaN) gives the most negative integer, as the conversion of
// std::nearbyint's result does on x86-64. The portable forms say so in C++; on x86-64 one SSE2
// instruction, which rounds in the current mode, does the same without a library call.
inline int64_t roundToInt64Portable(double x) {
    const double r = std::nearbyint(x);
    return r >= -9223372036854775808.0 && r < 9223372036854775808.0 ? static_cast<int64_t>(r) : INT64_MIN;
}
inline int32_t roundToInt32Portable(double x) {
    const double r = std::nearbyint(x);
    return r >= -2147483648.0 && r <= 2147483647.0 ? static_cast<int32_t>(r) : INT32_MIN;
}
#if defined(__SSE2__) && defined(__x86_64__)
inline int64_t roundToInt64(double x) { return _mm_cvtsd_si64(_mm_set_sd(x)); }
inline int32_t roundToInt32(double x) { return _mm_cvtsd_si32(_mm_set_sd(x)); }
#else
inline int64_t roundToInt64(double x) { return roundToInt64Portable(x); }
inline int32_t roundToInt32(double x) { return roundToInt32Portable(x); }
#endif

// Non-negative remainder of a rounded value: rint(x) mod m for m > 0.
inline int32_t roundedIndexMod(double x, int32_t m) {
    const int64_t r = roundToInt64(x) % m;
    return static_cast<int32_t>(r < 0 ? r + m : r);
}

// Single-precision wrappers: the argument is widened to double, the library function applied and
// the result rounded back to single precision. On Windows and in WebAssembly the sine, cosine and
// hyperbolic sine are our own correctly rounded ones, and on Windows the square root is the SSE2
// instruction that the Linux library uses, so that the results do not depend on the system's C
// library or the x87 unit.
inline float fabsF(float x) { return roundToFloat(std::fabs(double(x))); }
inline float floorF(float x) { return roundToFloat(std::floor(double(x))); }
#if defined(ZUMQ_NEAREST_MATH)
inline float sinF(float x) { return roundToFloat(sinNearest(double(x))); }
inline float cosF(float x) { return roundToFloat(cosNearest(double(x))); }
inline float sinhF(float x) { return roundToFloat(sinhNearest(double(x))); }
#else
inline float sinF(float x) { return roundToFloat(std::sin(double(x))); }
inline float cosF(float x) { return roundToFloat(std::cos(double(x))); }
inline float sinhF(float x) { return roundToFloat(std::sinh(double(x))); }
#endif
// WebAssembly's square root is an instruction, correctly rounded as SSE2's is.
#if defined(_WIN32)
inline float sqrtF(float x) {
    const __m128d wide = _mm_set_sd(double(x));
    return roundToFloat(_mm_cvtsd_f64(_mm_sqrt_sd(wide, wide)));
}
#else
inline float sqrtF(float x) { return roundToFloat(std::sqrt(double(x))); }
#endif
inline float fmodF(float x, float y) { return roundToFloat(std::fmod(double(x), double(y))); }

// Double-precision library functions, for the few rules that ask for them. The packed-sample
// tables round 256 log2 and 256 exp2 to integers, none nearer than 0.0008 to a half, so the
// C library's last bits (Linux or MinGW) never show.
inline double sinD(double x) { return std::sin(x); }
inline double log2D(double x) { return std::log2(x); }
inline double exp2D(double x) { return std::exp2(x); }
inline bool isFiniteF(float x) { return std::isfinite(x); }
inline bool isNanF(float x) { return std::isnan(x); }

}  // namespace zumq
