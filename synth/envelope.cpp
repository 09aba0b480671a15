/*
 * Linear envelope arithmetic in single precision: preset lengths become frame counts, these become
 * level changes per frame, and each step applies one change while a counter decides when the stage
 * ends. The rates divide by the lengths, so the lengths must be set first.
 */
#include "synth/envelope.h"

#include "engine/numeric.h"

namespace zumq {

namespace {

// The minimum of one frame keeps the rate divisions away from zero: a preset length of 0.5 gives
// 512 frames, 0 gives 1.
float stageLength(float presetLength) {
    const float frames = roundToFloat(double(kStageFramesPerUnit) * double(presetLength));
    return frames < 1.0f ? 1.0f : frames;
}

}  // namespace

void setStageLengths(EnvelopeUnit unit, float attack, float decay, float release) {
    unit.attackLen = stageLength(attack);
    unit.decayLen = stageLength(decay);
    unit.releaseLen = stageLength(release);
}

void setStageRates(EnvelopeUnit unit, float sustain) {
    unit.decayRate = roundToFloat((1.0 - double(sustain)) / double(unit.decayLen));
    unit.releaseRate = roundToFloat(double(sustain) / double(unit.releaseLen));
    unit.attackRate = roundToFloat((1.0 - double(unit.level)) / double(unit.attackLen));
}

void startRelease(EnvelopeUnit unit) {
    // A unit that is off or already releasing is left alone, since restarting a release would
    // stretch its fade.
    if (unit.state != kStageAttack && unit.state != kStageDecay && unit.state != kStageSustain) return;
    unit.state = kStageRelease;
    // The rate from setStageRates assumes a fall from sustain; a release may begin elsewhere, so
    // level 0.8 over 100 frames gives 0.008 per frame.
    unit.releaseRate = roundToFloat(double(unit.level) / double(unit.releaseLen));
    unit.counter = 0.0f;
}

// The attack ends after ceil(attackLen) frames and may overshoot 1 on its last step; the decay
// lands exactly on the sustain level; the release compares strictly, so it lasts
// floor(releaseLen) + 1 frames and its last step may dip below 0 before the level is set to 0.
int stepStage(EnvelopeUnit unit, float sustain) {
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
            // Taken from the argument on every step, so a changed sustain applies at once, without
            // a glide.
            unit.level = sustain;
            return 0;
        case kStageRelease:
            unit.level = roundToFloat(double(unit.level) - double(unit.releaseRate));
            unit.counter = roundToFloat(double(unit.counter) + 1.0);
            // With releaseLen 1 the first step reaches level 0 at counter 1 and only the second,
            // at counter 2, ends the stage.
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
