#pragma once
// Sine, cosine and hyperbolic sine of a double, rounded to the nearest double, computed in
// double-double arithmetic (about 100 bits) from basic operations only. Windows and WebAssembly
// builds use them in place of the C library's: MinGW's sine and cosine run on the x87 unit, whose
// precision the process may set, and its hyperbolic sine is the system DLL's, so neither is the
// same function on every Windows machine; WebAssembly's C library is musl's, another
// implementation, whose results nothing ties to glibc's. The correctly rounded result is the same
// everywhere, and rounded on to single precision it matches the Linux C library's for every float
// argument the engine passes (tests/base).

namespace zumq {

// Arguments beyond kNearestTrigLimit in magnitude (never reached by the engine) are handed to the C
// library, as are infinities and NaN.
constexpr double kNearestTrigLimit = 67108864.0;  // 2^26

double sinNearest(double x);
double cosNearest(double x);
double sinhNearest(double x);

}  // namespace zumq
