#include "dsp/track_chain.h"

#include <algorithm>
#include <cstring>

#include "base/numeric.h"
#include "base/run_scale.h"
#include "base/run_sum.h"
#include "dsp/track_filter.h"
#include "synth/fast_math.h"

namespace zumq {

namespace {

constexpr float kRetriggerStep = 0.007874015718698502f;  // 1/127
constexpr int32_t kRetriggerFrames = 128;
constexpr float kTwoPi = 6.283185005187988f;              // 2 pi in single precision
constexpr double kPhaseToDegree = 359.0;                  // one turn onto table entries 0..359
constexpr float kChorusLineSpan = 16384.0f;
constexpr float kChorusBias = 1.0f;
constexpr float kToneFeedback = 0.84444445f;              // (1 / 0.9 + 1) * 0.4
constexpr float kToneCut = 0.1f, kToneKeep = 0.9f;
constexpr float kPanStep = 0.001f;
constexpr float kSendFloor = 0.008f;                      // a send must exceed this to feed its bus
constexpr int kChainStepFrames = 256;                     // the step-by-step chain's stretch

bool crossfadeActs(const TrackEffects& fx, uint8_t polyphony) { return fx.retriggerFade != 0 && polyphony == 1; }

// 1. Blend from the output held before the note start, on one-voice tracks only.
void retriggerCrossfade(TrackEffects& fx, uint8_t polyphony, float& left, float& right) {
    if (!crossfadeActs(fx, polyphony)) {
        fx.heldLeft = left;
        fx.heldRight = right;
        return;
    }
    fx.retriggerCount += 1;
    const float m = fx.retriggerMix;
    left = roundToFloat(double(left) * (1.0 - double(m)) + double(fx.heldLeft) * double(m));
    right = roundToFloat(double(right) * (1.0 - double(m)) + double(fx.heldRight) * double(m));
    fx.retriggerMix = roundToFloat(double(m) - double(kRetriggerStep));
    if (fx.retriggerCount >= kRetriggerFrames) fx.retriggerFade = 0;
}

// With a level above the threshold this boosts rather than limits.
float clip(float x, float threshold, float level) {
    if (x > threshold) return level;
    if (x < -threshold) return -level;
    return x;
}

void clipFrame(const TrackEffects& fx, float& left, float& right) {
    left = clip(left, fx.clipThreshold, fx.clipLevel);
    right = clip(right, fx.clipThreshold, fx.clipLevel);
}

float wrapReadPosition(float position) {
    if (position >= kChorusLineSpan) position = roundToFloat(double(position) - double(kChorusLineSpan));
    if (position < 0.0f) position = roundToFloat(double(position) + double(kChorusLineSpan));
    return position;
}

// The read rate fastExp2(depth * sine) of one line; a phase outside one turn still reads the table.
float chorusRateAt(const WaveTables& tables, float turn, float depth) {
    const float sine = tables.degreeSineTable[roundedIndexMod(double(turn) * kPhaseToDegree, 360)];
    return fastExp2(roundToFloat(double(sine) * double(depth)));
}

// 4. Modulated delay: write, LFO, advance the reads, read with the bias, tone-filter and add.
void modulatedDelay(const WaveTables& tables, TrackEffects& fx, float& left, float& right) {
    // 4.1 Write
    const int32_t w = fx.chorusWrite & (kChorusLineLength - 1);
    fx.chorusLineLeft[w] = roundToFloat(double(fx.chorusFeedback) * double(fx.chorusLastLeft) +
                                        double(left) * double(fx.chorusInputGain));
    fx.chorusLineRight[w] = roundToFloat(double(fx.chorusLastRight) * double(fx.chorusFeedback) +
                                         double(right) * double(fx.chorusInputGain));

    // 4.2 LFO
    const float u = roundToFloat(double(fx.chorusPhase) / double(kTwoPi));
    float p2 = roundToFloat(double(fx.chorusPhaseOffset) + double(fx.chorusPhase));
    if (p2 >= kTwoPi) p2 = roundToFloat(double(p2) - double(kTwoPi));
    const float u2 = roundToFloat(double(p2) / double(kTwoPi));
    const float rateLeft = chorusRateAt(tables, u, fx.chorusDepth);
    const float rateRight = chorusRateAt(tables, u2, fx.chorusDepth);

    // 4.3 Advance the reads
    fx.chorusReadLeft = wrapReadPosition(roundToFloat(double(fx.chorusReadLeft) + double(rateLeft)));
    fx.chorusReadRight = wrapReadPosition(roundToFloat(double(fx.chorusReadRight) + double(rateRight)));

    // 4.4, 4.5 Read, keep the raw read as the feedback source, add the tone-filtered copy
    fx.chorusLastLeft = roundToFloat(
        double(fx.chorusLineLeft[roundedIndexMod(fx.chorusReadLeft, kChorusLineLength)]) + double(kChorusBias));
    left = roundToFloat(double(chorusTone(fx.chorusToneLeft, fx.chorusLastLeft)) + double(left));
    fx.chorusLastRight = roundToFloat(
        double(fx.chorusLineRight[roundedIndexMod(fx.chorusReadRight, kChorusLineLength)]) + double(kChorusBias));
    right = roundToFloat(double(chorusTone(fx.chorusToneRight, fx.chorusLastRight)) + double(right));

    // 4.6 Write index
    fx.chorusWrite = w + 1 == kChorusLineLength ? 0 : w + 1;

    // 4.7 Once per LFO turn the reads are pulled back to chorusDelay behind the next write
    fx.chorusPhase = roundToFloat(double(fx.chorusPhase) + double(fx.chorusRate));
    if (fx.chorusPhase >= kTwoPi) {
        fx.chorusPhase = roundToFloat(double(fx.chorusPhase) - double(kTwoPi));
        fx.chorusReadLeft = fx.chorusReadRight = roundToFloat(double(fx.chorusWrite) - double(fx.chorusDelay));
    }
}

// A gain moves 0.001 toward its target and stops exactly on it.
float rampPanGain(float gain, float target) {
    if (gain < target) {
        const float next = roundToFloat(double(gain) + double(kPanStep));
        return next > target ? target : next;
    }
    if (gain > target) {
        const float next = roundToFloat(double(gain) - double(kPanStep));
        return next < target ? target : next;
    }
    return gain;
}

// 6., 7. Pan, with the gains' ramp, then gain.
void panAndGain(TrackEffects& fx, float& left, float& right) {
    left = roundToFloat(double(left) * double(fx.panGainLeft));
    right = roundToFloat(double(right) * double(fx.panGainRight));
    fx.panGainLeft = rampPanGain(fx.panGainLeft, fx.panTargetLeft);
    fx.panGainRight = rampPanGain(fx.panGainRight, fx.panTargetRight);
    left = roundToFloat(double(fx.trackGain) * double(left));
    right = roundToFloat(double(fx.trackGain) * double(right));
}

// The pan gains at their targets stand still. With finite gains no multiplication has two NaN
// factors (whose order the compiler picks), so lanes give the frame-at-a-time bits.
bool panStandsStill(const TrackEffects& fx) {
    return fx.panGainLeft == fx.panTargetLeft && fx.panGainRight == fx.panTargetRight && isFiniteF(fx.panGainLeft) &&
           isFiniteF(fx.panGainRight) && isFiniteF(fx.trackGain);
}

void addSend(float& bus, float x, float send) {
    if (send > kSendFloor) bus = roundToFloat(double(bus) + double(x) * double(send));
}

void addSendRun(float* bus, const float* x, float send, int frames) {
    if (send > kSendFloor) addScaledRunInto(bus, x, send, frames);
}

bool equaliserNeutral(const TrackEqualiser& eq) {
    return eq.lowGain == 1.0f && eq.midGain == 1.0f && eq.highGain == 1.0f;
}

// Four one-pole low-passes in series; the first pole carries the tiny bias.
float fourPoleLowPass(float x, float split, float& pole0, float& pole1, float& pole2, float& pole3) {
    pole0 = roundToFloat((double(x) - double(pole0)) * double(split) + double(kEqualiserPoleBias) + double(pole0));
    pole1 = roundToFloat((double(pole0) - double(pole1)) * double(split) + double(pole1));
    pole2 = roundToFloat((double(pole1) - double(pole2)) * double(split) + double(pole2));
    pole3 = roundToFloat((double(pole2) - double(pole3)) * double(split) + double(pole3));
    return pole3;
}

// Every step of chainTrackFrame but pan and gain leaves the frame as it is and changes no state
// but the held output, and the pan gains stand still: they are at their targets. With finite
// gains no multiplication has two NaN factors (whose order the compiler picks), and a frame that is
// not finite going in is not finite coming out.
bool onlyPanAndGain(const TrackFilter& filter, const TrackEffects& fx, const TrackEqualiser& equaliser,
                    uint8_t polyphony) {
    return !crossfadeActs(fx, polyphony) && filter.filterKind == kNoFilter && !fx.clipEnabled && !fx.chorusEnabled &&
           equaliserNeutral(equaliser) && panStandsStill(fx);
}

// On a sounding frame of a mono track the filter step copies the left channel into the right.
bool copiesLeftToRight(const ChainRun& run, int f) { return run.sounding[f] != 0 && run.stereo[f] == 0; }

// The end of the stretch from frame f on that copies on every frame or on none. A track that is
// stereo all through the run, the usual case, copies on none: one search finds that.
int stretchEnd(const ChainRun& run, int f, int frames) {
    if (f == 0 && std::memchr(run.stereo, 0, size_t(frames)) == nullptr) return frames;
    const bool copies = copiesLeftToRight(run, f);
    int end = f + 1;
    while (end < frames && copiesLeftToRight(run, end) == copies) ++end;
    return end;
}

// The run in lanes where onlyPanAndGain holds, in stretches that copy the left channel into the
// right on every frame or on none; false, with nothing changed but the outputs, where some frame
// is not finite, since the filter step would silence it and start the filter over.
bool panAndGainRun(const ChainFrame& frame, TrackEffects& fx, const ChainRun& run, int frames) {
    for (int f = 0; f < frames;) {
        const int end = stretchEnd(run, f, frames);
        const float* right = copiesLeftToRight(run, f) ? run.inLeft : run.inRight;
        const bool leftFinite = scaleRunTwice(run.inLeft + f, fx.panGainLeft, fx.trackGain, run.outLeft + f, end - f);
        if (!(scaleRunTwice(right + f, fx.panGainRight, fx.trackGain, run.outRight + f, end - f) && leftFinite))
            return false;
        f = end;
    }
    const int last = frames - 1;
    fx.heldLeft = run.inLeft[last];
    fx.heldRight = run.inRight[last];
    TrackScratch& scratch = frame.scratch;
    scratch.trackLeft = run.outLeft[last];
    scratch.trackRight = run.outRight[last];
    scratch.trackSounding = run.sounding[last];
    scratch.trackStereo = run.stereo[last];
    return true;
}

// Step 1 over a run, from the run's inputs into its outputs.
void crossfadeRun(TrackEffects& fx, uint8_t polyphony, const ChainRun& run, int frames) {
    if (!crossfadeActs(fx, polyphony)) {  // it holds each frame's input, and only the last one's stays
        std::memmove(run.outLeft, run.inLeft, size_t(frames) * sizeof(float));
        std::memmove(run.outRight, run.inRight, size_t(frames) * sizeof(float));
        fx.heldLeft = run.inLeft[frames - 1], fx.heldRight = run.inRight[frames - 1];
        return;
    }
    for (int f = 0; f < frames; ++f) {
        run.outLeft[f] = run.inLeft[f], run.outRight[f] = run.inRight[f];
        retriggerCrossfade(fx, polyphony, run.outLeft[f], run.outRight[f]);
    }
}

// Steps 6 and 7 over a run, in lanes while the pan gains stand still.
void panAndGainFrames(TrackEffects& fx, float* left, float* right, int frames) {
    if (panStandsStill(fx)) {
        scaleRunTwice(left, fx.panGainLeft, fx.trackGain, left, frames);
        scaleRunTwice(right, fx.panGainRight, fx.trackGain, right, frames);
        return;
    }
    for (int f = 0; f < frames; ++f) panAndGain(fx, left[f], right[f]);
}

// The chain over a run step by step: each step over every frame of the run before the next step.
// Every step keeps state of its own, which no other step reads, so each frame still sees the
// steps in the frame's order; what changes is that a step's state stays in registers over the run.
void chainStepByStep(const ChainFrame& frame, TrackFilter& filter, TrackEffects& fx, TrackEqualiser& equaliser,
                     uint8_t polyphony, const ChainRun& run, int frames) {
    float cutoff[kChainStepFrames];
    int32_t cutoffIndex[kChainStepFrames];
    uint8_t stereo[kChainStepFrames];
    float* left = run.outLeft;
    float* right = run.outRight;
    crossfadeRun(fx, polyphony, run, frames);
    TrackScratch& scratch = frame.scratch;
    if (filter.filterKind != kNoFilter) {
        updateCutoffRun(filter, frame.waveTables, cutoff, cutoffIndex, frames);
        scratch.effectiveCutoff = cutoff[frames - 1];
        scratch.cutoffIndex = cutoffIndex[frames - 1];
    }
    std::memcpy(stereo, run.stereo, size_t(frames));
    filterTrackRun(filter, frame.waveTables, frame.filterTable, {left, right, run.sounding, stereo, cutoff, cutoffIndex},
                   frames);
    if (fx.clipEnabled)
        for (int f = 0; f < frames; ++f)
            if (run.sounding[f]) clipFrame(fx, left[f], right[f]);
    if (fx.chorusEnabled)
        for (int f = 0; f < frames; ++f) modulatedDelay(frame.waveTables, fx, left[f], right[f]);
    if (!equaliserNeutral(equaliser)) equaliseRun(equaliser, left, right, frames);
    panAndGainFrames(fx, left, right, frames);
    scratch.trackLeft = left[frames - 1];
    scratch.trackRight = right[frames - 1];
    scratch.trackSounding = run.sounding[frames - 1];
    scratch.trackStereo = stereo[frames - 1];
}

}  // namespace

void chainTrackRun(const ChainFrame& frame, TrackFilter& filter, TrackEffects& fx, TrackEqualiser& equaliser,
                   uint8_t polyphony, const ChainRun& run, int frames) {
    if (frames <= 0) return;
    if (onlyPanAndGain(filter, fx, equaliser, polyphony) && panAndGainRun(frame, fx, run, frames)) return;
    for (int f = 0; f < frames; f += kChainStepFrames) {
        const int n = frames - f < kChainStepFrames ? frames - f : kChainStepFrames;
        const ChainRun part{run.inLeft + f,   run.inRight + f,  run.sounding + f,
                            run.stereo + f,   run.outLeft + f,  run.outRight + f};
        chainStepByStep(frame, filter, fx, equaliser, polyphony, part, n);
    }
}

void processTrackChain(const ChainFrame& frame, TrackFilter& filter, TrackEffects& fx, TrackEqualiser& equaliser,
                       uint8_t polyphony) {
    chainTrackFrame(frame, filter, fx, equaliser, polyphony);
    addTrackToBuses(frame.master, fx, frame.scratch.trackLeft, frame.scratch.trackRight);
}

void chainTrackFrame(const ChainFrame& frame, TrackFilter& filter, TrackEffects& fx, TrackEqualiser& equaliser,
                     uint8_t polyphony) {
    TrackScratch& scratch = frame.scratch;
    float& left = scratch.trackLeft;
    float& right = scratch.trackRight;

    // 1. Retrigger crossfade
    retriggerCrossfade(fx, polyphony, left, right);

    // 2. Cutoff control, frozen with the filter off
    if (filter.filterKind != kNoFilter) updateCutoff(filter, scratch, frame.waveTables);

    // 3. Filter and clip, only while some voice sounds
    if (scratch.trackSounding) {
        applyTrackFilter(filter, scratch, frame.waveTables, frame.filterTable);
        discardDivergedFrame(filter, left, right);
        if (fx.clipEnabled) clipFrame(fx, left, right);
    }

    // 4. Modulated delay, also on silent frames so that the tail goes on
    if (fx.chorusEnabled) modulatedDelay(frame.waveTables, fx, left, right);

    // 5. Equaliser, skipped when neutral
    if (!equaliserNeutral(equaliser)) {
        left = equalise(equaliser, left, 0);
        right = equalise(equaliser, right, 1);
    }

    // 6., 7. Pan and gain
    panAndGain(fx, left, right);
}

// 8. Mix and sends, after pan and gain
void addTrackToBuses(MasterBus& master, const TrackEffects& fx, float left, float right) {
    master.mixLeft = roundToFloat(double(left) + double(master.mixLeft));
    master.mixRight = roundToFloat(double(right) + double(master.mixRight));
    addSend(master.reverbBusLeft, left, fx.reverbSend);
    addSend(master.reverbBusRight, right, fx.reverbSend);
    addSend(master.echoBusLeft, left, fx.echoSend);
    addSend(master.echoBusRight, right, fx.echoSend);
}

void clearBusRun(const BusRun& buses, int frames) {
    for (float* bus : {buses.mixLeft, buses.mixRight, buses.reverbLeft, buses.reverbRight, buses.echoLeft,
                       buses.echoRight})
        std::fill(bus, bus + frames, 0.0f);
}

// The sum of two floats is the same in either order, so the run sum gives the mix's bits.
void addTrackRunToBuses(const BusRun& buses, const TrackEffects& fx, const float* left, const float* right,
                        int frames) {
    addRunInto(buses.mixLeft, left, frames);
    addRunInto(buses.mixRight, right, frames);
    addSendRun(buses.reverbLeft, left, fx.reverbSend, frames);
    addSendRun(buses.reverbRight, right, fx.reverbSend, frames);
    addSendRun(buses.echoLeft, left, fx.echoSend, frames);
    addSendRun(buses.echoRight, right, fx.echoSend, frames);
}

void takeBusFrame(MasterBus& master, const BusRun& buses, int f) {
    master.mixLeft = buses.mixLeft[f];
    master.mixRight = buses.mixRight[f];
    master.reverbBusLeft = buses.reverbLeft[f];
    master.reverbBusRight = buses.reverbRight[f];
    master.echoBusLeft = buses.echoLeft[f];
    master.echoBusRight = buses.echoRight[f];
}

void resetTrackEqualiser(TrackEqualiser& equaliser) {
    equaliser = TrackEqualiser{};
    equaliser.lowSplit = roundToFloat(2.0 * double(sinF(0.06268937885761261f)));   // 2 sin(pi 880 / 44100)
    equaliser.highSplit = roundToFloat(2.0 * double(sinF(0.35618963837623596f)));  // 2 sin(pi 5000 / 44100)
}

void resetTrackEffectState(TrackEffects& fx, TrackFilter& filter) {
    fx.chorusToneLeft = ResonantStage{};
    fx.chorusToneRight = ResonantStage{};
    fx.heldLeft = fx.heldRight = 0.0f;
    fx.retriggerMix = 0.0f;
    fx.retriggerCount = 0;
    fx.retriggerFade = 0;
    filter.cutoffSweep = 0.0f;
    filter.cutoff = 0.0f;
}

// Low band below about 880 Hz, high band above about 5000 Hz, mid band the three-sample-delayed
// input minus both; with all gains 1 the output is the input delayed by three samples.
float equalise(TrackEqualiser& eq, float x, int ch) {
    // 1., 2. The two four-pole low-passes
    float l = fourPoleLowPass(x, eq.lowSplit, eq.lowPole0[ch], eq.lowPole1[ch], eq.lowPole2[ch], eq.lowPole3[ch]);
    fourPoleLowPass(x, eq.highSplit, eq.highPole0[ch], eq.highPole1[ch], eq.highPole2[ch], eq.highPole3[ch]);

    // 3. Bands from the delayed input
    float h = roundToFloat(double(eq.history3[ch]) - double(eq.highPole3[ch]));
    float m = roundToFloat(double(eq.history3[ch]) - (double(h) + double(l)));

    // 4. Gains
    l = roundToFloat(double(eq.lowGain) * double(l));
    m = roundToFloat(double(eq.midGain) * double(m));
    h = roundToFloat(double(eq.highGain) * double(h));

    // 5. History
    eq.history3[ch] = eq.history2[ch];
    eq.history2[ch] = eq.history1[ch];
    eq.history1[ch] = x;

    // 6. Sum
    return roundToFloat(double(m) + double(l) + double(h));
}

// The resonant two-pole low-pass with f = 0.1 and q = 0.4, written with its own constants.
float chorusTone(ResonantStage& state, float x) {
    state.s1 = roundToFloat(((double(state.s1) - double(state.s2)) * double(kToneFeedback) + double(x)) *
                                double(kToneCut) +
                            double(state.s1) * double(kToneKeep));
    state.s2 = roundToFloat(double(state.s2) * double(kToneKeep) + double(state.s1) * double(kToneCut));
    return state.s2;
}

}  // namespace zumq
