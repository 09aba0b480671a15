/*
 * Builds three fixed songs with a known amount of work for the renderer, free of random choices so
 * that a load is the same on each call. Each builder sets up tracks, then instruments, then
 * patterns, with helpers for the sample data, the dense synth preset and the shared effects. Notes
 * refer to instruments by the order in which they were added, so inserting one shifts what the
 * note formulas select. workloadByName picks a builder by its name.
 */
#include "tools/lib/workload_modules.h"

namespace zumq {

namespace {

// A saw of the period with a bend, so that neighbouring voices do not play identical data.
std::vector<int16_t> bentSaw(int32_t frames, int32_t period, int32_t peak) {
    std::vector<int16_t> pcm(static_cast<size_t>(frames));
    for (int32_t u = 0; u < frames; ++u) {
        const int32_t phase = u % period;
        // The ramp climbs from -peak to just under +peak: with period 50 and peak 8000, phase 0
        // gives -8000, phase 25 gives 0 and phase 49 gives 7680.
        const int32_t saw = -peak + int32_t(2 * int64_t(peak) * phase / period);
        // At phases divisible by 7 the comparison counts as 1 and a quarter is taken off, so 7680
        // at phase 49 becomes 5760.
        pcm[size_t(u)] = int16_t(saw - saw / 4 * (phase % 7 == 0));
    }
    return pcm;
}

// A looping stereo slot over the whole sample after its first quarter.
SlotDescription& loopingStereoSlot(InstrumentDescription& instrument, int s, int32_t frames, int8_t baseNote) {
    // The periods depend on slot and channel, 97 and 89 for slot 0, 110 and 100 for slot 1, so
    // channels and neighbouring slots hold different data.
    SlotDescription& slot = addSlot(instrument, s, bentSaw(frames, 97 + 13 * s, 12000));
    slot.baseNote = baseNote;
    slot.channelCount = 2;
    slot.right.pcm = bentSaw(frames, 89 + 11 * s, 9000);
    slot.loopMode = 1;
    slot.loopStart = frames / 4;
    slot.loopEnd = frames;
    slot.slotGain = 0.5f;
    return slot;
}

// Both oscillators on wave tables (so the sample part sounds too), the sub-oscillator, both LFOs
// and both envelopes routed to shape, step, volume, cutoff and resonance, glide, the soft clipper
// and a ladder filter; the envelopes sustain so the note holds.
SynthPreset heavyPreset(uint8_t osc1Wave, uint8_t osc2Wave, int8_t ladderType, int8_t combineMode) {
    SynthPreset p;
    p.osc1Wave = osc1Wave;
    p.osc2Wave = osc2Wave;
    p.osc1Shape = 0.5f;
    p.osc2Shape = 0.25f;
    p.osc2OffsetA = 0.01f;
    p.osc2OffsetB = -0.003f;
    p.cutoffBase = 0.4f;
    p.resonanceBase = 0.3f;
    p.voiceFilterType = ladderType;
    p.env1Attack = 2.0f, p.env1Decay = 4.0f, p.env1Sustain = 0.7f, p.env1Release = 8.0f;
    p.env2Attack = 1.0f, p.env2Decay = 2.0f, p.env2Sustain = 0.6f, p.env2Release = 6.0f;
    p.lfo1StepFrames = 20;
    p.lfo2StepFrames = 43;
    p.lfo1Attack = p.lfo2Attack = 4.0f;
    p.lfo1Decay = p.lfo2Decay = 2.0f;
    p.lfo1Sustain = p.lfo2Sustain = 0.8f;
    p.lfo1Release = p.lfo2Release = 4.0f;
    p.modMatrix[kModLfo1][kModOsc1Shape] = 0.8f;
    p.modMatrix[kModEnv1][kModOsc1Shape] = 0.5f;
    p.modMatrix[kModLfo2][kModOsc2Shape] = 0.4f;
    p.modMatrix[kModLfo1][kModOsc1Step] = 0.0005f;
    p.modMatrix[kModLfo2][kModOsc2Step] = 0.001f;
    p.modMatrix[kModEnv1][kModOsc1Volume] = 1.0f;
    p.modMatrix[kModEnv2][kModOsc1Volume] = 1.0f;
    p.modMatrix[kModEnv1][kModOsc2Volume] = 1.0f;
    p.modMatrix[kModEnv2][kModOsc2Volume] = 0.8f;
    p.modMatrix[kModLfo2][kModCutoff] = 0.2f;
    p.modMatrix[kModEnv1][kModCutoff] = 0.1f;
    p.modMatrix[kModEnv2][kModResonance] = 0.2f;
    p.modMatrix[kModLfo1][kModResonance] = 0.1f;
    p.subLevel = 0.5f;
    p.subEnabled = 1;
    p.glideStep = 1 << 20;
    p.presetSynthLevel = 0.5f;
    p.drive = 1.3f;
    p.combineMode = combineMode;
    return p;
}



// One pattern of 128 rows at tempo 125 and 4 rows a beat: 5293 frames a row, about 15 s.
void holdingPattern(ModuleDescription& module) {
    // At 500 rows a minute a row lasts 0.12 s and 128 rows 15.36 s, just over
    // kWorkloadHoldSeconds. A faster tempo or noticeably fewer rows would end the held notes too
    // soon.
    module.tempo = 125;
    module.rowsPerBeat = 4;
    module.patterns.assign(1, PatternDescription{});
    module.patterns[0].rows = 128;
    module.orderList = {0};
}

}  // namespace

void addReverbAndEcho(ModuleDescription& module, int combs) {
    module.reverbPresent = 1;
    // Combs are appended, so a second call on the same module would add to the first set. Delays
    // step by 61 from 137, reaching 686 for ten combs, with gains alternating between 0.7 and
    // -0.6.
    for (int e = 0; e < combs; ++e) module.reverbCombs.push_back({137 + 61 * e, e % 2 == 0 ? 0.7f : -0.6f});
    module.reverbSize = 112;
    module.reverbAllpassGain = 0.5f;
    module.reverbToneCutoff = 0.4f;
    module.reverbToneResonance = 0.3f;
    module.reverbStereoSpread = 78;
    // At 44100 Hz these are 0.25 s and about 0.375 s.
    module.echoDelayLeft = 11025;
    module.echoDelayRight = 16538;
    module.echoFeedbackLeft = 0.5f;
    module.echoFeedbackRight = 0.45f;
}

// Overwrites the effect fields in one go and leaves polyphony, columns and trackGain to the
// caller. Adjustments for a particular load must follow this call, or it undoes them.
void everyTrackEffect(TrackSettings& track, int t, int32_t kind) {
    track.filterKind = kind;
    track.resonance = 40;
    track.cutoffTarget = 90.0f;
    track.cutoffGlide = 0.01f;
    track.cutoffLfoMode = 1;
    track.cutoffLfoSpeed = 0.7f + 0.1f * float(t);
    track.cutoffLfoDepth = 30.0f;
    track.clipEnabled = 1;
    track.clipThreshold = 24000.0f;
    track.clipLevel = 26000.0f;
    track.chorusEnabled = 1;
    track.chorusInputGain = 0.6f;
    track.chorusPhaseOffset = 1.5f;
    track.chorusRate = 0.0003f * float(t + 1);
    track.chorusDepth = 0.3f;
    track.chorusFeedback = 0.4f;
    track.chorusDelay = 300 + 97 * t;
    track.lowGain = 1.2f;
    track.midGain = 0.8f;
    track.highGain = 1.5f;
    track.reverbSend = 0.3f;
    track.echoSendByte = 40;
    track.trackPan = float(t % 5) * 0.25f;
}

ModuleDescription heaviestWorkload() {
    ModuleDescription module;
    module.tracks.assign(16, TrackSettings{});
    for (int t = 0; t < 16; ++t) {
        TrackSettings& track = module.tracks[size_t(t)];
        everyTrackEffect(track, t, t % 2 == 0 ? 6 : 23);  // four-pole low-pass or high-pass
        // Polyphony matches the note columns, so each of the 16 notes a track starts on the first
        // row can have its own voice, 256 across the tracks.
        track.polyphony = 16;
        track.noteColumnCount = 16;
        track.trackGain = 0.03f;
    }
    // Saw and sine into a ladder low-pass, pink noise and saw into a ladder band-pass.
    InstrumentDescription& warm = addInstrument(module);
    warm.presetMode = 1;
    warm.instrumentVolume = 0.5f;
    warm.preset = heavyPreset(kWaveSaw, kWaveSine, 3, 0);
    loopingStereoSlot(warm, 0, 20000, 36);
    loopingStereoSlot(warm, 1, 16000, 60);
    InstrumentDescription& airy = addInstrument(module);
    airy.presetMode = 1;
    airy.instrumentVolume = 0.5f;
    airy.preset = heavyPreset(kWavePinkNoise, kWaveSaw, 4, 2);
    loopingStereoSlot(airy, 0, 12000, 40);
    addReverbAndEcho(module, 10);
    holdingPattern(module);
    // Notes stand on row 0 alone; the later rows stay empty so that they hold. As 5 and 48 share
    // no factor, the 16 notes of a track differ: track 3, column 10 gives 36 + 53 % 48 = 41 on
    // instrument 1.
    for (int t = 0; t < 16; ++t)
        for (int k = 0; k < 16; ++k)
            cellAt(module, 0, t, 0).note(k, uint8_t(36 + (k * 5 + t) % 48), uint8_t((k + t) % 2)).volume(64);
    return module;
}

ModuleDescription typicalWorkload() {
    ModuleDescription module;
    static constexpr int32_t kKinds[11] = {0, 4, 5, 1, 4, 6, 2, 22, 4, 3, 20};
    module.tracks.assign(11, TrackSettings{});
    for (int t = 0; t < 11; ++t) {
        TrackSettings& track = module.tracks[size_t(t)];
        everyTrackEffect(track, t, kKinds[t]);
        track.polyphony = 4;
        track.noteColumnCount = 4;
        track.commandColumnCount = 2;
        // These lines switch off part of what everyTrackEffect turned on: the chorus stays on odd
        // tracks, the clip on tracks 0, 3, 6 and 9, the cutoff LFO on 1, 4, 7 and 10, and odd
        // tracks get level equaliser gains.
        track.chorusEnabled = uint8_t(t % 2);
        track.clipEnabled = uint8_t(t % 3 == 0);
        track.cutoffLfoMode = uint8_t(t % 3 == 1);
        if (t % 2 == 1) track.lowGain = track.midGain = track.highGain = 1.0f;
        track.trackGain = 0.1f;
    }
    // 0 sample and synth part; 1 plain sample; 2 a synth playing instrument 1's sample;
    // 3 a length-synced loop; 4 a light one-oscillator synth with a one-pole filter.
    InstrumentDescription& both = addInstrument(module);
    both.presetMode = 1;
    both.instrumentVolume = 0.5f;
    both.preset = heavyPreset(kWaveSaw, kWaveSine, 3, 0);
    loopingStereoSlot(both, 0, 20000, 36);
    InstrumentDescription& sampled = addInstrument(module);
    sampled.instrumentVolume = 0.7f;
    loopingStereoSlot(sampled, 0, 30000, 48);
    InstrumentDescription& sampler = addInstrument(module);
    // The mode is the instrument number plus 2, so sampled has to remain the second instrument
    // added.
    sampler.presetMode = 3;  // the samples of instrument 1
    sampler.preset = heavyPreset(kWaveSine, kWaveSample, 1, 1);
    sampler.preset.subEnabled = 0;
    InstrumentDescription& synced = addInstrument(module);
    synced.lengthSync = 1;
    synced.lengthSyncRows = 8;
    loopingStereoSlot(synced, 0, 40000, 48);
    InstrumentDescription& light = addInstrument(module);
    light.presetMode = 1;
    light.preset = heavyPreset(kWaveSaw, kWaveOff, 0, 0);
    light.preset.subEnabled = 0;
    addSlot(light, 0, bentSaw(4000, 50, 8000));
    addReverbAndEcho(module, 4);

    module.tempo = 125;
    module.rowsPerBeat = 4;
    // The row count is left at its default, so the loop over rows 0 .. 15 relies on that default
    // being at least 16.
    module.patterns.assign(4, PatternDescription{});
    module.orderList = {0, 1, 2, 3};
    for (int p = 0; p < 4; ++p)
        for (int t = 0; t < 11; ++t)
            for (int r = 0; r < 16; ++r) {
                CellBytes& cell = cellAt(module, p, t, r);
                for (int k = 0; k < 4; ++k) {
                    // In each row exactly one of the four columns starts a note. Track 0, column 0
                    // has notes on rows 0, 4, 8 and 12 and note-offs on rows 3 and 11, so half its
                    // notes end one row early.
                    if ((r + k + t) % 4 == 0)
                        cell.note(k, uint8_t(36 + (r * 5 + k * 7 + t + p) % 40), uint8_t((t + k + p) % 5));
                    else if ((r + k + t) % 8 == 3)
                        cell.noteOff(k);
                }
                // The volume stays within 32 .. 64: row 10 gives 62 and row 11 wraps back to 32.
                cell.volume(uint8_t(32 + (r * 3) % 33));
                if (r % 4 == 2) cell.command(0, 8, uint8_t(100 + 8 * r));
                if (r % 8 == 7) cell.command(1, 29, 0x36);
            }
    return module;
}

ModuleDescription sampleOnlyWorkload() {
    ModuleDescription module;
    module.tracks.assign(16, TrackSettings{});
    for (int t = 0; t < 16; ++t) {
        TrackSettings& track = module.tracks[size_t(t)];
        track.polyphony = 16;
        track.noteColumnCount = 16;
        track.trackGain = 0.05f;
        track.trackPan = float(t) / 15.0f;
    }
    for (int i = 0; i < 4; ++i) {
        InstrumentDescription& sampled = addInstrument(module);
        sampled.instrumentVolume = 0.6f;
        if (i % 2 == 0) {
            loopingStereoSlot(sampled, 0, 20000 + 5000 * i, 48);
        } else {  // mono
            // The length is 21000 or 27000 frames, and loopEnd below repeats the expression, so
            // the two must change together.
            SlotDescription& slot = addSlot(sampled, 0, bentSaw(18000 + 3000 * i, 71 + i, 11000));
            slot.baseNote = 48;
            slot.loopMode = 1;
            slot.loopStart = 1000;
            slot.loopEnd = 18000 + 3000 * i;
        }
    }
    holdingPattern(module);
    for (int t = 0; t < 16; ++t)
        for (int k = 0; k < 16; ++k)
            cellAt(module, 0, t, 0).note(k, uint8_t(30 + (k * 7 + t * 3) % 50), uint8_t((k + t) % 4)).volume(64);
    return module;
}

// An unknown name leaves module untouched, as the assignment sits in the matching branches.
int workloadByName(const std::string& name, ModuleDescription& module) {
    if (name == "heaviest") module = heaviestWorkload();
    else if (name == "typical") module = typicalWorkload();
    else if (name == "sample-only") module = sampleOnlyWorkload();
    else return 0;
    return 1;
}

}  // namespace zumq
