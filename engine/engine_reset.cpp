/*
 * Returns the engine to a known starting state, for a reset, a song load or the start of playback.
 * resetEngine clears the running audio state and latches resetDone, so that repeated calls do
 * nothing. resetAfterLoad sets up voices, clocks, echo positions and levels around that call.
 * startPlayback drops the latch to force the reset, then marks the song as playing.
 */
#include "engine/engine_reset.h"

#include "dsp/echo.h"
#include "dsp/reverb.h"
#include "dsp/track_chain.h"
#include "dsp/track_filter.h"
#include "sequencer/pan_gains.h"

namespace zumq {

namespace {

void resetVoices(EngineState& engine) {
    for (int t = 0; t < kMaxTracks; ++t) {
        Track& track = engine.tracks[t];
        for (int v = 0; v < kVoicesPerTrack; ++v) {
            Voice& voice = engine.voices[t][v];
            resetSynth(voice.synth);
            track.columnActive[v] = -1;
            track.columnVoice[v] = -1;
            // Cleared after resetSynth, so both oscillators end up inactive whatever it leaves in
            // these flags.
            voice.synth.osc1Active = voice.synth.osc2Active = 0;
            voice.voiceState = kVoiceFree;
            voice.lastInstrument = kNoInstrument;
            voice.lastNote = kNoteOff;
        }
    }
}

// The voice fields a load clears (the engine reset clears fewer).
void clearVoicesForLoad(EngineState& engine) {
    for (int t = 0; t < kMaxTracks; ++t) {
        Track& track = engine.tracks[t];
        for (int v = 0; v < kVoicesPerTrack; ++v) {
            Voice& voice = engine.voices[t][v];
            // -1 means no voice for the column; 0 would be a valid voice index.
            track.columnActive[v] = track.columnVoice[v] = -1;
            voice.voicePitch = 0.0f;
            voice.baseStep = 0;
            voice.voicePresetMode = 0;
            voice.voiceSlotGain = 0.0f;
            voice.voiceChannels = 0;
            voice.voiceLoopMode = 0;
            voice.voiceLoopStart = voice.voiceLoopEnd = voice.voiceFrameCount = voice.voiceLoopLength = 0;
            voice.sampleStep = 0;
            voice.voiceState = kVoiceFree;
            voice.notePending = voice.legatoPending = 0;
            voice.synth.osc1Active = voice.synth.osc2Active = 0;
            voice.samplePosition = voice.synth.osc1Position = voice.synth.osc2Position = voice.synth.subPosition = 0;
            voice.sampleLevel = voice.sampleLevelTarget = voice.synthLevel = voice.synthLevelTarget = 0.0f;
            // Drops the pointers without freeing anything: the sample data is not released here.
            voice.voiceSampleLeft = voice.voiceSampleRight = nullptr;
            voice.synth.sample = SynthSampleSource{};
            voice.lastInstrument = kNoInstrument;
            voice.lastNote = kNoteOff;
        }
    }
}

}  // namespace

void resetEngine(EngineState& engine) {
    if (engine.resetDone == 1) return;
    resetEcho(engine.echo);
    for (Track& track : engine.tracks) resetTrackEffectState(track.effects, track.filter);
    engine.clock.songPlaying = 0;
    // Zeroes only the filter sections and biquad histories, and with stage1[0].s1 the ring
    // modulator's phase; filter kind, resonance, cutoff and LFO phase are not touched by this
    // call.
    for (Track& track : engine.tracks) resetTrackFilterState(track.filter);
    resetReverb(engine.reverb);
    resetVoices(engine);
    // Later calls return at once until the flag is set back to 0, as startPlayback does.
    engine.resetDone = 1;
}

void resetAfterLoad(EngineState& engine) {
    for (Track& track : engine.tracks) {
        TrackEffects& fx = track.effects;
        for (int i = 0; i < kChorusLineRoom; ++i) fx.chorusLineLeft[i] = fx.chorusLineRight[i] = 0.0f;
        fx.chorusLastLeft = fx.chorusLastRight = 0.0f;
        // With the rate at 0, updateCutoff adds nothing more to cutoffSweep.
        track.filter.cutoffSweepRate = 0.0f;
        track.trackVolume = 1.0f;
    }
    clearVoicesForLoad(engine);
    for (Track& track : engine.tracks) {
        TrackEffects& fx = track.effects;
        // The read position trails the write position by the delay: write 100 and delay 30 give
        // 70.
        fx.chorusReadLeft = fx.chorusReadRight = roundToFloat(double(fx.chorusWrite - fx.chorusDelay));
    }
    SongClock& clock = engine.clock;
    clock.frameInTick = 0;
    clock.tickInRow = 0;
    // Returns without clearing anything if resetDone is already 1, so a value a load depends on
    // must be set in this function too.
    resetEngine(engine);
    for (int t = 0; t < kMaxTracks; ++t) {
        engine.tracks[t].trackVolume = 1.0f;
        engine.tracks[t].vibratoParam = 0;
        for (Voice& voice : engine.voices[t]) {
            voice.baseStep = 0;
            voice.voicePitch = 0.0f;
            voice.notePending = voice.legatoPending = 0;
            voice.sampleLevel = voice.sampleLevelTarget = voice.synthLevel = voice.synthLevelTarget = 0.0f;
        }
    }
    clock.loopAnchor = clock.loopCount = clock.jumpPending = 0;
    Echo& echo = engine.echo;
    echo.echoWriteLeft = echo.echoWriteRight = kMaxEchoDelay;
    // Each side reads its own delay behind the common write position. Starting the write at
    // kMaxEchoDelay keeps the read position at 0 or above for delays up to that maximum.
    echo.echoReadLeft = kMaxEchoDelay - echo.echoDelayLeft;
    echo.echoReadRight = kMaxEchoDelay - echo.echoDelayRight;
    recomputeRowLength(clock);
    clock.frameInRow = 0;
    PlayClock& playClock = engine.playClock;
    playClock.readCounter = 0;
    playClock.writeIndex = 0;
    // The shown row and position are taken from the clock, which this function does not assign
    // itself, so they must be in place before this point.
    playClock.shownRow = clock.currentRow;
    playClock.shownPosition = clock.currentPosition;
    MasterBus& master = engine.master;
    master.masterFadeTarget = 1.0f;
    master.masterFadeLevel = 0.0f;
    master.songVolumeLevel = 0.0f;
    master.songVolumeTarget = 1.0f;
    for (int t = 0; t < kMaxTracks; ++t) {
        Track& track = engine.tracks[t];
        // Maps the byte to a gain: 127 gives 1.0 and 64 gives about 0.504. The double keeps this
        // from being an integer division.
        track.effects.echoSend = roundToFloat(double(track.effects.echoSendByte) / 127.0);
        updatePanGains(track);
        snapPanGains(track);
    }
    playClock.clockRunning = 0;
    engine.output.bytesDelivered = 0;
    playClock.readIndex = 0;
}

void startPlayback(EngineState& engine) {
    // Without this, an engine that is already reset would skip the reset below.
    engine.resetDone = 0;
    MasterBus& master = engine.master;
    master.songVolumeTarget = 1.0f;
    master.songVolumeLevel = 0.0f;
    master.masterFadeTarget = 1.0f;
    master.masterFadeLevel = 0.0f;
    resetEngine(engine);
    // resetEngine has just set the flag to 1; clearing it again lets the next reset, once the song
    // has played, do its work.
    engine.resetDone = 0;
    // Must follow resetEngine, which sets songPlaying to 0.
    engine.clock.songPlaying = 1;
}

}  // namespace zumq
