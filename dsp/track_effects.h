#pragma once
// TrackEffects: a track's chain after the filter: retrigger crossfade, clip, modulated delay,
// pan gains, gain and sends.

#include <cstdint>

#include "dsp/resonant_stage.h"

namespace zumq {

constexpr int kChorusLineLength = 16384;
constexpr int kChorusStartWrite = 8192;  // a load starts the delay line's write index here
constexpr int kChorusLineRoom = 16400;  // cleared at load; indexes are taken mod 16384

struct TrackEffects {
    // Retrigger crossfade on one-voice tracks
    int32_t retriggerFade = 0;
    float retriggerMix = 0.0f;
    int32_t retriggerCount = 0;
    float heldLeft = 0.0f, heldRight = 0.0f;

    // Clip, 16-bit scale
    uint8_t clipEnabled = 0;
    float clipThreshold = 0.0f;
    float clipLevel = 0.0f;

    // Modulated delay settings
    uint8_t chorusEnabled = 0;
    float chorusInputGain = 0.0f;
    float chorusPhaseOffset = 0.0f;  // radians
    float chorusRate = 0.0f;         // radians per frame
    float chorusDepth = 0.0f;
    float chorusFeedback = 0.0f;
    int32_t chorusDelay = 0;  // frames, 0..16383

    // Modulated delay state
    float chorusLineLeft[kChorusLineRoom] = {};
    float chorusLineRight[kChorusLineRoom] = {};
    int32_t chorusWrite = 0;
    float chorusReadLeft = 0.0f, chorusReadRight = 0.0f;
    float chorusPhase = 0.0f;  // never reset
    float chorusLastLeft = 0.0f, chorusLastRight = 0.0f;
    ResonantStage chorusToneLeft, chorusToneRight;

    // Pan gains: current values ramp toward the targets by 0.001 per frame
    float panGainLeft = 0.0f, panGainRight = 0.0f;
    float panTargetLeft = 0.0f, panTargetRight = 0.0f;

    // Gain and sends
    float trackGain = 1.0f;
    float reverbSend = 0.0f;
    float echoSend = 0.0f;
    int32_t echoSendByte = 0;  // 0..127
};

}  // namespace zumq
