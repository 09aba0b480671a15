#include "synth/synth_voice.h"

#include <bit>
#include <cstdint>

#include "base/interpolator.h"
#include "synth/lfo.h"
#include "synth/soft_clipper.h"
#include "synth/voice_filter.h"
#include "synth/wave_tables.h"

namespace zumq {

namespace {

constexpr double kStepScale = 4294967296.0;    // 2^32: a modulation of 1.0 is one frame (entry) per frame
constexpr double kOffsetScale = 536870912.0;   // 2^29: oscillator 2's offsets

// Codes 2 and 7..255 do not occur in presets; they play as off.
bool waveIsOff(uint8_t code) {
    return !(code == kWaveSine || code == kWaveSaw || code == kWaveWhiteNoise || code == kWaveSample ||
             code == kWavePinkNoise);
}

// Loop modes other than 0 and 1 play as no loop.
int8_t oscillatorLoopMode(int8_t loopMode) { return loopMode == 1 ? int8_t{1} : int8_t{0}; }

// The data an oscillator reads and how its position runs through it: the note's sample with the
// call's loop values, or a wave table looped over its whole length.
struct OscillatorPath {
    const int16_t* left = nullptr;
    const int16_t* right = nullptr;
    int8_t mode = 0;
    uint32_t end = 0;
    int32_t loopLength = 0;
};

OscillatorPath choosePath(const WaveTables& tables, uint8_t code, const int16_t* sampleLeft,
                          const int16_t* sampleRight, int8_t loopMode, uint32_t end, int32_t loopLength) {
    const int16_t* table = nullptr;
    switch (code) {
        case kWaveSample: return {sampleLeft, sampleRight, oscillatorLoopMode(loopMode), end, loopLength};
        case kWaveSine: table = tables.sineTable; break;
        case kWaveSaw: table = tables.sawTable; break;
        case kWaveWhiteNoise: table = tables.whiteNoiseTable; break;
        default: table = tables.pinkNoiseTable; break;
    }
    const int32_t length = tables.waveTableLength;
    return {table, table, 1, uint32_t(length), length};
}

// Glide of step s toward target with glideStep g; a step of 0 (fresh, reset or finished) jumps.
Fixed32 glide(Fixed32 s, Fixed32 target, uint64_t g) {
    if (g == 0 || s == 0) return target;
    if (asSigned(target) > asSigned(s)) {
        s += g;
        if (asSigned(s) > asSigned(target)) s = target;
    } else {
        s -= g;
        if (asSigned(s) < asSigned(target)) s = target;
    }
    return s;
}

// round(x) as a signed 64-bit count of step units. A preset can push a modulation or an offset
// past the 64-bit range (or to NaN through an infinite column sum); such a value becomes the
// most negative count, as the hardware conversion gives, rather than undefined behaviour.
int64_t stepUnits(double x) {
    constexpr double kLimit = 9223372036854775808.0;  // 2^63
    return x > -kLimit && x < kLimit ? roundToInt64(x) : INT64_MIN;
}

// round(colsum * 2^32) as a 64-bit step modulation.
uint64_t stepModulation(double columnSum) { return uint64_t(stepUnits(columnSum * kStepScale)); }

// Positive-half shaping: with shape factor F on, a channel whose sample at tap 0 is positive has
// its four samples scaled by 2s, s = float(F * colsum); F on with a column sum of 0 silences the
// positive half-waves.
double shapeWeight(float shape, double shapeSum, int16_t atTap0) {
    if (shape == 0.0f || atTap0 <= 0) return 1.0;
    return 2.0 * double(roundToFloat(double(shape) * shapeSum));
}

// Inlined into render so that the taps stay in registers: passed through memory they cost a
// store-forwarding stall on every read.
[[gnu::always_inline]] inline float readOscillator(const int16_t* data, const int32_t taps[4], float shape,
                                                   double shapeSum, uint32_t fraction) {
    if (shape == 0.0f)  // weight 1: the samples convert exactly
        return interpolate4(float(data[uint32_t(taps[3])]), float(data[uint32_t(taps[0])]),
                            float(data[uint32_t(taps[1])]), float(data[uint32_t(taps[2])]), fraction);
    const double w = shapeWeight(shape, shapeSum, data[uint32_t(taps[0])]);
    const float ym1 = roundToFloat(double(data[uint32_t(taps[3])]) * w);
    const float y0 = roundToFloat(double(data[uint32_t(taps[0])]) * w);
    const float y1 = roundToFloat(double(data[uint32_t(taps[1])]) * w);
    const float y2 = roundToFloat(double(data[uint32_t(taps[2])]) * w);
    return interpolate4(ym1, y0, y1, y2, fraction);
}

[[gnu::always_inline]] inline void oscillatorTaps(Fixed32 position, const OscillatorPath& path, int32_t taps[4]) {
    computeTaps(integerPart(position), taps, path.mode, path.end, path.end, path.end - uint32_t(path.loopLength));
}

// The next frame reads around the new position: asking for its cache line now hides most of the
// latency of the wave tables' scattered reads. A hint only; it changes no value.
void prefetchNext(const OscillatorPath& path, Fixed32 position, uint8_t channels) {
    const uint32_t p = integerPart(position);
    if (p >= path.end || path.left == nullptr) return;
    __builtin_prefetch(path.left + p);
    if (channels == 2 && path.right != nullptr && path.right != path.left) __builtin_prefetch(path.right + p);
}

// Adds the step (at least 16 units) and handles the end; returns 0 when a one-shot oscillator
// has run off its end (the position then rests on the end with its fraction kept).
int advanceOscillator(Fixed32& position, uint64_t step, int8_t mode, uint32_t end, int32_t loopLength) {
    if (asSigned(step) < kSmallestStep) step = kSmallestStep;
    position = advance(position, step);
    const uint32_t p = integerPart(position);
    if (p < end) return 1;
    if (mode == 1) {
        position = withIntegerPart(position, p - uint32_t(loopLength));
        return 1;
    }
    position = withIntegerPart(position, end);
    return 0;
}

// One oscillator's samples at its position, each times gain and not yet rounded (the caller rounds
// them alone or together with what they are added to). The right channel is read only for a
// two-channel frame with right data; a wave table feeds both channels, so its right read is the
// left one.
struct OscillatorRead {
    double left = 0.0;
    double right = 0.0;
    bool hasRight = false;
};

[[gnu::always_inline]] inline OscillatorRead readOscillatorFrame(const OscillatorPath& path, Fixed32 position,
                                                                 float shape, double shapeSum, uint8_t channels,
                                                                 double gain) {
    int32_t taps[4];
    oscillatorTaps(position, path, taps);
    const uint32_t fraction = fractionPart(position);
    OscillatorRead read;
    read.left = double(readOscillator(path.left, taps, shape, shapeSum, fraction)) * gain;
    if (channels == 2 && path.right != nullptr) {
        read.hasRight = true;
        read.right =
            path.right == path.left ? read.left : double(readOscillator(path.right, taps, shape, shapeSum, fraction)) * gain;
    }
    return read;
}

// Advances the oscillator along its path and asks for the next frame's data; returns 0 when a
// one-shot oscillator has run off its end.
[[gnu::always_inline]] inline int stepOscillator(Fixed32& position, uint64_t step, const OscillatorPath& path,
                                                 uint8_t channels) {
    const int running = advanceOscillator(position, step, path.mode, path.end, path.loopLength);
    prefetchNext(path, position, channels);
    return running;
}

}  // namespace

double columnSum(const SynthVoice& voice, int d) {
    const auto& m = voice.preset.modMatrix;
    return double(m[kModLfo2][d]) * double(voice.lfo2Out) + double(m[kModLfo1][d]) * double(voice.lfo1Out) +
           double(m[kModEnv1][d]) * double(voice.envelopes[kEnvelope1].level) + double(m[kModEnv2][d]) * double(voice.envelopes[kEnvelope2].level);
}

const double* columnSums(SynthVoice& voice) {
    const uint32_t sources[4] = {std::bit_cast<uint32_t>(voice.lfo2Out), std::bit_cast<uint32_t>(voice.lfo1Out),
                                 std::bit_cast<uint32_t>(voice.envelopes[kEnvelope1].level), std::bit_cast<uint32_t>(voice.envelopes[kEnvelope2].level)};
    if (voice.keptSumsValid == 0 || sources[0] != voice.keptSumSources[0] || sources[1] != voice.keptSumSources[1] ||
        sources[2] != voice.keptSumSources[2] || sources[3] != voice.keptSumSources[3]) {
        for (int d = 0; d < 8; ++d) voice.keptColumnSums[d] = columnSum(voice, d);
        for (int k = 0; k < 4; ++k) voice.keptSumSources[k] = sources[k];
        voice.keptSumsValid = 1;
    }
    return voice.keptColumnSums;
}

const LadderCoefficients& ladderCoefficientsFor(SynthVoice& voice, float cutoffValue, float resonanceValue) {
    const uint32_t c = std::bit_cast<uint32_t>(cutoffValue), r = std::bit_cast<uint32_t>(resonanceValue);
    if (voice.keptLadderValid == 0 || c != voice.keptLadderCutoff || r != voice.keptLadderResonance) {
        voice.keptLadder = ladderCoefficients(cutoffValue, resonanceValue);
        voice.keptLadderCutoff = c;
        voice.keptLadderResonance = r;
        voice.keptLadderValid = 1;
    }
    return voice.keptLadder;
}

void synthNoteOn(SynthVoice& voice, int32_t legato) {
    voice.keptSumsValid = 0;  // a preset may have been written in place
    // 1. A fresh note starts both envelopes from 0 with clean filter states.
    if (legato == 0) {
        voice.envelopes[kEnvelope1].state = voice.envelopes[kEnvelope2].state = kStageAttack;
        voice.envelopes[kEnvelope1].counter = voice.envelopes[kEnvelope2].counter = 0.0f;
        voice.envelopes[kEnvelope1].level = voice.envelopes[kEnvelope2].level = 0.0f;
        voice.osc1Gain = voice.osc2Gain = 0.0f;
        voice.osc1VolBase = voice.osc2VolBase = 0.0f;
        for (float& s : voice.onePoleLeft) s = 0.0f;
        for (float& s : voice.onePoleRight) s = 0.0f;
        for (float& b : voice.ladderLeft) b = 0.0f;
        for (float& b : voice.ladderRight) b = 0.0f;
    }
    // 2. Lengths.
    setStageLengths(voice.envelopes[kEnvelope1], voice.preset.env1Attack, voice.preset.env1Decay, voice.preset.env1Release);
    setStageLengths(voice.envelopes[kEnvelope2], voice.preset.env2Attack, voice.preset.env2Decay, voice.preset.env2Release);
    setStageLengths(voice.envelopes[kLfo1Envelope], voice.preset.lfo1Attack, voice.preset.lfo1Decay, voice.preset.lfo1Release);
    setStageLengths(voice.envelopes[kLfo2Envelope], voice.preset.lfo2Attack, voice.preset.lfo2Decay, voice.preset.lfo2Release);
    // 3. Envelope rates from the current levels.
    setStageRates(voice.envelopes[kEnvelope1], voice.preset.env1Sustain);
    setStageRates(voice.envelopes[kEnvelope2], voice.preset.env2Sustain);
    // 4. A fresh note restarts both LFOs.
    if (legato == 0) {
        voice.lfo1Out = voice.lfo2Out = 0.0f;
        voice.envelopes[kLfo1Envelope].level = voice.envelopes[kLfo2Envelope].level = 0.0f;
        voice.envelopes[kLfo1Envelope].counter = voice.envelopes[kLfo2Envelope].counter = 0.0f;
        voice.envelopes[kLfo1Envelope].state = voice.envelopes[kLfo2Envelope].state = kStageAttack;
        voice.lfo1Index = voice.lfo2Index = 0;
        voice.lfo1StepCount = voice.lfo2StepCount = 0;
    }
    // 5. LFO depth rates.
    setStageRates(voice.envelopes[kLfo1Envelope], voice.preset.lfo1Sustain);
    setStageRates(voice.envelopes[kLfo2Envelope], voice.preset.lfo2Sustain);
}

void releaseSynth(SynthVoice& voice) {
    startRelease(voice.envelopes[kEnvelope1]);
    startRelease(voice.envelopes[kEnvelope2]);
    startRelease(voice.envelopes[kLfo1Envelope]);
    startRelease(voice.envelopes[kLfo2Envelope]);
}

void resetSynth(SynthVoice& voice) {
    voice.envelopes[kEnvelope1].state = voice.envelopes[kEnvelope2].state = voice.envelopes[kLfo1Envelope].state = voice.envelopes[kLfo2Envelope].state = kStageOff;
    voice.envelopes[kEnvelope1].counter = voice.envelopes[kEnvelope2].counter = voice.envelopes[kLfo1Envelope].counter = voice.envelopes[kLfo2Envelope].counter = 0.0f;
    voice.envelopes[kEnvelope1].level = voice.envelopes[kEnvelope2].level = voice.envelopes[kLfo1Envelope].level = voice.envelopes[kLfo2Envelope].level = 0.0f;
    voice.lfo1Out = voice.lfo2Out = 0.0f;
    voice.osc1Step = voice.osc2Step = 0;
    voice.envelopes[kEnvelope1].attackRate = voice.envelopes[kEnvelope2].attackRate = 0.0f;
    for (float& s : voice.onePoleLeft) s = 0.0f;
    for (float& s : voice.onePoleRight) s = 0.0f;
    for (float& b : voice.ladderLeft) b = 0.0f;
    for (float& b : voice.ladderRight) b = 0.0f;
}

// An envelope that finishes its release ends its oscillator. The volume columns' envelope entries
// are plain gain factors; an LFO entry in a volume column replaces the constant part of the
// amplitude by the LFO's signed output.
void stepEnvelopes(SynthVoice& voice, int32_t& osc1Active, int32_t& osc2Active) {
    const auto& m = voice.preset.modMatrix;
    if (stepStage(voice.envelopes[kEnvelope1], voice.preset.env1Sustain) != 0) {
        voice.osc1Step = 0;
        osc1Active = 0;
    }
    if (stepStage(voice.envelopes[kEnvelope2], voice.preset.env2Sustain) != 0) {
        voice.osc2Step = 0;
        osc2Active = 0;
    }
    voice.osc1Gain = roundToFloat(double(roundToFloat(double(voice.envelopes[kEnvelope1].level) * double(m[kModEnv1][kModOsc1Volume]))) *
                            double(m[kModEnv2][kModOsc1Volume]));
    voice.osc2Gain = roundToFloat(double(roundToFloat(double(voice.envelopes[kEnvelope2].level) * double(m[kModEnv1][kModOsc2Volume]))) *
                            double(m[kModEnv2][kModOsc2Volume]));
    voice.osc1VolBase = m[kModLfo1][kModOsc1Volume] == 0.0f && m[kModLfo2][kModOsc1Volume] == 0.0f ? 1.0f : 0.0f;
    voice.osc2VolBase = m[kModLfo1][kModOsc2Volume] == 0.0f && m[kModLfo2][kModOsc2Volume] == 0.0f ? 1.0f : 0.0f;
}

// The phase runs also while the depth is 0.
void stepLfos(SynthVoice& voice, const WaveTables& tables) {
    voice.lfo1StepCount += 1;
    voice.lfo2StepCount += 1;
    stepStage(voice.envelopes[kLfo1Envelope], voice.preset.lfo1Sustain);
    advanceLfoPhase(voice.lfo1Index, voice.lfo1StepCount, voice.preset.lfo1StepFrames);
    voice.lfo1Out = lfoOutput(tables.degreeSineTable, voice.lfo1Index, voice.envelopes[kLfo1Envelope].level);
    stepStage(voice.envelopes[kLfo2Envelope], voice.preset.lfo2Sustain);
    advanceLfoPhase(voice.lfo2Index, voice.lfo2StepCount, voice.preset.lfo2StepFrames);
    voice.lfo2Out = lfoOutput(tables.degreeSineTable, voice.lfo2Index, voice.envelopes[kLfo2Envelope].level);
}

namespace {

// The front and the stage, inlined into renderSynth, which renders most frames, and into the
// functions that run them apart.
[[gnu::always_inline]] inline SynthStageFrame synthFront(SynthVoice& voice, const WaveTables& tables,
                                                         const int16_t* sampleLeft, const int16_t* sampleRight,
                                                         uint8_t channels, int8_t loopMode, uint32_t end,
                                                         int32_t loopLength, int32_t& osc1Active, int32_t& osc2Active,
                                                         Fixed32& osc1Position, Fixed32& osc2Position,
                                                         Fixed32& subPosition, Fixed32 targetStep) {
    const auto& m = voice.preset.modMatrix;
    const int32_t tableLength = tables.waveTableLength;
    // The envelopes and LFOs stand still until step 7, so each column sum is the same all frame.
    const double* sum = columnSums(voice);

    // 1. Silence, and the frame's channel count.
    voice.outLeft = voice.outRight = 0.0f;
    uint8_t ch = channels;

    // 2. Oscillator 1.
    OscillatorPath path1;
    bool osc1Sourced = false;
    if (voice.envelopes[kEnvelope1].state != kStageOff && !waveIsOff(voice.preset.osc1Wave)) {
        voice.osc1Amp = roundToFloat((double(m[kModLfo2][kModOsc1Volume]) * double(voice.lfo2Out) +
                                double(m[kModLfo1][kModOsc1Volume]) * double(voice.lfo1Out) + double(voice.osc1VolBase)) *
                               double(voice.osc1Gain));
        if (osc1Active != 0) {
            voice.osc1Step = glide(voice.osc1Step, targetStep, voice.preset.glideStep);
            uint64_t mod = stepModulation(sum[kModOsc1Step]);
            path1 = choosePath(tables, voice.preset.osc1Wave, sampleLeft, sampleRight, loopMode, end, loopLength);
            uint64_t step = voice.osc1Step;
            if (voice.preset.osc1Wave != kWaveSample) {
                step *= kWaveTableFactor;
                mod *= kWaveTableFactor;
            }
            if (path1.left != nullptr) {
                osc1Sourced = true;
                const OscillatorRead read =
                    readOscillatorFrame(path1, osc1Position, voice.preset.osc1Shape, sum[kModOsc1Shape], ch, double(voice.osc1Amp));
                voice.outLeft = roundToFloat(read.left);
                if (read.hasRight) voice.outRight = roundToFloat(read.right);
                if (stepOscillator(osc1Position, step + mod, path1, ch) == 0) osc1Active = 0;
            }
        }
    }

    // 3. Sub-oscillator: oscillator 1's source an octave down. On a wave table it makes the rest
    // of the call single-channel.
    if (voice.preset.subEnabled != 0 && !waveIsOff(voice.preset.osc1Wave) && osc1Active != 0) {
        uint64_t step = uint64_t(asSigned(voice.osc1Step) / 2);
        uint64_t mod = uint64_t(stepUnits(sum[kModOsc1Step] * kStepScale) / 2);
        OscillatorPath path2{path1.left, path1.right, oscillatorLoopMode(loopMode), end, loopLength};
        if (voice.preset.osc1Wave != kWaveSample) {
            step *= kWaveTableFactor;
            mod *= kWaveTableFactor;
            path2.end = uint32_t(tableLength);
            path2.loopLength = tableLength;
            path2.mode = 1;
            ch = 1;
        }
        if (osc1Sourced) {
            const OscillatorRead read = readOscillatorFrame(path2, subPosition, voice.preset.osc1Shape, sum[kModOsc1Shape], ch,
                                                            double(voice.osc1Amp) * double(voice.preset.subLevel));
            voice.outLeft = roundToFloat(double(voice.outLeft) + read.left);
            if (read.hasRight) voice.outRight = roundToFloat(double(voice.outRight) + read.right);
        }
        // Without a source the position still runs, so that the sub stays in step with oscillator 1.
        if (stepOscillator(subPosition, step + mod, path2, ch) == 0) osc1Active = 0;
    }

    // 4. Oscillator 2, joined by the combine mode.
    if (voice.envelopes[kEnvelope2].state != kStageOff && !waveIsOff(voice.preset.osc2Wave) && osc2Active != 0) {
        const Fixed32 target = targetStep + uint64_t(stepUnits(double(voice.preset.osc2OffsetA) * kOffsetScale)) +
                               uint64_t(stepUnits(double(voice.preset.osc2OffsetB) * kOffsetScale));
        voice.osc2Step = glide(voice.osc2Step, target, voice.preset.glideStep);
        uint64_t mod = stepModulation(sum[kModOsc2Step]);
        const OscillatorPath path3 =
            choosePath(tables, voice.preset.osc2Wave, sampleLeft, sampleRight, loopMode, end, loopLength);
        uint64_t step = voice.osc2Step;
        if (voice.preset.osc2Wave != kWaveSample) {
            step *= kWaveTableFactor;
            mod *= kWaveTableFactor;
        }
        if (path3.left != nullptr) {
            voice.osc2Amp = roundToFloat((double(m[kModLfo2][kModOsc2Volume]) * double(voice.lfo2Out) +
                                    double(m[kModLfo1][kModOsc2Volume]) * double(voice.lfo1Out) + double(voice.osc2VolBase)) *
                                   double(voice.osc2Gain));
            const OscillatorRead read =
                readOscillatorFrame(path3, osc2Position, voice.preset.osc2Shape, sum[kModOsc2Shape], ch, double(voice.osc2Amp));
            voice.outLeft = combineOscillators(voice.preset.combineMode, voice.outLeft, roundToFloat(read.left));
            if (read.hasRight) voice.outRight = combineOscillators(voice.preset.combineMode, voice.outRight, roundToFloat(read.right));
            if (stepOscillator(osc2Position, step + mod, path3, ch) == 0) osc2Active = 0;
        }
    }

    // 5. The voice filter's coefficients of this frame, for both channels.
    SynthStageFrame stage{voice.outLeft, voice.outRight, ch, 0.0f, 0.0f, 0.0f};
    const int8_t type = voice.preset.voiceFilterType;
    if (type < kNoVoiceFilter) {
        voice.cutoff = onePoleCutoff(voice.preset.cutoffBase, sum[kModCutoff]);
        voice.resonance = onePoleResonance(voice.preset.resonanceBase, sum[kModResonance]);
        voice.onePoleKeep = zumq::onePoleKeep(voice.cutoff);
        voice.onePoleFeedback = zumq::onePoleFeedback(voice.onePoleKeep, voice.resonance);
        stage.k0 = voice.cutoff;
        stage.k1 = voice.onePoleKeep;
        stage.k2 = voice.onePoleFeedback;
    } else if (type > kNoVoiceFilter) {
        voice.cutoff = ladderCutoff(voice.preset.cutoffBase, sum[kModCutoff]);
        voice.resonance = ladderResonance(voice.preset.resonanceBase, sum[kModResonance]);
        const LadderCoefficients& k = ladderCoefficientsFor(voice, voice.cutoff, voice.resonance);
        stage.k0 = k.p;
        stage.k1 = k.f;
        stage.k2 = k.fb;
    }

    // 6. The envelopes and LFOs move after the frame: a frame uses the values the previous left.
    stepEnvelopes(voice, osc1Active, osc2Active);
    stepLfos(voice, tables);
    return stage;
}

// The soft clipper, then the voice filter with the frame's coefficients.
[[gnu::always_inline]] inline float stageChannel(float onePole[2], float ladder[5], float x,
                                                 const SynthStageFrame& stage, int8_t type, float drive) {
    x = softClip(x, drive);
    if (type < kNoVoiceFilter)
        return onePolePairStep(onePole, x, stage.k0, stage.k1, stage.k2, type != kOnePoleLowPass);
    if (type > kNoVoiceFilter) return ladderStep(ladder, x, {stage.k0, stage.k1, stage.k2}, type > kLadderLowPass);
    return x;
}

[[gnu::always_inline]] inline float synthStage(SynthVoice& voice, const SynthStageFrame& stage, float level,
                                               float& rightOut) {
    const int8_t type = voice.preset.voiceFilterType;
    voice.outLeft = stageChannel(voice.onePoleLeft, voice.ladderLeft, stage.left, stage, type, voice.preset.drive);
    voice.outRight = stage.right;
    if (stage.channels == 2) {
        voice.outRight = stageChannel(voice.onePoleRight, voice.ladderRight, stage.right, stage, type, voice.preset.drive);
        rightOut = roundToFloat(double(rightOut) + double(voice.outRight) * double(level));
    }
    return roundToFloat(double(level) * double(voice.outLeft));
}

}  // namespace

SynthStageFrame renderSynthFront(SynthVoice& voice, const WaveTables& tables, const int16_t* sampleLeft,
                                 const int16_t* sampleRight, uint8_t channels, int8_t loopMode, uint32_t end,
                                 int32_t loopLength, int32_t& osc1Active, int32_t& osc2Active, Fixed32& osc1Position,
                                 Fixed32& osc2Position, Fixed32& subPosition, Fixed32 targetStep) {
    return synthFront(voice, tables, sampleLeft, sampleRight, channels, loopMode, end, loopLength, osc1Active, osc2Active,
                      osc1Position, osc2Position, subPosition, targetStep);
}

float renderSynthStage(SynthVoice& voice, const SynthStageFrame& stage, float level, float& rightOut) {
    return synthStage(voice, stage, level, rightOut);
}

float renderSynth(SynthVoice& voice, const WaveTables& tables, const int16_t* sampleLeft, const int16_t* sampleRight,
                  uint8_t channels, int8_t loopMode, uint32_t end, int32_t loopLength, float& rightOut, float level,
                  int32_t& osc1Active, int32_t& osc2Active, Fixed32& osc1Position, Fixed32& osc2Position, Fixed32& subPosition,
                  Fixed32 targetStep) {
    const SynthStageFrame stage = synthFront(voice, tables, sampleLeft, sampleRight, channels, loopMode, end, loopLength,
                                             osc1Active, osc2Active, osc1Position, osc2Position, subPosition, targetStep);
    return synthStage(voice, stage, level, rightOut);
}

float combineOscillators(int8_t combineMode, float a, float b) {
    const float e = roundToFloat(double(b) / 32767.0 * 0.5 + 0.5);
    switch (combineMode) {
        case 1: return roundToFloat(double(a) - double(b));
        case 2: return roundToFloat(double(a) * double(e));
        case 3: {
            const float divisor = roundToFloat(double(e) + 1.0);
            return divisor == 0.0f ? 0.0f : roundToFloat(double(a) / double(divisor));
        }
        default: return roundToFloat(double(a) + double(b));
    }
}

}  // namespace zumq
