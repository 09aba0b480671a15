// One source for every instruction set: Highway compiles this file once per target and
// dispatches to the best the machine has (the choice of base/sample_run.h's selectSimdPath).
#ifndef ZUMQ_STAGE_LANES_ONE_BY_ONE
#define ZUMQ_STAGE_LANES_ONE_BY_ONE  // once, although Highway includes the file once per target
#include "synth/soft_clipper.h"
#include "synth/stage_lanes.h"
#include "synth/voice_filter.h"

namespace zumq {

// The lanes one after another with the one-voice code: the form of a build without Highway and
// of Highway's one-lane target, whose conversion to single precision holds infinities and
// values past the range at the largest finite value instead of rounding them.
inline void ladderStagesOneByOne(LadderStageLanes& lanes, StageRows rows, int first, int last) {
    const auto step = [&](float (&state)[5][kStageLanes], int k, float x, const LadderCoefficients& c) {
        float lane[5];
        for (int j = 0; j < 5; ++j) lane[j] = state[j][k];
        const float y = ladderStep(lane, softClip(x, lanes.drive[k]), c, lanes.bandPass[k] != 0);
        for (int j = 0; j < 5; ++j) state[j][k] = lane[j];
        return y;
    };
    for (int f = first; f < last; ++f) {
        for (int k = 0; k < kStageLanes; ++k) {
            const int i = f * rows.stride + k;
            if (lanes.enabled[k] == 0 || rows.channels[i] < 0.0f) continue;
            const LadderCoefficients c{rows.p[i], rows.f[i], rows.fb[i]};
            rows.left[i] = step(lanes.left, k, rows.left[i], c);
            if (rows.channels[i] == 2.0f) rows.right[i] = step(lanes.right, k, rows.right[i], c);
        }
    }
}

}  // namespace zumq
#endif

#if defined(ZUMQ_NO_HIGHWAY)
namespace zumq {
void ladderStagesInLanes(LadderStageLanes& lanes, StageRows rows, int first, int last) {
    ladderStagesOneByOne(lanes, rows, first, last);
}
}  // namespace zumq
#else
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "synth/stage_lanes.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include "synth/stage_lanes.h"

HWY_BEFORE_NAMESPACE();
namespace zumq {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// softClip and ladderStep lane by lane, with their operations in their order: every value is a
// single-precision one held in a double lane, rounded where the one-voice code rounds.
struct StageLanes {
    hn::CappedTag<double, kStageLanes> dd;
    hn::Rebind<float, decltype(dd)> df;
    using V = hn::Vec<decltype(dd)>;
    using M = hn::Mask<decltype(dd)>;

    HWY_INLINE V roundF(V x) const { return hn::PromoteTo(dd, hn::DemoteTo(df, x)); }
    HWY_INLINE V load(const float* p) const { return hn::PromoteTo(dd, hn::LoadU(df, p)); }
    HWY_INLINE M flags(const uint8_t* p) const {
        HWY_ALIGN double lane[kStageLanes];
        for (size_t k = 0; k < hn::Lanes(dd); ++k) lane[k] = p[k] != 0 ? 1.0 : 0.0;
        return hn::Ne(hn::Load(dd, lane), hn::Zero(dd));
    }
    // The same flags for the single-precision lanes of the records.
    HWY_INLINE hn::Mask<decltype(df)> recordFlags(const uint8_t* p) const {
        HWY_ALIGN float lane[kStageLanes];
        for (size_t k = 0; k < hn::Lanes(dd); ++k) lane[k] = p[k] != 0 ? 1.0f : 0.0f;
        return hn::Ne(hn::Load(df, lane), hn::Zero(df));
    }

    // A zero denominator gives 0; a NaN one falls through to the division, as in softClip.
    HWY_INLINE V softClip(V v, V drive, M unchanged) const {
        const V one = hn::Set(dd, 1.0), scale = hn::Set(dd, 32767.0);
        const V x = roundF(hn::Div(v, scale));
        const V magnitude = hn::Abs(x);
        const V numerator = hn::Mul(x, hn::Add(magnitude, drive));
        const V denominator = hn::Add(hn::Add(hn::Mul(magnitude, hn::Sub(drive, one)), hn::Mul(x, x)), one);
        const V y = hn::IfThenZeroElse(hn::Eq(denominator, hn::Zero(dd)), roundF(hn::Div(numerator, denominator)));
        return hn::IfThenElse(unchanged, v, roundF(hn::Mul(y, scale)));
    }

    // One ladder step of the lanes in active; the others keep their states.
    HWY_INLINE V ladder(V (&b)[5], V x, V p, V f, V fb, M bandPass, M active) const {
        const V scale = hn::Set(dd, 32767.0);
        const V in = roundF(hn::Sub(hn::Div(x, scale), hn::Mul(fb, b[4])));
        const V b1 = roundF(hn::Sub(hn::Mul(hn::Add(in, b[0]), p), hn::Mul(f, b[1])));
        const V b2 = roundF(hn::Sub(hn::Mul(hn::Add(b1, b[1]), p), hn::Mul(f, b[2])));
        const V b3 = roundF(hn::Sub(hn::Mul(hn::Add(b2, b[2]), p), hn::Mul(f, b[3])));
        const V b4 = roundF(hn::Sub(hn::Mul(hn::Add(b3, b[3]), p), hn::Mul(f, b[4])));
        b[0] = hn::IfThenElse(active, in, b[0]);
        b[1] = hn::IfThenElse(active, b1, b[1]);
        b[2] = hn::IfThenElse(active, b2, b[2]);
        b[3] = hn::IfThenElse(active, b3, b[3]);
        b[4] = hn::IfThenElse(active, b4, b[4]);
        const V bandOut = roundF(hn::Mul(hn::Mul(hn::Sub(b3, b4), hn::Set(dd, 3.0)), scale));
        return hn::IfThenElse(bandPass, bandOut, roundF(hn::Mul(b4, scale)));
    }

    HWY_INLINE void loadStates(V (&b)[5], const float (&state)[5][kStageLanes], size_t c) const {
        for (int j = 0; j < 5; ++j) b[j] = load(&state[j][c]);
    }
    HWY_INLINE void storeStates(const V (&b)[5], float (&state)[5][kStageLanes], size_t c) const {
        for (int j = 0; j < 5; ++j) hn::StoreU(hn::DemoteTo(df, b[j]), df, &state[j][c]);
    }
    // Writes the lanes of active only: the others' records stay as they are.
    HWY_INLINE void store(V v, hn::Mask<decltype(df)> active, float* p) const {
        hn::BlendedStore(hn::DemoteTo(df, v), active, df, p);
    }
};

#if HWY_TARGET == HWY_SCALAR
void LadderStagesInLanes(LadderStageLanes& lanes, StageRows rows, int first, int last) {
    ladderStagesOneByOne(lanes, rows, first, last);
}
#else
void LadderStagesInLanes(LadderStageLanes& lanes, StageRows rows, int first, int last) {
    const StageLanes l;
    using V = StageLanes::V;
    const size_t n = hn::Lanes(l.dd);
    for (size_t c = 0; c < size_t(kStageLanes); c += n) {
        const auto enabled = l.flags(&lanes.enabled[c]);
        if (hn::AllFalse(l.dd, enabled)) continue;
        const auto enabledRecords = l.recordFlags(&lanes.enabled[c]);
        const auto bandPass = l.flags(&lanes.bandPass[c]);
        const V drive = l.load(&lanes.drive[c]);
        const auto unclipped = hn::Eq(drive, hn::Set(l.dd, 1.0));
        V left[5], right[5];
        l.loadStates(left, lanes.left, c);
        l.loadStates(right, lanes.right, c);
        for (int f = first; f < last; ++f) {
            const size_t i = size_t(f) * size_t(rows.stride) + c;
            const auto channelsRecord = hn::LoadU(l.df, rows.channels + i);
            const auto writeLeft = hn::And(enabledRecords, hn::Ge(channelsRecord, hn::Zero(l.df)));
            if (hn::AllFalse(l.df, writeLeft)) continue;
            const auto writeRight = hn::And(enabledRecords, hn::Eq(channelsRecord, hn::Set(l.df, 2.0f)));
            const V channels = hn::PromoteTo(l.dd, channelsRecord);
            const auto activeLeft = hn::And(enabled, hn::Ge(channels, hn::Zero(l.dd)));
            const auto activeRight = hn::And(enabled, hn::Eq(channels, hn::Set(l.dd, 2.0)));
            const V p = l.load(rows.p + i), fc = l.load(rows.f + i), fb = l.load(rows.fb + i);
            const V x = l.softClip(l.load(rows.left + i), drive, unclipped);
            l.store(l.ladder(left, x, p, fc, fb, bandPass, activeLeft), writeLeft, rows.left + i);
            if (hn::AllFalse(l.df, writeRight)) continue;
            const V y = l.softClip(l.load(rows.right + i), drive, unclipped);
            l.store(l.ladder(right, y, p, fc, fb, bandPass, activeRight), writeRight, rows.right + i);
        }
        l.storeStates(left, lanes.left, c);
        l.storeStates(right, lanes.right, c);
    }
}
#endif

}  // namespace HWY_NAMESPACE
}  // namespace zumq
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace zumq {

HWY_EXPORT(LadderStagesInLanes);

void ladderStagesInLanes(LadderStageLanes& lanes, StageRows rows, int first, int last) {
    HWY_DYNAMIC_DISPATCH(LadderStagesInLanes)(lanes, rows, first, last);
}

}  // namespace zumq
#endif
#endif  // ZUMQ_NO_HIGHWAY
