#pragma once
// TrackSettings: what a module stores for one track, as the writer takes it and the loader reads
// it back.

#include <cstdint>

#include "base/float_range.h"

namespace zumq {

// The values each float setting may take, for the loader and the song compiler alike. Where the
// format gives a range (pan, cutoff, shares), that is it; the gains, clip magnitudes and feedbacks
// have none: the gains and clip magnitudes are bounded so that the chain stays finite, the
// feedback so that the delay line decays.
constexpr FloatRange kTrackGainRange{-kMaxSettingGain, kMaxSettingGain};
constexpr FloatRange kBandGainRange{-kMaxSettingGain, kMaxSettingGain};  // lowGain, midGain, highGain
constexpr FloatRange kCutoffTargetRange{0.0f, 127.5f};
constexpr FloatRange kCutoffGlideRange{0.0f, 1.0f};      // a share of the distance per frame
constexpr FloatRange kTrackPanRange{0.0f, 1.0f};         // left .. right
// clipThreshold, clipLevel: magnitudes in 16-bit units; a level above the threshold boosts. As wide
// as the gains: kMaxSettingGain times full scale.
constexpr float kMaxClipMagnitude = kMaxSettingGain * 32767.0f;
constexpr FloatRange kClipRange{0.0f, kMaxClipMagnitude};
constexpr FloatRange kSendRange{0.0f, 1.0f};             // reverbSend
constexpr int32_t kMaxEchoSendByte = 127;                // echoSendByte 0..127, the share x 127
// Phase steps of at most one turn per frame and a delay modulation of at most 2^16 times the
// rate keep the phases and read positions far inside the conversions that index with them.
constexpr FloatRange kCutoffLfoSpeedRange{-360.0f, 360.0f};        // degrees per frame
constexpr float kChorusTurn = 6.283185005187988f;                   // the turn the delay LFO wraps at
constexpr FloatRange kChorusPhaseOffsetRange{0.0f, kChorusTurn};    // radians
constexpr FloatRange kChorusRateRange{-kChorusTurn, kChorusTurn};   // radians per frame
constexpr FloatRange kChorusDepthRange{-16.0f, 16.0f};
constexpr FloatRange kChorusInputGainRange{-kMaxSettingGain, kMaxSettingGain};  // may invert
constexpr FloatRange kChorusFeedbackRange{-0.99f, 0.99f};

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
