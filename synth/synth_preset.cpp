#include "synth/synth_preset.h"

#include "base/byte_order.h"

namespace zumq {

namespace {

// One walk over the layout serves both directions, so reading and writing cannot drift apart.
template <typename Visit>
void visitPresetLayout(Visit&& visit) {
    visit.u8(0, &SynthPreset::osc1Wave);
    visit.u8(1, &SynthPreset::osc2Wave);
    visit.f32(2, &SynthPreset::osc1Shape);
    visit.f32(6, &SynthPreset::osc2Shape);
    visit.f32(10, &SynthPreset::osc2OffsetA);
    visit.f32(14, &SynthPreset::osc2OffsetB);
    visit.f32(18, &SynthPreset::cutoffBase);
    visit.f32(22, &SynthPreset::resonanceBase);
    visit.i8(26, &SynthPreset::voiceFilterType);
    visit.f32(27, &SynthPreset::env1Attack);
    visit.f32(31, &SynthPreset::env1Decay);
    visit.f32(35, &SynthPreset::env1Sustain);
    visit.f32(39, &SynthPreset::env1Release);
    visit.f32(43, &SynthPreset::env2Attack);
    visit.f32(47, &SynthPreset::env2Decay);
    visit.f32(51, &SynthPreset::env2Sustain);
    visit.f32(55, &SynthPreset::env2Release);
    visit.f32(59, &SynthPreset::lfo1RateSetting);
    visit.i32(63, &SynthPreset::lfo1StepFrames);
    visit.f32(67, &SynthPreset::lfo2RateSetting);
    visit.i32(71, &SynthPreset::lfo2StepFrames);
    visit.matrix(75);
    visit.f32(203, &SynthPreset::subLevel);
    visit.u8(207, &SynthPreset::subEnabled);
    visit.f32(208, &SynthPreset::glideSetting);
    visit.u64(212, &SynthPreset::glideStep);
    visit.f32(220, &SynthPreset::presetSynthLevel);
    visit.f32(224, &SynthPreset::drive);
    visit.f32(228, &SynthPreset::lfo1Attack);
    visit.f32(232, &SynthPreset::lfo1Decay);
    visit.f32(236, &SynthPreset::lfo1Sustain);
    visit.f32(240, &SynthPreset::lfo1Release);
    visit.f32(244, &SynthPreset::lfo2Attack);
    visit.f32(248, &SynthPreset::lfo2Decay);
    visit.f32(252, &SynthPreset::lfo2Sustain);
    visit.f32(256, &SynthPreset::lfo2Release);
    visit.i8(260, &SynthPreset::combineMode);
}

struct PresetReader {
    const uint8_t* bytes;
    SynthPreset& preset;
    void u8(int at, uint8_t SynthPreset::*field) { preset.*field = bytes[at]; }
    void i8(int at, int8_t SynthPreset::*field) { preset.*field = static_cast<int8_t>(bytes[at]); }
    void i32(int at, int32_t SynthPreset::*field) { preset.*field = loadI32(bytes + at); }
    void u64(int at, uint64_t SynthPreset::*field) { preset.*field = loadU64(bytes + at); }
    void f32(int at, float SynthPreset::*field) { preset.*field = loadF32(bytes + at); }
    void matrix(int at) {
        for (int s = 0; s < 4; ++s)
            for (int d = 0; d < 8; ++d) preset.modMatrix[s][d] = loadF32(bytes + at + 4 * (8 * s + d));
    }
};

struct PresetWriter {
    uint8_t* bytes;
    const SynthPreset& preset;
    void u8(int at, uint8_t SynthPreset::*field) { bytes[at] = preset.*field; }
    void i8(int at, int8_t SynthPreset::*field) { bytes[at] = static_cast<uint8_t>(preset.*field); }
    void i32(int at, int32_t SynthPreset::*field) { storeU32(bytes + at, static_cast<uint32_t>(preset.*field)); }
    void u64(int at, uint64_t SynthPreset::*field) { storeU64(bytes + at, preset.*field); }
    void f32(int at, float SynthPreset::*field) { storeF32(bytes + at, preset.*field); }
    void matrix(int at) {
        for (int s = 0; s < 4; ++s)
            for (int d = 0; d < 8; ++d) storeF32(bytes + at + 4 * (8 * s + d), preset.modMatrix[s][d]);
    }
};

}  // namespace

SynthPreset readSynthPreset(const uint8_t* bytes) {
    SynthPreset preset;
    visitPresetLayout(PresetReader{bytes, preset});
    return preset;
}

void writeSynthPreset(const SynthPreset& preset, uint8_t* bytes) {
    visitPresetLayout(PresetWriter{bytes, preset});
}

}  // namespace zumq
