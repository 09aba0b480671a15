#pragma once
// Instrument and SampleSlot: what a module holds for each of its 128 instruments.

#include <cstdint>

#include "base/float_range.h"
#include "synth/synth_preset.h"

namespace zumq {

constexpr int kMaxInstruments = 128;
constexpr int kSlotsPerInstrument = 16;
constexpr int kSampleGuardFrames = 4;  // zero samples behind every buffer for the interpolator
// Gains on every note of a slot and of an instrument.
constexpr FloatRange kSlotGainRange{-kMaxSettingGain, kMaxSettingGain};
constexpr FloatRange kInstrumentVolumeRange{-kMaxSettingGain, kMaxSettingGain};

struct SampleSlot {
    uint8_t slotPresent = 0;
    int8_t baseNote = 0;  // compared with notes as a signed byte
    int32_t loopStart = 0;
    int32_t loopEnd = 0;
    int8_t loopMode = 0;      // 0 no loop, 1 forward loop
    int32_t frameCount = 0;   // length at the output rate, whatever the stored rate
    int8_t fineTune = 0;      // 1/128 semitone
    float slotGain = 0.0f;
    float slotCutoffSweep = 0.0f;
    uint8_t channelCount = 0;
    // Heap buffers of frameCount (+ guard) 16-bit samples, owned by the engine; null when absent.
    int16_t* sampleLeft = nullptr;
    int16_t* sampleRight = nullptr;
};

struct Instrument {
    uint8_t presetMode = 0;  // 0 no preset; 1 preset with own samples; v >= 2 preset with the samples of v - 2
    uint8_t lengthSync = 0;
    int16_t lengthSyncRows = 0;
    float instrumentVolume = 1.0f;
    SynthPreset preset;
    uint8_t sampleEncoding = 0;  // 3 full rate; 7 packed at half rate; otherwise raw at half rate
    SampleSlot slots[kSlotsPerInstrument];
};

}  // namespace zumq
