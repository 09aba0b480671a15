#include "module/song_module.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "base/byte_order.h"
#include "base/numeric.h"
#include "dsp/echo.h"
#include "dsp/track_effects.h"
#include "dsp/track_filter.h"
#include "module/sample_data.h"
#include "sequencer/pattern_cell.h"
#include "sequencer/voice.h"

namespace zumq {

namespace {

constexpr int32_t kMaxResonance = 127;
constexpr int32_t kMaxChorusDelay = kChorusLineLength - 1;
constexpr int32_t kMaxReverbSize = 145;
// Phase steps of at most one turn per frame, a delay modulation of at most 2^16 times the rate.
constexpr float kMaxCutoffLfoSpeed = 360.0f;        // degrees per frame
constexpr float kMaxChorusTurn = 6.283185005187988f;  // radians: the turn the delay LFO wraps at
constexpr float kMaxChorusDepth = 16.0f;
// A row must keep at least one frame per tick: framesPerRow = 2646000 / (tempo * rowsPerBeat)
// >= 6 while tempo * rowsPerBeat <= 441000.
constexpr int64_t kMaxBeatRows = kFramesPerMinute / kTicksPerRowDivisor;

// The float fields of a SynthPreset, for the finiteness check.
struct PresetFloat {
    const char* name;
    float SynthPreset::*field;
};

constexpr PresetFloat kPresetFloats[] = {
    {"osc1Shape", &SynthPreset::osc1Shape},
    {"osc2Shape", &SynthPreset::osc2Shape},
    {"osc2OffsetA", &SynthPreset::osc2OffsetA},
    {"osc2OffsetB", &SynthPreset::osc2OffsetB},
    {"cutoffBase", &SynthPreset::cutoffBase},
    {"resonanceBase", &SynthPreset::resonanceBase},
    {"env1Attack", &SynthPreset::env1Attack},
    {"env1Decay", &SynthPreset::env1Decay},
    {"env1Sustain", &SynthPreset::env1Sustain},
    {"env1Release", &SynthPreset::env1Release},
    {"env2Attack", &SynthPreset::env2Attack},
    {"env2Decay", &SynthPreset::env2Decay},
    {"env2Sustain", &SynthPreset::env2Sustain},
    {"env2Release", &SynthPreset::env2Release},
    {"lfo1RateSetting", &SynthPreset::lfo1RateSetting},
    {"lfo2RateSetting", &SynthPreset::lfo2RateSetting},
    {"subLevel", &SynthPreset::subLevel},
    {"glideSetting", &SynthPreset::glideSetting},
    {"presetSynthLevel", &SynthPreset::presetSynthLevel},
    {"drive", &SynthPreset::drive},
    {"lfo1Attack", &SynthPreset::lfo1Attack},
    {"lfo1Decay", &SynthPreset::lfo1Decay},
    {"lfo1Sustain", &SynthPreset::lfo1Sustain},
    {"lfo1Release", &SynthPreset::lfo1Release},
    {"lfo2Attack", &SynthPreset::lfo2Attack},
    {"lfo2Decay", &SynthPreset::lfo2Decay},
    {"lfo2Sustain", &SynthPreset::lfo2Sustain},
    {"lfo2Release", &SynthPreset::lfo2Release},
};

int readPreset(ModuleReader& reader, SynthPreset& preset) {
    const size_t at = readerOffset(reader);
    uint8_t bytes[kSynthPresetBytes];
    if (!readBytes(reader, bytes, kSynthPresetBytes, "synth preset")) return 0;
    preset = readSynthPreset(bytes);
    for (const PresetFloat& f : kPresetFloats) {
        if (!isFiniteF(preset.*f.field))
            return refuse(reader, at, "%s in the synth preset of %s is not a finite number", f.name,
                                        reader.scope);
    }
    for (int s = 0; s < 4; ++s)
        for (int d = 0; d < 8; ++d)
            if (!isFiniteF(preset.modMatrix[s][d]))
                return refuse(reader, at,
                                            "modMatrix[%d][%d] in the synth preset of %s is not a finite number",
                                            s, d, reader.scope);
    return 1;
}

// Adds a buffer of `samples` to the song's total and refuses the slot when the total grows past
// kMaxSongSamples.
int reserveSamples(ModuleReader& reader, size_t at, int64_t& total, int64_t samples) {
    total += samples;
    if (total <= kMaxSongSamples) return 1;
    return refuse(reader, at, "sample data of %s brings the song to %lld samples (allowed %lld)",
                                reader.scope, static_cast<long long>(total),
                                static_cast<long long>(kMaxSongSamples));
}

// One channel's sample-data record of a slot, as a buffer at the output rate: read, and doubled
// when the slot is stored at half rate. Null with the reason in the reader.
int16_t* readChannel(ModuleReader& reader, const SampleSlot& slot, uint8_t sampleEncoding, const char* channel,
                     size_t frameCountAt, int32_t& sizeWord, int64_t& totalSamples) {
    // Full-rate slots store frameCount frames; the others half of them, rounded down.
    const int fullRate = sampleEncoding == 3;
    const uint32_t storedFrames = uint32_t(fullRate ? slot.frameCount : slot.frameCount / 2);
    const int64_t bufferSamples = int64_t(fullRate ? storedFrames : 2 * storedFrames) + kSampleGuardFrames;

    const size_t scopeLength = std::strlen(reader.scope);
    std::snprintf(reader.scope + scopeLength, sizeof reader.scope - scopeLength, " %s", channel);
    int16_t* buffer = nullptr;
    if (reserveSamples(reader, frameCountAt, totalSamples, bufferSamples)) {
        if (bytesLeft(reader) >= 4) sizeWord = loadI32(reader.cursor);
        buffer = readSampleData(reader, storedFrames, sampleEncoding);
        if (buffer && !fullRate) {
            int16_t* doubled = doubleSampleRate(buffer, storedFrames, slot.loopMode, slot.loopStart);
            if (!doubled) refuse(reader, frameCountAt, "out of memory for the samples of %s", reader.scope);
            delete[] buffer;
            buffer = doubled;
        }
    }
    reader.scope[scopeLength] = 0;
    return buffer;
}

// One slot after its slotPresent byte: fields, checks, and the buffers at the output rate.
int readSlot(ModuleReader& reader, SampleSlot& slot, uint8_t sampleEncoding, int32_t sizeWords[2],
             int64_t& totalSamples) {
    int8_t baseNote = 0;
    if (!readI8(reader, baseNote, "baseNote")) return 0;
    slot.baseNote = baseNote;
    const size_t loopStartAt = readerOffset(reader);
    if (!readI32(reader, slot.loopStart, "loopStart") || !readI32(reader, slot.loopEnd, "loopEnd")) return 0;
    if (!readI8In(reader, slot.loopMode, "loopMode", 0, 1)) return 0;
    const size_t frameCountAt = readerOffset(reader);
    if (!readI32In(reader, slot.frameCount, "frameCount", 0, kMaxSlotFrames)) return 0;
    // A looping voice reads up to loopEnd and wraps to loopStart, both inside the sample.
    if (slot.loopMode != 0 && !(slot.loopStart >= 0 && slot.loopStart < slot.loopEnd && slot.loopEnd <= slot.frameCount))
        return refuse(reader, loopStartAt,
                                    "loop of %s is %d..%d (a loop needs 0 <= loopStart < loopEnd <= frameCount %d)",
                                    reader.scope, slot.loopStart, slot.loopEnd, slot.frameCount);
    if (!readI8(reader, slot.fineTune, "fineTune")) return 0;
    if (!readF32(reader, slot.slotGain, "slotGain") || !readF32(reader, slot.slotCutoffSweep, "slotCutoffSweep"))
        return 0;

    slot.sampleLeft =
        readChannel(reader, slot, sampleEncoding, "left channel", frameCountAt, sizeWords[0], totalSamples);
    if (!slot.sampleLeft) return 0;
    if (!readU8In(reader, slot.channelCount, "channelCount", 1, 2)) return 0;
    if (slot.channelCount == 2) {
        slot.sampleRight =
            readChannel(reader, slot, sampleEncoding, "right channel", frameCountAt, sizeWords[1], totalSamples);
        if (!slot.sampleRight) return 0;
    }
    return 1;
}

int readInstrument(ModuleReader& reader, Instrument& instrument, int32_t instrumentCount,
                   int32_t sizeWords[kSlotsPerInstrument][2], int64_t& totalSamples) {
    const size_t presetModeAt = readerOffset(reader);
    if (!readU8(reader, instrument.presetMode, "presetMode")) return 0;
    // v >= 2: the notes use the slots and length sync of instrument v - 2.
    if (instrument.presetMode >= 2 && instrument.presetMode - 2 >= instrumentCount)
        return refuse(reader, presetModeAt,
                                    "presetMode of %s is %d, naming the samples of instrument %d (the module has %d)",
                                    reader.scope, instrument.presetMode, instrument.presetMode - 2, instrumentCount);
    if (!readU8(reader, instrument.lengthSync, "lengthSync")) return 0;
    const size_t lengthSyncRowsAt = readerOffset(reader);
    if (!readI16(reader, instrument.lengthSyncRows, "lengthSyncRows")) return 0;
    if (!readF32(reader, instrument.instrumentVolume, "instrumentVolume")) return 0;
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
        if (!readSlot(reader, slot, instrument.sampleEncoding, sizeWords[s], totalSamples)) return 0;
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
    const size_t at = readerOffset(reader);
    const uint8_t* plane = reader.cursor;
    if (!readBytes(reader, nullptr, bytes, "pattern cells")) return 0;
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
                const int note = cell[cellNoteAt(k)], instrument = cell[cellInstrumentAt(k)];
                if (note == kNoteOff || instrument < kMaxInstruments || instrument == kNoInstrument) continue;
                const size_t byteAt = at + (size_t(cellInstrumentAt(k)) * trackCount + t) * rows + r;
                return refuse(reader, byteAt,
                                            "instrument of note column %d in row %d of track %d is %d (allowed "
                                            "0..127 or 255)",
                                            k, r, t, instrument);
            }
        }
    }
    return 1;
}

int readTrackMixing(ModuleReader& reader, TrackSettings& track, uint8_t reverbPresent) {
    return readF32(reader, track.cutoffTarget, "cutoffTarget") && readF32(reader, track.cutoffGlide, "cutoffGlide") &&
           readF32(reader, track.trackPan, "trackPan") &&
           readI32In(reader, track.filterKind, "filterKind", 0, kLastFilterKind) &&
           readI32In(reader, track.resonance, "resonance", 0, kMaxResonance) &&
           readF32(reader, track.clipThreshold, "clipThreshold") && readF32(reader, track.clipLevel, "clipLevel") &&
           (reverbPresent == 0 || readF32(reader, track.reverbSend, "reverbSend")) &&
           readI32(reader, track.echoSendByte, "echoSendByte") &&
           readU8In(reader, track.polyphony, "polyphony", 1, kVoicesPerTrack);
}

int readTrackChorus(ModuleReader& reader, TrackSettings& track) {
    if (!readU8(reader, track.chorusEnabled, "chorusEnabled")) return 0;
    if (track.chorusEnabled == 0) return 1;
    return readF32(reader, track.chorusInputGain, "chorusInputGain") &&
           readF32In(reader, track.chorusPhaseOffset, "chorusPhaseOffset", -kMaxChorusTurn, kMaxChorusTurn) &&
           readF32In(reader, track.chorusRate, "chorusRate", -kMaxChorusTurn, kMaxChorusTurn) &&
           readF32In(reader, track.chorusDepth, "chorusDepth", -kMaxChorusDepth, kMaxChorusDepth) &&
           readF32(reader, track.chorusFeedback, "chorusFeedback") &&
           readI32In(reader, track.chorusDelay, "chorusDelay", 0, kMaxChorusDelay);
}

// framesPerRow must stay >= 6 for the module's tempo and rows per beat and for every value the
// commands can replace either of them with.
int checkSongSpeed(ModuleReader& reader, size_t at, int32_t tempo, int32_t rowsPerBeat) {
    if (tempo < 1) return checkRange(reader, at, "tempo", tempo, 1, kMaxBeatRows);
    if (rowsPerBeat < 1) return checkRange(reader, at + 4, "rowsPerBeat", rowsPerBeat, 1, kMaxBeatRows);
    const int64_t worstTempo = tempo > kMaxCommandTempo ? tempo : int64_t(kMaxCommandTempo);
    const int64_t worstRows = rowsPerBeat > kMaxRowsPerBeat ? rowsPerBeat : int64_t(kMaxRowsPerBeat);
    if (worstTempo * worstRows <= kMaxBeatRows) return 1;
    return refuse(reader, at,
                                "tempo %d with rowsPerBeat %d is too fast (max(tempo, 255) x max(rowsPerBeat, 32) "
                                "must be at most %lld, so that a row keeps 6 frames under any tempo command)",
                                tempo, rowsPerBeat, static_cast<long long>(kMaxBeatRows));
}

// Magic, header, order list and pattern lengths, and the cleared pattern block.
int readHeader(ModuleReader& reader, ModuleContents& contents) {
    Arrangement& arrangement = contents.arrangement;
    uint8_t magic[4];
    if (!readBytes(reader, magic, 4, "magic")) return 0;
    if (std::memcmp(magic, "ZUMQ", 4) != 0)
        return refuse(reader, 0, "not a song module (the first four bytes are not \"ZUMQ\")");

    // Header
    uint8_t trackCount = 0;
    const size_t patternCountAt = readerOffset(reader);
    if (!readU8In(reader, arrangement.patternCount, "patternCount", 0, kMaxPatterns)) return 0;
    if (!readU8In(reader, trackCount, "trackCount", 0, kMaxTracks)) return 0;
    arrangement.trackCount = static_cast<int8_t>(trackCount);
    if (!readU8In(reader, arrangement.songLength, "songLength", 1, kMaxPositions)) return 0;
    if (arrangement.patternCount == 0)
        return checkRange(reader, patternCountAt, "patternCount (the order list needs a pattern)", 0, 1, kMaxPatterns);
    if (!readBytes(reader, nullptr, 1, "reserved header byte")) return 0;

    // Order list and pattern lengths
    for (int p = 0; p < arrangement.songLength; ++p) {
        setScope(reader, "song position %d", p);
        if (!readU8In(reader, arrangement.orderList[p], "pattern number", 0, arrangement.patternCount - 1)) return 0;
    }
    for (int p = 0; p < arrangement.patternCount; ++p) {
        setScope(reader, "pattern %d", p);
        uint8_t rows = 0;
        if (!readU8In(reader, rows, "patternRows", 1, kMaxRows)) return 0;
        arrangement.patternRows[p] = rows;
    }
    clearScope(reader);

    // Cleared, so that no byte outside the stored rows and tracks is ever indeterminate.
    arrangement.patternData = new (std::nothrow) uint8_t[size_t(arrangement.patternCount) * kPatternBytes]();
    if (!arrangement.patternData)
        return refuse(reader, patternCountAt, "out of memory for %d patterns", arrangement.patternCount);
    return 1;
}

// Note and command column counts, track gains and equaliser bands.
int readTrackCounts(ModuleReader& reader, ModuleContents& contents) {
    const int trackCount = contents.arrangement.trackCount;
    for (int t = 0; t < trackCount; ++t) {
        setScope(reader, "track %d", t);
        if (!readI8In(reader, contents.tracks[t].noteColumnCount, "noteColumnCount", -128, kCellNoteColumns))
            return 0;
    }
    for (int t = 0; t < trackCount; ++t) {
        setScope(reader, "track %d", t);
        if (!readI8In(reader, contents.tracks[t].commandColumnCount, "commandColumnCount", -128, kCellCommandColumns))
            return 0;
    }
    for (int t = 0; t < trackCount; ++t) {
        setScope(reader, "track %d", t);
        if (!readF32(reader, contents.tracks[t].trackGain, "trackGain")) return 0;
    }
    for (int t = 0; t < trackCount; ++t) {
        TrackSettings& track = contents.tracks[t];
        setScope(reader, "track %d", t);
        if (!readF32(reader, track.lowGain, "lowGain") || !readF32(reader, track.midGain, "midGain") ||
            !readF32(reader, track.highGain, "highGain"))
            return 0;
    }
    return 1;
}

// The pattern cells of every pattern.
int readPatterns(ModuleReader& reader, ModuleContents& contents) {
    const Arrangement& arrangement = contents.arrangement;
    for (int p = 0; p < arrangement.patternCount; ++p) {
        setScope(reader, "pattern %d", p);
        if (!readPatternCells(reader, contents, p)) return 0;
    }
    clearScope(reader);
    return 1;
}

// The instrument count and every instrument with its slots and sample data.
int readInstruments(ModuleReader& reader, ModuleContents& contents) {
    const size_t instrumentCountAt = readerOffset(reader);
    if (!readI32(reader, contents.instrumentCount, "instrumentCount")) return 0;
    if (contents.instrumentCount > kMaxInstruments)
        return refuse(reader, instrumentCountAt, "instrumentCount is %d (allowed at most %d)",
                                    contents.instrumentCount, kMaxInstruments);
    int64_t totalSamples = 0;
    for (int i = 0; i < contents.instrumentCount; ++i) {
        setScope(reader, "instrument %d", i);
        if (!readInstrument(reader, contents.instruments[i], contents.instrumentCount, contents.packedSize[i],
                            totalSamples))
            return 0;
    }
    clearScope(reader);
    return 1;
}

// Per-track filter, clip, sends and voices.
int readTrackMixingSection(ModuleReader& reader, ModuleContents& contents) {
    const int trackCount = contents.arrangement.trackCount;
    if (!readU8(reader, contents.reverbPresent, "reverbPresent")) return 0;
    for (int t = 0; t < trackCount; ++t) {
        setScope(reader, "track %d", t);
        if (!readTrackMixing(reader, contents.tracks[t], contents.reverbPresent)) return 0;
    }
    clearScope(reader);
    return 1;
}

// Song speed, master volume, reverb size and all-pass gain.
int readSongGlobals(ModuleReader& reader, ModuleContents& contents) {
    if (!readI32In(reader, contents.reverbSize, "reverbSize", 0, kMaxReverbSize)) return 0;
    const size_t tempoAt = readerOffset(reader);
    if (!readI32(reader, contents.tempo, "tempo") || !readI32(reader, contents.rowsPerBeat, "rowsPerBeat")) return 0;
    if (!checkSongSpeed(reader, tempoAt, contents.tempo, contents.rowsPerBeat)) return 0;
    if (!readF32(reader, contents.masterVolume, "masterVolume")) return 0;
    if (!readBytes(reader, nullptr, 2, "reserved bytes after masterVolume")) return 0;
    if (!readF32(reader, contents.reverbAllpassGain, "reverbAllpassGain")) return 0;
    return 1;
}

// The comb table of a module with a reverb; combsAt is where its spacings start.
int readCombTable(ModuleReader& reader, ModuleContents& contents, size_t& combsAt) {
    if (contents.reverbPresent != 0) {
        if (!readU8In(reader, contents.reverbCombCount, "reverbCombCount", 0, kMaxCombLines)) return 0;
        combsAt = readerOffset(reader);
        for (int e = 0; e < contents.reverbCombCount; ++e) {
            setScope(reader, "comb line %d", e);
            // The left line delays by 8 * spacing frames, inside the line's 100000 slots.
            if (!readI32In(reader, contents.reverbCombSpacing[e], "reverbCombSpacing", 0, (kCombLineLength - 1) / 8))
                return 0;
        }
        for (int e = 0; e < contents.reverbCombCount; ++e) {
            setScope(reader, "comb line %d", e);
            if (!readF32(reader, contents.reverbCombGain[e], "reverbCombGain")) return 0;
        }
        clearScope(reader);
    }
    return 1;
}

// The echo delays and feedbacks.
int readEcho(ModuleReader& reader, ModuleContents& contents) {
    if (!readI32In(reader, contents.echoDelayLeft, "echoDelayLeft", 0, kMaxEchoDelay) ||
        !readI32In(reader, contents.echoDelayRight, "echoDelayRight", 0, kMaxEchoDelay) ||
        !readF32(reader, contents.echoFeedbackLeft, "echoFeedbackLeft") ||
        !readF32(reader, contents.echoFeedbackRight, "echoFeedbackRight") ||
        !readI32(reader, contents.unreadWord, "unused echo word"))
        return 0;
    return 1;
}

// Track enables per song position.
int readTrackEnables(ModuleReader& reader, ModuleContents& contents) {
    Arrangement& arrangement = contents.arrangement;
    const int trackCount = arrangement.trackCount;
    for (int p = 0; p < arrangement.songLength; ++p) {
        setScope(reader, "song position %d", p);
        if (!readBytes(reader, arrangement.positionTrackEnable[p], size_t(trackCount), "positionTrackEnable"))
            return 0;
    }
    return 1;
}

// Cutoff LFOs, modulated delays and clip switches.
int readTrackModulation(ModuleReader& reader, ModuleContents& contents) {
    const int trackCount = contents.arrangement.trackCount;
    for (int t = 0; t < trackCount; ++t) {
        TrackSettings& track = contents.tracks[t];
        setScope(reader, "track %d", t);
        if (!readU8(reader, track.cutoffLfoMode, "cutoffLfoMode")) return 0;
        if (track.cutoffLfoMode != 0 &&
            !(readF32In(reader, track.cutoffLfoSpeed, "cutoffLfoSpeed", -kMaxCutoffLfoSpeed, kMaxCutoffLfoSpeed) &&
              readF32(reader, track.cutoffLfoDepth, "cutoffLfoDepth")))
            return 0;
    }
    for (int t = 0; t < trackCount; ++t) {
        setScope(reader, "track %d", t);
        if (!readTrackChorus(reader, contents.tracks[t])) return 0;
    }
    for (int t = 0; t < trackCount; ++t) {
        setScope(reader, "track %d", t);
        if (!readU8(reader, contents.tracks[t].clipEnabled, "clipEnabled")) return 0;
    }
    clearScope(reader);
    return 1;
}

// Reverb tone and spread (the right comb lines are 16 * spread frames longer), and the closing reserved bytes.
int readReverbTone(ModuleReader& reader, ModuleContents& contents, size_t combsAt) {
    if (!readF32(reader, contents.reverbToneCutoff, "reverbToneCutoff") ||
        !readF32(reader, contents.reverbToneResonance, "reverbToneResonance"))
        return 0;
    const size_t spreadAt = readerOffset(reader);
    if (!readU8(reader, contents.reverbStereoSpread, "reverbStereoSpread")) return 0;
    if (contents.reverbPresent != 0) {
        for (int e = 0; e < contents.reverbCombCount; ++e) {
            const int64_t rightDelay = 8 * int64_t(contents.reverbCombSpacing[e]) + 16 * int64_t(contents.reverbStereoSpread);
            if (rightDelay < kCombLineLength) continue;
            return refuse(reader, spreadAt,
                                        "reverbStereoSpread %d makes the right delay of comb line %d %lld frames "
                                        "(8 x spacing %d at offset %zu + 16 x spread; allowed below %d)",
                                        contents.reverbStereoSpread, e, static_cast<long long>(rightDelay),
                                        contents.reverbCombSpacing[e], combsAt + 4 * size_t(e), kCombLineLength);
        }
    }
    if (!readBytes(reader, nullptr, 2, "reserved bytes at the end")) return 0;
    return 1;
}

// The sections of a module in the order it stores them.
int readModuleFields(ModuleReader& reader, ModuleContents& contents) {
    size_t combsAt = 0;
    if (!readHeader(reader, contents) || !readTrackCounts(reader, contents) || !readPatterns(reader, contents) ||
        !readInstruments(reader, contents) || !readTrackMixingSection(reader, contents) ||
        !readSongGlobals(reader, contents) || !readCombTable(reader, contents, combsAt) || !readEcho(reader, contents) ||
        !readTrackEnables(reader, contents) || !readTrackModulation(reader, contents) ||
        !readReverbTone(reader, contents, combsAt))
        return 0;
    contents.moduleBytes = readerOffset(reader);
    return 1;
}

}  // namespace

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
    openReader(reader, module, size, error);
    if (readModuleFields(reader, contents)) return 1;
    releaseModuleContents(contents);
    return 0;
}

}  // namespace zumq
