// A refused module changes nothing. A good song is loaded and playing; the loader is then handed
// hundreds of corrupted variants of it, one after another: truncations, every count and index
// field pushed past what the engine holds, out-of-range and non-finite values, and seeded random
// byte flips. After each refusal the message must name the field and its offset, the engine
// record and the song's heap blocks must be exactly as before, and the song must play on bit for
// bit as an uninterrupted render of it does. A variant that happens to be a valid module loads;
// those are counted apart, and the good song is loaded again to go on.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "bench/fixtures/random_module.h"
#include "engine/module_store.h"
#include "module/song_module.h"
#include "module/song_trailer.h"
#include "sequencer/pan_gains.h"
#include "song/embedded_song.h"
#include "tests/reliability/reliability_modules.h"

namespace zumq::reliability {
namespace {

// Derives broken modules from a good one, as byte strings, and hands them one at a time to
// loadSongModule on an engine that is in the middle of playing. checkRefusals holds the engine
// against a byte copy of its record, a copy of its heap blocks and a reference render made
// beforehand. One test uses a song built by goodSong, another the embedded song. A third works
// from the other side: it puts each bad value straight into a playing engine, shows what is heard,
// and then expects the loader to refuse the same value. The field changes address goodSong's
// tracks, slots, patterns and comb lines by fixed numbers, so the two must be changed together.
constexpr int32_t kLeadInFrames = 256;   // rendered after each (re)load before the first attempt
// A row of the written song lasts 689 frames, so about 14 refusals fall within one row and the
// attempts land at many different points of the playing song.
constexpr int32_t kFramesBetween = 48;   // rendered after each refusal and compared

// Words of the loader's messages that name what was wrong; a refusal must contain one.
const char* const kFieldWords[] = {
    "magic", "not a song module", "patternCount", "trackCount", "songLength", "reserved header byte",
    "pattern number", "patternRows", "noteColumnCount", "commandColumnCount", "trackGain", "lowGain", "midGain",
    "highGain", "pattern cells", "instrument of note column", "instrumentCount", "presetMode", "lengthSync",
    "instrumentVolume", "synth preset", "sampleEncoding", "slotPresent", "baseNote", "loopStart", "loopEnd",
    "loopMode", "loop of", "frameCount", "fineTune", "slotGain", "slotCutoffSweep", "packedSize",
    "raw sample data", "packed sample data", "sample data of", "channelCount", "reverbPresent", "cutoffTarget",
    "cutoffGlide", "trackPan", "filterKind", "resonance", "clipThreshold", "clipLevel", "reverbSend",
    "echoSendByte", "polyphony", "reverbSize", "tempo", "rowsPerBeat", "masterVolume", "reserved bytes",
    "reverbAllpassGain", "reverbCombCount", "reverbCombSpacing", "reverbCombGain", "echoDelayLeft",
    "echoDelayRight", "echoFeedbackLeft", "echoFeedbackRight", "unused echo word", "positionTrackEnable",
    "cutoffLfoMode", "cutoffLfoSpeed", "cutoffLfoDepth", "chorusEnabled", "chorusInputGain", "chorusPhaseOffset",
    "chorusRate", "chorusDepth", "chorusFeedback", "chorusDelay", "clipEnabled", "reverbToneCutoff",
    "reverbToneResonance", "reverbStereoSpread", "start position",
};

bool namesAField(const std::string& message) {
    // A plain substring search, so a short word also covers longer names that contain it:
    // "lengthSync" accepts a message about lengthSyncRows.
    for (const char* word : kFieldWords)
        if (message.find(word) != std::string::npos) return true;
    return false;
}

// The offset the message ends with (" at offset N"), or -1.
long long messageOffset(const std::string& message) {
    const std::string marker = " at offset ";
    // The search runs from the end because the offset closes the message. A message ending in " at
    // offset 1264" gives 1264; one without the marker gives -1, which the caller's check for an
    // offset of at least 0 turns into a failure.
    const size_t at = message.rfind(marker);
    if (at == std::string::npos) return -1;
    return std::stoll(message.substr(at + marker.size()));
}

// The good song: four busy tracks, three patterns, synth and sampled instruments at full and half
// rate, stereo and looping slots, the reverb and the echo, small enough to replay quickly.
ModuleDescription goodSong() {
    // The shape matters to fieldChanges and addPackedSizeVariants: four tracks, three patterns,
    // three comb lines, and three instruments with slots 0 and 1 filled. An order entry of 3, for
    // example, is out of range only because the patterns are 0 to 2.
    ModuleDescription m;
    m.tracks.clear();
    for (int t = 0; t < 4; ++t) {
        TrackSettings track = busyTrack(t);
        track.noteColumnCount = 2;
        track.commandColumnCount = 2;
        track.polyphony = 3;
        m.tracks.push_back(track);
    }
    m.tempo = 240;
    // At 44100 frames a second this is 44100 * 60 / (240 * 16), or 689.06 frames.
    m.rowsPerBeat = 16;  // 689 frames a row
    m.reverbPresent = 1;
    m.reverbCombs = {{300, 0.4f}, {341, 0.35f}, {397, 0.3f}};
    m.reverbSize = 80;
    m.reverbAllpassGain = 0.5f;
    m.reverbStereoSpread = 5;
    m.echoDelayLeft = 3000, m.echoDelayRight = 4100;
    m.echoFeedbackLeft = 0.4f, m.echoFeedbackRight = 0.3f;
    for (int i = 0; i < 3; ++i) {
        InstrumentDescription& instrument = addInstrument(m);
        // Instruments 0 and 1 use mode 1, in which the preset is written within the instrument's
        // own record; addPackedSizeVariants counts on that for instrument 0.
        instrument.presetMode = i == 2 ? 0 : 1;
        instrument.preset = busyPreset(i);
        // Encoding 3 is the full-rate one. Instrument 1 takes the other path, so heapBytes and the
        // loader meet both.
        instrument.sampleEncoding = i == 1 ? 0 : 3;
        SlotDescription& slot = addSlot(instrument, 0, sawSamples(120, 30 + i, 11000));
        slot.baseNote = int8_t(40 + 12 * i);
        slot.channelCount = i == 0 ? 2 : 1;
        slot.right.pcm = noiseSamples(120, 6000, uint32_t(5 + i));
        slot.loopMode = 1;
        slot.loopStart = 8;
        // The end is taken from the slot's frame count, which depends on the encoding. For
        // instrument 0 it is the 120 stored samples, so the change to loopEnd 121 is exactly one
        // frame too far, and loopStart 120 leaves an empty loop.
        slot.loopEnd = slotFrameCount(instrument, slot);
        SlotDescription& high = addSlot(instrument, 1, noiseSamples(64, 9000, uint32_t(11 + i)));
        high.baseNote = 70;
    }
    m.patterns.assign(3, PatternDescription{});
    for (int p = 0; p < 3; ++p) {
        // The patterns have 4, 6 and 8 rows. Even tracks get a cell on each row, odd tracks on
        // every second one.
        m.patterns[size_t(p)].rows = 4 + 2 * p;
        for (int t = 0; t < 4; ++t)
            for (int r = 0; r < m.patterns[size_t(p)].rows; r += 1 + (t % 2)) {
                CellBytes& cell = cellAt(m, p, t, r);
                // The notes stay within 40 to 75. Pattern 1, track 2, row 3 gives 40 + (9 + 10 +
                // 1) % 40 = 60, played by instrument (3 + 2) % 3 = 2.
                setNote(cell, 0, uint8_t(40 + (3 * r + 5 * t + p) % 40), uint8_t((r + t) % 3));
                if (r % 3 == 1) setNote(cell, 1, uint8_t(60 + t), uint8_t(t % 3));
                // The remainder applies to 8 * r, not to the sum: row 5 gives 30 + 40 % 35 = 35,
                // and the volumes stay between 30 and 62.
                setVolume(cell, uint8_t(30 + 8 * r % 35));
                setCommand(cell, 0, kCmdCutoffUp, 3);
                setCommand(cell, 1, kCmdVolumeSlide, 1);
            }
    }
    m.orderList = {0, 1, 2, 1};
    // One row for each of the four order entries, with one switch for each of the four tracks.
    // Pattern 1 is played twice, at positions 1 and 3, with different switches.
    m.positionTrackEnable = {{1, 1, 1, 1}, {1, 0, 1, 1}, {1, 1, 1, 1}, {0, 1, 1, 1}};
    return m;
}

// One attempt on the loader: the bytes and the start position passed with them. A field that is
// set also means that the variant must be refused; without one, the variant may turn out valid and
// load. The field is a bare pointer that owns nothing, so it has to point at a string that
// outlives the variant, as the literals used here do.
struct Variant {
    std::string what;
    std::vector<uint8_t> bytes;
    int32_t startPosition = 0;
    const char* field = nullptr;  // when known: the message must name it
    bool truncated = false;       // refused for ending early: must say so, or refuse a size word
};

// A count, index or value of the good song pushed out of range, written by the module writer.
struct FieldChange {
    const char* what;
    const char* field;
    // Applied to a fresh copy of the good song's description. The module writer then lays out the
    // whole module, so everything around the changed value stays well formed and the refusal can
    // be put down to that value.
    std::function<void(ModuleDescription&)> change;
};

std::vector<FieldChange> fieldChanges() {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    std::vector<FieldChange> changes = {
        {"17 tracks", "trackCount", [](ModuleDescription& m) { m.tracks.resize(17); }},
        {"129 patterns", "patternCount", [](ModuleDescription& m) { m.patterns.resize(129); }},
        {"no patterns", "patternCount", [](ModuleDescription& m) { m.patterns.clear(); }},
        {"empty order list", "songLength", [](ModuleDescription& m) { m.orderList.clear(); }},
        {"order entry = patternCount", "pattern number", [](ModuleDescription& m) { m.orderList[2] = 3; }},
        {"order entry 255", "pattern number", [](ModuleDescription& m) { m.orderList[0] = 255; }},
        {"pattern of 0 rows", "patternRows", [](ModuleDescription& m) { m.patterns[1].rows = 0; }},
        {"pattern of 129 rows", "patternRows", [](ModuleDescription& m) { m.patterns[2].rows = 129; }},
        {"17 note columns", "noteColumnCount", [](ModuleDescription& m) { m.tracks[1].noteColumnCount = 17; }},
        {"5 command columns", "commandColumnCount",
         [](ModuleDescription& m) { m.tracks[3].commandColumnCount = 5; }},
        {"polyphony 0", "polyphony", [](ModuleDescription& m) { m.tracks[0].polyphony = 0; }},
        {"polyphony 17", "polyphony", [](ModuleDescription& m) { m.tracks[2].polyphony = 17; }},
        {"129 instruments", "instrumentCount", [](ModuleDescription& m) { m.instruments.resize(129); }},
        {"instrument count word 1000", "instrumentCount", [](ModuleDescription& m) { m.instrumentCountWord = 1000; }},
        {"presetMode naming instrument 3 of 3", "presetMode",
         [](ModuleDescription& m) { m.instruments[0].presetMode = 5; }},
        {"presetMode 255", "presetMode", [](ModuleDescription& m) { m.instruments[2].presetMode = 255; }},
        {"loopMode 2", "loopMode", [](ModuleDescription& m) { m.instruments[0].slots[0].loopMode = 2; }},
        {"loopMode -1", "loopMode", [](ModuleDescription& m) { m.instruments[1].slots[0].loopMode = -1; }},
        {"loop end past the frames", "loop of",
         [](ModuleDescription& m) { m.instruments[0].slots[0].loopEnd = 121; }},
        {"loop start at the end", "loop of", [](ModuleDescription& m) { m.instruments[0].slots[0].loopStart = 120; }},
        {"negative loop start", "loop of", [](ModuleDescription& m) { m.instruments[2].slots[0].loopStart = -1; }},
        {"negative frameCount", "frameCount", [](ModuleDescription& m) { m.instruments[0].slots[1].frameCount = -2; }},
        {"frameCount past the slot limit", "frameCount",
         [](ModuleDescription& m) { m.instruments[0].slots[1].frameCount = kMaxSlotFrames + 1; }},
        {"channelCount 0", "channelCount", [](ModuleDescription& m) { m.instruments[1].slots[0].channelCount = 0; }},
        {"channelCount 3", "channelCount", [](ModuleDescription& m) { m.instruments[2].slots[1].channelCount = 3; }},
        {"lengthSyncRows 0 with lengthSync", "lengthSyncRows",
         [](ModuleDescription& m) { m.instruments[1].lengthSync = 1; }},
        {"tempo 0", "tempo", [](ModuleDescription& m) { m.tempo = 0; }},
        {"tempo -5", "tempo", [](ModuleDescription& m) { m.tempo = -5; }},
        {"rowsPerBeat 0", "rowsPerBeat", [](ModuleDescription& m) { m.rowsPerBeat = 0; }},
        {"tempo too fast", "tempo", [](ModuleDescription& m) { m.tempo = 100000; }},
        {"filterKind 24", "filterKind", [](ModuleDescription& m) { m.tracks[1].filterKind = 24; }},
        {"filterKind -1", "filterKind", [](ModuleDescription& m) { m.tracks[0].filterKind = -1; }},
        {"resonance 128", "resonance", [](ModuleDescription& m) { m.tracks[2].resonance = 128; }},
        {"resonance -1", "resonance", [](ModuleDescription& m) { m.tracks[3].resonance = -1; }},
        {"chorusDelay 16384", "chorusDelay", [](ModuleDescription& m) { m.tracks[0].chorusDelay = 16384; }},
        {"chorusDelay -1", "chorusDelay", [](ModuleDescription& m) { m.tracks[3].chorusDelay = -1; }},
        {"echoDelayLeft 44101", "echoDelayLeft", [](ModuleDescription& m) { m.echoDelayLeft = 44101; }},
        {"echoDelayRight -1", "echoDelayRight", [](ModuleDescription& m) { m.echoDelayRight = -1; }},
        {"reverbSize 146", "reverbSize", [](ModuleDescription& m) { m.reverbSize = 146; }},
        {"11 comb lines", "reverbCombCount",
         [](ModuleDescription& m) { m.reverbCombs.resize(11, CombDescription{10, 0.1f}); }},
        {"comb spacing past the line", "reverbCombSpacing",
         [](ModuleDescription& m) { m.reverbCombs[1].spacing = 12500; }},
        {"negative comb spacing", "reverbCombSpacing", [](ModuleDescription& m) { m.reverbCombs[2].spacing = -1; }},
        {"stereo spread past the line", "reverbStereoSpread",
         [](ModuleDescription& m) {
             m.reverbCombs[0].spacing = 12400;
             m.reverbStereoSpread = 255;
         }},
    };
    // Instrument numbers a note column may not name.
    for (int instrument : {128, 200, 254}) {
        changes.push_back({"note instrument", "instrument of note column", [instrument](ModuleDescription& m) {
                               setNote(cellAt(m, 1, 2, 0), 0, 50, uint8_t(instrument));
                           }});
    }
    // Non-finite values of float fields, one of each part of the module.
    struct FloatField {
        const char* field;
        float ModuleDescription::*global;
        float TrackSettings::*track;
    };
    const FloatField floatFields[] = {
        {"masterVolume", &ModuleDescription::masterVolume, nullptr},
        {"reverbAllpassGain", &ModuleDescription::reverbAllpassGain, nullptr},
        {"reverbToneCutoff", &ModuleDescription::reverbToneCutoff, nullptr},
        {"reverbToneResonance", &ModuleDescription::reverbToneResonance, nullptr},
        {"echoFeedbackLeft", &ModuleDescription::echoFeedbackLeft, nullptr},
        {"echoFeedbackRight", &ModuleDescription::echoFeedbackRight, nullptr},
        {"trackGain", nullptr, &TrackSettings::trackGain},
        {"lowGain", nullptr, &TrackSettings::lowGain},
        {"midGain", nullptr, &TrackSettings::midGain},
        {"highGain", nullptr, &TrackSettings::highGain},
        {"cutoffTarget", nullptr, &TrackSettings::cutoffTarget},
        {"cutoffGlide", nullptr, &TrackSettings::cutoffGlide},
        {"trackPan", nullptr, &TrackSettings::trackPan},
        {"clipThreshold", nullptr, &TrackSettings::clipThreshold},
        {"clipLevel", nullptr, &TrackSettings::clipLevel},
        {"reverbSend", nullptr, &TrackSettings::reverbSend},
        {"cutoffLfoSpeed", nullptr, &TrackSettings::cutoffLfoSpeed},
        {"cutoffLfoDepth", nullptr, &TrackSettings::cutoffLfoDepth},
        {"chorusInputGain", nullptr, &TrackSettings::chorusInputGain},
        {"chorusPhaseOffset", nullptr, &TrackSettings::chorusPhaseOffset},
        {"chorusRate", nullptr, &TrackSettings::chorusRate},
        {"chorusDepth", nullptr, &TrackSettings::chorusDepth},
        {"chorusFeedback", nullptr, &TrackSettings::chorusFeedback},
    };
    for (const FloatField& f : floatFields) {
        for (float bad : {nan, inf, -inf}) {
            changes.push_back({"non-finite", f.field, [f, bad](ModuleDescription& m) {
                                   if (f.global) m.*f.global = bad;
                                   else m.tracks[2].*f.track = bad;
                               }});
        }
    }
    const FloatField slotFloats[] = {{"slotGain", nullptr, nullptr}, {"slotCutoffSweep", nullptr, nullptr},
                                     {"instrumentVolume", nullptr, nullptr}};
    for (const FloatField& f : slotFloats) {
        for (float bad : {nan, inf}) {
            const std::string name = f.field;
            changes.push_back({"non-finite", f.field, [name, bad](ModuleDescription& m) {
                                   if (name == "slotGain") m.instruments[1].slots[0].slotGain = bad;
                                   if (name == "slotCutoffSweep") m.instruments[0].slots[1].slotCutoffSweep = bad;
                                   if (name == "instrumentVolume") m.instruments[2].instrumentVolume = bad;
                               }});
        }
    }
    for (int d = 0; d < 8; ++d) {
        changes.push_back({"non-finite modulation", "synth preset", [d, nan](ModuleDescription& m) {
                               m.instruments[d % 2].preset.modMatrix[d % 4][d] = nan;
                           }});
    }
    // Finite values just past the range of their field, at both ends.
    struct RangedField {
        const char* field;
        float ModuleDescription::*global;
        float TrackSettings::*track;
        FloatRange range;
    };
    const RangedField rangedFields[] = {
        {"masterVolume", &ModuleDescription::masterVolume, nullptr, kMasterVolumeRange},
        {"reverbAllpassGain", &ModuleDescription::reverbAllpassGain, nullptr, kReverbAllpassGainRange},
        {"reverbToneCutoff", &ModuleDescription::reverbToneCutoff, nullptr, kReverbToneCutoffRange},
        {"reverbToneResonance", &ModuleDescription::reverbToneResonance, nullptr, kReverbToneResonanceRange},
        {"echoFeedbackLeft", &ModuleDescription::echoFeedbackLeft, nullptr, kEchoFeedbackRange},
        {"echoFeedbackRight", &ModuleDescription::echoFeedbackRight, nullptr, kEchoFeedbackRange},
        {"trackGain", nullptr, &TrackSettings::trackGain, kTrackGainRange},
        {"lowGain", nullptr, &TrackSettings::lowGain, kBandGainRange},
        {"midGain", nullptr, &TrackSettings::midGain, kBandGainRange},
        {"highGain", nullptr, &TrackSettings::highGain, kBandGainRange},
        {"cutoffTarget", nullptr, &TrackSettings::cutoffTarget, kCutoffTargetRange},
        {"cutoffGlide", nullptr, &TrackSettings::cutoffGlide, kCutoffGlideRange},
        {"trackPan", nullptr, &TrackSettings::trackPan, kTrackPanRange},
        {"clipThreshold", nullptr, &TrackSettings::clipThreshold, kClipRange},
        {"clipLevel", nullptr, &TrackSettings::clipLevel, kClipRange},
        {"reverbSend", nullptr, &TrackSettings::reverbSend, kSendRange},
        {"cutoffLfoSpeed", nullptr, &TrackSettings::cutoffLfoSpeed, kCutoffLfoSpeedRange},
        {"chorusInputGain", nullptr, &TrackSettings::chorusInputGain, kChorusInputGainRange},
        {"chorusPhaseOffset", nullptr, &TrackSettings::chorusPhaseOffset, kChorusPhaseOffsetRange},
        {"chorusRate", nullptr, &TrackSettings::chorusRate, kChorusRateRange},
        {"chorusDepth", nullptr, &TrackSettings::chorusDepth, kChorusDepthRange},
        {"chorusFeedback", nullptr, &TrackSettings::chorusFeedback, kChorusFeedbackRange},
    };
    for (const RangedField& f : rangedFields) {
        const float below = f.range.lowExcluded ? f.range.low : std::nextafter(f.range.low, -inf);
        const float above = f.range.highExcluded ? f.range.high : std::nextafter(f.range.high, inf);
        for (float bad : {below, above}) {
            changes.push_back({"out of range", f.field, [f, bad](ModuleDescription& m) {
                                   if (f.global) m.*f.global = bad;
                                   else m.tracks[1].*f.track = bad;
                               }});
        }
    }
    changes.push_back({"echoSendByte 128", "echoSendByte", [](ModuleDescription& m) { m.tracks[3].echoSendByte = 128; }});
    changes.push_back({"echoSendByte -1", "echoSendByte", [](ModuleDescription& m) { m.tracks[0].echoSendByte = -1; }});
    changes.push_back({"comb gain 1", "reverbCombGain", [](ModuleDescription& m) { m.reverbCombs[2].gain = 1.0f; }});
    changes.push_back({"slot gain past the bound", "slotGain",
                       [](ModuleDescription& m) { m.instruments[0].slots[1].slotGain = 4097.0f; }});
    changes.push_back({"instrument volume past the bound", "instrumentVolume",
                       [](ModuleDescription& m) { m.instruments[1].instrumentVolume = -5000.0f; }});
    // Preset amounts that made the voice's output infinite.
    changes.push_back({"oscillator shape 3.4e38", "osc1Shape",
                       [](ModuleDescription& m) { m.instruments[0].preset.osc1Shape = 3.4e38f; }});
    changes.push_back({"LFO 1 to oscillator 2's volume 1e30", "modMatrix[0][5]",
                       [](ModuleDescription& m) { m.instruments[1].preset.modMatrix[kModLfo1][kModOsc2Volume] = 1e30f; }});
    changes.push_back({"envelope 1 to oscillator 1's shape -100", "modMatrix[2][0]",
                       [](ModuleDescription& m) { m.instruments[0].preset.modMatrix[kModEnv1][kModOsc1Shape] = -100.0f; }});
    changes.push_back({"sub level 1e10", "subLevel", [](ModuleDescription& m) { m.instruments[1].preset.subLevel = 1e10f; }});
    changes.push_back({"synth level 5000", "presetSynthLevel",
                       [](ModuleDescription& m) { m.instruments[0].preset.presetSynthLevel = 5000.0f; }});
    changes.push_back({"sustain above 1", "synth preset",
                       [](ModuleDescription& m) { m.instruments[1].preset.lfo2Sustain = 1.5f; }});
    changes.push_back({"non-finite preset cutoff", "synth preset",
                       [inf](ModuleDescription& m) { m.instruments[0].preset.cutoffBase = inf; }});
    changes.push_back({"non-finite preset drive", "synth preset",
                       [nan](ModuleDescription& m) { m.instruments[1].preset.drive = nan; }});
    return changes;
}

// The size word of instrument 0, slot 0's left channel pushed out of range. Its offset: the
// instrumentCount word is where the song first differs from the song without instruments; then
// come the instrument's fields (with its preset) and the slot's fields.
void addPackedSizeVariants(const ModuleDescription& description, const std::vector<uint8_t>& good,
                           std::vector<Variant>& variants) {
    // Writing the same song without instruments gives a module with the same bytes up to the
    // instrument count. The first difference is the count's first stored byte, 3 against 0, so
    // countAt is where that word begins.
    ModuleDescription bare = description;
    bare.instruments.clear();
    const std::vector<uint8_t> without = writeSongModule(bare);
    size_t countAt = 0;
    while (countAt < without.size() && without[countAt] == good[countAt]) ++countAt;
    // The offset below includes a whole preset, which is right only while instrument 0 is in mode
    // 1.
    EXPECT_EQ(description.instruments[0].presetMode, 1);
    const size_t instrumentFields = 1 + 1 + 2 + 4 + size_t(kSynthPresetBytes) + 1;
    const size_t slotFields = 1 + 1 + 4 + 4 + 1 + 4 + 1 + 4 + 4;
    // The count word takes 4 bytes, the instrument's fields 9 besides the preset, and the slot's
    // fields before the size word 24. The word therefore lies at countAt + 37 + kSynthPresetBytes.
    // A field added to the format before this point has to be added to these sums too.
    const size_t sizeAt = countAt + 4 + instrumentFields + slotFields;
    int32_t stored = 0;
    std::memcpy(&stored, good.data() + sizeAt, 4);
    // The left channel holds raw samples, for which this word is -1. Finding that value confirms
    // the computed offset before anything is overwritten there.
    EXPECT_EQ(stored, -1) << "the size word is not where it was computed";
    // The value just below the raw marker, a packed size larger than the bytes that can follow the
    // word, and the most negative int32, which has no positive counterpart.
    for (int32_t size : {-2, int32_t(good.size()), std::numeric_limits<int32_t>::min()}) {
        Variant v{"packedSize " + std::to_string(size), good};
        std::memcpy(v.bytes.data() + sizeAt, &size, 4);
        v.field = "packedSize";
        variants.push_back(v);
    }
}

// Truncations at every length below dense, then at 97 lengths spread over the rest; flips seeded
// byte flips.
std::vector<Variant> corruptedVariants(const std::vector<uint8_t>& good, size_t dense, int flips, uint32_t seed) {
    std::vector<Variant> variants;
    // The step is 1 below dense and a 97th of the module after it: a module of 9700 bytes is cut
    // at every length up to 600 and then at every hundredth byte. A module shorter than 97 bytes
    // would make that later step 0, so dense must cover such a module completely.
    for (size_t length = 0; length < good.size(); length += length < dense ? 1 : good.size() / 97) {
        // Cut inside a packed record, the size word is refused for the bytes that are left.
        Variant v{"truncated to " + std::to_string(length), std::vector<uint8_t>(good.begin(), good.begin() + long(length))};
        // With fewer than 4 bytes not even the magic is complete. For longer cuts the field
        // depends on where the cut falls and is not predicted; the truncated flag checks the
        // wording instead.
        v.field = length < 4 ? "magic" : nullptr;
        v.truncated = true;
        variants.push_back(v);
    }
    variants.push_back({"last byte missing", std::vector<uint8_t>(good.begin(), good.end() - 1), 0,
                        "module ends inside reserved bytes at the end", true});
    variants.push_back({"wrong magic", good, 0, "not a song module"});
    // Byte 3 is the last of the magic's four, so a check that compared only the first three would
    // be found out.
    variants.back().bytes[3] = 'X';
    // The bytes stay good here, and only the start position passed to the loader is wrong. Byte 6
    // serves as the song length: with the written song's four positions, 0 to 3 exist and 4 is the
    // first that does not.
    for (int32_t start : {int32_t(good[6]), 255, -1}) variants.push_back({"start position", good, start, "start position"});
    // Seeded byte flips: one to four bytes XORed with a nonzero value.
    TestRandom random{seed};
    for (int k = 0; k < flips; ++k) {
        Variant v{"flips #" + std::to_string(k), good};
        const int count = 1 + int(random.below(4));
        // The XOR value lies between 1 and 255, so a single flip always changes its byte. Two
        // flips may still hit the same byte and cancel out, and a flip may land in sample data, so
        // these variants name no field and are allowed to load.
        for (int j = 0; j < count; ++j) v.bytes[random.below(uint32_t(good.size()))] ^= uint8_t(1 + random.below(255));
        variants.push_back(v);
    }
    return variants;
}

// The song's heap blocks, which the engine record only points at.
std::vector<uint8_t> heapBytes(const EngineState& engine) {
    // Collects the blocks into one byte string, in a fixed order, so that two snapshots can be
    // compared directly. Comparing the engine record alone would show a replaced pointer, but not
    // data overwritten behind an unchanged one.
    std::vector<uint8_t> bytes;
    const Arrangement& a = engine.arrangement;
    if (a.patternData) bytes.insert(bytes.end(), a.patternData, a.patternData + size_t(a.patternCount) * kPatternBytes);
    for (const Instrument& instrument : engine.instruments) {
        for (const SampleSlot& slot : instrument.slots) {
            if (!slot.slotPresent) continue;
            const int fullRate = instrument.sampleEncoding == 3;
            // Counts the samples of one channel, including the guard frames after its end. Off the
            // full rate, the frame count is first rounded down to an even number, so 241 frames
            // count as 240. This has to agree with the length the engine holds for the slot,
            // because the copy below reads that many samples.
            const size_t samples = size_t(fullRate ? slot.frameCount : slot.frameCount / 2 * 2) + kSampleGuardFrames;
            for (const int16_t* channel : {slot.sampleLeft, slot.sampleRight}) {
                // A slot need not have a right channel, and a null pointer adds nothing to the
                // string.
                if (!channel) continue;
                const uint8_t* begin = reinterpret_cast<const uint8_t*>(channel);
                bytes.insert(bytes.end(), begin, begin + samples * 2);
            }
        }
    }
    return bytes;
}

// The two counts add up to the number of variants tried, which is less than the whole list when
// checkRefusals stops at a failure.
struct Tally {
    int refused = 0;
    int loaded = 0;
};

// Plays the good song and throws every variant at the loader, checking each refusal.
Tally checkRefusals(const std::vector<uint8_t>& good, const std::vector<Variant>& variants) {
    Tally tally;
    // Long enough for the case in which every variant is refused: 1000 variants need 256 + 1000 *
    // 48 = 48256 frames. A variant that loads sets the position back to the lead-in, so the
    // comparison never runs past the reference.
    const int32_t referenceFrames = kLeadInFrames + int32_t(variants.size()) * kFramesBetween;
    std::vector<int32_t> reference;
    {
        SongEngine fresh = newSongEngine();
        ModuleError error;
        EXPECT_EQ(loadSongModule(*fresh, good.data(), good.size(), 0, &error), 1) << error.message;
        startPlayback(*fresh);
        renderFrames(*fresh, referenceFrames, reference);
    }

    // After a variant that loads, the good song goes on in a fresh engine: a reload into a used
    // engine keeps the running values that loading leaves alone (the current row, the vibrato
    // frame counts, the voices' note stamps), so it would not restart the song exactly.
    SongEngine engine;
    std::vector<int32_t> frames;
    int32_t position = 0;  // frames of the good song rendered since it was loaded
    auto startGoodSong = [&] {
        engine = newSongEngine();  // the engine before, if any, goes with its song
        ModuleError error;
        EXPECT_EQ(loadSongModule(*engine, good.data(), good.size(), 0, &error), 1) << error.message;
        startPlayback(*engine);
        renderFrames(*engine, kLeadInFrames, frames);
        // The lead-in is compared too, so a difference between two fresh engines shows up here and
        // is not blamed on the next refusal.
        EXPECT_EQ(0, std::memcmp(frames.data(), reference.data(), frames.size() * sizeof(int32_t)));
        position = kLeadInFrames;
    };
    startGoodSong();

    std::vector<uint8_t> recordBefore(sizeof(EngineState));
    for (const Variant& v : variants) {
        SCOPED_TRACE(v.what);
        // The copy is renewed for each variant because the rendering after a refusal changes the
        // record. Raw bytes are compared, not fields, so pointers, padding and NaN values count as
        // well.
        std::memcpy(recordBefore.data(), static_cast<const void*>(engine.get()), sizeof(EngineState));
        const std::vector<uint8_t> heapBefore = heapBytes(*engine);
        // A block of exactly the variant's size, so that the sanitizers see a read past its end.
        std::vector<uint8_t> block(v.bytes);
        ModuleError error;
        // The truncation to length 0 reaches the loader as a null pointer with size 0.
        if (loadSongModule(*engine, block.empty() ? nullptr : block.data(), block.size(), v.startPosition, &error) == 1) {
            EXPECT_EQ(v.field, nullptr) << "a module that should be refused loads";
            tally.loaded += 1;
            startGoodSong();
            continue;
        }
        tally.refused += 1;
        const std::string message = error.message;
        EXPECT_TRUE(namesAField(message)) << message;
        if (v.field) {
            EXPECT_NE(message.find(v.field), std::string::npos) << message;
        }
        if (v.truncated) {
            EXPECT_TRUE(message.find("module ends inside") != std::string::npos ||
                        message.find("the bytes left") != std::string::npos)
                << message;
        }
        const long long offset = messageOffset(message);
        EXPECT_GE(offset, 0) << message;
        // An offset equal to the size is accepted, since that is where a module that ends too
        // early runs out.
        EXPECT_LE(offset, static_cast<long long>(v.bytes.size())) << message;
        // This comparison and the next must come before the render below, which moves the song on
        // and changes the record itself.
        EXPECT_EQ(0, std::memcmp(recordBefore.data(), static_cast<const void*>(engine.get()), sizeof(EngineState)))
            << "the engine record changed: " << message;
        EXPECT_TRUE(heapBefore == heapBytes(*engine)) << "the song's heap blocks changed: " << message;

        renderFrames(*engine, kFramesBetween, frames);
        for (size_t k = 0; k < frames.size(); ++k) {
            // The reference holds left and right values in turn. At position 256, k = 3 gives
            // index 515, which is frame 257, channel 1.
            const size_t r = size_t(position) * 2 + k;
            if (frames[k] != reference[r]) {
                ADD_FAILURE() << "after the refusal (" << message << ") the song differs first at frame " << r / 2
                              << " channel " << r % 2 << ": " << frames[k] << " instead of " << reference[r];
                // Once the song has diverged, the later values would mostly differ as well, so
                // only the first difference is reported.
                break;
            }
        }
        position += kFramesBetween;
        if (::testing::Test::HasFailure()) break;  // one broken refusal is enough to report
    }
    return tally;
}

TEST(Refusal, CorruptedVariantsOfAWrittenSongChangeNothing) {
    const ModuleDescription description = goodSong();
    const std::vector<uint8_t> good = writeSongModule(description);

    std::vector<Variant> variants = corruptedVariants(good, 600, 150, 20261222);
    for (const FieldChange& change : fieldChanges()) {
        // A new copy for every change, so that each variant differs from the good song by its own
        // change alone.
        ModuleDescription changed = description;
        change.change(changed);
        variants.push_back({std::string(change.what) + " (" + change.field + ")", writeSongModule(changed), 0,
                            change.field});
    }
    addPackedSizeVariants(description, good, variants);

    const Tally tally = checkRefusals(good, variants);
    std::printf("written song of %zu bytes: %zu variants, %d refused with nothing changed, %d valid and loaded\n",
                good.size(), variants.size(), tally.refused, tally.loaded);
    // Keeps the test from passing with a list that has shrunk, or in which most variants have come
    // to load.
    EXPECT_GE(tally.refused, 500);
}

// Settings that every module used to be allowed, and what each does to a song: given to the
// engine of the playing good song, each silences it (a NaN reaches the echo, which crosses it to
// the other channel, and stays there) or pins the right channel at full scale; written into the
// module, the loader refuses it.
enum class Harm { kSilence, kPinnedRight };

// One bad value in two forms: give puts it into the running engine past the loader's checks, and
// write puts it into a module description for the loader to refuse. The two must stay in step, or
// the harm shown is not the harm refused.
struct HarmfulSetting {
    const char* why;
    std::function<void(EngineState&)> give;      // the value, as the loader used to store it
    std::function<void(ModuleDescription&)> write;
    const char* message;  // how the refusal begins
    Harm harm;            // what the last half second of the render shows
    int32_t seconds;      // how long the song is rendered
};

struct HalfSecond {
    bool silentLeft = true, silentRight = true, pinnedRight = true;
};

// The last half second of the render's left and right channels: all 0, or all at full scale.
HalfSecond lastHalfSecond(const std::vector<int32_t>& frames) {
    // Starts 22050 frames, or 44100 values, before the end. The shortest render here, 2 seconds,
    // has 176400 values, so the loop begins at 132300, an even index and therefore a left value. A
    // render shorter than half a second would make the subtraction wrap around.
    HalfSecond last;
    for (size_t k = frames.size() - 2 * 22050; k < frames.size(); k += 2) {
        last.silentLeft = last.silentLeft && frames[k] == 0;
        last.silentRight = last.silentRight && frames[k + 1] == 0;
        // Either end of the range counts as full scale, so a signal that jumps between the two is
        // pinned as well. The flags start true, and a single value that does not fit clears them
        // for good.
        last.pinnedRight = last.pinnedRight && (frames[k + 1] == 32767 || frames[k + 1] == -32767);
    }
    return last;
}

TEST(Refusal, SettingsThatSilenceOrPinTheSongAreRefused) {
    auto setPan = [](EngineState& e, int t, float pan) {
        e.tracks[t].trackPan = pan;
        updatePanGains(e.tracks[t]);
        snapPanGains(e.tracks[t]);
    };
    const HarmfulSetting cases[] = {
        {"pan 1.5: the square root of 1 - 1.5 is NaN", [&](EngineState& e) { setPan(e, 1, 1.5f); },
         [](ModuleDescription& m) { m.tracks[1].trackPan = 1.5f; }, "trackPan of track 1 is 1.5 (allowed 0..1)",
         Harm::kSilence, 2},
        {"pan -0.25", [&](EngineState& e) { setPan(e, 2, -0.25f); },
         [](ModuleDescription& m) { m.tracks[2].trackPan = -0.25f; }, "trackPan of track 2 is -0.25 (allowed 0..1)",
         Harm::kSilence, 2},
        {"tone cutoff 1: the tone filter divides by 1 - 1", [](EngineState& e) { e.reverb.reverbToneCutoff = 1.0f; },
         [](ModuleDescription& m) { m.reverbToneCutoff = 1.0f; },
         "reverbToneCutoff is 1 (allowed above 0 and below 1)", Harm::kSilence, 2},
        {"tone resonance 5", [](EngineState& e) { e.reverb.reverbToneResonance = 5.0f; },
         [](ModuleDescription& m) { m.reverbToneResonance = 5.0f; }, "reverbToneResonance is 5 (allowed -0.5..1)",
         Harm::kSilence, 3},
        {"all-pass gain 1.5", [](EngineState& e) { e.reverb.reverbAllpassGain = 1.5f; },
         [](ModuleDescription& m) { m.reverbAllpassGain = 1.5f; }, "reverbAllpassGain is 1.5 (allowed above -1",
         Harm::kSilence, 3},
        {"track gain 1e38", [](EngineState& e) { e.tracks[0].effects.trackGain = 1e38f; },
         [](ModuleDescription& m) { m.tracks[0].trackGain = 1e38f; }, "trackGain of track 0 is 9.99999968e+37",
         Harm::kSilence, 3},
        {"chorus feedback 1.5", [](EngineState& e) { e.tracks[3].effects.chorusFeedback = 1.5f; },
         [](ModuleDescription& m) { m.tracks[3].chorusFeedback = 1.5f; }, "chorusFeedback of track 3 is 1.5",
         Harm::kSilence, 3},
        {"comb gain 2", [](EngineState& e) { e.reverb.reverbCombGain[1] = 2.0f; },
         [](ModuleDescription& m) { m.reverbCombs[1].gain = 2.0f; }, "reverbCombGain of comb line 1 is 2",
         Harm::kPinnedRight, 3},
        {"echo send 1e9 / 127", [](EngineState& e) { e.tracks[0].effects.echoSend = float(1e9 / 127.0); },
         [](ModuleDescription& m) { m.tracks[0].echoSendByte = 1000000000; },
         "echoSendByte of track 0 is 1000000000 (allowed 0..127)", Harm::kPinnedRight, 2},
        {"echo feedback 1e30", [](EngineState& e) { e.echo.echoFeedbackLeft = 1e30f; },
         [](ModuleDescription& m) { m.echoFeedbackLeft = 1e30f; }, "echoFeedbackLeft is 1.00000002e+30",
         Harm::kPinnedRight, 2},
    };
    const ModuleDescription song = goodSong();
    const std::vector<uint8_t> good = writeSongModule(song);
    SongEngine engine = newSongEngine();
    std::vector<int32_t> frames;
    {
        ASSERT_EQ(loadSongModule(*engine, good.data(), good.size(), 0, nullptr), 1);
        startPlayback(*engine);
        renderFrames(*engine, 3 * 44100, frames);
        const HalfSecond last = lastHalfSecond(frames);
        ASSERT_FALSE(last.silentLeft || last.silentRight || last.pinnedRight) << "the good song must sound";
    }
    for (const HarmfulSetting& c : cases) {
        SCOPED_TRACE(c.why);
        ASSERT_EQ(loadSongModule(*engine, good.data(), good.size(), 0, nullptr), 1);
        startPlayback(*engine);
        c.give(*engine);
        renderFrames(*engine, c.seconds * 44100, frames);
        const HalfSecond last = lastHalfSecond(frames);
        if (c.harm == Harm::kSilence) {
            EXPECT_TRUE(last.silentLeft && last.silentRight);
        } else {
            EXPECT_TRUE(last.pinnedRight);
        }

        ModuleDescription changed = song;
        c.write(changed);
        const std::vector<uint8_t> bytes = writeSongModule(changed);
        ModuleError error;
        EXPECT_EQ(loadSongModule(*engine, bytes.data(), bytes.size(), 0, &error), 0);
        EXPECT_EQ(std::string(error.message).rfind(c.message, 0), 0u) << error.message;
    }
}

// The random modules draw every setting over the range the format gives it, not the loader's: clip
// thresholds up to full scale with levels up to half as much again, every speed command. A module
// the format plays must load, so every one of them does.
TEST(Refusal, EveryRandomModuleLoads) {
    auto contents = std::make_unique<ModuleContents>();
    for (uint64_t seed = 1; seed <= 600; ++seed) {
        const std::vector<uint8_t> bytes = randomModuleBytes(seed, seed <= 60);
        *contents = ModuleContents{};
        ModuleError error;
        EXPECT_EQ(readSongModule(*contents, bytes.data(), bytes.size(), &error), 1)
            << "random module " << seed << ": " << error.message;
        releaseModuleContents(*contents);
    }
}

TEST(Refusal, CorruptedVariantsOfTheEmbeddedSongChangeNothing) {
    // The module's own bytes: the names kept after its last field are no part of what the loader reads.
    const size_t namesBytes = writeSongTrailer(findSongTrailer(embeddedSongData(), embeddedSongSize())).size();
    ASSERT_GT(namesBytes, 0u);
    const std::vector<uint8_t> good(embeddedSongData(), embeddedSongData() + embeddedSongSize() - namesBytes);
    const std::vector<Variant> variants = corruptedVariants(good, 256, 10, 7);
    const Tally tally = checkRefusals(good, variants);
    std::printf("embedded song of %zu bytes: %zu variants, %d refused with nothing changed, %d valid and loaded\n",
                good.size(), variants.size(), tally.refused, tally.loaded);
    EXPECT_GE(tally.refused, 100);
}

}  // namespace
}  // namespace zumq::reliability
