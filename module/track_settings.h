#pragma once
// TrackSettings: what a module stores for one track, as the writer takes it and the loader reads
// it back.

#include <cstdint>

namespace zumq {

// The per-track settings of a module. The defaults give a neutral track: centred, unfiltered,
// unit gains, no sends, no clip, no modulated delay, no cutoff LFO.
struct TrackSettings {
    int8_t noteColumnCount = 1;
    int8_t commandColumnCount = 1;
    float trackGain = 1.0f;
    float lowGain = 1.0f, midGain = 1.0f, highGain = 1.0f;

    float cutoffTarget = 127.0f;
    float cutoffGlide = 1.0f;
    float trackPan = 0.5f;
    int32_t filterKind = 4;  // no filter
    int32_t resonance = 0;
    float clipThreshold = 32767.0f;
    float clipLevel = 32767.0f;
    float reverbSend = 0.0f;  // stored only when the module has a reverb
    int32_t echoSendByte = 0;
    uint8_t polyphony = 1;

    uint8_t cutoffLfoMode = 0;  // speed and depth are stored only when this is nonzero
    float cutoffLfoSpeed = 0.0001f;
    float cutoffLfoDepth = 0.0f;

    uint8_t chorusEnabled = 0;  // the six delay settings are stored only when this is nonzero
    float chorusInputGain = 0.0f;
    float chorusPhaseOffset = 0.0f;
    float chorusRate = 0.0f;
    float chorusDepth = 0.0f;
    float chorusFeedback = 0.0f;
    int32_t chorusDelay = 0;

    uint8_t clipEnabled = 0;
};

}  // namespace zumq
