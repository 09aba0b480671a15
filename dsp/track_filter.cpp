#include "dsp/track_filter.h"

#include <algorithm>

#include "base/numeric.h"
#include "synth/fast_math.h"

namespace zumq {

namespace {

constexpr float kCutoffUnit = 0.0078125f;        // 1/128: resonance to feedback, cutoff to f
constexpr float kSweepUnit = 0.015625f;          // 1/64
constexpr float kMinCutoff = 1.0f, kMaxCutoff = 126.0f;
constexpr float kRectifierFeedback = 0.96f;      // used as q directly
constexpr float kRectifierCurve = 0.0787401f;    // about 10/127
constexpr float kRingStep = 0.125f;
constexpr float kDegreeToRadian = 0.0174532f;    // 0.01745319925248623
constexpr float kFullScale = 32767.0f;
constexpr float kBias = 1.0f;                    // added to the input of every biased filter section, never removed

// The modules in use keep resonance in 0..127; anything else is held there so that the table
// lookup, the ring modulator's phase step and the rectifier's exponent stay in their ranges.
int32_t heldResonance(int32_t resonance) {
    if (resonance < 0) return 0;
    if (resonance > kResonanceCount - 1) return kResonanceCount - 1;
    return resonance;
}

float biased(float x) { return roundToFloat(double(x) + double(kBias)); }

float clampCutoff(float x) {
    if (!(x >= kMinCutoff)) return kMinCutoff;  // also catches a NaN from a runaway sweep
    if (x > kMaxCutoff) return kMaxCutoff;
    return x;
}

// Full-wave rectified low-pass with a power curve: fastPow(|y| / 32767, e) * 32767, never negative.
float rectify(ResonantStage& state, float in, float cut, int32_t resonance) {
    const float y = lowPass(state, in, cut, kRectifierFeedback);
    const float e = roundToFloat(1.0 - double(roundToFloat(double(resonance) * double(kRectifierCurve))) / 11.0);
    const float magnitude = roundToFloat(double(fabsF(y)) / double(kFullScale));
    return roundToFloat(double(fastPow(magnitude, e)) * double(kFullScale));
}

// Left times the sine, right times the cosine of a phase that advances (resonance + 1) / 8 *
// cutoff / 128 degrees per frame; the phase lives in stage1[0].s1.
void ringModulate(const WaveTables& tables, TrackFilter& filter, TrackScratch& scratch, int32_t resonance) {
    if (!scratch.trackStereo) {
        scratch.trackRight = scratch.trackLeft;
        scratch.trackStereo = 1;
    }
    const float rate = roundToFloat(double(resonance + 1));
    const float cut = roundToFloat(double(scratch.effectiveCutoff) * double(kCutoffUnit));
    float phase = roundToFloat(double(filter.stage1[0].s1) + double(rate) * double(kRingStep) * double(cut));
    if (phase >= 360.0f) phase = roundToFloat(double(phase) - 360.0);
    filter.stage1[0].s1 = phase;
    const float sine = tables.degreeSineTable[roundedIndexMod(phase, 360)];
    scratch.trackLeft = roundToFloat(double(sine) * double(scratch.trackLeft));
    const float cosine = cosF(roundToFloat(double(phase) * double(kDegreeToRadian)));
    scratch.trackRight = roundToFloat(double(cosine) * double(scratch.trackRight));
}

// The filter table's five coefficients at a row, for a resonance and a biquad kind.
void biquadCoefficientsAt(const FilterCoefficientTable& table, int32_t row, int32_t resonance, int32_t kind,
                          float (&p)[kBiquadCoefficientCount]) {
    for (int i = 0; i < kBiquadCoefficientCount; ++i) p[i] = table.p[i][row][resonance][kind];
}

// One frame of a biquad kind: each channel biased, then its own history. right is left on a
// single-channel frame.
inline void biquadFrame(BiquadState& leftState, BiquadState& rightState, const float (&p)[kBiquadCoefficientCount],
                        float& left, float& right, bool stereo) {
    left = biquadStep(leftState, biased(left), p);
    right = stereo ? biquadStep(rightState, biased(right), p) : left;
}

void applyBiquad(const FilterCoefficientTable& table, TrackFilter& filter, TrackScratch& scratch, int32_t kind,
                 int32_t resonance) {
    float p[kBiquadCoefficientCount];
    biquadCoefficientsAt(table, scratch.cutoffIndex, resonance, kind, p);
    biquadFrame(filter.biquad[0], filter.biquad[1], p, scratch.trackLeft, scratch.trackRight, scratch.trackStereo != 0);
}

// The four filter sections of the resonant kinds, as a run holds them in locals.
struct ResonantSections {
    ResonantStage left1, left2, right1, right2;
};
ResonantSections sectionsOf(const TrackFilter& filter) {
    return {filter.stage1[0], filter.stage2[0], filter.stage1[1], filter.stage2[1]};
}
void storeSections(TrackFilter& filter, const ResonantSections& s) {
    filter.stage1[0] = s.left1, filter.stage2[0] = s.left2, filter.stage1[1] = s.right1, filter.stage2[1] = s.right2;
}

template <bool kHigh>
float resonantStepOf(ResonantStage& state, float in, const ResonantCoefficients& c) {
    return kHigh ? resonantHighPassStep(state, in, c) : resonantStep(state, in, c);
}

// One frame of a resonant kind: one or two biased filter sections per channel, low- or high-pass.
// The one-section high-pass takes its right channel through stage2[1], the two-section kinds
// through stage1[1] then stage2[1]. right is left on a single-channel frame.
template <bool kHigh, bool kTwoSections>
inline void resonantFrame(ResonantSections& s, const ResonantCoefficients& c, float& left, float& right, bool stereo) {
    left = resonantStepOf<kHigh>(s.left1, biased(left), c);
    if (kTwoSections) left = resonantStepOf<kHigh>(s.left2, biased(left), c);
    if (!stereo) {
        right = left;
        return;
    }
    ResonantStage& rightOnly = kHigh ? s.right2 : s.right1;
    right = resonantStepOf<kHigh>(kTwoSections ? s.right1 : rightOnly, biased(right), c);
    if (kTwoSections) right = resonantStepOf<kHigh>(s.right2, biased(right), c);
}

// Calls body.template operator()<kHigh, kTwoSections>() for a resonant kind.
template <class Body>
void withResonantKind(int32_t kind, const Body& body) {
    switch (kind) {
        case kLowPass2: return body.template operator()<false, false>();
        case kLowPass4: return body.template operator()<false, true>();
        case kHighPass2: return body.template operator()<true, false>();
        default: return body.template operator()<true, true>();
    }
}

void applyResonant(TrackFilter& filter, TrackScratch& scratch, int32_t kind, float q) {
    const ResonantCoefficients c = cutoffCoefficients(scratch.effectiveCutoff, q);
    ResonantSections s = sectionsOf(filter);
    withResonantKind(kind, [&]<bool kHigh, bool kTwoSections>() {
        resonantFrame<kHigh, kTwoSections>(s, c, scratch.trackLeft, scratch.trackRight, scratch.trackStereo != 0);
    });
    storeSections(filter, s);
}

// Over a run with no sweep rate and the glide within one unit of its target, the first frame
// leaves the cutoff and the sweep where they stand: the sweep plus a zero product of the clamped
// cutoff (at least 1) stays put after that frame (only a -0 sweep turns +0, on the first frame).
bool cutoffAndSweepRest(const TrackFilter& filter) {
    const float d = roundToFloat(double(filter.cutoffTarget) - double(filter.cutoff));
    return filter.cutoffSweepRate == 0.0f && !(d < -1.0f || d > 1.0f);
}

// With the LFO off as well, every later frame gives the first frame's values.
bool cutoffStandsStill(const TrackFilter& filter) { return filter.cutoffLfoMode != 1 && cutoffAndSweepRest(filter); }

// The filter table's row of an effective cutoff.
int32_t cutoffRow(float cutoff) { return roundToInt32(cutoff); }

// x with the LFO's share added, read at the phase before this frame's advance; then the advance.
float addCutoffLfo(const TrackFilter& filter, const WaveTables& tables, float& phase, float x) {
    const float sine = tables.degreeSineTable[roundedIndexMod(phase, 360)];
    x = roundToFloat(double(sine) * double(filter.cutoffLfoDepth) + double(x));
    phase = roundToFloat(double(phase) + double(filter.cutoffLfoSpeed));
    if (phase >= 360.0f) phase = roundToFloat(double(phase) - 360.0);
    return x;
}

bool isResonantKind(int32_t kind) {
    return kind == kLowPass2 || kind == kLowPass4 || kind == kHighPass2 || kind == kHighPass4;
}

bool isBiquadKind(int32_t kind) {
    return kind == kBiquadLowPass || kind == kBiquadHighPass || kind == kBiquadBandPass || kind == kBiquadNotch;
}

// applyResonant over a run, the sections held in locals (the run's frames might otherwise alias
// them) and the coefficients worked out again only when the cutoff moves.
template <bool kHigh, bool kTwoSections>
void resonantRun(TrackFilter& filter, float q, const TrackFilterRun& run, int frames) {
    ResonantSections s = sectionsOf(filter);
    float cut = -1.0f;  // below every clamped cutoff
    ResonantCoefficients c{};
    for (int f = 0; f < frames; ++f) {
        if (!run.sounding[f]) continue;
        if (run.cutoff[f] != cut) {
            cut = run.cutoff[f];
            c = cutoffCoefficients(cut, q);
        }
        float left = run.left[f], right = run.right[f];
        resonantFrame<kHigh, kTwoSections>(s, c, left, right, run.stereo[f] != 0);
        if (discardDivergedFrame(filter, left, right)) s = sectionsOf(filter);
        run.left[f] = left;
        run.right[f] = right;
    }
    storeSections(filter, s);
}

// applyBiquad over a run, the histories held in locals and the coefficients loaded again only when
// the table row changes.
void biquadRun(const FilterCoefficientTable& table, TrackFilter& filter, int32_t resonance, const TrackFilterRun& run,
               int frames) {
    BiquadState leftState = filter.biquad[0], rightState = filter.biquad[1];
    int32_t row = -1;
    float p[kBiquadCoefficientCount] = {};
    for (int f = 0; f < frames; ++f) {
        if (!run.sounding[f]) continue;
        if (run.cutoffIndex[f] != row) {
            row = run.cutoffIndex[f];
            biquadCoefficientsAt(table, row, resonance, filter.filterKind, p);
        }
        float left = run.left[f], right = run.right[f];
        biquadFrame(leftState, rightState, p, left, right, run.stereo[f] != 0);
        if (discardDivergedFrame(filter, left, right)) leftState = filter.biquad[0], rightState = filter.biquad[1];
        run.left[f] = left;
        run.right[f] = right;
    }
    filter.biquad[0] = leftState, filter.biquad[1] = rightState;
}

// Every other kind frame by frame, as the chain's frame does it.
void frameByFrameRun(TrackFilter& filter, const WaveTables& tables, const FilterCoefficientTable& filterTable,
                     const TrackFilterRun& run, int frames) {
    const bool readsCutoff = filter.filterKind != kNoFilter;
    TrackScratch scratch;
    for (int f = 0; f < frames; ++f) {
        if (!run.sounding[f]) continue;
        scratch.trackLeft = run.left[f];
        scratch.trackRight = run.right[f];
        scratch.trackStereo = run.stereo[f];
        if (readsCutoff) scratch.effectiveCutoff = run.cutoff[f], scratch.cutoffIndex = run.cutoffIndex[f];
        applyTrackFilter(filter, scratch, tables, filterTable);
        discardDivergedFrame(filter, scratch.trackLeft, scratch.trackRight);
        run.left[f] = scratch.trackLeft;
        run.right[f] = scratch.trackRight;
        run.stereo[f] = scratch.trackStereo;
    }
}

}  // namespace

void resetTrackFilterState(TrackFilter& filter) {
    for (int ch = 0; ch < 2; ++ch) {
        filter.stage1[ch] = ResonantStage{};
        filter.stage2[ch] = ResonantStage{};
        filter.biquad[ch] = BiquadState{};
    }
}

void updateCutoff(TrackFilter& filter, TrackScratch& scratch, const WaveTables& tables) {

    // 1. Glide; within one unit of the target the cutoff stands still
    const float d = roundToFloat(double(filter.cutoffTarget) - double(filter.cutoff));
    if (d < -1.0f || d > 1.0f) filter.cutoff = roundToFloat(double(filter.cutoff) + double(filter.cutoffGlide) * double(d));

    // 2. Sweep
    float x = roundToFloat(double(filter.cutoff) - double(filter.cutoffSweep));

    // 3. LFO
    if (filter.cutoffLfoMode == 1) x = addCutoffLfo(filter, tables, filter.cutoffLfoPhase, x);

    // 4. Clamp
    scratch.effectiveCutoff = clampCutoff(x);

    // 5. The sweep grows by rate / 64 of the cutoff per frame
    filter.cutoffSweep = roundToFloat(double(filter.cutoffSweep) + double(filter.cutoffSweepRate) *
                                                                       double(scratch.effectiveCutoff) * double(kSweepUnit));

    // 6. Table row
    scratch.cutoffIndex = cutoffRow(scratch.effectiveCutoff);
}

void applyTrackFilter(TrackFilter& filter, TrackScratch& scratch, const WaveTables& tables,
                      const FilterCoefficientTable& filterTable) {
    const int32_t kind = filter.filterKind;
    const int32_t resonance = heldResonance(filter.resonance);
    const float q = roundToFloat(double(resonance) * double(kCutoffUnit));

    switch (kind) {
        case kBiquadLowPass:
        case kBiquadHighPass:
        case kBiquadBandPass:
        case kBiquadNotch:
            applyBiquad(filterTable, filter, scratch, kind, resonance);
            break;
        case kLowPass2:
        case kLowPass4:
        case kHighPass2:
        case kHighPass4:
            applyResonant(filter, scratch, kind, q);
            break;
        case kRectifyingLowPass:
            scratch.trackLeft = rectify(filter.stage1[0], scratch.trackLeft, scratch.effectiveCutoff, resonance);
            if (scratch.trackStereo)
                scratch.trackRight = rectify(filter.stage1[1], scratch.trackRight, scratch.effectiveCutoff, resonance);
            break;
        case kRingModulator:
            ringModulate(tables, filter, scratch, resonance);
            break;
        default:  // NoFilter and the unassigned kinds pass the signal
            break;
    }
    if (!scratch.trackStereo) scratch.trackRight = scratch.trackLeft;
}

float biquadStep(BiquadState& state, float in, const float p[5]) {
    const float out = roundToFloat(double(p[0]) * double(in) + double(p[1]) * double(state.x1) +
                                   double(p[2]) * double(state.x2) + double(p[3]) * double(state.y1) +
                                   double(p[4]) * double(state.y2));
    state.y2 = state.y1;
    state.y1 = out;
    state.x2 = state.x1;
    state.x1 = in;
    return out;
}

bool discardDivergedFrame(TrackFilter& filter, float& left, float& right) {
    if (isFiniteF(left) && isFiniteF(right)) return false;
    left = right = 0.0f;
    resetTrackFilterState(filter);
    return true;
}

void updateCutoffRun(TrackFilter& filter, const WaveTables& tables, float* cutoff, int32_t* cutoffIndex,
                     int frames) {
    const bool still = cutoffStandsStill(filter);
    const bool onlyLfo = filter.cutoffLfoMode == 1 && cutoffAndSweepRest(filter);
    TrackScratch scratch;
    for (int f = 0; f < (still || onlyLfo ? 1 : frames); ++f) {
        updateCutoff(filter, scratch, tables);
        cutoff[f] = scratch.effectiveCutoff;
        cutoffIndex[f] = scratch.cutoffIndex;
    }
    if (still) {
        std::fill(cutoff, cutoff + frames, scratch.effectiveCutoff);
        std::fill(cutoffIndex, cutoffIndex + frames, scratch.cutoffIndex);
    }
    if (!onlyLfo) return;
    // Under the LFO, the later frames differ only by its phase: they hang on one another through
    // the phase alone, where the sweep's step made one chain of all of them.
    const float rest = roundToFloat(double(filter.cutoff) - double(filter.cutoffSweep));
    float phase = filter.cutoffLfoPhase;
    for (int f = 1; f < frames; ++f) {
        cutoff[f] = clampCutoff(addCutoffLfo(filter, tables, phase, rest));
        cutoffIndex[f] = cutoffRow(cutoff[f]);
    }
    filter.cutoffLfoPhase = phase;
}

void filterTrackRun(TrackFilter& filter, const WaveTables& tables, const FilterCoefficientTable& filterTable,
                    const TrackFilterRun& run, int frames) {
    const int32_t resonance = heldResonance(filter.resonance);
    if (isResonantKind(filter.filterKind)) {
        const float q = roundToFloat(double(resonance) * double(kCutoffUnit));
        withResonantKind(filter.filterKind, [&]<bool kHigh, bool kTwoSections>() {
            resonantRun<kHigh, kTwoSections>(filter, q, run, frames);
        });
    }
    else if (isBiquadKind(filter.filterKind))
        biquadRun(filterTable, filter, resonance, run, frames);
    else
        frameByFrameRun(filter, tables, filterTable, run, frames);
}

}  // namespace zumq
