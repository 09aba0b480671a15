#pragma once
// SynthPreset: the 261-byte synth parameter block of an instrument, as named fields.
// The module stores it little-endian without padding; readSynthPreset/writeSynthPreset convert
// between the bytes and this record field by field.

#include <cfloat>
#include <cstdint>

#include "base/float_range.h"

namespace zumq {

constexpr int kSynthPresetBytes = 261;

// The values the preset's float fields may take: the four sustains are levels 0..1. The amounts
// that scale an oscillator's signal (the shapes, the shape and volume columns of the modulation
// matrix, the sub-oscillator's level) are bounded so that the voice's output stays finite: with
// every one of them at 64, full-scale sources, the combine modes that multiply or divide, a
// resonating filter and the level at its bound, a voice stays below 10^28. At 3.4e38 a shape made
// the voice's output infinite, and its filter state NaN until the next note. The synth level is a
// gain, bounded as the others.
// Every other float field only has to be finite: the voice clamps cutoffs and resonances, and
// keeps huge steps in range where it converts them.
constexpr FloatRange kSustainRange{0.0f, 1.0f};
constexpr float kMaxPresetAmount = 64.0f;
constexpr FloatRange kPresetAmountRange{-kMaxPresetAmount, kMaxPresetAmount};
constexpr FloatRange kPresetSynthLevelRange{-kMaxSettingGain, kMaxSettingGain};
constexpr FloatRange kAnyFiniteFloat{-FLT_MAX, FLT_MAX};

// Rows (sources) and columns (destinations) of the modulation matrix.
enum ModSource : int { kModLfo1 = 0, kModLfo2 = 1, kModEnv1 = 2, kModEnv2 = 3 };
enum ModDestination : int {
    kModOsc1Shape = 0,
    kModOsc2Shape = 1,
    kModOsc1Step = 2,
    kModOsc2Step = 3,
    kModOsc1Volume = 4,
    kModOsc2Volume = 5,
    kModCutoff = 6,
    kModResonance = 7,
};

// The range of each destination's column of the modulation matrix.
constexpr FloatRange kModMatrixRanges[8] = {kPresetAmountRange, kPresetAmountRange, kAnyFiniteFloat, kAnyFiniteFloat,
                                            kPresetAmountRange, kPresetAmountRange, kAnyFiniteFloat, kAnyFiniteFloat};

// Oscillator waveform codes.
enum WaveCode : uint8_t {
    kWaveSine = 0,
    kWaveSaw = 1,
    kWaveWhiteNoise = 3,
    kWaveOff = 4,
    kWaveSample = 5,
    kWavePinkNoise = 6,
};

// Voice filter types: below kNoVoiceFilter the one-pole pair, above it the ladder.
constexpr int8_t kOnePoleLowPass = 0;
constexpr int8_t kNoVoiceFilter = 2;
constexpr int8_t kLadderLowPass = 3;

struct SynthPreset {
    // Oscillators (byte offsets 0..17)
    uint8_t osc1Wave = kWaveOff;
    uint8_t osc2Wave = kWaveOff;
    float osc1Shape = 0.0f;    // positive-half gain factor; 0 = shaping off
    float osc2Shape = 0.0f;
    float osc2OffsetA = 0.0f;  // added to oscillator 2's target as round(value * 2^29) step units
    float osc2OffsetB = 0.0f;
    // Voice filter (18..26)
    float cutoffBase = 0.0f;
    float resonanceBase = 0.0f;
    int8_t voiceFilterType = 2;  // kOnePoleLowPass, 1 high-pass, kNoVoiceFilter, kLadderLowPass, above: ladder band-pass
    // Envelopes, lengths in units of 1024 frames (27..58)
    float env1Attack = 0.0f, env1Decay = 0.0f, env1Sustain = 0.0f, env1Release = 0.0f;
    float env2Attack = 0.0f, env2Decay = 0.0f, env2Sustain = 0.0f, env2Release = 0.0f;
    // LFO rates (59..74); the rate settings are not read by the player
    float lfo1RateSetting = 0.0f;
    int32_t lfo1StepFrames = 0;  // one degree every lfo1StepFrames + 1 frames
    float lfo2RateSetting = 0.0f;
    int32_t lfo2StepFrames = 0;
    // Modulation matrix [source][destination] (75..202)
    float modMatrix[4][8] = {};
    // Sub-oscillator and glide (203..219)
    float subLevel = 0.0f;
    uint8_t subEnabled = 0;
    float glideSetting = 0.0f;  // not read by the player
    uint64_t glideStep = 0;     // step change per frame in 2^-32 units; 0 = no glide
    // Levels and output stage (220..227)
    float presetSynthLevel = 0.0f;
    float drive = 1.0f;  // exactly 1.0 = soft clipper off
    // LFO depth envelopes (228..259)
    float lfo1Attack = 0.0f, lfo1Decay = 0.0f, lfo1Sustain = 0.0f, lfo1Release = 0.0f;
    float lfo2Attack = 0.0f, lfo2Decay = 0.0f, lfo2Sustain = 0.0f, lfo2Release = 0.0f;
    // Oscillator combine (260)
    int8_t combineMode = 0;  // 1 subtract, 2 multiply, 3 divide, other add
};

SynthPreset readSynthPreset(const uint8_t* bytes);  // reads kSynthPresetBytes bytes
void writeSynthPreset(const SynthPreset& preset, uint8_t* bytes);

// A float field of a preset outside its range: its name, its byte offset in the block, its value
// and the range it must lie in.
struct PresetFloatFault {
    char name[24] = {};
    int offset = 0;
    float value = 0.0f;
    FloatRange range;
};
// Finds the first float field (in byte order) outside its range, NaN and the infinities included.
// Returns 1 with the fault filled in, or 0 when every field is in range.
int findPresetFloatFault(const SynthPreset& preset, PresetFloatFault& fault);

}  // namespace zumq
