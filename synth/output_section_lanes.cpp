// One source for every instruction set: Highway compiles this file once per target and
// dispatches to the best the machine has (the choice of base/sample_run.h's selectSimdPath).
#ifndef ZUMQ_OUTPUT_SECTION_LANES_ONE_BY_ONE
#define ZUMQ_OUTPUT_SECTION_LANES_ONE_BY_ONE  // once, although Highway includes the file once per target
#include "synth/soft_clipper.h"
#include "synth/output_section_lanes.h"
#include "synth/synth_preset.h"
#include "synth/voice_filter.h"

namespace zumq {

// The lanes one after another with the one-voice code: the form of a build without Highway and
// of Highway's one-lane target, whose conversion to single precision holds infinities and
// values past the range at the largest finite value instead of rounding them.
inline void outputSectionsOneByOne(OutputSectionLanes& lanes, OutputSectionRows rows, int first, int last) {
    const auto step = [&](float (&ladder)[5][kVoiceLanes], float (&onePole)[2][kVoiceLanes], int k, int i, float x) {
        const int8_t type = lanes.filterType[k];
        x = softClip(x, lanes.drive[k]);
        if (type == kNoVoiceFilter) return x;
        if (type < kNoVoiceFilter) {
            float s[2] = {onePole[0][k], onePole[1][k]};
            x = onePolePairStep(s, x, rows.k0[i], rows.k1[i], rows.k2[i], type != kOnePoleLowPass);
            onePole[0][k] = s[0], onePole[1][k] = s[1];
            return x;
        }
        float b[5];
        for (int j = 0; j < 5; ++j) b[j] = ladder[j][k];
        x = ladderStep(b, x, {rows.k0[i], rows.k1[i], rows.k2[i]}, type > kLadderLowPass);
        for (int j = 0; j < 5; ++j) ladder[j][k] = b[j];
        return x;
    };
    for (int f = first; f < last; ++f) {
        for (int k = 0; k < kVoiceLanes; ++k) {
            const int i = f * rows.stride + k;
            if (lanes.enabled[k] == 0 || rows.channels[i] < 0.0f) continue;
            rows.left[i] = step(lanes.ladderLeft, lanes.onePoleLeft, k, i, rows.left[i]);
            if (rows.channels[i] == 2.0f) rows.right[i] = step(lanes.ladderRight, lanes.onePoleRight, k, i, rows.right[i]);
        }
    }
}

}  // namespace zumq
#endif

#if defined(ZUMQ_NO_HIGHWAY)
namespace zumq {
void outputSectionsInLanes(OutputSectionLanes& lanes, OutputSectionRows rows, int first, int last) {
    outputSectionsOneByOne(lanes, rows, first, last);
}
void outputSectionsInLanePairs(OutputSectionLanes& a, OutputSectionRows rowsA, OutputSectionLanes& b,
                               OutputSectionRows rowsB, int first, int last) {
    outputSectionsOneByOne(a, rowsA, first, last);
    outputSectionsOneByOne(b, rowsB, first, last);
}
}  // namespace zumq
#else
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "synth/output_section_lanes.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include "synth/output_section_lanes.h"
#include "synth/synth_preset.h"

HWY_BEFORE_NAMESPACE();
namespace zumq {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

#if HWY_TARGET == HWY_SCALAR
void OutputSectionsInLanes(OutputSectionLanes& lanes, OutputSectionRows rows, int first, int last) {
    outputSectionsOneByOne(lanes, rows, first, last);
}
void OutputSectionsInLanePairs(OutputSectionLanes& a, OutputSectionRows rowsA, OutputSectionLanes& b,
                               OutputSectionRows rowsB, int first, int last) {
    outputSectionsOneByOne(a, rowsA, first, last);
    outputSectionsOneByOne(b, rowsB, first, last);
}
#else
// softClip, ladderStep and onePolePairStep lane by lane, with their operations in their order:
// every value is a single-precision one held in a double lane, rounded where the one-voice code
// rounds.
template <class D>
struct SectionLanesOf {
    D dd;
    hn::Rebind<float, D> df;
    using V = hn::Vec<decltype(dd)>;
    using M = hn::Mask<decltype(dd)>;
    using MF = hn::Mask<decltype(df)>;

    HWY_INLINE V roundF(V x) const { return hn::PromoteTo(dd, hn::DemoteTo(df, x)); }
    HWY_INLINE V load(const float* p) const { return hn::PromoteTo(dd, hn::LoadU(df, p)); }
    template <class Test>
    HWY_INLINE M lanesWhere(const OutputSectionLanes& lanes, size_t c, Test test) const {
        HWY_ALIGN double lane[kVoiceLanes];
        for (size_t k = 0; k < hn::Lanes(dd); ++k) lane[k] = lanes.enabled[c + k] != 0 && test(lanes.filterType[c + k]) ? 1.0 : 0.0;
        return hn::Ne(hn::Load(dd, lane), hn::Zero(dd));
    }
    // The enabled lanes for the single-precision lanes of the records.
    HWY_INLINE MF enabledRecords(const OutputSectionLanes& lanes, size_t c) const {
        HWY_ALIGN float lane[kVoiceLanes];
        for (size_t k = 0; k < hn::Lanes(dd); ++k) lane[k] = lanes.enabled[c + k] != 0 ? 1.0f : 0.0f;
        return hn::Ne(hn::Load(df, lane), hn::Zero(df));
    }

    HWY_INLINE hn::Vec<decltype(df)> loadSingle(const float* p) const { return hn::LoadU(df, p); }

    // A zero denominator gives 0; a NaN one falls through to the division, as in softClip. The
    // input's scaling divides in single precision (clipperInput).
    HWY_INLINE V softClip(hn::Vec<decltype(df)> input, V drive, M unchanged) const {
        const V one = hn::Set(dd, 1.0), scale = hn::Set(dd, 32767.0);
        const V v = hn::PromoteTo(dd, input);
        const V x = hn::PromoteTo(dd, hn::Div(input, hn::Set(df, kClipperScale)));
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

    // One step of the one-pole pair of the lanes in active.
    HWY_INLINE V onePole(V (&s)[2], V x, V cutoff, V keep, V feedback, M highPass, M active) const {
        const V s1 = roundF(hn::Add(hn::Mul(hn::Add(hn::Mul(hn::Sub(s[0], s[1]), feedback), x), cutoff), hn::Mul(s[0], keep)));
        const V s2 = roundF(hn::Add(hn::Mul(cutoff, s1), hn::Mul(keep, s[1])));
        s[0] = hn::IfThenElse(active, s1, s[0]);
        s[1] = hn::IfThenElse(active, s2, s[1]);
        return hn::IfThenElse(highPass, roundF(hn::Sub(x, s2)), s2);
    }

    template <size_t N>
    HWY_INLINE void loadStates(V (&b)[N], const float (&state)[N][kVoiceLanes], size_t c) const {
        for (size_t j = 0; j < N; ++j) b[j] = load(&state[j][c]);
    }
    template <size_t N>
    HWY_INLINE void storeStates(const V (&b)[N], float (&state)[N][kVoiceLanes], size_t c) const {
        for (size_t j = 0; j < N; ++j) hn::StoreU(hn::DemoteTo(df, b[j]), df, &state[j][c]);
    }
    // Writes the lanes of active only: the others' records stay as they are.
    HWY_INLINE void store(V v, MF active, float* p) const { hn::BlendedStore(hn::DemoteTo(df, v), active, df, p); }
};
using SectionLanes = SectionLanesOf<hn::CappedTag<double, kVoiceLanes>>;

// The filter types of a group's lanes.
template <class L>
struct LaneTypesOf {
    typename L::M ladder, bandPass, onePole, highPass;
    bool anyLadder, anyOnePole;
};
using LaneTypes = LaneTypesOf<SectionLanes>;

// The lanes of each filter kind; where(test) gives the enabled lanes whose filter type passes test.
template <class L, class Where>
HWY_INLINE LaneTypesOf<L> laneTypes(const L& l, Where where) {
    LaneTypesOf<L> types;
    types.ladder = where([](int8_t t) { return t > kNoVoiceFilter; });
    types.bandPass = where([](int8_t t) { return t > kLadderLowPass; });
    types.onePole = where([](int8_t t) { return t < kNoVoiceFilter; });
    types.highPass = where([](int8_t t) { return t < kNoVoiceFilter && t != kOnePoleLowPass; });
    types.anyLadder = !hn::AllFalse(l.dd, types.ladder);
    types.anyOnePole = !hn::AllFalse(l.dd, types.onePole);
    return types;
}

// The soft clipper's drive of each lane, and where it is 1 (no clipping): the same for a whole run.
template <class V, class M>
struct ClipperLanes {
    V drive;
    M unclipped;
};

// One channel of one frame: the soft clipper, then each lane's filter.
template <class L, class V = typename L::V, class M = typename L::M>
HWY_INLINE V sectionChannel(const L& l, hn::Vec<decltype(l.df)> input, const ClipperLanes<V, M>& clipper,
                            const LaneTypesOf<L>& types, M active, V (&ladder)[5], V (&onePole)[2], const V (&k)[3]) {
    V y = l.softClip(input, clipper.drive, clipper.unclipped);
    const V clipped = y;
    // Each filter only where a lane of its type runs this frame.
    const auto ladderActive = hn::And(active, types.ladder), onePoleActive = hn::And(active, types.onePole);
    if (types.anyLadder && !hn::AllFalse(l.dd, ladderActive))
        y = hn::IfThenElse(types.ladder, l.ladder(ladder, clipped, k[0], k[1], k[2], types.bandPass, ladderActive), y);
    if (types.anyOnePole && !hn::AllFalse(l.dd, onePoleActive))
        y = hn::IfThenElse(types.onePole, l.onePole(onePole, clipped, k[0], k[1], k[2], types.highPass, onePoleActive), y);
    return y;
}

// One vector of a group's lanes, c .. c + n - 1, over a run: its masks, drives and filter states,
// held in registers while the frames run.
struct SectionChunk {
    using V = SectionLanes::V;
    OutputSectionLanes* lanes;
    OutputSectionRows rows;
    size_t c;
    SectionLanes::M enabled;
    SectionLanes::MF records;
    LaneTypes types;
    ClipperLanes<V, SectionLanes::M> clipper;
    V ladderLeft[5], ladderRight[5], onePoleLeft[2], onePoleRight[2];
};

// Lanes c.. of a group; false where none of them is enabled.
HWY_INLINE bool loadChunk(const SectionLanes& l, OutputSectionLanes& lanes, OutputSectionRows rows, size_t c,
                          SectionChunk& chunk) {
    chunk.enabled = l.lanesWhere(lanes, c, [](int8_t) { return true; });
    chunk.lanes = &lanes;
    chunk.rows = rows;
    chunk.c = c;
    chunk.records = l.enabledRecords(lanes, c);
    chunk.types = laneTypes(l, [&](auto test) { return l.lanesWhere(lanes, c, test); });
    const SectionChunk::V drive = l.load(&lanes.drive[c]);
    chunk.clipper = {drive, hn::Eq(drive, hn::Set(l.dd, 1.0))};
    l.loadStates(chunk.ladderLeft, lanes.ladderLeft, c);
    l.loadStates(chunk.ladderRight, lanes.ladderRight, c);
    l.loadStates(chunk.onePoleLeft, lanes.onePoleLeft, c);
    l.loadStates(chunk.onePoleRight, lanes.onePoleRight, c);
    return !hn::AllFalse(l.dd, chunk.enabled);
}

HWY_INLINE void storeChunk(const SectionLanes& l, const SectionChunk& chunk) {
    l.storeStates(chunk.ladderLeft, chunk.lanes->ladderLeft, chunk.c);
    l.storeStates(chunk.ladderRight, chunk.lanes->ladderRight, chunk.c);
    l.storeStates(chunk.onePoleLeft, chunk.lanes->onePoleLeft, chunk.c);
    l.storeStates(chunk.onePoleRight, chunk.lanes->onePoleRight, chunk.c);
}

// Frame f of the chunk's lanes.
HWY_INLINE void stepChunk(const SectionLanes& l, SectionChunk& chunk, int f) {
    using V = SectionChunk::V;
    const OutputSectionRows& rows = chunk.rows;
    const size_t i = size_t(f) * size_t(rows.stride) + chunk.c;
    const auto channelsRecord = hn::LoadU(l.df, rows.channels + i);
    const auto writeLeft = hn::And(chunk.records, hn::Ge(channelsRecord, hn::Zero(l.df)));
    if (hn::AllFalse(l.df, writeLeft)) return;
    const auto writeRight = hn::And(chunk.records, hn::Eq(channelsRecord, hn::Set(l.df, 2.0f)));
    const V channels = hn::PromoteTo(l.dd, channelsRecord);
    const auto activeLeft = hn::And(chunk.enabled, hn::Ge(channels, hn::Zero(l.dd)));
    const auto activeRight = hn::And(chunk.enabled, hn::Eq(channels, hn::Set(l.dd, 2.0)));
    const V k[3] = {l.load(rows.k0 + i), l.load(rows.k1 + i), l.load(rows.k2 + i)};
    const auto x = l.loadSingle(rows.left + i);
    l.store(sectionChannel(l, x, chunk.clipper, chunk.types, activeLeft, chunk.ladderLeft, chunk.onePoleLeft, k),
            writeLeft, rows.left + i);
    if (hn::AllFalse(l.df, writeRight)) return;
    const auto y = l.loadSingle(rows.right + i);
    l.store(sectionChannel(l, y, chunk.clipper, chunk.types, activeRight, chunk.ladderRight, chunk.onePoleRight, k),
            writeRight, rows.right + i);
}

// The frames of one chunk, or of two chunks frame by frame: a chunk's frames form one chain of
// dependent operations (the ladder's input and its four poles a frame), which
// bounds its sections; two independent chunks stepped side by side run their chains at once.
HWY_INLINE void runChunk(const SectionLanes& l, SectionChunk& a, int first, int last) {
    for (int f = first; f < last; ++f) stepChunk(l, a, f);
    storeChunk(l, a);
}
HWY_INLINE void runChunks(const SectionLanes& l, SectionChunk& a, SectionChunk& b, int first, int last) {
    for (int f = first; f < last; ++f) {
        stepChunk(l, a, f);
        stepChunk(l, b, f);
    }
    storeChunk(l, a);
    storeChunk(l, b);
}

// The lanes of a group's section lanes and rows that one vector takes, from lane from on.
struct LaneChunk {
    OutputSectionLanes& lanes;
    OutputSectionRows rows;
    size_t from;
};

// Chunks a and b, side by side where both have lanes enabled.
HWY_INLINE void runTwoChunks(const SectionLanes& l, const LaneChunk& a, const LaneChunk& b, int first, int last) {
    SectionChunk x, y;
    const bool hasX = loadChunk(l, a.lanes, a.rows, a.from, x), hasY = loadChunk(l, b.lanes, b.rows, b.from, y);
    if (hasX && hasY)
        runChunks(l, x, y, first, last);
    else if (hasX)
        runChunk(l, x, first, last);
    else if (hasY)
        runChunk(l, y, first, last);
}

void OutputSectionsInLanes(OutputSectionLanes& lanes, OutputSectionRows rows, int first, int last) {
    const SectionLanes l;
    const size_t n = hn::Lanes(l.dd);
    if (n == size_t(kVoiceLanes)) {
        SectionChunk x;
        if (loadChunk(l, lanes, rows, 0, x)) runChunk(l, x, first, last);
        return;
    }
    for (size_t c = 0; c < size_t(kVoiceLanes); c += 2 * n)
        runTwoChunks(l, {lanes, rows, c}, {lanes, rows, c + n}, first, last);
}

#if HWY_TARGET <= HWY_AVX3
// Two groups in one vector of eight doubles, group a's lanes in the lower half: the operations of
// OutputSectionsInLanes lane by lane, with twice the voices to each chain of dependent operations
// (the ladder's four poles a frame), which is what bounds a group's sections.
struct PairLanes : SectionLanesOf<hn::FixedTag<double, 2 * kVoiceLanes>> {
    hn::FixedTag<double, kVoiceLanes> dh;
    hn::FixedTag<float, kVoiceLanes> fh;

    HWY_INLINE V load(const float* a, const float* b) const {
        return hn::Combine(dd, hn::PromoteTo(dh, hn::LoadU(fh, b)), hn::PromoteTo(dh, hn::LoadU(fh, a)));
    }
    HWY_INLINE hn::Vec<decltype(df)> loadSingle(const float* a, const float* b) const {
        return hn::Combine(df, hn::LoadU(fh, b), hn::LoadU(fh, a));
    }
    template <class Test>
    HWY_INLINE M lanesWhere(const OutputSectionLanes& a, const OutputSectionLanes& b, Test test) const {
        HWY_ALIGN double lane[2 * kVoiceLanes];
        for (int k = 0; k < kVoiceLanes; ++k) {
            lane[k] = a.enabled[k] != 0 && test(a.filterType[k]) ? 1.0 : 0.0;
            lane[kVoiceLanes + k] = b.enabled[k] != 0 && test(b.filterType[k]) ? 1.0 : 0.0;
        }
        return hn::Ne(hn::Load(dd, lane), hn::Zero(dd));
    }
    // One group's enabled lanes, for its records.
    HWY_INLINE hn::Mask<decltype(fh)> enabledRecords(const OutputSectionLanes& lanes) const {
        HWY_ALIGN float lane[kVoiceLanes];
        for (int k = 0; k < kVoiceLanes; ++k) lane[k] = lanes.enabled[k] != 0 ? 1.0f : 0.0f;
        return hn::Ne(hn::Load(fh, lane), hn::Zero(fh));
    }
    template <size_t N>
    HWY_INLINE void loadStates(V (&v)[N], const float (&a)[N][kVoiceLanes], const float (&b)[N][kVoiceLanes]) const {
        for (size_t j = 0; j < N; ++j) v[j] = load(a[j], b[j]);
    }
    template <size_t N>
    HWY_INLINE void storeStates(const V (&v)[N], float (&a)[N][kVoiceLanes], float (&b)[N][kVoiceLanes]) const {
        for (size_t j = 0; j < N; ++j) {
            const auto narrow = hn::DemoteTo(df, v[j]);
            hn::StoreU(hn::LowerHalf(fh, narrow), fh, a[j]);
            hn::StoreU(hn::UpperHalf(fh, narrow), fh, b[j]);
        }
    }
    // Writes each group's lanes of its mask only.
    HWY_INLINE void store(V v, hn::Mask<decltype(fh)> activeA, hn::Mask<decltype(fh)> activeB, float* a,
                          float* b) const {
        const auto narrow = hn::DemoteTo(df, v);
        hn::BlendedStore(hn::LowerHalf(fh, narrow), activeA, fh, a);
        hn::BlendedStore(hn::UpperHalf(fh, narrow), activeB, fh, b);
    }
};

void OutputSectionsInLanePairs(OutputSectionLanes& a, OutputSectionRows rowsA, OutputSectionLanes& b,
                               OutputSectionRows rowsB, int first, int last) {
    const PairLanes l;
    using V = PairLanes::V;
    const auto enabled = l.lanesWhere(a, b, [](int8_t) { return true; });
    const auto recordsA = l.enabledRecords(a), recordsB = l.enabledRecords(b);
    const auto types = laneTypes(l, [&](auto test) { return l.lanesWhere(a, b, test); });
    const V drive = l.load(a.drive, b.drive);
    const ClipperLanes<V, PairLanes::M> clipper{drive, hn::Eq(drive, hn::Set(l.dd, 1.0))};
    V ladderLeft[5], ladderRight[5], onePoleLeft[2], onePoleRight[2];
    l.loadStates(ladderLeft, a.ladderLeft, b.ladderLeft);
    l.loadStates(ladderRight, a.ladderRight, b.ladderRight);
    l.loadStates(onePoleLeft, a.onePoleLeft, b.onePoleLeft);
    l.loadStates(onePoleRight, a.onePoleRight, b.onePoleRight);
    const auto zero = hn::Zero(l.fh), two = hn::Set(l.fh, 2.0f);
    for (int f = first; f < last; ++f) {
        const size_t i = size_t(f) * size_t(rowsA.stride), j = size_t(f) * size_t(rowsB.stride);
        const auto channelsA = hn::LoadU(l.fh, rowsA.channels + i), channelsB = hn::LoadU(l.fh, rowsB.channels + j);
        const auto writeLeftA = hn::And(recordsA, hn::Ge(channelsA, zero));
        const auto writeLeftB = hn::And(recordsB, hn::Ge(channelsB, zero));
        if (hn::AllFalse(l.fh, writeLeftA) && hn::AllFalse(l.fh, writeLeftB)) continue;
        const auto writeRightA = hn::And(recordsA, hn::Eq(channelsA, two));
        const auto writeRightB = hn::And(recordsB, hn::Eq(channelsB, two));
        const V channels = l.load(rowsA.channels + i, rowsB.channels + j);
        const auto activeLeft = hn::And(enabled, hn::Ge(channels, hn::Zero(l.dd)));
        const auto activeRight = hn::And(enabled, hn::Eq(channels, hn::Set(l.dd, 2.0)));
        const V k[3] = {l.load(rowsA.k0 + i, rowsB.k0 + j), l.load(rowsA.k1 + i, rowsB.k1 + j),
                        l.load(rowsA.k2 + i, rowsB.k2 + j)};
        const auto x = l.loadSingle(rowsA.left + i, rowsB.left + j);
        l.store(sectionChannel(l, x, clipper, types, activeLeft, ladderLeft, onePoleLeft, k), writeLeftA,
                writeLeftB, rowsA.left + i, rowsB.left + j);
        if (hn::AllFalse(l.fh, writeRightA) && hn::AllFalse(l.fh, writeRightB)) continue;
        const auto y = l.loadSingle(rowsA.right + i, rowsB.right + j);
        l.store(sectionChannel(l, y, clipper, types, activeRight, ladderRight, onePoleRight, k), writeRightA,
                writeRightB, rowsA.right + i, rowsB.right + j);
    }
    l.storeStates(ladderLeft, a.ladderLeft, b.ladderLeft);
    l.storeStates(ladderRight, a.ladderRight, b.ladderRight);
    l.storeStates(onePoleLeft, a.onePoleLeft, b.onePoleLeft);
    l.storeStates(onePoleRight, a.onePoleRight, b.onePoleRight);
}
#else
// Vectors of fewer than eight doubles: the two groups' chunks two at a time, side by side.
void OutputSectionsInLanePairs(OutputSectionLanes& a, OutputSectionRows rowsA, OutputSectionLanes& b,
                               OutputSectionRows rowsB, int first, int last) {
    const SectionLanes l;
    const size_t n = hn::Lanes(l.dd);
    for (size_t c = 0; c < size_t(kVoiceLanes); c += n) runTwoChunks(l, {a, rowsA, c}, {b, rowsB, c}, first, last);
}
#endif
#endif

}  // namespace HWY_NAMESPACE
}  // namespace zumq
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace zumq {

HWY_EXPORT(OutputSectionsInLanes);
HWY_EXPORT(OutputSectionsInLanePairs);

void outputSectionsInLanePairs(OutputSectionLanes& a, OutputSectionRows rowsA, OutputSectionLanes& b,
                               OutputSectionRows rowsB, int first, int last) {
    HWY_DYNAMIC_DISPATCH(OutputSectionsInLanePairs)(a, rowsA, b, rowsB, first, last);
}

void outputSectionsInLanes(OutputSectionLanes& lanes, OutputSectionRows rows, int first, int last) {
    HWY_DYNAMIC_DISPATCH(OutputSectionsInLanes)(lanes, rows, first, last);
}

}  // namespace zumq
#endif
#endif  // ZUMQ_NO_HIGHWAY
