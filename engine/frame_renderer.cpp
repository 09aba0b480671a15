#include "engine/frame_renderer.h"

#include "dsp/echo.h"
#include "dsp/reverb.h"
#include "dsp/track_chain.h"
#include "engine/sequencer.h"
#include "engine/voice_render.h"

namespace zumq {

namespace {

constexpr float kRampStep = 0.003f;

// Rises by the step toward 1 while below the target; otherwise (also when equal) falls toward 0.
// A level that has reached 1 with target 1 therefore alternates 1, 0.997, 1, ...
float stepRamp(float level, float target) {
    if (target > level) {
        const float raised = roundToFloat(double(level) + double(kRampStep));
        return raised > 1.0f ? 1.0f : raised;
    }
    const float lowered = roundToFloat(double(level) - double(kRampStep));
    return lowered < 0.0f ? 0.0f : lowered;
}

float clipUnit(float x) {
    if (x > 1.0f) return 1.0f;
    if (x < -1.0f) return -1.0f;
    return x;
}

}  // namespace

int32_t toOutputSample(float x) {
    if (isNanF(x)) return 0;
    return roundToInt32(double(clipUnit(x)) * 32767.0);
}

void finishFrame(MasterBus& master) {
    float left = roundToFloat(double(roundToFloat(double(master.mixLeft) / 32767.0)) * double(master.masterVolume));
    float right = roundToFloat(double(roundToFloat(double(master.mixRight) / 32767.0)) * double(master.masterVolume));

    master.songVolumeLevel = stepRamp(master.songVolumeLevel, master.songVolumeTarget);
    left = roundToFloat(double(master.songVolumeLevel) * double(left));
    right = roundToFloat(double(master.songVolumeLevel) * double(right));

    const float fade = stepRamp(master.masterFadeLevel, master.masterFadeTarget);
    master.masterFadeLevel = fade;
    left = roundToFloat(double(fade) * double(left));
    right = roundToFloat(double(fade) * double(right));

    master.outLeft = toOutputSample(left);
    master.outRight = toOutputSample(right);
}

void renderTracks(EngineState& engine) {
    MasterBus& master = engine.master;
    master.mixLeft = master.mixRight = 0.0f;
    master.reverbBusLeft = master.reverbBusRight = 0.0f;
    stepFrame(engine);
    const ChainFrame chainFrame{engine.waveTables, engine.filterTable, engine.scratch, engine.master};
    for (int t = 0; t < engine.arrangement.trackCount; ++t) {
        renderTrackVoices(engine, t);
        Track& track = engine.tracks[t];
        processTrackChain(chainFrame, track.filter, track.effects, track.equaliser, track.polyphony);
    }
}

void renderFrame(EngineState& engine) {
    MasterBus& master = engine.master;
    master.echoBusLeft = master.echoBusRight = 0.0f;
    renderTracks(engine);
    startWhenOutputFilled(engine.playClock, engine.clock.songPlaying, engine.output.bytesDelivered,
                                           engine.output.bufferBytes);
    processEcho(engine.echo, master);
    processReverb(engine.reverb, master);
    finishFrame(master);
}

}  // namespace zumq
