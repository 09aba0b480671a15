#include "synth/synth_voice.h"

#include <bit>
#include <cstdint>

#include "base/interpolator.h"
#include "synth/lfo.h"
#include "synth/oscillator_run.h"
#include "synth/output_section.h"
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

// The data an oscillator reads and how its position runs through it: the note's sample with its
// loop, or a wave table looped over its whole length.
struct OscillatorPath {
    const int16_t* left;
    const int16_t* right;
    int8_t mode;
    uint32_t end;
    int32_t loopLength;
};

OscillatorPath choosePath(const WaveTables& tables, uint8_t code, const SynthSampleSource& sample) {
    const int16_t* table = nullptr;
    switch (code) {
        case kWaveSample:
            return {sample.left, sample.right, oscillatorLoopMode(sample.loopMode), sample.end, sample.loopLength};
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
// past the 64-bit range (or to NaN through an infinite modulation sum); such a value becomes the
// most negative count, as the hardware conversion gives, rather than undefined behaviour.
int64_t stepUnits(double x) {
    constexpr double kLimit = 9223372036854775808.0;  // 2^63
    return x > -kLimit && x < kLimit ? roundToInt64(x) : INT64_MIN;
}

// round(colsum * 2^32) as a 64-bit step modulation.
uint64_t stepModulation(double modulationSum) { return uint64_t(stepUnits(modulationSum * kStepScale)); }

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

// The oscillator's read of the frame at its position; the right channel only for a two-channel
// frame with right data.
[[gnu::always_inline]] inline OscillatorRead readOscillatorFrame(const OscillatorPath& path, Fixed32 position,
                                                                 float shape, double shapeSum, uint8_t channels,
                                                                 double gain) {
    int32_t taps[4];
    oscillatorTaps(position, path, taps);
    return readOscillatorAt(path.left, channels == 2 ? path.right : nullptr, taps, fractionPart(position), shape,
                            shapeSum, gain);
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

namespace {

// A destination's weights and the sources, in the order a modulation sum adds them: LFO 2, LFO 1,
// envelope 1, envelope 2.
struct ModSources {
    double of[4];
};
ModSources destinationWeights(const SynthVoice& voice, int d) {
    const auto& m = voice.preset.modMatrix;
    return {{double(m[kModLfo2][d]), double(m[kModLfo1][d]), double(m[kModEnv1][d]), double(m[kModEnv2][d])}};
}
ModSources modSources(const SynthVoice& voice) {
    return {{double(voice.lfo2Out), double(voice.lfo1Out), double(voice.envelopes[kEnvelope1].level),
             double(voice.envelopes[kEnvelope2].level)}};
}
double weightedSum(const ModSources& weights, const ModSources& sources) {
    return weights.of[0] * sources.of[0] + weights.of[1] * sources.of[1] + weights.of[2] * sources.of[2] +
           weights.of[3] * sources.of[3];
}

}  // namespace

double modulationSum(const SynthVoice& voice, int d) {
    return weightedSum(destinationWeights(voice, d), modSources(voice));
}

const double* modulationSums(SynthVoice& voice) {
    const uint32_t sources[4] = {std::bit_cast<uint32_t>(voice.lfo2Out), std::bit_cast<uint32_t>(voice.lfo1Out),
                                 std::bit_cast<uint32_t>(voice.envelopes[kEnvelope1].level), std::bit_cast<uint32_t>(voice.envelopes[kEnvelope2].level)};
    if (voice.cachedSumsValid == 0 || sources[0] != voice.cachedSumSources[0] ||
        sources[1] != voice.cachedSumSources[1] || sources[2] != voice.cachedSumSources[2] ||
        sources[3] != voice.cachedSumSources[3]) {
        for (int d = 0; d < 8; ++d) voice.cachedModulationSums[d] = modulationSum(voice, d);
        for (int k = 0; k < 4; ++k) voice.cachedSumSources[k] = sources[k];
        voice.cachedSumsValid = 1;
    }
    return voice.cachedModulationSums;
}

const LadderCoefficients& ladderCoefficientsFor(SynthVoice& voice, float cutoffValue, float resonanceValue) {
    const uint32_t c = std::bit_cast<uint32_t>(cutoffValue), r = std::bit_cast<uint32_t>(resonanceValue);
    if (voice.cachedLadderValid == 0 || c != voice.cachedLadderCutoff || r != voice.cachedLadderResonance) {
        voice.cachedLadder = ladderCoefficients(cutoffValue, resonanceValue);
        voice.cachedLadderCutoff = c;
        voice.cachedLadderResonance = r;
        voice.cachedLadderValid = 1;
    }
    return voice.cachedLadder;
}

void synthNoteOn(SynthVoice& voice, int32_t legato) {
    voice.cachedSumsValid = 0;  // a preset may have been written in place
    // 1. A fresh note starts both envelopes from 0 with clean filter states.
    if (legato == 0) {
        voice.envelopes[kEnvelope1].state = voice.envelopes[kEnvelope2].state = kSegmentAttack;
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
    setSegmentLengths(voice.envelopes[kEnvelope1], voice.preset.env1Attack, voice.preset.env1Decay, voice.preset.env1Release);
    setSegmentLengths(voice.envelopes[kEnvelope2], voice.preset.env2Attack, voice.preset.env2Decay, voice.preset.env2Release);
    setSegmentLengths(voice.envelopes[kLfo1Envelope], voice.preset.lfo1Attack, voice.preset.lfo1Decay, voice.preset.lfo1Release);
    setSegmentLengths(voice.envelopes[kLfo2Envelope], voice.preset.lfo2Attack, voice.preset.lfo2Decay, voice.preset.lfo2Release);
    // 3. Envelope rates from the current levels.
    setSegmentRates(voice.envelopes[kEnvelope1], voice.preset.env1Sustain);
    setSegmentRates(voice.envelopes[kEnvelope2], voice.preset.env2Sustain);
    // 4. A fresh note restarts both LFOs.
    if (legato == 0) {
        voice.lfo1Out = voice.lfo2Out = 0.0f;
        voice.envelopes[kLfo1Envelope].level = voice.envelopes[kLfo2Envelope].level = 0.0f;
        voice.envelopes[kLfo1Envelope].counter = voice.envelopes[kLfo2Envelope].counter = 0.0f;
        voice.envelopes[kLfo1Envelope].state = voice.envelopes[kLfo2Envelope].state = kSegmentAttack;
        voice.lfo1Index = voice.lfo2Index = 0;
        voice.lfo1StepCount = voice.lfo2StepCount = 0;
    }
    // 5. LFO depth rates.
    setSegmentRates(voice.envelopes[kLfo1Envelope], voice.preset.lfo1Sustain);
    setSegmentRates(voice.envelopes[kLfo2Envelope], voice.preset.lfo2Sustain);
}

void releaseSynth(SynthVoice& voice) {
    startRelease(voice.envelopes[kEnvelope1]);
    startRelease(voice.envelopes[kEnvelope2]);
    startRelease(voice.envelopes[kLfo1Envelope]);
    startRelease(voice.envelopes[kLfo2Envelope]);
}

void resetSynth(SynthVoice& voice) {
    voice.envelopes[kEnvelope1].state = voice.envelopes[kEnvelope2].state = voice.envelopes[kLfo1Envelope].state = voice.envelopes[kLfo2Envelope].state = kSegmentOff;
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

namespace {

// An oscillator's gain from the amplitude envelopes: the volume destinations' envelope entries are
// plain gain factors.
float envelopeGain(const SynthVoice& voice, int envelope, int volumeDestination) {
    const auto& m = voice.preset.modMatrix;
    return roundToFloat(
        double(roundToFloat(double(voice.envelopes[envelope].level) * double(m[kModEnv1][volumeDestination]))) *
        double(m[kModEnv2][volumeDestination]));
}

// An LFO entry in a volume destination replaces the constant part of the amplitude by the LFO's signed
// output.
float volumeBase(const SynthVoice& voice, int volumeDestination) {
    const auto& m = voice.preset.modMatrix;
    return m[kModLfo1][volumeDestination] == 0.0f && m[kModLfo2][volumeDestination] == 0.0f ? 1.0f : 0.0f;
}

}  // namespace

// An envelope that finishes its release ends its oscillator.
void stepEnvelopes(SynthVoice& voice) {
    if (stepEnvelope(voice.envelopes[kEnvelope1], voice.preset.env1Sustain) != 0) {
        voice.osc1Step = 0;
        voice.osc1Active = 0;
    }
    if (stepEnvelope(voice.envelopes[kEnvelope2], voice.preset.env2Sustain) != 0) {
        voice.osc2Step = 0;
        voice.osc2Active = 0;
    }
    voice.osc1Gain = envelopeGain(voice, kEnvelope1, kModOsc1Volume);
    voice.osc2Gain = envelopeGain(voice, kEnvelope2, kModOsc2Volume);
    voice.osc1VolBase = volumeBase(voice, kModOsc1Volume);
    voice.osc2VolBase = volumeBase(voice, kModOsc2Volume);
}

// The phase runs also while the depth is 0.
void stepLfos(SynthVoice& voice, const WaveTables& tables) {
    voice.lfo1StepCount += 1;
    voice.lfo2StepCount += 1;
    stepEnvelope(voice.envelopes[kLfo1Envelope], voice.preset.lfo1Sustain);
    advanceLfoPhase(voice.lfo1Index, voice.lfo1StepCount, voice.preset.lfo1StepFrames);
    voice.lfo1Out = lfoOutput(tables.degreeSineTable, voice.lfo1Index, voice.envelopes[kLfo1Envelope].level);
    stepEnvelope(voice.envelopes[kLfo2Envelope], voice.preset.lfo2Sustain);
    advanceLfoPhase(voice.lfo2Index, voice.lfo2StepCount, voice.preset.lfo2StepFrames);
    voice.lfo2Out = lfoOutput(tables.degreeSineTable, voice.lfo2Index, voice.envelopes[kLfo2Envelope].level);
}

namespace {

// What an oscillator does in a frame, worked out before it reads: its path, its step (modulation
// included, before the smallest-step rule), its shape and its gain; runs: its position moves this
// frame; heard: it reads (a running oscillator without data is not heard). No member has a
// default: every frame works them out, and clearing the whole record first costs more than that.
struct OscillatorControls {
    OscillatorPath path;  // read only where runs
    uint64_t step;
    float shape;
    double shapeSum;
    double gain;
    bool runs;
    bool heard;
};

float oscillatorAmp(const SynthVoice& voice, int volumeDestination, float volBase, float gain) {
    const auto& m = voice.preset.modMatrix;
    return roundToFloat((double(m[kModLfo2][volumeDestination]) * double(voice.lfo2Out) +
                         double(m[kModLfo1][volumeDestination]) * double(voice.lfo1Out) + double(volBase)) *
                        double(gain));
}

// A step and its modulation on an oscillator's wave: a wave table takes both 65 times over.
uint64_t waveStep(uint8_t wave, uint64_t step, uint64_t mod) {
    if (wave != kWaveSample) {
        step *= kWaveTableFactor;
        mod *= kWaveTableFactor;
    }
    return step + mod;
}

// Oscillator 2 glides to the note's step moved by the two offsets.
Fixed32 osc2Target(const SynthVoice& voice, Fixed32 targetStep) {
    return targetStep + uint64_t(stepUnits(double(voice.preset.osc2OffsetA) * kOffsetScale)) +
           uint64_t(stepUnits(double(voice.preset.osc2OffsetB) * kOffsetScale));
}

// The controls' steps from the glided steps and the pitch destinations' sums: oscillator 1's, the
// sub-oscillator's (half of both, an octave down) and oscillator 2's; and the sub's gain.
uint64_t osc1ControlsStep(const SynthVoice& voice, double modulation) {
    return waveStep(voice.preset.osc1Wave, voice.osc1Step, stepModulation(modulation));
}
uint64_t subControlsStep(const SynthVoice& voice, double modulation) {
    return waveStep(voice.preset.osc1Wave, uint64_t(asSigned(voice.osc1Step) / 2),
                    uint64_t(stepUnits(modulation * kStepScale) / 2));
}
uint64_t osc2ControlsStep(const SynthVoice& voice, double modulation) {
    return waveStep(voice.preset.osc2Wave, voice.osc2Step, stepModulation(modulation));
}
double subGain(const SynthVoice& voice) { return double(voice.osc1Amp) * double(voice.preset.subLevel); }

bool osc1Sounds(const SynthVoice& voice) {
    return voice.envelopes[kEnvelope1].state != kSegmentOff && !waveIsOff(voice.preset.osc1Wave);
}
bool osc2Sounds(const SynthVoice& voice) {
    return voice.envelopes[kEnvelope2].state != kSegmentOff && !waveIsOff(voice.preset.osc2Wave);
}

// The voice filter's coefficients of the frame, for both channels, into input; a second call
// from the same state leaves the filter's values as the first did.
[[gnu::always_inline]] inline void filterControls(SynthVoice& voice, const double* sum, OutputSectionInput& input) {
    const int8_t type = voice.preset.voiceFilterType;
    if (type < kNoVoiceFilter) {
        voice.cutoff = onePoleCutoff(voice.preset.cutoffBase, sum[kModCutoff]);
        voice.resonance = onePoleResonance(voice.preset.resonanceBase, sum[kModResonance]);
        voice.onePoleKeep = zumq::onePoleKeep(voice.cutoff);
        voice.onePoleFeedback = zumq::onePoleFeedback(voice.onePoleKeep, voice.resonance);
        input.k0 = voice.cutoff;
        input.k1 = voice.onePoleKeep;
        input.k2 = voice.onePoleFeedback;
    } else if (type > kNoVoiceFilter) {
        voice.cutoff = ladderCutoff(voice.preset.cutoffBase, sum[kModCutoff]);
        voice.resonance = ladderResonance(voice.preset.resonanceBase, sum[kModResonance]);
        const LadderCoefficients& k = ladderCoefficientsFor(voice, voice.cutoff, voice.resonance);
        input.k0 = k.p;
        input.k1 = k.f;
        input.k2 = k.fb;
    }
}

// The oscillators' controls from the state the previous frame left. Working them out moves the
// amplitudes and the glided steps on to this frame's: the amplitudes depend on nothing it moves,
// the steps on themselves, so a frame worked out twice must have its steps put back in between.
// Inlined into the oscillator sections, so that the controls stay in registers.

// Oscillator 1, while its envelope sounds and it is active.
[[gnu::always_inline]] inline OscillatorControls osc1Controls(SynthVoice& voice, const WaveTables& tables,
                                                              Fixed32 targetStep, const double* sum) {
    const SynthPreset& preset = voice.preset;
    OscillatorControls osc1;
    osc1.runs = osc1.heard = false;
    osc1.path.left = osc1.path.right = nullptr;  // the sub's source without oscillator 1
    if (!osc1Sounds(voice)) return osc1;
    voice.osc1Amp = oscillatorAmp(voice, kModOsc1Volume, voice.osc1VolBase, voice.osc1Gain);
    if (voice.osc1Active == 0) return osc1;
    voice.osc1Step = glide(voice.osc1Step, targetStep, preset.glideStep);
    osc1.path = choosePath(tables, preset.osc1Wave, voice.sample);
    osc1.step = osc1ControlsStep(voice, sum[kModOsc1Step]);
    osc1.shape = preset.osc1Shape;
    osc1.shapeSum = sum[kModOsc1Shape];
    osc1.gain = double(voice.osc1Amp);
    osc1.runs = osc1.heard = osc1.path.left != nullptr;
    return osc1;
}

// The sub-oscillator: oscillator 1's source an octave down, while oscillator 1 is active. Without
// a source its position still runs, so that the sub stays in step with oscillator 1. On a wave
// table it makes the rest of the frame single-channel.
[[gnu::always_inline]] inline OscillatorControls subControls(const SynthVoice& voice, const WaveTables& tables,
                                                             const OscillatorControls& osc1, const double* sum,
                                                             bool& singleChannel) {
    const SynthPreset& preset = voice.preset;
    OscillatorControls sub;
    sub.runs = sub.heard = false;
    singleChannel = false;
    if (preset.subEnabled == 0 || waveIsOff(preset.osc1Wave) || voice.osc1Active == 0) return sub;
    const SynthSampleSource& sample = voice.sample;
    sub.path = {osc1.path.left, osc1.path.right, oscillatorLoopMode(sample.loopMode), sample.end, sample.loopLength};
    if (preset.osc1Wave != kWaveSample) {
        const int32_t tableLength = tables.waveTableLength;
        sub.path.end = uint32_t(tableLength);
        sub.path.loopLength = tableLength;
        sub.path.mode = 1;
        singleChannel = true;
    }
    sub.step = subControlsStep(voice, sum[kModOsc1Step]);
    sub.shape = preset.osc1Shape;
    sub.shapeSum = sum[kModOsc1Shape];
    sub.gain = subGain(voice);
    sub.runs = true;
    sub.heard = osc1.heard;
    return sub;
}

// Oscillator 2, while its envelope sounds and it is active; without data it neither runs nor is
// heard, but its step still glides.
[[gnu::always_inline]] inline OscillatorControls osc2Controls(SynthVoice& voice, const WaveTables& tables,
                                                              Fixed32 targetStep, const double* sum) {
    const SynthPreset& preset = voice.preset;
    OscillatorControls osc2;
    osc2.runs = osc2.heard = false;
    if (!osc2Sounds(voice) || voice.osc2Active == 0) return osc2;
    voice.osc2Step = glide(voice.osc2Step, osc2Target(voice, targetStep), preset.glideStep);
    osc2.path = choosePath(tables, preset.osc2Wave, voice.sample);
    if (osc2.path.left == nullptr) return osc2;
    voice.osc2Amp = oscillatorAmp(voice, kModOsc2Volume, voice.osc2VolBase, voice.osc2Gain);
    osc2.step = osc2ControlsStep(voice, sum[kModOsc2Step]);
    osc2.shape = preset.osc2Shape;
    osc2.shapeSum = sum[kModOsc2Shape];
    osc2.gain = double(voice.osc2Amp);
    osc2.runs = osc2.heard = true;
    return osc2;
}

// Reads the oscillator (when heard) at its position, then moves it on; clears active when a
// one-shot oscillator runs off its end.
[[gnu::always_inline]] inline bool runOscillator(const OscillatorControls& controls, Fixed32& position,
                                                 uint8_t channels, int32_t& active, OscillatorRead& read) {
    if (controls.heard)
        read = readOscillatorFrame(controls.path, position, controls.shape, controls.shapeSum, channels, controls.gain);
    if (stepOscillator(position, controls.step, controls.path, channels) == 0) active = 0;
    return controls.heard;
}

// The oscillator section and the output section, inlined into renderSynth, which renders most frames, and into the
// functions that run them apart.
[[gnu::always_inline]] inline OutputSectionInput oscillatorSection(SynthVoice& voice, const WaveTables& tables,
                                                                   Fixed32 targetStep) {
    // The envelopes and LFOs stand still until they step after the frame, so each modulation sum is
    // the same all frame.
    const double* sum = modulationSums(voice);
    // Each oscillator's controls worked out, read and moved on in turn: oscillator 1 running off its end stops
    // the sub in the same frame.
    uint8_t ch = voice.sample.channels;
    OscillatorRead reads[kOscillatorReads];
    bool heard[kOscillatorReads] = {};
    const OscillatorControls osc1 = osc1Controls(voice, tables, targetStep, sum);
    if (osc1.runs) heard[0] = runOscillator(osc1, voice.osc1Position, ch, voice.osc1Active, reads[0]);
    bool subSingleChannel;
    const OscillatorControls sub = subControls(voice, tables, osc1, sum, subSingleChannel);
    if (sub.runs) {
        if (subSingleChannel) ch = 1;
        heard[1] = runOscillator(sub, voice.subPosition, ch, voice.osc1Active, reads[1]);
    }
    const OscillatorControls osc2 = osc2Controls(voice, tables, targetStep, sum);
    if (osc2.runs) heard[2] = runOscillator(osc2, voice.osc2Position, ch, voice.osc2Active, reads[2]);
    joinOscillatorReads(reads, heard, voice.preset.combineMode, voice.outLeft, voice.outRight);

    // The filter's coefficients after the oscillators, the frame's last work before the steps:
    // worked out first, their divisions hold up the oscillators' reads.
    OutputSectionInput input{voice.outLeft, voice.outRight, ch, 0.0f, 0.0f, 0.0f};
    filterControls(voice, sum, input);
    // The envelopes and LFOs move after the frame: a frame uses the values the previous left.
    stepEnvelopes(voice);
    stepLfos(voice, tables);
    return input;
}

// Stepping the envelope after a frame changes nothing: off, or in sustain at its sustain level.
bool envelopeHolds(const Envelope& envelope, float sustain) {
    return envelope.state == kSegmentOff || (envelope.state == kSegmentSustain &&
                                           std::bit_cast<uint32_t>(envelope.level) == std::bit_cast<uint32_t>(sustain));
}

bool sameBits(float a, float b) { return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b); }

// An envelope's step after the frame changes its level.
bool envelopesMove(const SynthVoice& voice) {
    const SynthPreset& p = voice.preset;
    const Envelope* envelopes = voice.envelopes;
    return !(envelopeHolds(envelopes[kEnvelope1], p.env1Sustain) &&
             envelopeHolds(envelopes[kEnvelope2], p.env2Sustain) &&
             envelopeHolds(envelopes[kLfo1Envelope], p.lfo1Sustain) &&
             envelopeHolds(envelopes[kLfo2Envelope], p.lfo2Sustain));
}

// The envelopes' and LFO depths' step after a frame changes nothing the next oscillator section reads but the
// LFOs' frame counts (and their degree once a count passes the preset's): the envelopes hold, and the
// gains, volume bases and LFO outputs are what the step works out from them.
bool envelopesHold(const SynthVoice& voice, const WaveTables& tables) {
    const Envelope* envelopes = voice.envelopes;
    return !envelopesMove(voice) && sameBits(voice.osc1Gain, envelopeGain(voice, kEnvelope1, kModOsc1Volume)) &&
           sameBits(voice.osc2Gain, envelopeGain(voice, kEnvelope2, kModOsc2Volume)) &&
           sameBits(voice.osc1VolBase, volumeBase(voice, kModOsc1Volume)) &&
           sameBits(voice.osc2VolBase, volumeBase(voice, kModOsc2Volume)) &&
           sameBits(voice.lfo1Out,
                    lfoOutput(tables.degreeSineTable, voice.lfo1Index, envelopes[kLfo1Envelope].level)) &&
           sameBits(voice.lfo2Out, lfoOutput(tables.degreeSineTable, voice.lfo2Index, envelopes[kLfo2Envelope].level));
}

// No glide moves a step: each running oscillator's step is at its target (or jumps to where it is).
bool glidesRest(const SynthVoice& voice, Fixed32 targetStep) {
    const uint64_t g = voice.preset.glideStep;
    if (osc1Sounds(voice) && voice.osc1Active != 0 && glide(voice.osc1Step, targetStep, g) != voice.osc1Step)
        return false;
    return !(osc2Sounds(voice) && voice.osc2Active != 0 &&
             glide(voice.osc2Step, osc2Target(voice, targetStep), g) != voice.osc2Step);
}

// The frames (at most limit) in which the LFO keeps its degree until the last one's step.
int framesOnDegree(int32_t stepCount, int32_t stepFrames, int limit) {
    const int64_t frames = int64_t(stepFrames) - int64_t(stepCount) + 1;
    return frames < 1 ? 1 : frames < limit ? int(frames) : limit;
}

// The frames (at most limit) in which both LFOs keep their degrees until the last one's step.
int framesOnDegrees(const SynthVoice& voice, int limit) {
    const int frames = framesOnDegree(voice.lfo1StepCount, voice.preset.lfo1StepFrames, limit);
    return framesOnDegree(voice.lfo2StepCount, voice.preset.lfo2StepFrames, frames);
}

uint64_t smallestStepRule(uint64_t step) { return asSigned(step) < kSmallestStep ? uint64_t(kSmallestStep) : step; }

// The frames (at most limit) in which a running oscillator reads its taps in the middle of its
// path (clear of every rule of computeTaps), so that only the step after the last of them may
// take it past its end, and then only around a loop.
[[gnu::always_inline]] inline int framesClearAt(const OscillatorPath& path, uint64_t controlsStep, Fixed32 position,
                                                int limit) {
    const uint64_t step = smallestStepRule(controlsStep);
    const uint32_t end = path.end;  // the first tap a rule moves is end - 1, in both loop modes
    // Samples of 2^31 frames and more (13 hours) are left to the frame-at-a-time section, so that no
    // sum of positions and steps below wraps.
    if (end < 5 || end > (1u << 31) || step >= (Fixed32{1} << 48)) return 0;
    const Fixed32 highest = (Fixed32{end - 4} << 32) | 0xFFFFFFFFu;
    if (integerPart(position) < 1 || position > highest) return 0;
    int frames = limit;
    if (position + uint64_t(limit - 1) * step > highest) {  // the division only where the path ends first
        const uint64_t room = (highest - position) / step + 1;
        frames = room < uint64_t(limit) ? int(room) : limit;
    }
    // A one-shot oscillator's run off its end stops the sub within the frame: left to the frame-at-a-time section.
    if (path.mode != 1 && integerPart(position + uint64_t(frames) * step) >= end) --frames;
    return frames;
}
// The same for an oscillator's controls; an oscillator that does not run limits nothing.
int framesClear(const OscillatorControls& controls, Fixed32 position, int limit) {
    return controls.runs ? framesClearAt(controls.path, controls.step, position, limit) : limit;
}

// The oscillators that run and those heard in a frame, and whether the frame has two channels,
// a bit each. A run's frames share them: the paths, the data and the shapes are the preset's and
// the note's, which a run keeps. Written out oscillator by oscillator: g++ 12.2 with
// -fsanitize=undefined miscompiles the same sum as a loop over the three controls.
unsigned oscillatorBits(const OscillatorControls& controls) {
    return (controls.runs ? 1u : 0u) | (controls.heard ? 2u : 0u);
}
unsigned runningOscillators(const OscillatorControls& osc1, const OscillatorControls& sub,
                            const OscillatorControls& osc2, uint8_t channels) {
    return (channels == 2 ? 1u : 0u) | oscillatorBits(osc1) << 1 | oscillatorBits(sub) << 3 | oscillatorBits(osc2) << 5;
}

// What the reads of a heard oscillator take from its controls.
OscillatorFrames framesOf(const OscillatorControls& controls, uint8_t channels) {
    if (!controls.heard) return {};
    return {controls.path.left, channels == 2 ? controls.path.right : nullptr, controls.shape};
}

// The batched reads of a run: each oscillator's positions, shape sums and gains, frame by frame.
struct OscillatorReadBatch {
    Fixed32 positions[kOscillatorReads][kOscillatorRunFrames];
    double shapeSums[kOscillatorReads][kOscillatorRunFrames];
    double gains[kOscillatorReads][kOscillatorRunFrames];
};

// What a running oscillator's reads take from its controls, the same in every frame of a stretch.
struct ReadControls {
    uint64_t step;  // before the smallest-step rule
    double shapeSum;
    double gain;
};

// Frames from..from + frames - 1 of a running oscillator k on path, and its position after them:
// the steps inside the path add, the last one follows the frame-at-a-time rule.
[[gnu::always_inline]] inline void batchFrames(const OscillatorPath& path, const ReadControls& controls,
                                               Fixed32& position, int k, int from, int frames,
                                               OscillatorReadBatch& reads) {
    const uint64_t step = smallestStepRule(controls.step);
    for (int j = 0; j < frames; ++j) {
        reads.positions[k][from + j] = position + uint64_t(j) * step;
        reads.shapeSums[k][from + j] = controls.shapeSum;
        reads.gains[k][from + j] = controls.gain;
    }
    position += uint64_t(frames - 1) * step;
    advanceOscillator(position, step, path.mode, path.end, path.loopLength);
}
void batchReads(const OscillatorControls& controls, Fixed32& position, int k, int from, int frames,
                OscillatorReadBatch& reads) {
    if (controls.runs)
        batchFrames(controls.path, {controls.step, controls.shapeSum, controls.gain}, position, k, from, frames, reads);
}

// The frames (at most limit) that the controls of the next frame are the controls of: with the envelopes
// holding and the glides at rest, the steps after them change nothing but the LFOs' counts, up
// to the first LFO's move to its next degree.
int framesOfSteadyControls(const SynthVoice& voice, const WaveTables& tables, Fixed32 targetStep, int limit) {
    if (!envelopesHold(voice, tables) || !glidesRest(voice, targetStep)) return 1;
    return framesOnDegrees(voice, limit);
}

// The steps after frames of steady controls: those after all but the last change nothing but the LFOs'
// counts.
void stepAfterFrames(SynthVoice& voice, const WaveTables& tables, int frames) {
    voice.lfo1StepCount += frames - 1;
    voice.lfo2StepCount += frames - 1;
    stepEnvelopes(voice);
    stepLfos(voice, tables);
}

// The segments of the voice's four envelopes, a byte each: a step that moves none of them on changes
// neither which oscillators sound nor which are active.
uint32_t envelopeSegments(const SynthVoice& voice) {
    uint32_t segments = 0;
    for (int u = 0; u < kEnvelopeCount; ++u) segments |= uint32_t(uint8_t(voice.envelopes[u].state)) << (8 * u);
    return segments;
}

// The controls of a run after its first, up to limit frames, while no envelope changes its segment (so
// that the same oscillators sound and run, on the same paths) and every running oscillator reads
// clear of its rules: from one frame's controls to the next only the numbers change (amplitudes, glided
// steps, modulations, the filter's coefficients), so the paths and the oscillators that run
// come from the controls before, and only the modulation sums the controls read are summed. After a step,
// the gains, volume bases and LFO outputs are what the envelopes give, so the envelopes hold where none
// moves. Returns the frames batched, with the voice moved on over them; the first frame not
// batched finds the voice as the frame-at-a-time section would.
int controlsWithinSegments(SynthVoice& voice, const WaveTables& tables,
                           const OscillatorControls* const (&controls)[kOscillatorReads], Fixed32 targetStep, int from,
                           int limit, OscillatorReadBatch& reads, OscillatorSectionRun& run) {
    const SynthPreset& preset = voice.preset;
    Fixed32* const positions[kOscillatorReads] = {&voice.osc1Position, &voice.subPosition, &voice.osc2Position};
    const bool amp1 = osc1Sounds(voice), glide1 = amp1 && voice.osc1Active != 0;
    const bool glide2 = osc2Sounds(voice) && voice.osc2Active != 0;
    const Fixed32 target2 = osc2Target(voice, targetStep);
    const uint32_t segments = envelopeSegments(voice);
    // The weights of the destinations the controls read.
    constexpr int kDestinations[] = {kModOsc1Step,  kModOsc1Shape, kModOsc2Step,
                                     kModOsc2Shape, kModCutoff,    kModResonance};
    ModSources weights[8];
    for (const int d : kDestinations) weights[d] = destinationWeights(voice, d);
    double sums[8] = {};
    int done = 0;
    while (done < limit) {
        const ModSources sources = modSources(voice);
        const auto sum = [&](int d) { return weightedSum(weights[d], sources); };
        const Fixed32 osc1Step = voice.osc1Step, osc2Step = voice.osc2Step;
        if (amp1) voice.osc1Amp = oscillatorAmp(voice, kModOsc1Volume, voice.osc1VolBase, voice.osc1Gain);
        if (glide1) voice.osc1Step = glide(voice.osc1Step, targetStep, preset.glideStep);
        if (glide2) voice.osc2Step = glide(voice.osc2Step, target2, preset.glideStep);
        if (controls[2]->runs) voice.osc2Amp = oscillatorAmp(voice, kModOsc2Volume, voice.osc2VolBase, voice.osc2Gain);
        // framesOfSteadyControls: the glides rest where they left the steps as they were.
        const bool steadyControls = !envelopesMove(voice) && voice.osc1Step == osc1Step && voice.osc2Step == osc2Step;
        int frames = steadyControls ? framesOnDegrees(voice, limit - done) : 1;
        uint64_t steps[kOscillatorReads] = {};
        double gains[kOscillatorReads] = {};
        if (controls[0]->runs || controls[1]->runs) {
            const double modulation = sum(kModOsc1Step);
            steps[0] = osc1ControlsStep(voice, modulation);
            steps[1] = subControlsStep(voice, modulation);
            sums[kModOsc1Shape] = sum(kModOsc1Shape);
            gains[0] = double(voice.osc1Amp);
            gains[1] = subGain(voice);
        }
        if (controls[2]->runs) {
            steps[2] = osc2ControlsStep(voice, sum(kModOsc2Step));
            sums[kModOsc2Shape] = sum(kModOsc2Shape);
            gains[2] = double(voice.osc2Amp);
        }
        for (int k = 0; k < kOscillatorReads; ++k)
            if (controls[k]->runs) frames = framesClearAt(controls[k]->path, steps[k], *positions[k], frames);
        if (frames == 0) {
            voice.osc1Step = osc1Step;
            voice.osc2Step = osc2Step;
            return done;
        }
        const int f = from + done;
        for (int k = 0; k < kOscillatorReads; ++k)
            if (controls[k]->runs)
                batchFrames(controls[k]->path, {steps[k], sums[k == 2 ? kModOsc2Shape : kModOsc1Shape], gains[k]},
                            *positions[k], k, f, frames, reads);
        OutputSectionInput input{0.0f, 0.0f, run.channels, 0.0f, 0.0f, 0.0f};
        if (preset.voiceFilterType != kNoVoiceFilter) {
            sums[kModCutoff] = sum(kModCutoff);
            sums[kModResonance] = sum(kModResonance);
            filterControls(voice, sums, input);
        }
        for (int j = f; j < f + frames; ++j) run.k0[j] = input.k0, run.k1[j] = input.k1, run.k2[j] = input.k2;
        stepAfterFrames(voice, tables, frames);
        done += frames;
        if (envelopeSegments(voice) != segments) break;
    }
    return done;
}

// The run's batched reads and their mix in lanes; the last frame's output is the voice's working output.
void mixReadBatch(SynthVoice& voice, const OscillatorFrames (&oscillators)[kOscillatorReads],
                  const OscillatorReadBatch& reads, int frames, OscillatorSectionRun& run) {
    OscillatorFrames joined[kOscillatorReads];
    for (int k = 0; k < kOscillatorReads; ++k) {
        joined[k] = oscillators[k];
        joined[k].positions = reads.positions[k];
        joined[k].shapeSums = reads.shapeSums[k];
        joined[k].gains = reads.gains[k];
    }
    joinOscillatorRun(joined, voice.preset.combineMode, run.left, run.right, frames);
    voice.outLeft = run.left[frames - 1];
    voice.outRight = run.right[frames - 1];
}

// The soft clipper, then the voice filter with the frame's coefficients.
[[gnu::always_inline]] inline float sectionChannel(float onePole[2], float ladder[5], float x,
                                                   const OutputSectionInput& input, int8_t type, float drive) {
    return outputSectionChannel(onePole, ladder, x, input.k0, input.k1, input.k2, type, drive);
}

[[gnu::always_inline]] inline void outputSection(SynthVoice& voice, const OutputSectionInput& input, float level,
                                                 float& left, float& right) {
    const int8_t type = voice.preset.voiceFilterType;
    voice.outLeft = sectionChannel(voice.onePoleLeft, voice.ladderLeft, input.left, input, type, voice.preset.drive);
    voice.outRight = input.right;
    if (input.channels == 2)
        voice.outRight =
            sectionChannel(voice.onePoleRight, voice.ladderRight, input.right, input, type, voice.preset.drive);
    addSectionOutput(voice.outLeft, voice.outRight, input.channels == 2, level, left, right);
}

}  // namespace

OutputSectionInput renderOscillatorSection(SynthVoice& voice, const WaveTables& tables, Fixed32 targetStep) {
    return oscillatorSection(voice, tables, targetStep);
}

int renderOscillatorSectionRun(SynthVoice& voice, const WaveTables& tables, Fixed32 targetStep, int limit,
                               OscillatorSectionRun& run) {
    limit = limit < kOscillatorRunFrames ? limit : kOscillatorRunFrames;
    OscillatorReadBatch reads;
    OscillatorFrames oscillators[kOscillatorReads];
    unsigned firstRunning = 0;
    Fixed32* const positions[kOscillatorReads] = {&voice.osc1Position, &voice.subPosition, &voice.osc2Position};
    const uint8_t channels = voice.sample.channels;
    int f = 0;
    while (f < limit && synthSounds(voice)) {
        int frames = framesOfSteadyControls(voice, tables, targetStep, limit - f);
        // Working out the controls glides the steps on: a frame left to the frame-at-a-time section
        // must find them as they were.
        const Fixed32 osc1Step = voice.osc1Step, osc2Step = voice.osc2Step;
        const double* sum = modulationSums(voice);
        bool subSingleChannel;
        const OscillatorControls osc1 = osc1Controls(voice, tables, targetStep, sum);
        const OscillatorControls sub = subControls(voice, tables, osc1, sum, subSingleChannel);
        const OscillatorControls osc2 = osc2Controls(voice, tables, targetStep, sum);
        const OscillatorControls* controls[kOscillatorReads] = {&osc1, &sub, &osc2};
        const uint8_t ch = sub.runs && subSingleChannel ? 1 : channels;
        const unsigned running = runningOscillators(osc1, sub, osc2, ch);
        if (f == 0) {
            firstRunning = running;
            for (int k = 0; k < kOscillatorReads; ++k) oscillators[k] = framesOf(*controls[k], k == 0 ? channels : ch);
        }
        for (int k = 0; k < kOscillatorReads; ++k) frames = framesClear(*controls[k], *positions[k], frames);
        if (running != firstRunning || frames == 0) {
            voice.osc1Step = osc1Step;
            voice.osc2Step = osc2Step;
            break;
        }
        run.channels = ch;
        for (int k = 0; k < kOscillatorReads; ++k) batchReads(*controls[k], *positions[k], k, f, frames, reads);
        OutputSectionInput input{0.0f, 0.0f, ch, 0.0f, 0.0f, 0.0f};
        filterControls(voice, sum, input);
        for (int j = f; j < f + frames; ++j) run.k0[j] = input.k0, run.k1[j] = input.k1, run.k2[j] = input.k2;
        const uint32_t segments = envelopeSegments(voice);
        stepAfterFrames(voice, tables, frames);
        f += frames;
        if (envelopeSegments(voice) == segments)
            f += controlsWithinSegments(voice, tables, controls, targetStep, f, limit - f, reads, run);
    }
    if (f > 0) mixReadBatch(voice, oscillators, reads, f, run);
    return f;
}

void renderOutputSection(SynthVoice& voice, const OutputSectionInput& input, float level, float& left, float& right) {
    outputSection(voice, input, level, left, right);
}

void renderSynth(SynthVoice& voice, const WaveTables& tables, Fixed32 targetStep, float level, float& left,
                 float& right) {
    const OutputSectionInput input = oscillatorSection(voice, tables, targetStep);
    outputSection(voice, input, level, left, right);
}

}  // namespace zumq
