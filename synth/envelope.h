#pragma once
// Envelope: one linear ADSR envelope of a synth voice (an amplitude envelope or an LFO's depth
// envelope), whose segments are attack, decay, sustain and release.

#include <cstdint>

#include "base/numeric.h"

namespace zumq {

enum EnvelopeSegment : int8_t {
    kSegmentOff = 0, kSegmentAttack = 1, kSegmentDecay = 2, kSegmentSustain = 3, kSegmentRelease = 4
};

constexpr float kFramesPerPresetLength = 1024.0f;  // a preset length of 1.0 lasts 1024 frames

struct Envelope {
    int8_t state = kSegmentOff;
    float level = 0.0f;
    float counter = 0.0f;  // frames spent in the current segment
    // Segment lengths in frames, each at least 1
    float attackLen = 0.0f;
    float decayLen = 0.0f;
    float releaseLen = 0.0f;
    // Level change per frame
    float attackRate = 0.0f;
    float decayRate = 0.0f;
    float releaseRate = 0.0f;
};

// A synth voice's four envelopes: the amplitude envelopes of oscillators 1 and 2, then the depth
// envelopes of LFOs 1 and 2.
enum EnvelopeIndex : int { kEnvelope1 = 0, kEnvelope2 = 1, kLfo1Envelope = 2, kLfo2Envelope = 3, kEnvelopeCount = 4 };

// The four envelopes of a voice step every frame, so their operations are inline.

// A length in frames from a preset length in 1024-frame units; below one frame it becomes one.
inline float segmentLength(float presetLength) {
    const float frames = roundToFloat(double(kFramesPerPresetLength) * double(presetLength));
    return frames < 1.0f ? 1.0f : frames;
}

inline void setSegmentLengths(Envelope& envelope, float attack, float decay, float release) {
    envelope.attackLen = segmentLength(attack);
    envelope.decayLen = segmentLength(decay);
    envelope.releaseLen = segmentLength(release);
}

// attackRate = (1 - level) / attackLen from the current level (0 for a fresh note, the running
// level for a legato one), decayRate = (1 - sustain) / decayLen, releaseRate = sustain / releaseLen.
inline void setSegmentRates(Envelope& envelope, float sustain) {
    envelope.decayRate = roundToFloat((1.0 - double(sustain)) / double(envelope.decayLen));
    envelope.releaseRate = roundToFloat(double(sustain) / double(envelope.releaseLen));
    envelope.attackRate = roundToFloat((1.0 - double(envelope.level)) / double(envelope.attackLen));
}

// An envelope in attack, decay or sustain falls to 0 from the level it has reached.
inline void startRelease(Envelope& envelope) {
    if (envelope.state != kSegmentAttack && envelope.state != kSegmentDecay && envelope.state != kSegmentSustain) return;
    envelope.state = kSegmentRelease;
    envelope.releaseRate = roundToFloat(double(envelope.level) / double(envelope.releaseLen));
    envelope.counter = 0.0f;
}

// One frame of the envelope; returns 1 on the frame a release ends (the envelope is then off).
// The attack ends after ceil(attackLen) frames and may overshoot 1 on its last step; the decay
// lands exactly on the sustain level; the release compares strictly, so it lasts
// floor(releaseLen) + 1 frames and its last step may dip below 0 before the level is set to 0.
inline int stepEnvelope(Envelope& envelope, float sustain) {
    switch (envelope.state) {
        case kSegmentAttack:
            envelope.level = roundToFloat(double(envelope.level) + double(envelope.attackRate));
            envelope.counter = roundToFloat(double(envelope.counter) + 1.0);
            if (envelope.counter >= envelope.attackLen) {
                if (envelope.level > 1.0f) envelope.level = 1.0f;
                envelope.state = kSegmentDecay;
                envelope.counter = 0.0f;
            }
            return 0;
        case kSegmentDecay:
            envelope.level = roundToFloat(double(envelope.level) - double(envelope.decayRate));
            envelope.counter = roundToFloat(double(envelope.counter) + 1.0);
            if (envelope.counter >= envelope.decayLen) {
                envelope.level = sustain;
                envelope.state = kSegmentSustain;
                envelope.counter = 0.0f;
            }
            return 0;
        case kSegmentSustain:
            envelope.level = sustain;
            return 0;
        case kSegmentRelease:
            envelope.level = roundToFloat(double(envelope.level) - double(envelope.releaseRate));
            envelope.counter = roundToFloat(double(envelope.counter) + 1.0);
            if (envelope.counter > envelope.releaseLen) {
                envelope.level = 0.0f;
                envelope.state = kSegmentOff;
                envelope.counter = 0.0f;
                return 1;
            }
            return 0;
        default:
            return 0;
    }
}

}  // namespace zumq
