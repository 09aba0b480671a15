// How oscillator 2's contribution b joins the running output a by the preset's combine mode,
// written once on a value type V and its operations o (those of base/interpolator_rule-inl.h,
// and div and zeroWhere(mask of x == 0, v)): 1 a - b, 2 a * e, 3 a / float(e + 1) (0 when that is
// 0), other a + b, with e = float(b / 32767 * 0.5 + 0.5).
//
// No include guard: synth/oscillator.h includes this into namespace zumq for the frame-at-a-time
// form, synth/oscillator_run.cpp again into each SIMD target's namespace (as
// base/interpolator_rule-inl.h).

template <class O, class V>
inline V combineOscillators(const O& o, int8_t combineMode, V a, V b) {
    if (combineMode == 1) return o.roundF(o.sub(a, b));
    if (combineMode != 2 && combineMode != 3) return o.roundF(o.add(a, b));
    const V e = o.roundF(o.add(o.mul(o.div(b, o.k(32767.0)), o.k(0.5)), o.k(0.5)));
    if (combineMode == 2) return o.roundF(o.mul(a, e));
    const V divisor = o.roundF(o.add(e, o.k(1.0)));
    return o.zeroWhereZero(divisor, o.roundF(o.div(a, divisor)));
}
