#pragma once
// Whether every sounding track's synth voices hold finite amplitudes and filter state: once one
// does not, the voice's output is not finite either, and its track is silenced until the voice's
// next note. The refusal tests and the loader's fuzz target check it while a module plays.

#include <cmath>

#include "engine/engine_state.h"

namespace zumq {

inline bool finiteSynthVoice(const SynthVoice& synth) {
    bool finite = std::isfinite(synth.osc1Amp) && std::isfinite(synth.osc2Amp);
    for (float x : synth.ladderLeft) finite = finite && std::isfinite(x);
    for (float x : synth.ladderRight) finite = finite && std::isfinite(x);
    for (float x : synth.onePoleLeft) finite = finite && std::isfinite(x);
    for (float x : synth.onePoleRight) finite = finite && std::isfinite(x);
    return finite;
}

inline bool finiteVoices(const EngineState& engine) {
    for (int t = 0; t < engine.arrangement.trackCount; ++t)
        for (int v = 0; v < engine.tracks[t].polyphony && v < kVoicesPerTrack; ++v)
            if (!finiteSynthVoice(engine.voices[t][v].synth)) return false;
    return true;
}

}  // namespace zumq
