// The voice load modules for the realtime measurements of zumq-render: every voice of 16 tracks
// sounding with its sample part and a synth part running both oscillators and the
// sub-oscillator, and a song-like mix of 11 tracks. The test writes them next to the build
// (voice_load_256.zumq, voice_load_mixed.zumq) and checks that they load, stay finite and sound
// as intended.

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "dsp/frame_renderer.h"
#include "host/playback.h"
#include "host/player_host.h"
#include "module/module_writer.h"
#include "module/song_module.h"
#include "synth/wave_tables.h"

namespace zumq {
namespace {

std::vector<int16_t> ramp(int frames, int period, int16_t peak) {
    std::vector<int16_t> pcm(static_cast<size_t>(frames));
    for (int k = 0; k < frames; ++k) pcm[size_t(k)] = int16_t((k % period) * 2 * peak / period - peak);
    return pcm;
}

// A looping stereo slot: the sample part and, for code 5, the synth oscillators read it.
SlotDescription& addLoopingSlot(InstrumentDescription& instrument, int s, int frames, int8_t baseNote) {
    SlotDescription& slot = addSlot(instrument, s, ramp(frames, 97 + s, 12000));
    slot.baseNote = baseNote;
    slot.loopMode = 1;
    slot.loopStart = frames / 4;
    slot.loopEnd = frames;
    slot.slotGain = 0.5f;
    slot.channelCount = 2;
    slot.right.pcm = ramp(frames, 89 + s, 9000);
    return slot;
}

// Both oscillators on wave tables (so that the sample part sounds as well), the sub-oscillator,
// two LFOs on shape, step, volume and cutoff, the soft clipper and a ladder filter.
SynthPreset busyPreset(uint8_t osc1Wave, uint8_t osc2Wave, int8_t filterType, int8_t combineMode) {
    SynthPreset preset;
    preset.osc1Wave = osc1Wave;
    preset.osc2Wave = osc2Wave;
    preset.osc1Shape = 0.5f;
    preset.osc2Shape = 0.0f;
    preset.osc2OffsetA = 0.01f;
    preset.osc2OffsetB = -0.003f;
    preset.cutoffBase = 0.4f;
    preset.resonanceBase = 0.3f;
    preset.voiceFilterType = filterType;
    preset.env1Attack = 2.0f;
    preset.env1Decay = 4.0f;
    preset.env1Sustain = 0.7f;
    preset.env1Release = 8.0f;
    preset.env2Attack = 1.0f;
    preset.env2Decay = 2.0f;
    preset.env2Sustain = 0.6f;
    preset.env2Release = 6.0f;
    preset.lfo1StepFrames = 20;
    preset.lfo2StepFrames = 43;
    preset.lfo1Attack = preset.lfo2Attack = 4.0f;
    preset.lfo1Sustain = preset.lfo2Sustain = 0.8f;
    preset.lfo1Release = preset.lfo2Release = 4.0f;
    preset.modMatrix[kModLfo1][kModOsc1Shape] = 0.8f;
    preset.modMatrix[kModEnv1][kModOsc1Shape] = 0.5f;
    preset.modMatrix[kModLfo2][kModOsc2Step] = 0.001f;
    preset.modMatrix[kModLfo1][kModOsc1Step] = 0.0005f;
    preset.modMatrix[kModEnv1][kModOsc1Volume] = 1.0f;
    preset.modMatrix[kModEnv2][kModOsc1Volume] = 1.0f;
    preset.modMatrix[kModEnv1][kModOsc2Volume] = 1.0f;
    preset.modMatrix[kModEnv2][kModOsc2Volume] = 0.8f;
    preset.modMatrix[kModLfo2][kModCutoff] = 0.2f;
    preset.modMatrix[kModEnv2][kModResonance] = 0.2f;
    preset.subLevel = 0.5f;
    preset.subEnabled = 1;
    preset.glideStep = 1 << 20;
    preset.presetSynthLevel = 0.5f;
    preset.drive = 1.3f;
    preset.combineMode = combineMode;
    return preset;
}

void addVoiceInstruments(ModuleDescription& module) {
    // 0: sample part and synth part, saw and sine, ladder low-pass
    InstrumentDescription& both = addInstrument(module);
    both.presetMode = 1;
    both.instrumentVolume = 0.5f;
    both.preset = busyPreset(kWaveSaw, kWaveSine, 3, 0);
    addLoopingSlot(both, 0, 20000, 36);
    addLoopingSlot(both, 1, 16000, 60);
    // 1: as 0 with pink noise and a band-pass ladder, oscillator 2 multiplied in
    InstrumentDescription& noisy = addInstrument(module);
    noisy.presetMode = 1;
    noisy.instrumentVolume = 0.5f;
    noisy.preset = busyPreset(kWavePinkNoise, kWaveSaw, 4, 2);
    addLoopingSlot(noisy, 0, 12000, 40);
    // 2: plain sampled instrument
    InstrumentDescription& sampled = addInstrument(module);
    sampled.instrumentVolume = 0.7f;
    addLoopingSlot(sampled, 0, 30000, 48);
    // 3: the synth plays instrument 2's sample on oscillator 2, one-pole high-pass
    InstrumentDescription& sampler = addInstrument(module);
    sampler.presetMode = 4;  // the samples of instrument 2
    sampler.preset = busyPreset(kWaveSine, kWaveSample, 1, 1);
    // 4: length-synced loop
    InstrumentDescription& synced = addInstrument(module);
    synced.lengthSync = 1;
    synced.lengthSyncRows = 8;
    addLoopingSlot(synced, 0, 40000, 48);
}

// Every note column of every track plays on row 0 and again every 32 rows; nothing is released
// in between, so all 256 voices sound (except during the handover fades).
ModuleDescription allVoicesModule() {
    ModuleDescription module;
    module.tracks.assign(16, TrackSettings{});
    for (TrackSettings& track : module.tracks) {
        track.polyphony = 16;
        track.noteColumnCount = 16;
        track.trackGain = 0.05f;
    }
    addVoiceInstruments(module);
    module.patterns[0].rows = 64;
    for (int t = 0; t < 16; ++t)
        for (int r = 0; r < 64; r += 32)
            for (int k = 0; k < 16; ++k)
                cellAt(module, 0, t, r).note(k, uint8_t(36 + (k * 3 + t + r) % 40), uint8_t((k + t) % 2));
    return module;
}

// A song-like mix: 11 tracks of 1 to 4 voices playing every instrument kind, with note-offs.
ModuleDescription mixedVoicesModule() {
    ModuleDescription module;
    module.tracks.assign(11, TrackSettings{});
    for (int t = 0; t < 11; ++t) {
        module.tracks[t].polyphony = uint8_t(1 + t % 4);
        module.tracks[t].noteColumnCount = int8_t(1 + t % 4);
        module.tracks[t].trackGain = 0.2f;
        module.tracks[t].trackPan = float(t) / 10.0f;
    }
    addVoiceInstruments(module);
    module.patterns.assign(2, PatternDescription{});
    module.orderList = {0, 1};
    for (int p = 0; p < 2; ++p)
        for (int t = 0; t < 11; ++t)
            for (int r = 0; r < 16; ++r) {
                CellBytes& cell = cellAt(module, p, t, r);
                for (int k = 0; k < module.tracks[t].noteColumnCount; ++k) {
                    const int step = r + 3 * k + t + p;
                    if (step % 4 == 0) cell.note(k, uint8_t(36 + (r * 5 + k * 7 + t) % 36), uint8_t((t + k + p) % 5));
                    else if (step % 7 == 3) cell.noteOff(k);
                }
            }
    return module;
}

struct SongRelease {
    void operator()(EngineState* engine) const {
        releaseSong(*engine);
        delete engine;
    }
};

TEST(VoiceLoadTest, LoadModulesSoundAsIntendedAndAreWritten) {
    struct Case {
        ModuleDescription module;
        const char* file;
        int minimumVoices;  // voices whose sample part and synth part both run, after 2 rows
        const char* why;
    };
    const Case kCases[] = {
        {allVoicesModule(), "voice_load_256.zumq", 256, "16 x 16 voices, sample and synth parts"},
        {mixedVoicesModule(), "voice_load_mixed.zumq", 0, "11 tracks of mixed instruments"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.why);
        std::unique_ptr<EngineState, SongRelease> engine(new EngineState());
        buildWaveTables(engine->waveTables);
        const std::vector<uint8_t> bytes = writeSongModule(c.module);
        ModuleError error;
        ASSERT_EQ(loadSongModule(*engine, bytes.data(), bytes.size(), 0, &error), 1) << error.message;
        startPlayback(*engine);
        double energy = 0.0;
        for (int n = 0; n < 44100; ++n) {
            FrameRenderer::renderFrame(*engine);
            ASSERT_TRUE(isFiniteF(engine->master.mixLeft) && isFiniteF(engine->master.mixRight)) << "frame " << n;
            energy += double(engine->master.outLeft) * engine->master.outLeft;
        }
        EXPECT_GT(energy, 0.0);
        int busy = 0;
        for (int t = 0; t < engine->arrangement.trackCount; ++t)
            for (int v = 0; v < engine->tracks[t].polyphony; ++v) {
                const Voice& voice = engine->voices[t][v];
                if (voice.voiceState == kVoicePlaying && voice.synth.env1State != kStageOff &&
                    voice.synth.env2State != kStageOff && voice.synth.preset.subEnabled != 0)
                    ++busy;
            }
        EXPECT_GE(busy, c.minimumVoices);
        std::ofstream(std::string(ZUMQ_BINARY_DIR) + "/" + c.file, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
}

}  // namespace
}  // namespace zumq
