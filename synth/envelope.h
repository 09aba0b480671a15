#pragma once
// EnvelopeUnit: one linear ADSR unit of a synth voice (an amplitude envelope or an LFO's depth),
// seen through references to its fields in the SynthVoice record.

#include <cstdint>

namespace zumq {

enum EnvelopeStage : int8_t { kStageOff = 0, kStageAttack = 1, kStageDecay = 2, kStageSustain = 3, kStageRelease = 4 };

constexpr float kStageFramesPerUnit = 1024.0f;  // a preset length of 1.0 lasts 1024 frames

struct EnvelopeUnit {
    int8_t& state;
    float& level;
    float& counter;  // frames spent in the current stage
    // Stage lengths in frames, each at least 1
    float& attackLen;
    float& decayLen;
    float& releaseLen;
    // Level change per frame
    float& attackRate;
    float& decayRate;
    float& releaseRate;
};

// Lengths in frames from preset lengths in 1024-frame units; a length below one frame becomes one.
void setStageLengths(EnvelopeUnit unit, float attack, float decay, float release);
// attackRate = (1 - level) / attackLen from the current level (0 for a fresh note, the running
// level for a legato one), decayRate = (1 - sustain) / decayLen, releaseRate = sustain / releaseLen.
void setStageRates(EnvelopeUnit unit, float sustain);
// A unit in attack, decay or sustain falls to 0 from the level it has reached.
void startRelease(EnvelopeUnit unit);
// One frame of the stage machine; returns 1 on the frame a release ends (the unit is then off).
int stepStage(EnvelopeUnit unit, float sustain);

}  // namespace zumq
