#pragma once
// EnvelopeUnit: one linear ADSR unit of a synth voice (an amplitude envelope or an LFO's depth).

#include <cstdint>

#include "base/numeric.h"

namespace zumq {

enum EnvelopeStage : int8_t { kStageOff = 0, kStageAttack = 1, kStageDecay = 2, kStageSustain = 3, kStageRelease = 4 };

constexpr float kStageFramesPerUnit = 1024.0f;  // a preset length of 1.0 lasts 1024 frames

struct EnvelopeUnit {
    int8_t state = kStageOff;
    float level = 0.0f;
    float counter = 0.0f;  // frames spent in the current stage
    // Stage lengths in frames, each at least 1
    float attackLen = 0.0f;
    float decayLen = 0.0f;
    float releaseLen = 0.0f;
    // Level change per frame
    float attackRate = 0.0f;
    float decayRate = 0.0f;
    float releaseRate = 0.0f;
};

// A synth voice's four units: the amplitude envelopes of oscillators 1 and 2, then the depth
// envelopes of LFOs 1 and 2.
enum EnvelopeIndex : int { kEnvelope1 = 0, kEnvelope2 = 1, kLfo1Envelope = 2, kLfo2Envelope = 3, kEnvelopeCount = 4 };

// The four units of a voice step every frame, so their operations are inline.

// A length in frames from a preset length in 1024-frame units; below one frame it becomes one.
inline float stageLength(float presetLength) {
    const float frames = roundToFloat(double(kStageFramesPerUnit) * double(presetLength));
    return frames < 1.0f ? 1.0f : frames;
}

inline void setStageLengths(EnvelopeUnit& unit, float attack, float decay, float release) {
    unit.attackLen = stageLength(attack);
    unit.decayLen = stageLength(decay);
    unit.releaseLen = stageLength(release);
}

// attackRate = (1 - level) / attackLen from the current level (0 for a fresh note, the running
// level for a legato one), decayRate = (1 - sustain) / decayLen, releaseRate = sustain / releaseLen.
inline void setStageRates(EnvelopeUnit& unit, float sustain) {
    unit.decayRate = roundToFloat((1.0 - double(sustain)) / double(unit.decayLen));
    unit.releaseRate = roundToFloat(double(sustain) / double(unit.releaseLen));
    unit.attackRate = roundToFloat((1.0 - double(unit.level)) / double(unit.attackLen));
}

// A unit in attack, decay or sustain falls to 0 from the level it has reached.
inline void startRelease(EnvelopeUnit& unit) {
    if (unit.state != kStageAttack && unit.state != kStageDecay && unit.state != kStageSustain) return;
    unit.state = kStageRelease;
    unit.releaseRate = roundToFloat(double(unit.level) / double(unit.releaseLen));
    unit.counter = 0.0f;
}

// One frame of the stage machine; returns 1 on the frame a release ends (the unit is then off).
// The attack ends after ceil(attackLen) frames and may overshoot 1 on its last step; the decay
// lands exactly on the sustain level; the release compares strictly, so it lasts
// floor(releaseLen) + 1 frames and its last step may dip below 0 before the level is set to 0.
inline int stepStage(EnvelopeUnit& unit, float sustain) {
    switch (unit.state) {
        case kStageAttack:
            unit.level = roundToFloat(double(unit.level) + double(unit.attackRate));
            unit.counter = roundToFloat(double(unit.counter) + 1.0);
            if (unit.counter >= unit.attackLen) {
                if (unit.level > 1.0f) unit.level = 1.0f;
                unit.state = kStageDecay;
                unit.counter = 0.0f;
            }
            return 0;
        case kStageDecay:
            unit.level = roundToFloat(double(unit.level) - double(unit.decayRate));
            unit.counter = roundToFloat(double(unit.counter) + 1.0);
            if (unit.counter >= unit.decayLen) {
                unit.level = sustain;
                unit.state = kStageSustain;
                unit.counter = 0.0f;
            }
            return 0;
        case kStageSustain:
            unit.level = sustain;
            return 0;
        case kStageRelease:
            unit.level = roundToFloat(double(unit.level) - double(unit.releaseRate));
            unit.counter = roundToFloat(double(unit.counter) + 1.0);
            if (unit.counter > unit.releaseLen) {
                unit.level = 0.0f;
                unit.state = kStageOff;
                unit.counter = 0.0f;
                return 1;
            }
            return 0;
        default:
            return 0;
    }
}

}  // namespace zumq
