#include "base/nearest_math.h"

#include <cmath>

namespace zumq {

namespace {

// An unevaluated sum hi + lo with |lo| at most half an ulp of hi.
struct Wide {
    double hi = 0.0;
    double lo = 0.0;
};

Wide quickTwoSum(double a, double b) {
    const double s = a + b;
    return {s, b - (s - a)};
}

Wide twoSum(double a, double b) {
    const double s = a + b;
    const double bb = s - a;
    return {s, (a - (s - bb)) + (b - bb)};
}

// Dekker's splitting: exact products without a fused multiply-add.
Wide twoProduct(double a, double b) {
    constexpr double kSplitter = 134217729.0;  // 2^27 + 1
    const double ca = kSplitter * a, cb = kSplitter * b;
    const double ah = ca - (ca - a), al = a - ah;
    const double bh = cb - (cb - b), bl = b - bh;
    const double p = a * b;
    return {p, ((ah * bh - p) + ah * bl + al * bh) + al * bl};
}

Wide add(Wide a, Wide b) {
    Wide s = twoSum(a.hi, b.hi);
    const Wide t = twoSum(a.lo, b.lo);
    s.lo += t.hi;
    s = quickTwoSum(s.hi, s.lo);
    s.lo += t.lo;
    return quickTwoSum(s.hi, s.lo);
}

Wide multiply(Wide a, Wide b) {
    Wide p = twoProduct(a.hi, b.hi);
    p.lo += a.hi * b.lo + a.lo * b.hi;
    return quickTwoSum(p.hi, p.lo);
}

Wide negate(Wide a) { return {-a.hi, -a.lo}; }

// 1/n! for n = 0..33, each the double-double nearest to it.
constexpr Wide kInverseFactorial[] = {
    {0x1.0000000000000p+0, 0x0.0p+0},  // 1/0!
    {0x1.0000000000000p+0, 0x0.0p+0},  // 1/1!
    {0x1.0000000000000p-1, 0x0.0p+0},  // 1/2!
    {0x1.5555555555555p-3, 0x1.5555555555555p-57},  // 1/3!
    {0x1.5555555555555p-5, 0x1.5555555555555p-59},  // 1/4!
    {0x1.1111111111111p-7, 0x1.1111111111111p-63},  // 1/5!
    {0x1.6c16c16c16c17p-10, -0x1.f49f49f49f49fp-65},  // 1/6!
    {0x1.a01a01a01a01ap-13, 0x1.a01a01a01a01ap-73},  // 1/7!
    {0x1.a01a01a01a01ap-16, 0x1.a01a01a01a01ap-76},  // 1/8!
    {0x1.71de3a556c734p-19, -0x1.c154f8ddc6c00p-73},  // 1/9!
    {0x1.27e4fb7789f5cp-22, 0x1.cbbc05b4fa99ap-76},  // 1/10!
    {0x1.ae64567f544e4p-26, -0x1.c062e06d1f209p-80},  // 1/11!
    {0x1.1eed8eff8d898p-29, -0x1.2aec959e14c06p-83},  // 1/12!
    {0x1.6124613a86d09p-33, 0x1.f28e0cc748ebep-87},  // 1/13!
    {0x1.93974a8c07c9dp-37, 0x1.05d6f8a2efd1fp-92},  // 1/14!
    {0x1.ae7f3e733b81fp-41, 0x1.1d8656b0ee8cbp-97},  // 1/15!
    {0x1.ae7f3e733b81fp-45, 0x1.1d8656b0ee8cbp-101},  // 1/16!
    {0x1.952c77030ad4ap-49, 0x1.ac981465ddc6cp-103},  // 1/17!
    {0x1.6827863b97d97p-53, 0x1.eec01221a8b0bp-107},  // 1/18!
    {0x1.2f49b46814157p-57, 0x1.2650f61dbdcb4p-112},  // 1/19!
    {0x1.e542ba4020225p-62, 0x1.ea72b4afe3c2fp-120},  // 1/20!
    {0x1.71b8ef6dcf572p-66, -0x1.d043ae40c4647p-120},  // 1/21!
    {0x1.0ce396db7f853p-70, -0x1.aebcdbd20331cp-124},  // 1/22!
    {0x1.761b41316381ap-75, -0x1.3423c7d91404fp-130},  // 1/23!
    {0x1.f2cf01972f578p-80, -0x1.9ada5fcc1ab14p-135},  // 1/24!
    {0x1.3f3ccdd165fa9p-84, -0x1.58ddadf344487p-139},  // 1/25!
    {0x1.88e85fc6a4e5ap-89, -0x1.71c37ebd16540p-143},  // 1/26!
    {0x1.d1ab1c2dccea3p-94, 0x1.054d0c78aea14p-149},  // 1/27!
    {0x1.0a18a2635085dp-98, 0x1.b9e2e28e1aa54p-153},  // 1/28!
    {0x1.259f98b4358adp-103, 0x1.eaf8c39dd9bc5p-157},  // 1/29!
    {0x1.3932c5047d60ep-108, 0x1.832b7b530a627p-162},  // 1/30!
    {0x1.434d2e783f5bcp-113, 0x1.0b87b91be9affp-167},  // 1/31!
    {0x1.434d2e783f5bcp-118, 0x1.0b87b91be9affp-172},  // 1/32!
    {0x1.3981254dd0d52p-123, -0x1.2b1f4c8015a2fp-177},  // 1/33!
};

// x^first/first! - x^(first+2)/(first+2)! + ... up to the term of degree last, by Horner's rule in
// x^2, alternating signs (sine, cosine) or all positive (hyperbolic sine); first is 0 or 1.
Wide oddOrEvenSeries(Wide x, int first, int last, bool alternating) {
    const Wide square = multiply(x, x);
    Wide sum = kInverseFactorial[last];
    for (int n = last - 2; n >= first; n -= 2) {
        const Wide term = multiply(sum, square);
        sum = add(kInverseFactorial[n], alternating ? negate(term) : term);
    }
    return first == 1 ? multiply(sum, x) : sum;
}

// pi/2 as a sum of parts of 26 bits each, so that k times a part is exact for |k| < 2^27.
constexpr double kHalfPiParts[] = {0x1.921fb50000000p+0, 0x1.110b460000000p-26, 0x1.1a62630000000p-54,
                                   0x1.8a2e030000000p-81, 0x1.c1cd128000000p-107, 0x1.024e088000000p-135};
constexpr double kTwoOverPi = 0x1.45f306dc9c883p-1;

// x - k pi/2 with k the nearest integer to x 2/pi; the quadrant is k mod 4.
Wide reduceByHalfPi(double x, int& quadrant) {
    const double k = std::nearbyint(x * kTwoOverPi);
    Wide r{x, 0.0};
    for (const double part : kHalfPiParts) r = add(r, Wide{-k * part, 0.0});
    quadrant = int(static_cast<long long>(k) & 3);
    return r;
}

// Sine (offset 0) or cosine (offset 1) of x.
double sineOrCosine(double x, int offset) {
    int quadrant = 0;
    const Wide r = reduceByHalfPi(x, quadrant);
    const int turn = (quadrant + offset) & 3;
    const Wide value = (turn & 1) == 0 ? oddOrEvenSeries(r, 1, 29, true) : oddOrEvenSeries(r, 0, 28, true);
    return (turn & 2) == 0 ? value.hi : -value.hi;
}

// ln 2 in parts of 26 bits, for the exponential's reduction.
constexpr double kLn2Parts[] = {0x1.62e42f8000000p-1, 0x1.be8e7b8000000p-27, 0x1.35793c0000000p-53,
                                0x1.d9cc018000000p-79, 0x1.e5ed5e8000000p-105};
constexpr double kInverseLn2 = 0x1.71547652b82fep+0;
constexpr double kSinhHalfExponential = 40.0;

// e^x = 2^k e^r, with r = x - k ln 2 at most about 0.35 in magnitude; returns e^r and k.
Wide exponentialParts(double x, int& k) {
    const double nearest = std::nearbyint(x * kInverseLn2);
    Wide r{x, 0.0};
    for (const double part : kLn2Parts) r = add(r, Wide{-nearest * part, 0.0});
    Wide sum = kInverseFactorial[24];
    for (int n = 23; n >= 0; --n) sum = add(kInverseFactorial[n], multiply(sum, r));
    k = int(nearest);
    return sum;
}

Wide reciprocal(Wide a) {
    // One Newton step from the double reciprocal doubles its precision.
    const double q = 1.0 / a.hi;
    const Wide residual = add(Wide{1.0, 0.0}, negate(multiply(a, Wide{q, 0.0})));
    return add(Wide{q, 0.0}, multiply(residual, Wide{q, 0.0}));
}

}  // namespace

double sinNearest(double x) {
    if (!(std::fabs(x) < kNearestTrigLimit)) return std::sin(x);
    if (x == 0.0) return x;  // keeps the sign of a zero
    return sineOrCosine(x, 0);
}

double cosNearest(double x) {
    if (!(std::fabs(x) < kNearestTrigLimit)) return std::cos(x);
    return sineOrCosine(x, 1);
}

double sinhNearest(double x) {
    const double magnitude = std::fabs(x);
    if (std::isnan(x) || x == 0.0) return x;
    // Beyond 710.5 sinh overflows double precision.
    if (magnitude > 710.5) return std::copysign(HUGE_VAL, x);
    double value = 0.0;
    int k = 0;
    if (magnitude < 1.0) {
        value = oddOrEvenSeries(Wide{magnitude, 0.0}, 1, 31, false).hi;
    } else if (magnitude < kSinhHalfExponential) {
        const Wide e = exponentialParts(magnitude, k);
        const Wide grow{std::ldexp(e.hi, k), std::ldexp(e.lo, k)};
        const Wide difference = add(grow, negate(reciprocal(grow)));
        value = difference.hi * 0.5;
    } else {
        // e^-x is below 2^-115 of e^x: sinh is e^x / 2, scaled without passing through e^x, which
        // overflows first.
        const Wide e = exponentialParts(magnitude, k);
        value = std::ldexp(e.hi, k - 1);
    }
    return std::copysign(value, x);
}

}  // namespace zumq
