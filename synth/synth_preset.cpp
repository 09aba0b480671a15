/*
 * Converts the 261-byte preset block to and from SynthPreset, and looks for float fields outside
 * their ranges. One table of offsets, visitPresetLayout, drives three visitors with the same
 * method signatures: the reader fills a record, the writer fills bytes, and the checker compares
 * values with ranges. Reading and writing test no range, so a caller that needs valid floats has
 * to run findPresetFloatFault on the record as a separate step.
 */
#include "synth/synth_preset.h"

#include <cstdio>

#include "base/byte_order.h"

namespace zumq {

namespace {

// One walk over the layout serves both directions, so reading and writing cannot drift apart.
template <typename Visit>
void visitPresetLayout(Visit&& visit) {
    // Entries stand in ascending byte order, each offset being the previous one plus that field's
    // size, so resizing a field shifts all that follow. The checker depends on this order to
    // report the fault with the lowest offset.
    visit.u8(0, &SynthPreset::osc1Wave);
    visit.u8(1, &SynthPreset::osc2Wave);
    visit.f32(2, &SynthPreset::osc1Shape, "osc1Shape", kPresetAmountRange);
    visit.f32(6, &SynthPreset::osc2Shape, "osc2Shape", kPresetAmountRange);
    visit.f32(10, &SynthPreset::osc2OffsetA, "osc2OffsetA", kAnyFiniteFloat);
    visit.f32(14, &SynthPreset::osc2OffsetB, "osc2OffsetB", kAnyFiniteFloat);
    visit.f32(18, &SynthPreset::cutoffBase, "cutoffBase", kAnyFiniteFloat);
    visit.f32(22, &SynthPreset::resonanceBase, "resonanceBase", kAnyFiniteFloat);
    visit.i8(26, &SynthPreset::voiceFilterType);
    visit.f32(27, &SynthPreset::env1Attack, "env1Attack", kAnyFiniteFloat);
    visit.f32(31, &SynthPreset::env1Decay, "env1Decay", kAnyFiniteFloat);
    visit.f32(35, &SynthPreset::env1Sustain, "env1Sustain", kSustainRange);
    visit.f32(39, &SynthPreset::env1Release, "env1Release", kAnyFiniteFloat);
    visit.f32(43, &SynthPreset::env2Attack, "env2Attack", kAnyFiniteFloat);
    visit.f32(47, &SynthPreset::env2Decay, "env2Decay", kAnyFiniteFloat);
    visit.f32(51, &SynthPreset::env2Sustain, "env2Sustain", kSustainRange);
    visit.f32(55, &SynthPreset::env2Release, "env2Release", kAnyFiniteFloat);
    visit.f32(59, &SynthPreset::lfo1RateSetting, "lfo1RateSetting", kAnyFiniteFloat);
    visit.i32(63, &SynthPreset::lfo1StepFrames);
    visit.f32(67, &SynthPreset::lfo2RateSetting, "lfo2RateSetting", kAnyFiniteFloat);
    visit.i32(71, &SynthPreset::lfo2StepFrames);
    // Four rows of eight floats take 128 bytes, so the next field starts at 75 + 128 = 203.
    visit.matrix(75, kModMatrixRanges);
    visit.f32(203, &SynthPreset::subLevel, "subLevel", kPresetAmountRange);
    visit.u8(207, &SynthPreset::subEnabled);
    visit.f32(208, &SynthPreset::glideSetting, "glideSetting", kAnyFiniteFloat);
    visit.u64(212, &SynthPreset::glideStep);
    visit.f32(220, &SynthPreset::presetSynthLevel, "presetSynthLevel", kPresetSynthLevelRange);
    visit.f32(224, &SynthPreset::drive, "drive", kAnyFiniteFloat);
    visit.f32(228, &SynthPreset::lfo1Attack, "lfo1Attack", kAnyFiniteFloat);
    visit.f32(232, &SynthPreset::lfo1Decay, "lfo1Decay", kAnyFiniteFloat);
    visit.f32(236, &SynthPreset::lfo1Sustain, "lfo1Sustain", kSustainRange);
    visit.f32(240, &SynthPreset::lfo1Release, "lfo1Release", kAnyFiniteFloat);
    visit.f32(244, &SynthPreset::lfo2Attack, "lfo2Attack", kAnyFiniteFloat);
    visit.f32(248, &SynthPreset::lfo2Decay, "lfo2Decay", kAnyFiniteFloat);
    visit.f32(252, &SynthPreset::lfo2Sustain, "lfo2Sustain", kSustainRange);
    visit.f32(256, &SynthPreset::lfo2Release, "lfo2Release", kAnyFiniteFloat);
    visit.i8(260, &SynthPreset::combineMode);
}

// Refers to the caller's record instead of owning one, so what it stores outlives the temporary
// handed to the walk.
struct PresetReader {
    const uint8_t* bytes;
    SynthPreset& preset;
    void u8(int at, uint8_t SynthPreset::*field) { preset.*field = bytes[at]; }
    void i8(int at, int8_t SynthPreset::*field) { preset.*field = static_cast<int8_t>(bytes[at]); }
    void i32(int at, int32_t SynthPreset::*field) { preset.*field = loadI32(bytes + at); }
    void u64(int at, uint64_t SynthPreset::*field) { preset.*field = loadU64(bytes + at); }
    // Name and range matter to the checker only; an out-of-range value is stored here without
    // complaint.
    void f32(int at, float SynthPreset::*field, const char*, FloatRange) { preset.*field = loadF32(bytes + at); }
    void matrix(int at, const FloatRange (&)[8]) {
        // Row by row, sources outermost: source 2, destination 6 is read at 75 + 4 * (8 * 2 + 6) =
        // 163.
        for (int s = 0; s < 4; ++s)
            for (int d = 0; d < 8; ++d) preset.modMatrix[s][d] = loadF32(bytes + at + 4 * (8 * s + d));
    }
};

// Mirrors PresetReader method by method; an encoding changed in one must change in the other, or a
// block no longer survives a round trip.
struct PresetWriter {
    uint8_t* bytes;
    const SynthPreset& preset;
    void u8(int at, uint8_t SynthPreset::*field) { bytes[at] = preset.*field; }
    void i8(int at, int8_t SynthPreset::*field) { bytes[at] = static_cast<uint8_t>(preset.*field); }
    // The cast wraps modulo 2^32, so -1 is stored as 0xFFFFFFFF.
    void i32(int at, int32_t SynthPreset::*field) { storeU32(bytes + at, static_cast<uint32_t>(preset.*field)); }
    void u64(int at, uint64_t SynthPreset::*field) { storeU64(bytes + at, preset.*field); }
    void f32(int at, float SynthPreset::*field, const char*, FloatRange) { storeF32(bytes + at, preset.*field); }
    void matrix(int at, const FloatRange (&)[8]) {
        for (int s = 0; s < 4; ++s)
            for (int d = 0; d < 8; ++d) storeF32(bytes + at + 4 * (8 * s + d), preset.modMatrix[s][d]);
    }
};

// Stops at the first float field outside its range.
struct PresetChecker {
    const SynthPreset& preset;
    PresetFloatFault& fault;
    int found = 0;
    // Integer fields carry no range in the layout, so any value of theirs passes.
    void u8(int, uint8_t SynthPreset::*) {}
    void i8(int, int8_t SynthPreset::*) {}
    void i32(int, int32_t SynthPreset::*) {}
    void u64(int, uint64_t SynthPreset::*) {}
    void f32(int at, float SynthPreset::*field, const char* name, FloatRange range) {
        // The walk itself cannot stop early; this test keeps later fields from overwriting the
        // first fault.
        if (!found) check(at, preset.*field, name, range);
    }
    void matrix(int at, const FloatRange (&ranges)[8]) {
        for (int s = 0; s < 4 && !found; ++s)
            for (int d = 0; d < 8 && !found; ++d) {
                // The longest text, modMatrix[3][7], needs 16 of the 24 bytes with its terminator.
                // The buffer dies with this iteration, which is why check copies the name.
                char name[sizeof fault.name];
                std::snprintf(name, sizeof name, "modMatrix[%d][%d]", s, d);
                check(at + 4 * (8 * s + d), preset.modMatrix[s][d], name, ranges[d]);
            }
    }
    // Touches the fault only on a failure, so it keeps its earlier contents when every field
    // passes.
    void check(int at, float value, const char* name, FloatRange range) {
        if (inFloatRange(range, value)) return;
        found = 1;
        std::snprintf(fault.name, sizeof fault.name, "%s", name);
        fault.offset = at;
        fault.value = value;
        fault.range = range;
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

int findPresetFloatFault(const SynthPreset& preset, PresetFloatFault& fault) {
    PresetChecker checker{preset, fault};
    // Passed as a named object, the checker binds by reference and found can be read afterwards; a
    // copy would leave it 0 here.
    visitPresetLayout(checker);
    return checker.found;
}

}  // namespace zumq
