/*
 * Checks the packed preset block in both directions. One helper builds a block with known values
 * at fixed byte offsets; the first test reads it into a struct and checks fields, and the second
 * writes that struct out again and compares bytes. Offsets are spelled out as literals, so a field
 * that moves in the layout fails here even if reader and writer still agree with each other.
 */
#include "synth/synth_preset.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "base/byte_order.h"

namespace zumq {
namespace {

// A block whose every field holds a distinct value at its offset, odd offsets included.
std::vector<uint8_t> markedBlock() {
    std::vector<uint8_t> bytes(kSynthPresetBytes + 1, 0xEE);  // one byte past the block stays unread
    bytes[0] = 5;
    bytes[1] = 6;
    storeF32(&bytes[2], 0.25f);
    storeF32(&bytes[6], -0.5f);
    storeF32(&bytes[10], 0.125f);
    storeF32(&bytes[14], -0.0625f);
    storeF32(&bytes[18], 0.75f);
    storeF32(&bytes[22], 0.875f);
    bytes[26] = 0xFF;  // int8 -1: a one-pole high-pass
    // Eight floats at offsets 27 to 55 hold 1 to 8: four stages of envelope 1, then four of
    // envelope 2, so env2Attack at offset 43 reads 5.
    for (int k = 0; k < 8; ++k) storeF32(&bytes[27 + 4 * k], float(k + 1));
    storeF32(&bytes[59], 9.5f);
    storeU32(&bytes[63], 42);
    storeF32(&bytes[67], 10.5f);
    // All bits set must come back as -1, which shows that the step count is signed.
    storeU32(&bytes[71], 0xFFFFFFFFu);
    // Row r, column c lies at 75 + 4 x (8r + c) and holds (8r + c) / 4. Row 1, column 1 is
    // therefore at offset 111 with 2.25. Quarters are exact in float, so plain equality works.
    for (int k = 0; k < 32; ++k) storeF32(&bytes[75 + 4 * k], float(k) / 4.0f);
    storeF32(&bytes[203], 0.3f);
    bytes[207] = 1;
    storeF32(&bytes[208], 0.001f);
    storeU64(&bytes[212], 0x0123456789ABCDEFull);
    storeF32(&bytes[220], 0.6f);
    storeF32(&bytes[224], 1.5f);
    // The LFO envelopes follow the same pattern from offset 228, with 0.5 to 7.5.
    for (int k = 0; k < 8; ++k) storeF32(&bytes[228 + 4 * k], float(k) + 0.5f);
    bytes[260] = 3;
    return bytes;
}

TEST(SynthPresetTest, FieldsAreReadLittleEndianAtTheirOffsets) {
    const std::vector<uint8_t> bytes = markedBlock();
    const SynthPreset preset = readSynthPreset(bytes.data());
    EXPECT_EQ(preset.osc1Wave, 5);
    EXPECT_EQ(preset.osc2Wave, 6);
    EXPECT_EQ(preset.osc1Shape, 0.25f);
    EXPECT_EQ(preset.osc2Shape, -0.5f);
    EXPECT_EQ(preset.osc2OffsetA, 0.125f);
    EXPECT_EQ(preset.osc2OffsetB, -0.0625f);
    EXPECT_EQ(preset.cutoffBase, 0.75f);
    EXPECT_EQ(preset.resonanceBase, 0.875f);
    EXPECT_EQ(preset.voiceFilterType, -1);
    EXPECT_EQ(preset.env1Attack, 1.0f);
    EXPECT_EQ(preset.env1Release, 4.0f);
    EXPECT_EQ(preset.env2Attack, 5.0f);
    EXPECT_EQ(preset.env2Release, 8.0f);
    EXPECT_EQ(preset.lfo1RateSetting, 9.5f);
    EXPECT_EQ(preset.lfo1StepFrames, 42);
    EXPECT_EQ(preset.lfo2RateSetting, 10.5f);
    EXPECT_EQ(preset.lfo2StepFrames, -1);
    EXPECT_EQ(preset.modMatrix[kModLfo1][kModOsc1Shape], 0.0f);
    EXPECT_EQ(preset.modMatrix[kModLfo2][kModOsc2Shape], 2.25f) << "row 1 starts at offset 107";
    EXPECT_EQ(preset.modMatrix[kModEnv2][kModResonance], 7.75f) << "the last entry, offset 199";
    EXPECT_EQ(preset.subLevel, 0.3f);
    EXPECT_EQ(preset.subEnabled, 1);
    EXPECT_EQ(preset.glideSetting, 0.001f);
    EXPECT_EQ(preset.glideStep, 0x0123456789ABCDEFull);
    EXPECT_EQ(preset.presetSynthLevel, 0.6f);
    EXPECT_EQ(preset.drive, 1.5f);
    EXPECT_EQ(preset.lfo1Attack, 0.5f);
    EXPECT_EQ(preset.lfo2Release, 7.5f);
    EXPECT_EQ(preset.combineMode, 3);
}

TEST(SynthPresetTest, WritingGivesBackTheSameBytes) {
    const std::vector<uint8_t> bytes = markedBlock();
    // The fill value 0x11 occurs nowhere in the marked block, so a byte the writer skips shows up
    // as a mismatch.
    std::vector<uint8_t> written(kSynthPresetBytes + 1, 0x11);
    writeSynthPreset(readSynthPreset(bytes.data()), written.data());
    // Covers the matrix entries and envelope stages that the reading test leaves out.
    for (int k = 0; k < kSynthPresetBytes; ++k) EXPECT_EQ(written[k], bytes[k]) << "offset " << k;
    EXPECT_EQ(written[kSynthPresetBytes], 0x11) << "nothing is written past the block";
}

}  // namespace
}  // namespace zumq
