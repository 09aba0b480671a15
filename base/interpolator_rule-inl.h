// The four-point interpolator's rule and the sample part's scaling, written once on a value type V
// and its operations o: o.k(constant), add, sub, mul, mulAdd(a, b, c) = a * b + c,
// mulSub(a, b, c) = a * b - c, roundF (to single precision, kept in V) and toFloat (to single
// precision, as stored). mulAdd and mulSub stand only where the product is exact in double (two
// factors of at most 24 significant bits), so that fused or not they round alike.
//
// No include guard: base/interpolator.h includes this into namespace zumq::interpolator for the
// frame-at-a-time form on doubles, and base/run_lanes-inl.h again into each SIMD target's
// namespace, so that the lanes' copy compiles for its target (a template compiled for the plain
// target could not inline the target's vector operations). The constants are interpolator's.

// z from the fraction (0 .. 2^32 - 1, exact in V).
template <class O, class V>
inline V zOf(const O& o, V fraction) {
    return o.roundF(o.sub(o.roundF(o.mul(fraction, o.k(interpolator::kFractionScale))), o.k(0.5)));
}

// The sums and differences of the symmetric tap pairs, each a single-precision value:
// even1 = y0 + y1, negOdd1 = y0 - y1, even2 = ym1 + y2, odd2 = y2 - ym1. negOdd1 is the negated
// odd1 of the rule: rounding to nearest is symmetric, so c - odd1 k and c + negOdd1 k are the same.
template <class V>
struct PairSums {
    V even1, negOdd1, even2, odd2;
};
template <class O, class V>
inline PairSums<V> pairSums(const O& o, V ym1, V y0, V y1, V y2) {
    return {o.roundF(o.add(y0, y1)), o.roundF(o.sub(y0, y1)), o.roundF(o.add(ym1, y2)), o.roundF(o.sub(y2, ym1))};
}

template <class V>
struct Coefficients {
    V c3, c2, c1, c0;
};
// One coefficient: two exact products of single-precision factors, summed and rounded once.
template <class O, class V>
inline V weightedSum(const O& o, V outer, V inner, V kOuter, V kInner) {
    return o.roundF(o.mulAdd(outer, kOuter, o.mul(inner, kInner)));
}
// Coefficient row r of interpolator::kCoefficientRows from the pair sums.
template <int kRow, class O, class V>
inline V coefficient(const O& o, const PairSums<V>& s) {
    constexpr interpolator::CoefficientRow r = interpolator::kCoefficientRows[kRow];
    return weightedSum(o, r.odd ? s.odd2 : s.even2, r.odd ? s.negOdd1 : s.even1, o.k(r.outer), o.k(r.inner));
}
template <class O, class V>
inline Coefficients<V> coefficients(const O& o, const PairSums<V>& s) {
    return {coefficient<0>(o, s), coefficient<1>(o, s), coefficient<2>(o, s), coefficient<3>(o, s)};
}

// ((c3 z + c2) z + c1) z + c0 in double, rounded once: c3 z is exact, the later products are not.
template <class O, class V>
inline V cubic(const O& o, const Coefficients<V>& c, V z) {
    V t = o.mulAdd(c.c3, z, c.c2);
    t = o.add(o.mul(t, z), c.c1);
    t = o.add(o.mul(t, z), c.c0);
    return o.roundF(t);
}

// The sample part's output: y times levelGain (the exact level * gain), rounded once.
template <class O, class V>
inline auto scaleSample(const O& o, V y, V levelGain) {
    return o.toFloat(o.mul(y, levelGain));
}
