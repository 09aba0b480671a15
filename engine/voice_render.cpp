#include "engine/voice_render.h"

#include "engine/note_trigger.h"

namespace zumq {

namespace {

// The sample part knows only two loop modes; any other plays as no loop, so that the position and
// the taps stay inside the buffer.
int8_t samplePartLoopMode(int8_t loopMode) { return loopMode == 1 ? int8_t{1} : int8_t{0}; }

// While a note waits the level only falls; otherwise it moves toward target by at most one step.
// Either way it ends inside 0..1.
inline float glideLevel(float level, double target, bool pending) {
    if (pending) {
        if (level > 0.0f) {
            const double lowered = double(level) - double(kLevelStep);
            level = roundToFloat(lowered > 0.0 ? lowered : 0.0);
        }
    } else if (double(level) < target) {
        const double raised = double(level) + double(kLevelStep);
        level = roundToFloat(raised < target ? raised : target);
    } else if (double(level) > target) {
        const double lowered = double(level) - double(kLevelStep);
        level = roundToFloat(lowered > target ? lowered : target);
    }
    if (level < 0.0f) level = 0.0f;
    if (level > 1.0f) level = 1.0f;
    return level;
}

// One interpolated sample of the voice from data at the taps, scaled by its sample level and slot
// gain and rounded once: float(interpolate4(...) * level * gain). The taps are an argument, not a
// record shared through memory, so that those just computed stay in registers; inlined into the
// voice loop for the same reason.
[[gnu::always_inline]] inline float fetchSample(const Voice& voice, const int16_t* data, const int32_t taps[4],
                                                uint32_t fraction) {
    const float y = interpolate4(float(data[uint32_t(taps[3])]), float(data[uint32_t(taps[0])]),
                                 float(data[uint32_t(taps[1])]), float(data[uint32_t(taps[2])]), fraction);
    return roundToFloat(double(y) * double(voice.sampleLevel) * double(voice.voiceSlotGain));
}

void startPendingNote(EngineState& engine, int t, int v) {
    Voice& voice = engine.voices[t][v];
    if (voice.notePending != 0) {
        if (voice.sampleLevel <= 0.0f && voice.synthLevel <= 0.0f) {
            voice.notePending = 0;
            startNote(engine, t, v);
        }
    } else if (voice.legatoPending != 0) {
        voice.legatoPending = 0;
        startNote(engine, t, v);
    }
}

// One-shot samples stop at their end with the fraction kept; loops jump back by whole frames.
void stepSamplePosition(Voice& voice) {
    voice.samplePosition = advance(voice.samplePosition, voice.sampleStep);
    const uint32_t p = integerPart(voice.samplePosition);
    if (samplePartLoopMode(voice.voiceLoopMode) == 0) {
        if (p >= uint32_t(voice.voiceFrameCount)) {
            voice.samplePosition = withIntegerPart(voice.samplePosition, uint32_t(voice.voiceFrameCount));
            voice.voiceState = kVoiceFree;
        }
    } else if (p >= uint32_t(voice.voiceLoopEnd)) {
        voice.samplePosition = withIntegerPart(voice.samplePosition, uint32_t(voice.voiceLoopStart));
    }
}

void renderSamplePart(EngineState& engine, int t, int v) {
    Voice& voice = engine.voices[t][v];
    TrackScratch& scratch = engine.scratch;
    const bool pending = voice.notePending != 0;
    if (!pending && voice.voiceState == kVoiceReleased) {
        voice.sampleLevelTarget = 0.0f;
        if (voice.sampleLevel <= 0.0f) voice.voiceState = kVoiceFree;
    }
    const double target = double(engine.tracks[t].trackVolume) * double(voice.sampleLevelTarget);
    voice.sampleLevel = glideLevel(voice.sampleLevel, target, pending);

    int32_t taps[4];
    computeTaps(integerPart(voice.samplePosition), taps, samplePartLoopMode(voice.voiceLoopMode),
                uint32_t(voice.voiceFrameCount), uint32_t(voice.voiceLoopEnd), uint32_t(voice.voiceLoopStart));
    scratch.trackSounding = 1;

    const uint32_t fraction = fractionPart(voice.samplePosition);
    if (voice.voiceSampleLeft != nullptr) {
        scratch.voiceOutLeft[v] = fetchSample(voice, voice.voiceSampleLeft, taps, fraction);
        if (voice.voiceChannels == 2) {
            scratch.trackStereo = 1;
            if (voice.voiceSampleRight != nullptr)
                scratch.voiceOutRight[v] = fetchSample(voice, voice.voiceSampleRight, taps, fraction);
        }
    }
    stepSamplePosition(voice);
}

void renderSynthPart(EngineState& engine, int t, int v) {
    Voice& voice = engine.voices[t][v];
    TrackScratch& scratch = engine.scratch;
    const double target = double(engine.tracks[t].trackVolume) * double(voice.synthLevelTarget);
    voice.synthLevel = glideLevel(voice.synthLevel, target, voice.notePending != 0);

    const bool looping = voice.voiceLoopMode > 0;
    const uint32_t end = uint32_t(looping ? voice.voiceLoopEnd : voice.voiceFrameCount);
    const int32_t loopLength = looping ? voice.voiceLoopLength : 0;
    const float left = renderSynth(voice.synth, engine.waveTables, voice.voiceSampleLeft, voice.voiceSampleRight,
                                          voice.voiceChannels, voice.voiceLoopMode, end, loopLength,
                                          scratch.voiceOutRight[v], voice.synthLevel, voice.osc1Active,
                                          voice.osc2Active, voice.osc1Position, voice.osc2Position,
                                          voice.subPosition, voice.sampleStep);
    scratch.voiceOutLeft[v] = roundToFloat(double(scratch.voiceOutLeft[v]) + double(left));

    if (playsSample(voice.synth) && voice.voiceChannels == 2) scratch.trackStereo = 1;
    scratch.trackSounding = 1;
}

void releaseMutedVoices(EngineState& engine, int t) {
    for (int v = 0; v < voiceCount(engine.tracks[t]); ++v) {
        Voice& voice = engine.voices[t][v];
        if (voice.voiceState == kVoicePlaying) voice.voiceState = kVoiceReleased;
        releaseSynth(voice.synth);
    }
}

}  // namespace

void renderTrackVoices(EngineState& engine, int t) {
    TrackScratch& scratch = engine.scratch;
    scratch.trackLeft = scratch.trackRight = 0.0f;
    engine.tracks[t].vibratoFrames += 1;
    scratch.trackStereo = 0;
    scratch.trackSounding = 0;

    const int voices = voiceCount(engine.tracks[t]);  // a note start leaves the polyphony alone
    for (int v = 0; v < voices; ++v) {
        Voice& voice = engine.voices[t][v];
        scratch.voiceOutLeft[v] = scratch.voiceOutRight[v] = 0.0f;
        startPendingNote(engine, t, v);
        const bool sampleSounds = voice.voiceState == kVoicePlaying || voice.voiceState == kVoiceReleased;
        if ((sampleSounds || voice.notePending != 0) && !(voice.voicePresetMode != 0 && playsSample(voice.synth)))
            renderSamplePart(engine, t, v);
        if (voice.synth.envelopes[kEnvelope1].state != kStageOff || voice.synth.envelopes[kEnvelope2].state != kStageOff || voice.notePending != 0)
            renderSynthPart(engine, t, v);
        scratch.trackLeft = roundToFloat(double(scratch.trackLeft) + double(scratch.voiceOutLeft[v]));
        scratch.trackRight = roundToFloat(double(scratch.trackRight) + double(scratch.voiceOutRight[v]));
    }

    if (!trackEnabled(engine, t)) releaseMutedVoices(engine, t);
}

}  // namespace zumq
