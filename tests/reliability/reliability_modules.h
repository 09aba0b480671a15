#pragma once
// Modules and helpers shared by the reliability tests and the fuzz seed writer: the heaviest
// module the engine can be given (every track, voice, column and effect busy), a set of small
// modules that between them reach every branch of the format, and a frame-by-frame render.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/engine_reset.h"
#include "engine/engine_state.h"
#include "engine/frame_renderer.h"
#include "engine/module_store.h"
#include "engine/pattern_commands.h"
#include "module/module_writer.h"
#include "synth/wave_tables.h"
#include "tests/support/song_engine.h"

namespace zumq::reliability {

// A deterministic 15-bit generator for sample data and byte flips.
struct TestRandom {
    uint32_t state = 1;
    uint32_t next() {
        state = state * 1103515245u + 12345u;
        return (state >> 16) & 0x7FFF;
    }
    uint32_t below(uint32_t n) { return ((next() << 15) | next()) % n; }
};

inline std::vector<int16_t> sawSamples(int32_t frames, int32_t period, int32_t peak) {
    std::vector<int16_t> pcm(static_cast<size_t>(frames));
    for (int32_t u = 0; u < frames; ++u) pcm[size_t(u)] = int16_t(-peak + 2 * int64_t(peak) * (u % period) / period);
    return pcm;
}

inline std::vector<int16_t> noiseSamples(int32_t frames, int32_t peak, uint32_t seed) {
    TestRandom random{seed};
    std::vector<int16_t> pcm(static_cast<size_t>(frames));
    for (int32_t u = 0; u < frames; ++u) pcm[size_t(u)] = int16_t((int32_t(random.next()) - 16384) * peak / 16384);
    return pcm;
}

// A preset with both oscillators, the sub-oscillator, glide, the soft clipper, a ladder filter
// and every modulation route in use.
inline SynthPreset busyPreset(int variant) {
    SynthPreset p;
    p.osc1Wave = variant % 2 == 0 ? kWaveSaw : kWaveSample;
    p.osc2Wave = variant % 3 == 0 ? kWavePinkNoise : kWaveSine;
    p.osc1Shape = 0.5f;
    p.osc2Shape = 0.25f;
    p.osc2OffsetA = 0.01f;
    p.osc2OffsetB = 0.002f;
    p.cutoffBase = 0.6f;
    p.resonanceBase = 0.4f;
    p.voiceFilterType = int8_t(variant % 5);
    p.env1Attack = 0.25f, p.env1Decay = 1.0f, p.env1Sustain = 0.6f, p.env1Release = 2.0f;
    p.env2Attack = 0.5f, p.env2Decay = 0.5f, p.env2Sustain = 0.3f, p.env2Release = 1.0f;
    p.lfo1StepFrames = 2;
    p.lfo2StepFrames = 5;
    for (int s = 0; s < 4; ++s)
        for (int d = 0; d < 8; ++d) p.modMatrix[s][d] = 0.01f * float(1 + (s + d + variant) % 4);
    p.subLevel = 0.3f;
    p.subEnabled = 1;
    p.glideStep = uint64_t(1) << 20;
    p.presetSynthLevel = 0.8f;
    p.drive = 2.0f;
    p.lfo1Attack = 0.5f, p.lfo1Decay = 0.5f, p.lfo1Sustain = 0.5f, p.lfo1Release = 0.5f;
    p.lfo2Attack = 0.25f, p.lfo2Decay = 1.0f, p.lfo2Sustain = 0.7f, p.lfo2Release = 0.5f;
    p.combineMode = int8_t(variant % 4);
    return p;
}

// A track with its filter, cutoff LFO, modulated delay, clipper, equaliser and both sends on.
inline TrackSettings busyTrack(int t) {
    TrackSettings track;
    track.noteColumnCount = 16;
    track.commandColumnCount = 4;
    track.polyphony = 16;
    track.trackGain = 0.9f;
    track.lowGain = 1.2f, track.midGain = 0.8f, track.highGain = 1.1f;
    constexpr int32_t kKinds[] = {0, 1, 2, 3, 5, 6, 9, 20, 22, 23};
    track.filterKind = kKinds[t % 10];
    track.resonance = 40 + 5 * t;
    track.cutoffTarget = 90.0f;
    track.cutoffGlide = 0.01f;
    track.trackPan = float(t) / 15.0f;
    track.clipEnabled = 1;
    track.clipThreshold = 20000.0f;
    track.clipLevel = 18000.0f;
    track.reverbSend = 0.2f;
    track.echoSendByte = 30;
    track.cutoffLfoMode = 1;
    track.cutoffLfoSpeed = 0.5f;
    track.cutoffLfoDepth = 10.0f;
    track.chorusEnabled = 1;
    track.chorusInputGain = 0.5f;
    track.chorusPhaseOffset = 1.5707964f;
    track.chorusRate = 0.0005f;
    track.chorusDepth = 0.2f;
    track.chorusFeedback = 0.3f;
    track.chorusDelay = 400 + 10 * t;
    return track;
}

// The heaviest load the engine takes: 16 tracks of 16 voices, every note column starting a note
// on every row, every command column busy, every track effect and the reverb and echo on, synth
// voices that also play looping stereo samples.
inline ModuleDescription heaviestModule() {
    ModuleDescription module;
    module.tracks.clear();
    for (int t = 0; t < kMaxTracks; ++t) module.tracks.push_back(busyTrack(t));
    module.tempo = 200;
    module.rowsPerBeat = 8;  // 1653 frames a row
    module.reverbPresent = 1;
    for (int e = 0; e < kMaxCombLines; ++e) module.reverbCombs.push_back({400 + 37 * e, 0.3f + 0.02f * float(e)});
    module.reverbSize = 120;
    module.reverbAllpassGain = 0.5f;
    module.reverbStereoSpread = 20;
    module.echoDelayLeft = 9000, module.echoDelayRight = 13000;
    module.echoFeedbackLeft = 0.4f, module.echoFeedbackRight = 0.35f;

    for (int i = 0; i < 4; ++i) {
        InstrumentDescription& instrument = addInstrument(module);
        instrument.presetMode = 1;
        instrument.preset = busyPreset(i);
        instrument.sampleEncoding = i == 3 ? 0 : 3;  // one half-rate instrument
        for (int s = 0; s < 2; ++s) {
            SlotDescription& slot = addSlot(instrument, s, sawSamples(600, 50 + 10 * s + i, 12000));
            slot.baseNote = int8_t(36 + 24 * s);
            slot.channelCount = 2;
            slot.right.pcm = noiseSamples(600, 8000, uint32_t(7 + i));
            slot.loopMode = 1;
            slot.loopStart = 100;
            slot.loopEnd = slotFrameCount(instrument, slot);
        }
    }

    module.patterns.assign(2, PatternDescription{});
    for (int p = 0; p < 2; ++p) {
        PatternDescription& pattern = module.patterns[size_t(p)];
        pattern.rows = 8;
        for (int t = 0; t < kMaxTracks; ++t) {
            for (int r = 0; r < pattern.rows; ++r) {
                CellBytes& cell = cellAt(module, p, t, r);
                for (int k = 0; k < 16; ++k)
                    setNote(cell, k, uint8_t(36 + (k * 3 + r + t + p * 5) % 48), uint8_t((k + r + t) % 4));
                setVolume(cell, uint8_t(40 + (r * 3) % 24));
                setPan(cell, uint8_t((t * 8 + r) % 129));
                setCommand(cell, 0, kCmdCutoffUp, 4);
                setCommand(cell, 1, kCmdVolumeSlide, 2);
                setCommand(cell, 2, r % 2 == 0 ? kCmdPitchUp : kCmdPitchDown, 3);
                setCommand(cell, 3, r == 3 ? kCmdResonance : kCmdEchoSend, uint8_t(20 + r));
            }
        }
    }
    module.orderList = {0, 1, 0, 1};
    return module;
}

// Small modules, each reaching branches of the format the others leave out. Kept small so that
// they make quick fuzz seeds.
inline std::vector<std::pair<std::string, ModuleDescription>> formatVariants() {
    std::vector<std::pair<std::string, ModuleDescription>> variants;
    auto fast = [](ModuleDescription& m) {
        m.tempo = 255;
        m.rowsPerBeat = 64;  // 162 frames a row, so that a short render crosses many rows
    };

    {  // One track, one full-rate one-shot note.
        ModuleDescription m;
        fast(m);
        m.patterns[0].rows = 4;
        addSlot(addInstrument(m), 0, sawSamples(300, 40, 10000));
        setNote(cellAt(m, 0, 0, 0), 0, 48, 0);
        setVolume(cellAt(m, 0, 0, 0), 64);
        setNoteOff(cellAt(m, 0, 0, 2), 0);
        variants.emplace_back("one_note", m);
    }
    {  // No tracks and no instruments.
        ModuleDescription m;
        m.tracks.clear();
        m.patterns[0].rows = 1;
        variants.emplace_back("no_tracks", m);
    }
    {  // A negative instrument count, no reverb, a muted song position.
        ModuleDescription m;
        fast(m);
        m.instrumentCountWord = -5;
        m.patterns[0].rows = 2;
        m.orderList = {0, 0};
        m.positionTrackEnable = {{1}, {0}};
        variants.emplace_back("negative_instrument_count", m);
    }
    {  // Half-rate stereo slot with a loop, a silent skipped slot (encoding 0 with a size word).
        ModuleDescription m;
        fast(m);
        m.patterns[0].rows = 4;
        InstrumentDescription& i = addInstrument(m);
        i.sampleEncoding = 0;
        SlotDescription& looped = addSlot(i, 0, sawSamples(151, 30, 9000));
        looped.channelCount = 2;
        looped.right.pcm = noiseSamples(151, 5000, 3);
        looped.loopMode = 1;
        looped.loopStart = 10;
        looped.loopEnd = slotFrameCount(i, looped);
        SlotDescription& skipped = addSlot(i, 3, {});
        skipped.baseNote = 70;
        skipped.frameCount = 64;
        skipped.left.packed = std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7};
        setNote(cellAt(m, 0, 0, 0), 0, 50, 0);
        setNote(cellAt(m, 0, 0, 1), 0, 72, 0);
        setCommand(cellAt(m, 0, 0, 1), 0, kCmdSampleOffset, 2);
        variants.emplace_back("half_rate_stereo_loop", m);
    }
    {  // Synth-only instrument sharing another's slots with length sync, legato and glide.
        ModuleDescription m;
        fast(m);
        m.tracks[0].noteColumnCount = 2;
        m.tracks[0].commandColumnCount = 2;
        m.tracks[0].polyphony = 4;
        m.patterns[0].rows = 8;
        InstrumentDescription& base = addInstrument(m);
        base.lengthSync = 1;
        base.lengthSyncRows = 2;
        addSlot(base, 0, sawSamples(400, 25, 8000));
        InstrumentDescription& synth = addInstrument(m);
        synth.presetMode = 2;  // the slots of instrument 0
        synth.preset = busyPreset(1);
        setNote(cellAt(m, 0, 0, 0), 0, 48, 1);
        setNote(cellAt(m, 0, 0, 0), 1, 55, 0);
        setNote(cellAt(m, 0, 0, 1), 0, 50, 1);
        setCommand(cellAt(m, 0, 0, 1), 0, kCmdLegato, 0);
        setCommand(cellAt(m, 0, 0, 3), 0, kCmdCut, 2);
        setCommand(cellAt(m, 0, 0, 3), 1, kCmdVibrato, 0x34);
        setVolume(cellAt(m, 0, 0, 5), 243);
        setNote(cellAt(m, 0, 0, 5), 1, 60, 1);
        variants.emplace_back("synth_shared_slots", m);
    }
    {  // Every row-start command and a pattern loop over two patterns.
        ModuleDescription m;
        fast(m);
        m.tracks[0].commandColumnCount = 4;
        m.patterns.assign(2, PatternDescription{});
        m.patterns[0].rows = 6;
        m.patterns[1].rows = 3;
        addSlot(addInstrument(m), 0, sawSamples(200, 20, 9000));
        {
            CellBytes& cell = cellAt(m, 0, 0, 0);
            setNote(cell, 0, 48, 0);
            setCommand(cell, 0, kCmdTempo, 250);
            setCommand(cell, 1, kCmdRowsPerBeat, 32);
        }
        setCommand(cellAt(m, 0, 0, 1), 0, kCmdPatternLoop, 0);
        setCommand(cellAt(m, 0, 0, 1), 1, kCmdSongVolume, 40);
        {
            CellBytes& cell = cellAt(m, 0, 0, 2);
            setCommand(cell, 0, kCmdFilterKind, 2);
            setCommand(cell, 1, kCmdCutoffSet, 60);
            setCommand(cell, 2, kCmdClipThreshold, 50);
            setCommand(cell, 3, kCmdClipLevel, 40);
        }
        {
            CellBytes& cell = cellAt(m, 0, 0, 3);
            setCommand(cell, 0, kCmdPatternLoop, 2);
            setCommand(cell, 1, kCmdReverbSend, 30);
            setCommand(cell, 2, kCmdVolumeReset, 0);
        }
        {
            CellBytes& cell = cellAt(m, 1, 0, 2);
            setNote(cell, 0, 60, 0);
            setCommand(cell, 0, kCmdCutoffDown, 3);
            setCommand(cell, 1, kCmdRowsPerBeat, 0);
        }  // stops the song
        m.orderList = {0, 1};
        variants.emplace_back("row_commands_loop", m);
    }
    {  // Reverb with three combs, echo, chorus and a resonant filter with a cutoff LFO.
        ModuleDescription m;
        fast(m);
        m.patterns[0].rows = 4;
        m.tracks[0] = busyTrack(5);
        m.tracks[0].polyphony = 2;
        m.tracks[0].noteColumnCount = 2;
        m.tracks[0].commandColumnCount = 1;
        m.reverbPresent = 1;
        m.reverbCombs = {{100, 0.4f}, {137, 0.35f}, {171, 0.3f}};
        m.reverbSize = 60;
        m.reverbAllpassGain = 0.5f;
        m.reverbStereoSpread = 3;
        m.echoDelayLeft = 500, m.echoDelayRight = 700;
        m.echoFeedbackLeft = 0.5f, m.echoFeedbackRight = 0.5f;
        addSlot(addInstrument(m), 0, noiseSamples(500, 12000, 9));
        setNote(cellAt(m, 0, 0, 0), 0, 48, 0);
        setNote(cellAt(m, 0, 0, 0), 1, 60, 0);
        variants.emplace_back("effects", m);
    }
    {  // Every ranged setting at an end of its range: the loudest gains, the strongest feedbacks.
        ModuleDescription m;
        fast(m);
        m.patterns[0].rows = 4;
        m.tracks[0] = busyTrack(2);
        TrackSettings& t = m.tracks[0];
        t.polyphony = 2;
        t.noteColumnCount = 1;
        t.commandColumnCount = 1;
        t.trackPan = 1.0f;
        t.trackGain = kTrackGainRange.high;
        t.lowGain = kBandGainRange.low;
        t.highGain = kBandGainRange.high;
        t.cutoffTarget = kCutoffTargetRange.high;
        t.cutoffGlide = kCutoffGlideRange.high;
        t.clipThreshold = kClipRange.low;
        t.clipLevel = kClipRange.high;
        t.reverbSend = kSendRange.high;
        t.echoSendByte = kMaxEchoSendByte;
        t.chorusInputGain = kChorusInputGainRange.low;
        t.chorusPhaseOffset = kChorusPhaseOffsetRange.high;
        t.chorusFeedback = kChorusFeedbackRange.high;
        m.masterVolume = kMasterVolumeRange.high;
        m.reverbPresent = 1;
        m.reverbCombs = {{50, 0.99999994f}, {77, -0.99999994f}};  // the floats next to the excluded ends
        m.reverbSize = 145;
        m.reverbAllpassGain = 0.99999994f;
        m.reverbToneCutoff = 0.99999994f;  // the float below 1
        m.reverbToneResonance = kReverbToneResonanceRange.high;
        m.echoDelayLeft = 300, m.echoDelayRight = 0;
        m.echoFeedbackLeft = kEchoFeedbackRange.high, m.echoFeedbackRight = kEchoFeedbackRange.low;
        InstrumentDescription& i = addInstrument(m);
        i.instrumentVolume = kInstrumentVolumeRange.high;
        i.presetMode = 1;
        i.preset = busyPreset(3);
        i.preset.env1Sustain = kSustainRange.high;
        i.preset.lfo2Sustain = kSustainRange.low;
        i.preset.osc1Shape = kPresetAmountRange.high;
        i.preset.osc2Shape = kPresetAmountRange.low;
        i.preset.subLevel = kPresetAmountRange.high;
        i.preset.presetSynthLevel = kPresetSynthLevelRange.high;
        for (int s = 0; s < 4; ++s)
            for (int d : {kModOsc1Shape, kModOsc2Shape, kModOsc1Volume, kModOsc2Volume})
                i.preset.modMatrix[s][d] = kModMatrixRanges[d].high;
        addSlot(i, 0, sawSamples(200, 33, 12000)).slotGain = kSlotGainRange.high;
        setNote(cellAt(m, 0, 0, 0), 0, 48, 0);
        variants.emplace_back("range_ends", m);
    }
    return variants;
}

// A heap engine with its wave tables built. The record is about 15 MB; it never fits a stack.
// n frames from the renderer, left and right interleaved.
inline void renderFrames(EngineState& engine, int32_t n, std::vector<int32_t>& out) {
    out.resize(2 * size_t(n));
    for (int32_t f = 0; f < n; ++f) {
        renderFrame(engine);
        out[2 * size_t(f)] = engine.master.outLeft;
        out[2 * size_t(f) + 1] = engine.master.outRight;
    }
}

}  // namespace zumq::reliability
