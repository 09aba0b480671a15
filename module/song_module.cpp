#include "module/song_module.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "dsp/filter_table.h"
#include "dsp/track_chain.h"
#include "dsp/track_filter.h"
#include "engine/byte_order.h"
#include "engine/float_range.h"
#include "engine/numeric.h"
#include "host/playback.h"
#include "module/packed_sample.h"
#include "sequencer/pan_gains.h"

namespace zumq {

namespace {

constexpr int kMaxNoteColumns = 16;
constexpr int kMaxCommandColumns = 4;
constexpr int kMaxPolyphony = 16;
constexpr int32_t kMaxFilterKind = 23;
constexpr int32_t kMaxResonance = 127;
constexpr int32_t kMaxChorusDelay = kChorusLineLength - 1;
constexpr int32_t kMaxEchoDelay = 44100;
constexpr int32_t kMaxReverbSize = 145;
constexpr int kChorusStartWrite = 8192;
// A row must keep at least one frame per tick: framesPerRow = 2646000 / (tempo * rowsPerBeat)
// >= 6 while tempo * rowsPerBeat <= 441000.
constexpr int64_t kMaxBeatRows = kFramesPerMinute / kTicksPerRowDivisor;
// What the commands can set: tempo 20..255, rows per beat 1..32.
constexpr int64_t kMaxCommandTempo = 255;
constexpr int64_t kMaxCommandRowsPerBeat = 32;

// The text "<field>" or "<field> of <scope>".
struct FieldText {
    char text[128] = {};
};

FieldText fieldName(const ModuleReader& reader, const char* field) {
    FieldText name;
    if (reader.scope[0] != 0)
        std::snprintf(name.text, sizeof name.text, "%s of %s", field, reader.scope);
    else
        std::snprintf(name.text, sizeof name.text, "%s", field);
    return name;
}

int readU8(ModuleReader& reader, uint8_t& value, const char* field) {
    return ModuleReader::read(reader, &value, 1, field);
}

int readI8(ModuleReader& reader, int8_t& value, const char* field) {
    uint8_t byte = 0;
    if (!ModuleReader::read(reader, &byte, 1, field)) return 0;
    value = static_cast<int8_t>(byte);
    return 1;
}

int readI16(ModuleReader& reader, int16_t& value, const char* field) {
    uint8_t bytes[2] = {};
    if (!ModuleReader::read(reader, bytes, 2, field)) return 0;
    value = loadI16(bytes);
    return 1;
}

int readI32(ModuleReader& reader, int32_t& value, const char* field) {
    uint8_t bytes[4] = {};
    if (!ModuleReader::read(reader, bytes, 4, field)) return 0;
    value = loadI32(bytes);
    return 1;
}

// A float32 field; NaN and the infinities are refused (they would reach float-to-integer
// conversions at render time).
int readF32(ModuleReader& reader, float& value, const char* field) {
    const size_t at = ModuleReader::offset(reader);
    uint8_t bytes[4] = {};
    if (!ModuleReader::read(reader, bytes, 4, field)) return 0;
    value = loadF32(bytes);
    if (!isFiniteF(value))
        return ModuleReader::refuse(reader, at, "%s is not a finite number (bits 0x%08x)",
                                    fieldName(reader, field).text, loadU32(bytes));
    return 1;
}

int checkFloatRange(ModuleReader& reader, size_t at, const char* field, float value, const FloatRange& range) {
    if (inFloatRange(range, value)) return 1;
    return ModuleReader::refuse(reader, at, "%s is %.9g (allowed %s)", fieldName(reader, field).text, double(value),
                                describeFloatRange(range).text);
}

// A float32 field with the range its record gives it.
int readF32In(ModuleReader& reader, float& value, const char* field, const FloatRange& range) {
    const size_t at = ModuleReader::offset(reader);
    return readF32(reader, value, field) && checkFloatRange(reader, at, field, value, range);
}

int checkRange(ModuleReader& reader, size_t at, const char* field, int64_t value, int64_t low, int64_t high) {
    if (value >= low && value <= high) return 1;
    return ModuleReader::refuse(reader, at, "%s is %lld (allowed %lld..%lld)", fieldName(reader, field).text,
                                static_cast<long long>(value), static_cast<long long>(low),
                                static_cast<long long>(high));
}

int readU8In(ModuleReader& reader, uint8_t& value, const char* field, int64_t low, int64_t high) {
    const size_t at = ModuleReader::offset(reader);
    return readU8(reader, value, field) && checkRange(reader, at, field, value, low, high);
}

int readI8In(ModuleReader& reader, int8_t& value, const char* field, int64_t low, int64_t high) {
    const size_t at = ModuleReader::offset(reader);
    return readI8(reader, value, field) && checkRange(reader, at, field, value, low, high);
}

int readI32In(ModuleReader& reader, int32_t& value, const char* field, int64_t low, int64_t high) {
    const size_t at = ModuleReader::offset(reader);
    return readI32(reader, value, field) && checkRange(reader, at, field, value, low, high);
}

int readPreset(ModuleReader& reader, SynthPreset& preset) {
    const size_t at = ModuleReader::offset(reader);
    uint8_t bytes[kSynthPresetBytes];
    if (!ModuleReader::read(reader, bytes, kSynthPresetBytes, "synth preset")) return 0;
    preset = readSynthPreset(bytes);
    PresetFloatFault fault;
    if (!findPresetFloatFault(preset, fault)) return 1;
    const size_t fieldAt = at + size_t(fault.offset);
    if (!isFiniteF(fault.value))
        return ModuleReader::refuse(reader, fieldAt, "%s in the synth preset of %s is not a finite number (bits 0x%08x)",
                                    fault.name, reader.scope, loadU32(bytes + fault.offset));
    return ModuleReader::refuse(reader, fieldAt, "%s in the synth preset of %s is %.9g (allowed %s)", fault.name,
                                reader.scope, double(fault.value), describeFloatRange(fault.range).text);
}

// Adds a buffer of `samples` to the song's total and refuses the slot when the total grows past
// kMaxSongSamples.
int reserveSamples(ModuleReader& reader, size_t at, int64_t& total, int64_t samples) {
    total += samples;
    if (total <= kMaxSongSamples) return 1;
    return ModuleReader::refuse(reader, at, "sample data of %s brings the song to %lld samples (allowed %lld)",
                                reader.scope, static_cast<long long>(total),
                                static_cast<long long>(kMaxSongSamples));
}

// Full-rate slots store frameCount frames; the others half of them, rounded down.
uint32_t storedFramesOf(const SampleSlot& slot, uint8_t sampleEncoding) {
    return uint32_t(sampleEncoding == 3 ? slot.frameCount : slot.frameCount / 2);
}

// One channel's sample-data record, checked and passed over: its buffer is made only once the
// whole module has passed (readSampleBuffers), so that no refusal costs the memory a module claims.
// Records where it starts and its size word.
int skipChannel(ModuleReader& reader, const SampleSlot& slot, uint8_t sampleEncoding, const char* channel,
                size_t frameCountAt, int32_t& sizeWord, size_t& recordAt, int64_t& totalSamples) {
    const uint32_t storedFrames = storedFramesOf(slot, sampleEncoding);
    const int64_t bufferSamples =
        int64_t(sampleEncoding == 3 ? storedFrames : 2 * storedFrames) + kSampleGuardFrames;
    const size_t scopeLength = std::strlen(reader.scope);
    std::snprintf(reader.scope + scopeLength, sizeof reader.scope - scopeLength, " %s", channel);
    recordAt = ModuleReader::offset(reader);
    if (ModuleReader::remaining(reader) >= 4) sizeWord = loadI32(reader.cursor);
    const int ok = reserveSamples(reader, frameCountAt, totalSamples, bufferSamples) &&
                   skipSampleData(reader, storedFrames, sampleEncoding);
    reader.scope[scopeLength] = 0;
    return ok;
}

// One slot after its slotPresent byte: its fields and checks; its sample-data records are checked
// and passed over, their places kept for readSampleBuffers.
int readSlot(ModuleReader& reader, SampleSlot& slot, uint8_t sampleEncoding, int32_t sizeWords[2],
             size_t recordsAt[2], int64_t& totalSamples) {
    int8_t baseNote = 0;
    if (!readI8(reader, baseNote, "baseNote")) return 0;
    slot.baseNote = baseNote;
    const size_t loopStartAt = ModuleReader::offset(reader);
    if (!readI32(reader, slot.loopStart, "loopStart") || !readI32(reader, slot.loopEnd, "loopEnd")) return 0;
    if (!readI8In(reader, slot.loopMode, "loopMode", 0, 1)) return 0;
    const size_t frameCountAt = ModuleReader::offset(reader);
    if (!readI32In(reader, slot.frameCount, "frameCount", 0, kMaxSlotFrames)) return 0;
    // A looping voice reads up to loopEnd and wraps to loopStart, both inside the sample.
    if (slot.loopMode != 0 && !(slot.loopStart >= 0 && slot.loopStart < slot.loopEnd && slot.loopEnd <= slot.frameCount))
        return ModuleReader::refuse(reader, loopStartAt,
                                    "loop of %s is %d..%d (a loop needs 0 <= loopStart < loopEnd <= frameCount %d)",
                                    reader.scope, slot.loopStart, slot.loopEnd, slot.frameCount);
    if (!readI8(reader, slot.fineTune, "fineTune")) return 0;
    if (!readF32In(reader, slot.slotGain, "slotGain", kSlotGainRange) ||
        !readF32(reader, slot.slotCutoffSweep, "slotCutoffSweep"))
        return 0;

    if (!skipChannel(reader, slot, sampleEncoding, "left channel", frameCountAt, sizeWords[0], recordsAt[0],
                     totalSamples))
        return 0;
    if (!readU8In(reader, slot.channelCount, "channelCount", 1, 2)) return 0;
    return slot.channelCount != 2 || skipChannel(reader, slot, sampleEncoding, "right channel", frameCountAt,
                                                 sizeWords[1], recordsAt[1], totalSamples);
}

int readInstrument(ModuleReader& reader, Instrument& instrument, int32_t instrumentCount,
                   int32_t sizeWords[kSlotsPerInstrument][2], size_t recordsAt[kSlotsPerInstrument][2],
                   int64_t& totalSamples) {
    const size_t presetModeAt = ModuleReader::offset(reader);
    if (!readU8(reader, instrument.presetMode, "presetMode")) return 0;
    // v >= 2: the notes use the slots and length sync of instrument v - 2.
    if (instrument.presetMode >= 2 && instrument.presetMode - 2 >= instrumentCount)
        return ModuleReader::refuse(reader, presetModeAt,
                                    "presetMode of %s is %d, naming the samples of instrument %d (the module has %d)",
                                    reader.scope, instrument.presetMode, instrument.presetMode - 2, instrumentCount);
    if (!readU8(reader, instrument.lengthSync, "lengthSync")) return 0;
    const size_t lengthSyncRowsAt = ModuleReader::offset(reader);
    if (!readI16(reader, instrument.lengthSyncRows, "lengthSyncRows")) return 0;
    if (!readF32In(reader, instrument.instrumentVolume, "instrumentVolume", kInstrumentVolumeRange)) return 0;
    if (instrument.presetMode != 0 && !readPreset(reader, instrument.preset)) return 0;
    if (!readU8(reader, instrument.sampleEncoding, "sampleEncoding")) return 0;

    int anyPresent = 0;
    const size_t scopeLength = std::strlen(reader.scope);
    for (int s = 0; s < kSlotsPerInstrument; ++s) {
        SampleSlot& slot = instrument.slots[s];
        std::snprintf(reader.scope + scopeLength, sizeof reader.scope - scopeLength, " slot %d", s);
        if (!readU8(reader, slot.slotPresent, "slotPresent")) return 0;
        if (slot.slotPresent == 0) continue;
        anyPresent = 1;
        if (!readSlot(reader, slot, instrument.sampleEncoding, sizeWords[s], recordsAt[s], totalSamples)) return 0;
    }
    reader.scope[scopeLength] = 0;

    // A length-synced note's step is frameCount / (lengthSyncRows * framesPerRow).
    if (anyPresent && instrument.lengthSync != 0)
        return checkRange(reader, lengthSyncRowsAt, "lengthSyncRows (lengthSync is set)", instrument.lengthSyncRows, 1,
                          kMaxLengthSyncRows);
    return 1;
}

// The pattern cells of one pattern, stored plane by plane, scattered into the pattern block.
int readPatternCells(ModuleReader& reader, ModuleContents& contents, int p) {
    const Arrangement& arrangement = contents.arrangement;
    const int trackCount = arrangement.trackCount;
    const int rows = arrangement.patternRows[p];
    const size_t bytes = size_t(kCellBytes) * size_t(trackCount) * size_t(rows);
    const size_t at = ModuleReader::offset(reader);
    const uint8_t* plane = reader.cursor;
    if (!ModuleReader::read(reader, nullptr, bytes, "pattern cells")) return 0;
    uint8_t* pattern = arrangement.patternData + size_t(p) * kPatternBytes;
    for (int c = 0; c < kCellBytes; ++c)
        for (int t = 0; t < trackCount; ++t)
            for (int r = 0; r < rows; ++r) pattern[r * kRowBytes + t * kCellBytes + c] = *plane++;

    // The note columns that are read must name an instrument 0..127, or 255 for none; a note-off
    // does not look at its instrument.
    for (int t = 0; t < trackCount; ++t) {
        const int columns = contents.tracks[t].noteColumnCount;
        for (int r = 0; r < rows; ++r) {
            const uint8_t* cell = pattern + r * kRowBytes + t * kCellBytes;
            for (int k = 0; k < columns; ++k) {
                const int note = cell[2 * k], instrument = cell[2 * k + 1];
                if (note == 120 || instrument < kMaxInstruments || instrument == 255) continue;
                const size_t byteAt = at + (size_t(2 * k + 1) * trackCount + t) * rows + r;
                return ModuleReader::refuse(reader, byteAt,
                                            "instrument of note column %d in row %d of track %d is %d (allowed "
                                            "0..127 or 255)",
                                            k, r, t, instrument);
            }
        }
    }
    return 1;
}

int readTrackMixing(ModuleReader& reader, TrackSettings& track, uint8_t reverbPresent) {
    return readF32In(reader, track.cutoffTarget, "cutoffTarget", kCutoffTargetRange) &&
           readF32In(reader, track.cutoffGlide, "cutoffGlide", kCutoffGlideRange) &&
           readF32In(reader, track.trackPan, "trackPan", kTrackPanRange) &&
           readI32In(reader, track.filterKind, "filterKind", 0, kMaxFilterKind) &&
           readI32In(reader, track.resonance, "resonance", 0, kMaxResonance) &&
           readF32In(reader, track.clipThreshold, "clipThreshold", kClipRange) &&
           readF32In(reader, track.clipLevel, "clipLevel", kClipRange) &&
           (reverbPresent == 0 || readF32In(reader, track.reverbSend, "reverbSend", kSendRange)) &&
           readI32In(reader, track.echoSendByte, "echoSendByte", 0, kMaxEchoSendByte) &&
           readU8In(reader, track.polyphony, "polyphony", 1, kMaxPolyphony);
}

int readTrackChorus(ModuleReader& reader, TrackSettings& track) {
    if (!readU8(reader, track.chorusEnabled, "chorusEnabled")) return 0;
    if (track.chorusEnabled == 0) return 1;
    return readF32In(reader, track.chorusInputGain, "chorusInputGain", kChorusInputGainRange) &&
           readF32In(reader, track.chorusPhaseOffset, "chorusPhaseOffset", kChorusPhaseOffsetRange) &&
           readF32In(reader, track.chorusRate, "chorusRate", kChorusRateRange) &&
           readF32In(reader, track.chorusDepth, "chorusDepth", kChorusDepthRange) &&
           readF32In(reader, track.chorusFeedback, "chorusFeedback", kChorusFeedbackRange) &&
           readI32In(reader, track.chorusDelay, "chorusDelay", 0, kMaxChorusDelay);
}

// framesPerRow must stay >= 6 for the module's tempo and rows per beat and for every value the
// commands can replace either of them with.
int checkSongSpeed(ModuleReader& reader, size_t at, int32_t tempo, int32_t rowsPerBeat) {
    if (tempo < 1) return checkRange(reader, at, "tempo", tempo, 1, kMaxBeatRows);
    if (rowsPerBeat < 1) return checkRange(reader, at + 4, "rowsPerBeat", rowsPerBeat, 1, kMaxBeatRows);
    const int64_t worstTempo = tempo > kMaxCommandTempo ? tempo : kMaxCommandTempo;
    const int64_t worstRows = rowsPerBeat > kMaxCommandRowsPerBeat ? rowsPerBeat : kMaxCommandRowsPerBeat;
    if (worstTempo * worstRows <= kMaxBeatRows) return 1;
    return ModuleReader::refuse(reader, at,
                                "tempo %d with rowsPerBeat %d is too fast (max(tempo, 255) x max(rowsPerBeat, 32) "
                                "must be at most %lld, so that a row keeps 6 frames under any tempo command)",
                                tempo, rowsPerBeat, static_cast<long long>(kMaxBeatRows));
}

int readModuleFields(ModuleReader& reader, ModuleContents& contents) {
    Arrangement& arrangement = contents.arrangement;

    // Magic
    uint8_t magic[4];
    if (!ModuleReader::read(reader, magic, 4, "magic")) return 0;
    if (std::memcmp(magic, "ZUMQ", 4) != 0)
        return ModuleReader::refuse(reader, 0, "not a song module (the first four bytes are not \"ZUMQ\")");

    // Header
    uint8_t trackCount = 0;
    const size_t patternCountAt = ModuleReader::offset(reader);
    if (!readU8In(reader, arrangement.patternCount, "patternCount", 0, kMaxPatterns)) return 0;
    if (!readU8In(reader, trackCount, "trackCount", 0, kMaxTracks)) return 0;
    arrangement.trackCount = static_cast<int8_t>(trackCount);
    if (!readU8In(reader, arrangement.songLength, "songLength", 1, kMaxPositions)) return 0;
    if (arrangement.patternCount == 0)
        return checkRange(reader, patternCountAt, "patternCount (the order list needs a pattern)", 0, 1, kMaxPatterns);
    if (!ModuleReader::read(reader, nullptr, 1, "reserved header byte")) return 0;

    // Order list and pattern lengths
    for (int p = 0; p < arrangement.songLength; ++p) {
        ModuleReader::setScope(reader, "song position %d", p);
        if (!readU8In(reader, arrangement.orderList[p], "pattern number", 0, arrangement.patternCount - 1)) return 0;
    }
    for (int p = 0; p < arrangement.patternCount; ++p) {
        ModuleReader::setScope(reader, "pattern %d", p);
        uint8_t rows = 0;
        if (!readU8In(reader, rows, "patternRows", 1, kMaxRows)) return 0;
        arrangement.patternRows[p] = rows;
    }
    ModuleReader::clearScope(reader);

    // Cleared, so that no byte outside the stored rows and tracks is ever indeterminate.
    arrangement.patternData = new (std::nothrow) uint8_t[size_t(arrangement.patternCount) * kPatternBytes]();
    if (!arrangement.patternData)
        return ModuleReader::refuse(reader, patternCountAt, "out of memory for %d patterns", arrangement.patternCount);

    // Track counts, gains, equaliser bands
    for (int t = 0; t < trackCount; ++t) {
        ModuleReader::setScope(reader, "track %d", t);
        if (!readI8In(reader, contents.tracks[t].noteColumnCount, "noteColumnCount", -128, kMaxNoteColumns))
            return 0;
    }
    for (int t = 0; t < trackCount; ++t) {
        ModuleReader::setScope(reader, "track %d", t);
        if (!readI8In(reader, contents.tracks[t].commandColumnCount, "commandColumnCount", -128, kMaxCommandColumns))
            return 0;
    }
    for (int t = 0; t < trackCount; ++t) {
        ModuleReader::setScope(reader, "track %d", t);
        if (!readF32In(reader, contents.tracks[t].trackGain, "trackGain", kTrackGainRange)) return 0;
    }
    for (int t = 0; t < trackCount; ++t) {
        TrackSettings& track = contents.tracks[t];
        ModuleReader::setScope(reader, "track %d", t);
        if (!readF32In(reader, track.lowGain, "lowGain", kBandGainRange) ||
            !readF32In(reader, track.midGain, "midGain", kBandGainRange) ||
            !readF32In(reader, track.highGain, "highGain", kBandGainRange))
            return 0;
    }

    // Pattern cells
    for (int p = 0; p < arrangement.patternCount; ++p) {
        ModuleReader::setScope(reader, "pattern %d", p);
        if (!readPatternCells(reader, contents, p)) return 0;
    }
    ModuleReader::clearScope(reader);

    // Instruments
    const size_t instrumentCountAt = ModuleReader::offset(reader);
    if (!readI32(reader, contents.instrumentCount, "instrumentCount")) return 0;
    if (contents.instrumentCount > kMaxInstruments)
        return ModuleReader::refuse(reader, instrumentCountAt, "instrumentCount is %d (allowed at most %d)",
                                    contents.instrumentCount, kMaxInstruments);
    int64_t totalSamples = 0;
    for (int i = 0; i < contents.instrumentCount; ++i) {
        ModuleReader::setScope(reader, "instrument %d", i);
        if (!readInstrument(reader, contents.instruments[i], contents.instrumentCount, contents.packedSize[i],
                            contents.sampleRecordAt[i], totalSamples))
            return 0;
    }
    ModuleReader::clearScope(reader);

    // Per-track filter, clip, sends and voices
    if (!readU8(reader, contents.reverbPresent, "reverbPresent")) return 0;
    for (int t = 0; t < trackCount; ++t) {
        ModuleReader::setScope(reader, "track %d", t);
        if (!readTrackMixing(reader, contents.tracks[t], contents.reverbPresent)) return 0;
    }
    ModuleReader::clearScope(reader);

    // Song speed, master volume, reverb size and all-pass gain
    if (!readI32In(reader, contents.reverbSize, "reverbSize", 0, kMaxReverbSize)) return 0;
    const size_t tempoAt = ModuleReader::offset(reader);
    if (!readI32(reader, contents.tempo, "tempo") || !readI32(reader, contents.rowsPerBeat, "rowsPerBeat")) return 0;
    if (!checkSongSpeed(reader, tempoAt, contents.tempo, contents.rowsPerBeat)) return 0;
    if (!readF32In(reader, contents.masterVolume, "masterVolume", kMasterVolumeRange)) return 0;
    if (!ModuleReader::read(reader, nullptr, 2, "reserved bytes after masterVolume")) return 0;
    // The reverb settings matter only to a module with a reverb; the others may store anything finite.
    const FloatRange allpassRange = contents.reverbPresent != 0 ? kReverbAllpassGainRange : kAnyFiniteFloat;
    if (!readF32In(reader, contents.reverbAllpassGain, "reverbAllpassGain", allpassRange)) return 0;

    // Comb table
    size_t combsAt = 0;
    if (contents.reverbPresent != 0) {
        if (!readU8In(reader, contents.reverbCombCount, "reverbCombCount", 0, kMaxCombLines)) return 0;
        combsAt = ModuleReader::offset(reader);
        for (int e = 0; e < contents.reverbCombCount; ++e) {
            ModuleReader::setScope(reader, "comb line %d", e);
            // The left line delays by 8 * spacing frames, inside the line's 100000 slots.
            if (!readI32In(reader, contents.reverbCombSpacing[e], "reverbCombSpacing", 0, (kCombLineLength - 1) / 8))
                return 0;
        }
        for (int e = 0; e < contents.reverbCombCount; ++e) {
            ModuleReader::setScope(reader, "comb line %d", e);
            if (!readF32In(reader, contents.reverbCombGain[e], "reverbCombGain", kReverbCombGainRange)) return 0;
        }
        ModuleReader::clearScope(reader);
    }

    // Echo
    if (!readI32In(reader, contents.echoDelayLeft, "echoDelayLeft", 0, kMaxEchoDelay) ||
        !readI32In(reader, contents.echoDelayRight, "echoDelayRight", 0, kMaxEchoDelay) ||
        !readF32In(reader, contents.echoFeedbackLeft, "echoFeedbackLeft", kEchoFeedbackRange) ||
        !readF32In(reader, contents.echoFeedbackRight, "echoFeedbackRight", kEchoFeedbackRange) ||
        !readI32(reader, contents.unreadWord, "unused echo word"))
        return 0;

    // Track enables per song position
    for (int p = 0; p < arrangement.songLength; ++p) {
        ModuleReader::setScope(reader, "song position %d", p);
        if (!ModuleReader::read(reader, arrangement.positionTrackEnable[p], size_t(trackCount), "positionTrackEnable"))
            return 0;
    }

    // Cutoff LFOs, modulated delays, clip switches
    for (int t = 0; t < trackCount; ++t) {
        TrackSettings& track = contents.tracks[t];
        ModuleReader::setScope(reader, "track %d", t);
        if (!readU8(reader, track.cutoffLfoMode, "cutoffLfoMode")) return 0;
        if (track.cutoffLfoMode != 0 &&
            !(readF32In(reader, track.cutoffLfoSpeed, "cutoffLfoSpeed", kCutoffLfoSpeedRange) &&
              readF32(reader, track.cutoffLfoDepth, "cutoffLfoDepth")))
            return 0;
    }
    for (int t = 0; t < trackCount; ++t) {
        ModuleReader::setScope(reader, "track %d", t);
        if (!readTrackChorus(reader, contents.tracks[t])) return 0;
    }
    for (int t = 0; t < trackCount; ++t) {
        ModuleReader::setScope(reader, "track %d", t);
        if (!readU8(reader, contents.tracks[t].clipEnabled, "clipEnabled")) return 0;
    }
    ModuleReader::clearScope(reader);

    // Reverb tone and spread; the right comb lines are 16 * spread frames longer.
    const int reverb = contents.reverbPresent != 0;
    if (!readF32In(reader, contents.reverbToneCutoff, "reverbToneCutoff",
                   reverb ? kReverbToneCutoffRange : kAnyFiniteFloat) ||
        !readF32In(reader, contents.reverbToneResonance, "reverbToneResonance",
                   reverb ? kReverbToneResonanceRange : kAnyFiniteFloat))
        return 0;
    const size_t spreadAt = ModuleReader::offset(reader);
    if (!readU8(reader, contents.reverbStereoSpread, "reverbStereoSpread")) return 0;
    if (contents.reverbPresent != 0) {
        for (int e = 0; e < contents.reverbCombCount; ++e) {
            const int64_t rightDelay = 8 * int64_t(contents.reverbCombSpacing[e]) + 16 * int64_t(contents.reverbStereoSpread);
            if (rightDelay < kCombLineLength) continue;
            return ModuleReader::refuse(reader, spreadAt,
                                        "reverbStereoSpread %d makes the right delay of comb line %d %lld frames "
                                        "(8 x spacing %d at offset %zu + 16 x spread; allowed below %d)",
                                        contents.reverbStereoSpread, e, static_cast<long long>(rightDelay),
                                        contents.reverbCombSpacing[e], combsAt + 4 * size_t(e), kCombLineLength);
        }
    }
    if (!ModuleReader::read(reader, nullptr, 2, "reserved bytes at the end")) return 0;
    contents.moduleBytes = ModuleReader::offset(reader);
    return 1;
}

// The buffers of every present slot at the output rate, from the records the walk passed over:
// read, and doubled when the slot is stored at half rate. 0 with the reason in the reader when
// memory runs out.
int readSampleBuffers(ModuleReader& reader, ModuleContents& contents) {
    for (int i = 0; i < contents.instrumentCount; ++i) {
        Instrument& instrument = contents.instruments[i];
        for (int s = 0; s < kSlotsPerInstrument; ++s) {
            SampleSlot& slot = instrument.slots[s];
            if (slot.slotPresent == 0) continue;
            const uint32_t storedFrames = storedFramesOf(slot, instrument.sampleEncoding);
            for (int ch = 0; ch < slot.channelCount; ++ch) {
                ModuleReader::setScope(reader, "instrument %d slot %d %s channel", i, s, ch == 0 ? "left" : "right");
                reader.cursor = reader.begin + contents.sampleRecordAt[i][s][ch];
                int16_t* buffer = readSampleData(reader, storedFrames, instrument.sampleEncoding);
                if (buffer && instrument.sampleEncoding != 3) {
                    int16_t* doubled = doubleSampleRate(buffer, storedFrames, slot.loopMode, slot.loopStart);
                    delete[] buffer;
                    buffer = doubled;
                    if (!buffer)
                        ModuleReader::refuse(reader, contents.sampleRecordAt[i][s][ch],
                                             "out of memory for the samples of %s", reader.scope);
                }
                if (!buffer) return 0;
                (ch == 0 ? slot.sampleLeft : slot.sampleRight) = buffer;
            }
        }
    }
    ModuleReader::clearScope(reader);
    return 1;
}

// Steps 2..23 of a load, from checked contents: the load-time reset, then every value in the
// order the module holds it. The pattern block and the sample buffers move into the engine.
void storeSongModule(EngineState& engine, ModuleContents& contents, int32_t startPosition) {
    resetForLoad(engine);

    // Header, order list, pattern lengths, pattern block
    Arrangement& arrangement = engine.arrangement;
    const Arrangement& source = contents.arrangement;
    arrangement.patternCount = source.patternCount;
    arrangement.trackCount = source.trackCount;
    arrangement.songLength = source.songLength;
    for (int p = 0; p < source.songLength; ++p) arrangement.orderList[p] = source.orderList[p];
    for (int p = 0; p < source.patternCount; ++p) arrangement.patternRows[p] = source.patternRows[p];
    delete[] arrangement.patternData;
    arrangement.patternData = source.patternData;
    contents.arrangement.patternData = nullptr;

    // Track counts, gains and equaliser bands
    const int trackCount = source.trackCount;
    for (int t = 0; t < trackCount; ++t) {
        Track& track = engine.tracks[t];
        const TrackSettings& settings = contents.tracks[t];
        track.noteColumnCount = settings.noteColumnCount;
        track.commandColumnCount = settings.commandColumnCount;
        track.effects.trackGain = settings.trackGain;
        track.equaliser.lowGain = settings.lowGain;
        track.equaliser.midGain = settings.midGain;
        track.equaliser.highGain = settings.highGain;
    }

    // Instruments; the buffers change owner. Instruments the module does not hold become default
    // records, so that nothing of the previous song stays playable.
    for (int i = 0; i < kMaxInstruments; ++i) {
        engine.instruments[i] = contents.instruments[i];
        for (SampleSlot& slot : contents.instruments[i].slots) slot.sampleLeft = slot.sampleRight = nullptr;
    }

    // Per-track filter, pan, clip, sends and voices
    Reverb& reverb = engine.reverb;
    reverb.reverbPresent = contents.reverbPresent;
    for (int t = 0; t < trackCount; ++t) {
        Track& track = engine.tracks[t];
        const TrackSettings& settings = contents.tracks[t];
        track.filter.cutoffTarget = settings.cutoffTarget;
        track.filter.cutoffGlide = settings.cutoffGlide;
        track.trackPan = settings.trackPan;
        updatePanGains(track);
        snapPanGains(track);
        track.filter.filterKind = settings.filterKind;
        track.filter.resonance = settings.resonance;
        track.effects.clipThreshold = settings.clipThreshold;
        track.effects.clipLevel = settings.clipLevel;
        if (contents.reverbPresent != 0) track.effects.reverbSend = settings.reverbSend;
        track.effects.echoSendByte = settings.echoSendByte;
        track.polyphony = settings.polyphony;
    }

    // Global values
    reverb.reverbSize = contents.reverbSize;
    engine.clock.tempo = contents.tempo;
    engine.clock.rowsPerBeat = contents.rowsPerBeat;
    engine.master.masterVolume = contents.masterVolume;
    reverb.reverbAllpassGain = contents.reverbAllpassGain;
    if (contents.reverbPresent != 0) {
        reverb.reverbCombCount = contents.reverbCombCount;
        for (int e = 0; e < contents.reverbCombCount; ++e) {
            reverb.reverbCombSpacing[e] = contents.reverbCombSpacing[e];
            reverb.reverbCombGain[e] = contents.reverbCombGain[e];
        }
    }
    Echo& echo = engine.echo;
    echo.echoDelayLeft = contents.echoDelayLeft;
    echo.echoDelayRight = contents.echoDelayRight;
    echo.echoFeedbackLeft = contents.echoFeedbackLeft;
    echo.echoFeedbackRight = contents.echoFeedbackRight;
    echo.unreadWord = contents.unreadWord;

    // Track enables per song position
    for (int p = 0; p < source.songLength; ++p)
        for (int t = 0; t < trackCount; ++t) arrangement.positionTrackEnable[p][t] = source.positionTrackEnable[p][t];

    // Echo sends, cutoff LFOs, modulated delays, clip switches
    for (int t = 0; t < trackCount; ++t) {
        Track& track = engine.tracks[t];
        const TrackSettings& settings = contents.tracks[t];
        track.effects.echoSend = roundToFloat(double(settings.echoSendByte) / 127.0);
        track.filter.cutoffLfoMode = settings.cutoffLfoMode;
        if (settings.cutoffLfoMode != 0) {
            track.filter.cutoffLfoSpeed = settings.cutoffLfoSpeed;
            track.filter.cutoffLfoDepth = settings.cutoffLfoDepth;
        }
        TrackEffects& effects = track.effects;
        effects.chorusEnabled = settings.chorusEnabled;
        if (settings.chorusEnabled != 0) {
            effects.chorusInputGain = settings.chorusInputGain;
            effects.chorusPhaseOffset = settings.chorusPhaseOffset;
            effects.chorusRate = settings.chorusRate;
            effects.chorusDepth = settings.chorusDepth;
            effects.chorusFeedback = settings.chorusFeedback;
            effects.chorusDelay = settings.chorusDelay;
            effects.chorusWrite = kChorusStartWrite;
            effects.chorusReadLeft = effects.chorusReadRight =
                roundToFloat(double(kChorusStartWrite - settings.chorusDelay));
        }
        effects.clipEnabled = settings.clipEnabled;
    }

    // Reverb tone and spread
    reverb.reverbToneCutoff = contents.reverbToneCutoff;
    reverb.reverbToneResonance = contents.reverbToneResonance;
    reverb.reverbStereoSpread = contents.reverbStereoSpread;

    engine.clock.currentPosition = startPosition;
    resetAfterLoad(engine);
}

}  // namespace

void ModuleReader::open(ModuleReader& reader, const uint8_t* module, size_t size, ModuleError* error) {
    reader = ModuleReader{};
    reader.begin = reader.cursor = module;
    reader.end = module ? module + size : module;
    reader.error = error;
}

int ModuleReader::read(ModuleReader& reader, void* destination, size_t n, const char* field) {
    if (reader.failed) return 0;
    const size_t left = remaining(reader);
    if (n > left)
        return refuse(reader, offset(reader), "module ends inside %s (%zu bytes needed, %zu left)",
                      fieldName(reader, field).text, n, left);
    if (destination && n > 0) std::memcpy(destination, reader.cursor, n);
    reader.cursor += n;
    return 1;
}

void ModuleReader::setScope(ModuleReader& reader, const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(reader.scope, sizeof reader.scope, format, args);
    va_end(args);
}

int ModuleReader::refuse(ModuleReader& reader, size_t at, const char* format, ...) {
    if (reader.failed) return 0;
    reader.failed = 1;
    if (!reader.error) return 0;
    ModuleError& error = *reader.error;
    error.offset = at;
    va_list args;
    va_start(args, format);
    const int written = std::vsnprintf(error.message, sizeof error.message, format, args);
    va_end(args);
    const size_t length = written < 0 ? 0 : size_t(written) < sizeof error.message ? size_t(written)
                                                                                    : sizeof error.message - 1;
    std::snprintf(error.message + length, sizeof error.message - length, " at offset %zu", at);
    return 0;
}

int skipSampleData(ModuleReader& reader, uint32_t frames, uint8_t sampleEncoding) {
    const size_t at = ModuleReader::offset(reader);
    int32_t packedSize = 0;
    if (!readI32(reader, packedSize, "packedSize")) return 0;
    if (packedSize == -1) return ModuleReader::read(reader, nullptr, size_t(frames) * 2, "raw sample data");
    const size_t left = ModuleReader::remaining(reader);
    if (packedSize < 0 || size_t(packedSize) > left)
        return ModuleReader::refuse(reader, at, "packedSize of %s is %d (allowed -1, or 0..%zu: the bytes left)",
                                    reader.scope, packedSize, left);
    if (sampleEncoding == 7 && frames > 0 && packedSize < kMinSoundingPackedBytes)
        return ModuleReader::refuse(reader, at,
                                    "packedSize of %s is %d, too short for a stream of any of its %u frames (a "
                                    "stream that yields a sample has at least %d bytes)",
                                    reader.scope, packedSize, frames, kMinSoundingPackedBytes);
    return ModuleReader::read(reader, nullptr, size_t(packedSize), "packed sample data");
}

int16_t* readSampleData(ModuleReader& reader, uint32_t frames, uint8_t sampleEncoding) {
    const size_t at = ModuleReader::offset(reader);
    const uint8_t* record = reader.cursor;
    if (!skipSampleData(reader, frames, sampleEncoding)) return nullptr;
    const int32_t packedSize = loadI32(record);
    const uint8_t* data = record + 4;

    int16_t* buffer = new (std::nothrow) int16_t[size_t(frames) + kSampleGuardFrames]();
    if (!buffer) {
        ModuleReader::refuse(reader, at, "out of memory for the samples of %s", reader.scope);
        return nullptr;
    }
    if (packedSize == -1) {
        for (uint32_t u = 0; u < frames; ++u) buffer[u] = loadI16(data + 2 * size_t(u));
    } else if (sampleEncoding == 7) {
        decodePackedSample(data, packedSize, buffer, frames);
    }  // the packed bytes of any other encoding are skipped: the buffer stays silent
    return buffer;
}

int16_t* doubleSampleRate(const int16_t* halfRate, uint32_t n, int8_t loopMode, int32_t loopStart) {
    const size_t samples = 2 * size_t(n) + kSampleGuardFrames;
    int16_t* output = new (std::nothrow) int16_t[samples]();
    if (!output) return nullptr;
    const int loopInside = loopStart >= 0 && size_t(loopStart) < samples;
    for (uint32_t u = 0; u < n; ++u) {
        const int32_t a = halfRate[u];
        int32_t b = a;
        if (u + 1 < n)
            b = halfRate[u + 1];
        else if (loopMode != 0 && loopInside)
            b = output[loopStart];  // read before output[2u] is written
        output[2 * size_t(u)] = int16_t(a);
        output[2 * size_t(u) + 1] = int16_t(a + (b - a) / 2);
    }
    return output;
}

void releaseSampleBuffers(EngineState& engine) {
    for (Instrument& instrument : engine.instruments) {
        for (SampleSlot& slot : instrument.slots) {
            delete[] slot.sampleLeft;
            delete[] slot.sampleRight;
            slot = SampleSlot{};
        }
    }
}

void resetForLoad(EngineState& engine) {
    engine.row.rowLegato = 0;
    engine.echo.unreadWord = 0;
    for (int t = 0; t < kMaxTracks; ++t) {
        Track& track = engine.tracks[t];
        for (int v = 0; v < kVoicesPerTrack; ++v) {
            engine.voices[t][v].synth.reset();
            engine.arrangement.positionTrackEnable[t][v] = 1;
        }
        track.effects.trackGain = 1.0f;
        resetTrackEqualiser(track.equaliser);
        track.polyphony = 1;
        track.noteColumnCount = 1;
        track.commandColumnCount = 1;
        resetTrackFilterState(track.filter);
        track.filter.cutoffLfoSpeed = 0.0001f;
        track.filter.cutoffLfoMode = 0;
        track.filter.cutoffLfoDepth = 0.0f;
        track.filter.cutoffSweep = 0.0f;
    }
    engine.reverb.reverbToneResonance = 0.2f;
    for (Instrument& instrument : engine.instruments) instrument.instrumentVolume = 1.0f;
    buildFilterCoefficientTable(engine.filterTable);
    releaseSampleBuffers(engine);
}

void releaseModuleContents(ModuleContents& contents) {
    delete[] contents.arrangement.patternData;
    contents.arrangement.patternData = nullptr;
    for (Instrument& instrument : contents.instruments) {
        for (SampleSlot& slot : instrument.slots) {
            delete[] slot.sampleLeft;
            delete[] slot.sampleRight;
            slot.sampleLeft = slot.sampleRight = nullptr;
        }
    }
}

int readSongModule(ModuleContents& contents, const uint8_t* module, size_t size, ModuleError* error) {
    ModuleReader reader;
    ModuleReader::open(reader, module, size, error);
    if (readModuleFields(reader, contents) && readSampleBuffers(reader, contents)) return 1;
    releaseModuleContents(contents);
    return 0;
}

int loadSongModule(EngineState& engine, const uint8_t* module, size_t size, int32_t startPosition,
                   ModuleError* error) {
    std::unique_ptr<ModuleContents> contents(new (std::nothrow) ModuleContents);
    if (!contents) {
        if (error) {
            error->offset = 0;
            std::snprintf(error->message, sizeof error->message, "out of memory for reading the module");
        }
        return 0;
    }
    if (!readSongModule(*contents, module, size, error)) return 0;
    const int songLength = contents->arrangement.songLength;
    if (startPosition < 0 || startPosition >= songLength) {
        if (error) {
            error->offset = 6;
            std::snprintf(error->message, sizeof error->message,
                          "start position %d is outside the order list (songLength %d: allowed 0..%d) at offset 6",
                          startPosition, songLength, songLength - 1);
        }
        releaseModuleContents(*contents);
        return 0;
    }
    storeSongModule(engine, *contents, startPosition);
    return 1;
}

}  // namespace zumq
