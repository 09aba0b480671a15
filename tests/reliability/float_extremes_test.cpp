// Every float field of two modules, one field at a time (in every track, instrument, slot and comb
// line at once), set to values far outside what songs use: +-3.4e38, +-1e30, +-1e10, +-4096, the
// smallest normal float and the smallest subnormal. The loader refuses some; every module it takes
// must play on: the mix buses finite in every frame, every synth voice's state finite, and at the
// end neither silent for good nor stuck on one value.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "bench/fixtures/random_module.h"
#include "tests/reliability/reliability_modules.h"
#include "tests/support/finite_voices.h"

namespace zumq::reliability {
namespace {

// A quarter of a second, the last quarter of it judged: a value that made the voices' output
// non-finite silenced the song within half a second, and a voice's state shows it at once.
constexpr int32_t kRenderFrames = 11025;

const float kExtremes[] = {3.4e38f, -3.4e38f, 1e30f, -1e30f, 1e10f, -1e10f, 4096.0f, -4096.0f, 1e-38f, 1.4e-45f};

// One float field of a module, set everywhere it occurs.
struct FloatField {
    std::string name;
    std::function<void(ModuleDescription&, float)> set;
};

std::vector<FloatField> floatFields() {
    std::vector<FloatField> fields;
    auto global = [&](const char* name, float ModuleDescription::*field) {
        fields.push_back({name, [field](ModuleDescription& m, float v) { m.*field = v; }});
    };
    global("masterVolume", &ModuleDescription::masterVolume);
    global("reverbAllpassGain", &ModuleDescription::reverbAllpassGain);
    global("reverbToneCutoff", &ModuleDescription::reverbToneCutoff);
    global("reverbToneResonance", &ModuleDescription::reverbToneResonance);
    global("echoFeedbackLeft", &ModuleDescription::echoFeedbackLeft);
    global("echoFeedbackRight", &ModuleDescription::echoFeedbackRight);
    fields.push_back({"reverbCombGain", [](ModuleDescription& m, float v) {
                          for (CombDescription& comb : m.reverbCombs) comb.gain = v;
                      }});
    const std::pair<const char*, float TrackSettings::*> trackFloats[] = {
        {"trackGain", &TrackSettings::trackGain},           {"lowGain", &TrackSettings::lowGain},
        {"midGain", &TrackSettings::midGain},               {"highGain", &TrackSettings::highGain},
        {"cutoffTarget", &TrackSettings::cutoffTarget},     {"cutoffGlide", &TrackSettings::cutoffGlide},
        {"trackPan", &TrackSettings::trackPan},             {"clipThreshold", &TrackSettings::clipThreshold},
        {"clipLevel", &TrackSettings::clipLevel},           {"reverbSend", &TrackSettings::reverbSend},
        {"cutoffLfoSpeed", &TrackSettings::cutoffLfoSpeed}, {"cutoffLfoDepth", &TrackSettings::cutoffLfoDepth},
        {"chorusInputGain", &TrackSettings::chorusInputGain}, {"chorusPhaseOffset", &TrackSettings::chorusPhaseOffset},
        {"chorusRate", &TrackSettings::chorusRate},         {"chorusDepth", &TrackSettings::chorusDepth},
        {"chorusFeedback", &TrackSettings::chorusFeedback},
    };
    for (const auto& [name, field] : trackFloats)
        fields.push_back({name, [field](ModuleDescription& m, float v) {
                              for (TrackSettings& track : m.tracks) track.*field = v;
                          }});
    fields.push_back({"instrumentVolume", [](ModuleDescription& m, float v) {
                          for (InstrumentDescription& instrument : m.instruments) instrument.instrumentVolume = v;
                      }});
    const std::pair<const char*, float SlotDescription::*> slotFloats[] = {
        {"slotGain", &SlotDescription::slotGain}, {"slotCutoffSweep", &SlotDescription::slotCutoffSweep}};
    for (const auto& [name, field] : slotFloats)
        fields.push_back({name, [field](ModuleDescription& m, float v) {
                              for (InstrumentDescription& instrument : m.instruments)
                                  for (SlotDescription& slot : instrument.slots) slot.*field = v;
                          }});
    const std::pair<const char*, float SynthPreset::*> presetFloats[] = {
        {"osc1Shape", &SynthPreset::osc1Shape},       {"osc2Shape", &SynthPreset::osc2Shape},
        {"osc2OffsetA", &SynthPreset::osc2OffsetA},   {"osc2OffsetB", &SynthPreset::osc2OffsetB},
        {"cutoffBase", &SynthPreset::cutoffBase},     {"resonanceBase", &SynthPreset::resonanceBase},
        {"env1Attack", &SynthPreset::env1Attack},     {"env1Decay", &SynthPreset::env1Decay},
        {"env1Sustain", &SynthPreset::env1Sustain},   {"env1Release", &SynthPreset::env1Release},
        {"env2Attack", &SynthPreset::env2Attack},     {"env2Decay", &SynthPreset::env2Decay},
        {"env2Sustain", &SynthPreset::env2Sustain},   {"env2Release", &SynthPreset::env2Release},
        {"lfo1RateSetting", &SynthPreset::lfo1RateSetting}, {"lfo2RateSetting", &SynthPreset::lfo2RateSetting},
        {"subLevel", &SynthPreset::subLevel},         {"glideSetting", &SynthPreset::glideSetting},
        {"presetSynthLevel", &SynthPreset::presetSynthLevel}, {"drive", &SynthPreset::drive},
        {"lfo1Attack", &SynthPreset::lfo1Attack},     {"lfo1Decay", &SynthPreset::lfo1Decay},
        {"lfo1Sustain", &SynthPreset::lfo1Sustain},   {"lfo1Release", &SynthPreset::lfo1Release},
        {"lfo2Attack", &SynthPreset::lfo2Attack},     {"lfo2Decay", &SynthPreset::lfo2Decay},
        {"lfo2Sustain", &SynthPreset::lfo2Sustain},   {"lfo2Release", &SynthPreset::lfo2Release},
    };
    for (const auto& [name, field] : presetFloats)
        fields.push_back({name, [field](ModuleDescription& m, float v) {
                              for (InstrumentDescription& instrument : m.instruments) instrument.preset.*field = v;
                          }});
    for (int s = 0; s < 4; ++s)
        for (int d = 0; d < 8; ++d)
            fields.push_back({"modMatrix[" + std::to_string(s) + "][" + std::to_string(d) + "]",
                              [s, d](ModuleDescription& m, float v) {
                                  for (InstrumentDescription& instrument : m.instruments)
                                      instrument.preset.modMatrix[s][d] = v;
                              }});
    return fields;
}

// Four tracks of synth voices that play their samples too, every filter, combine mode and
// oscillator kind among them, every track effect, the reverb and the echo; notes on every row.
ModuleDescription synthSong() {
    ModuleDescription m;
    m.tracks.clear();
    for (int t = 0; t < 4; ++t) {
        TrackSettings track = busyTrack(t);
        track.noteColumnCount = 2;
        track.commandColumnCount = 1;
        track.polyphony = 2;
        if (t == 3) track.filterKind = 4;  // no filter: nothing between the voices and the chain
        m.tracks.push_back(track);
    }
    m.tempo = 240;
    m.rowsPerBeat = 16;  // 689 frames a row
    m.reverbPresent = 1;
    m.reverbCombs = {{300, 0.4f}, {341, 0.35f}};
    m.reverbSize = 80;
    m.reverbAllpassGain = 0.5f;
    m.echoDelayLeft = 3000, m.echoDelayRight = 4100;
    m.echoFeedbackLeft = 0.4f, m.echoFeedbackRight = 0.3f;
    // Synth parts alone, but for the last instrument, whose oscillator 1 plays its sample.
    for (int i = 0; i < 5; ++i) {
        InstrumentDescription& instrument = addInstrument(m);
        instrument.presetMode = 1;
        instrument.preset = busyPreset(i);
        instrument.preset.osc1Wave = i == 4 ? kWaveSample : i == 3 ? kWaveWhiteNoise : i % 2 ? kWaveSine : kWaveSaw;
        if (i == 4) addSlot(instrument, 0, sawSamples(160, 41, 11000));
    }
    m.patterns.assign(1, PatternDescription{});
    m.patterns[0].rows = 8;
    for (int t = 0; t < 4; ++t)
        for (int r = 0; r < 8; ++r) {
            setNote(cellAt(m, 0, t, r), 0, uint8_t(40 + (5 * r + 7 * t) % 36), uint8_t((r + t) % 5));
            if (r % 2 == 0) setNote(cellAt(m, 0, t, r), 1, uint8_t(52 + t), uint8_t((t + 2) % 5));
        }
    return m;
}


struct Verdict {
    int32_t nonFiniteMixFrames = 0;
    int32_t nonFiniteVoiceChecks = 0;  // of the checks every 64 frames
    bool silent = true;  // the last stretch is 0 at the output and on the mix buses
    bool stuck = true;   // ... or the output and the mix buses hold one value, not 0
    double largestMix = 0.0;
};

Verdict playAndJudge(EngineState& engine, int32_t frames) {
    Verdict verdict;
    const int32_t lastFrom = frames - frames / 4;
    int32_t firstLeft = 0, firstRight = 0;
    float firstMixLeft = 0.0f, firstMixRight = 0.0f;
    for (int32_t f = 0; f < frames; ++f) {
        renderFrame(engine);
        const MasterBus& master = engine.master;
        if (!std::isfinite(master.mixLeft) || !std::isfinite(master.mixRight)) ++verdict.nonFiniteMixFrames;
        const double mix = std::fmax(std::fabs(double(master.mixLeft)), std::fabs(double(master.mixRight)));
        if (mix > verdict.largestMix) verdict.largestMix = mix;
        if (f % 64 == 63 && !finiteVoices(engine)) ++verdict.nonFiniteVoiceChecks;
        if (f < lastFrom) continue;
        if (f == lastFrom) {
            firstLeft = master.outLeft, firstRight = master.outRight;
            firstMixLeft = master.mixLeft, firstMixRight = master.mixRight;
        }
        verdict.silent = verdict.silent && master.outLeft == 0 && master.outRight == 0 && master.mixLeft == 0.0f &&
                         master.mixRight == 0.0f;
        verdict.stuck = verdict.stuck && master.outLeft == firstLeft && master.outRight == firstRight &&
                        master.mixLeft == firstMixLeft && master.mixRight == firstMixRight;
    }
    verdict.stuck = verdict.stuck && !verdict.silent;
    return verdict;
}

// Almost a minute under the sanitizers on a busy machine (9 s plain): left to the plain pass.
TEST(FloatExtremesSlow, EveryAcceptedValuePlaysOn) {
    const std::pair<std::string, ModuleDescription> songs[] = {{"synth song", synthSong()},
                                                               {"random 25", randomModule(25, false)}};
    const std::vector<FloatField> fields = floatFields();
    SongEngine engine = newSongEngine();
    int accepted = 0, refused = 0;
    for (const auto& [songName, song] : songs) {
        {
            const std::vector<uint8_t> bytes = writeSongModule(song);
            ASSERT_EQ(loadSongModule(*engine, bytes.data(), bytes.size(), 0, nullptr), 1) << songName;
            startPlayback(*engine);
            const Verdict verdict = playAndJudge(*engine, kRenderFrames);
            ASSERT_TRUE(verdict.nonFiniteMixFrames == 0 && verdict.nonFiniteVoiceChecks == 0 && !verdict.silent &&
                        !verdict.stuck)
                << songName << " must sound";
        }
        for (const FloatField& field : fields) {
            for (float value : kExtremes) {
                char valueText[32];
                std::snprintf(valueText, sizeof valueText, "%g", double(value));
                SCOPED_TRACE(songName + ", " + field.name + " = " + valueText);
                ModuleDescription changed = song;
                field.set(changed, value);
                const std::vector<uint8_t> bytes = writeSongModule(changed);
                if (!loadSongModule(*engine, bytes.data(), bytes.size(), 0, nullptr)) {
                    ++refused;
                    continue;
                }
                ++accepted;
                startPlayback(*engine);
                const Verdict verdict = playAndJudge(*engine, kRenderFrames);
                EXPECT_EQ(verdict.nonFiniteMixFrames, 0);
                EXPECT_EQ(verdict.nonFiniteVoiceChecks, 0);
                // The smallest gains may silence a song, or leave a tiny constant on its buses, by design.
                if (std::fabs(value) >= 1.0f) {
                    EXPECT_FALSE(verdict.silent);
                    EXPECT_FALSE(verdict.stuck);
                }
            }
        }
    }
    std::printf("%d modules accepted and played on, %d refused\n", accepted, refused);
    EXPECT_GT(accepted, 500);
    EXPECT_GT(refused, 500);
}

// Every amount the preset bounds at its bound at once, with full-scale sources, the combine modes
// that multiply and divide, a resonating filter of each family and the synth level gliding up to
// its bound: the voice stays finite, below 10^28.
TEST(FloatExtremes, PresetAmountsAllAtTheirBoundsKeepTheVoiceFinite) {
    double largest = 0.0;
    for (int combine : {2, 3})
        for (int filter : {0, 4})
            for (float sign : {1.0f, -1.0f}) {
                SCOPED_TRACE("combine " + std::to_string(combine) + ", filter " + std::to_string(filter));
                ModuleDescription m;
                m.tempo = 125;
                m.rowsPerBeat = 1;  // one note for the whole render
                m.tracks[0].filterKind = 4;
                InstrumentDescription& instrument = addInstrument(m);
                instrument.presetMode = 1;
                SynthPreset& p = instrument.preset;
                p.osc1Wave = p.osc2Wave = kWaveSample;
                p.osc1Shape = p.osc2Shape = p.subLevel = kMaxPresetAmount;
                for (int s = 0; s < 4; ++s)
                    for (int d : {kModOsc1Shape, kModOsc2Shape, kModOsc1Volume, kModOsc2Volume})
                        p.modMatrix[s][d] = d == kModOsc2Volume ? sign * kMaxPresetAmount : kMaxPresetAmount;
                p.subEnabled = 1;
                p.presetSynthLevel = kMaxSettingGain;
                p.voiceFilterType = int8_t(filter);
                p.cutoffBase = 0.9f;
                p.resonanceBase = 0.98f;
                p.env1Attack = p.env2Attack = p.lfo1Attack = p.lfo2Attack = 0.1f;
                p.env1Sustain = p.env2Sustain = p.lfo1Sustain = p.lfo2Sustain = 1.0f;
                p.combineMode = int8_t(combine);
                std::vector<int16_t> pcm(2000);
                for (size_t k = 0; k < pcm.size(); ++k) pcm[k] = int16_t(k % 7 < 3 ? 32767 : -32767);
                SlotDescription& slot = addSlot(instrument, 0, pcm);
                slot.loopMode = 1, slot.loopStart = 0, slot.loopEnd = 2000;
                slot.slotGain = 0.0f;  // the synth part alone
                setNote(cellAt(m, 0, 0, 0), 0, 60, 0);
                const std::vector<uint8_t> bytes = writeSongModule(m);
                SongEngine engine = newSongEngine();
                ModuleError error;
                ASSERT_EQ(loadSongModule(*engine, bytes.data(), bytes.size(), 0, &error), 1) << error.message;
                startPlayback(*engine);
                // The level glides up by 0.01 a frame: 4096 after 409600 frames.
                const Verdict verdict = playAndJudge(*engine, 420000);
                EXPECT_EQ(verdict.nonFiniteMixFrames, 0);
                EXPECT_EQ(verdict.nonFiniteVoiceChecks, 0);
                largest = std::fmax(largest, verdict.largestMix);
            }
    EXPECT_LT(largest, 1e28);
    EXPECT_GT(largest, 1e20) << "the amounts must reach the voice";
}

// The module with every ranged setting at an end of its range at once (a fuzz seed) stays finite.
TEST(FloatExtremes, EveryRangeAtItsEndAtOnceStaysFinite) {
    for (const auto& [name, module] : formatVariants()) {
        if (name != "range_ends") continue;
        const std::vector<uint8_t> bytes = writeSongModule(module);
        SongEngine engine = newSongEngine();
        ModuleError error;
        ASSERT_EQ(loadSongModule(*engine, bytes.data(), bytes.size(), 0, &error), 1) << error.message;
        startPlayback(*engine);
        const Verdict verdict = playAndJudge(*engine, 44100);
        EXPECT_EQ(verdict.nonFiniteMixFrames, 0);
        EXPECT_EQ(verdict.nonFiniteVoiceChecks, 0);
    }
}

}  // namespace
}  // namespace zumq::reliability
