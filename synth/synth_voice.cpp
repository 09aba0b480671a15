#include "synth/synth_voice.h"

namespace zumq {

void SynthVoice::noteOn(int32_t) {}
void SynthVoice::release() {}
void SynthVoice::reset() {
    env1State = env2State = lfo1State = lfo2State = kStageOff;
}
void SynthVoice::stepEnvelopes(int32_t&, int32_t&) {}
void SynthVoice::stepLfos(const WaveTables&) {}
float SynthVoice::render(const WaveTables&, const int16_t*, const int16_t*, uint8_t, int8_t, uint32_t, int32_t,
                         float&, float, int32_t&, int32_t&, Fixed32&, Fixed32&, Fixed32&, Fixed32) {
    return 0.0f;
}
float combineOscillators(int8_t, float a, float b) { return a + b; }

}  // namespace zumq
