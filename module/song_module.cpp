/*
 * Loads a song module from bytes into ModuleContents, or refuses it with one recorded reason. The
 * work runs in two passes over one ModuleReader: readModuleFields walks the sections in stored
 * order, checks their values and notes where sample records start, then readSampleBuffers returns
 * to those places and allocates the audio. Helpers return 1 to go on and 0 to stop, and the reader
 * carries the failure and the scope text used in messages. Later sections depend on earlier ones,
 * for example on track, row and column counts, so the order of the calls matters. When either pass
 * fails, readSongModule releases what was allocated.
 */
#include "module/song_module.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "base/byte_order.h"
#include "base/numeric.h"
#include "dsp/echo.h"
#include "dsp/master_bus.h"
#include "dsp/track_effects.h"
#include "dsp/track_filter.h"
#include "module/sample_data.h"
#include "sequencer/pattern_cell.h"
#include "sequencer/voice.h"

namespace zumq {

namespace {

constexpr int32_t kMaxResonance = 127;
// One less than the line length, so an accepted delay never exceeds the line's last index.
constexpr int32_t kMaxChorusDelay = kChorusLineLength - 1;
constexpr int32_t kMaxReverbSize = 145;
// A row must keep at least one frame per tick: framesPerRow = 2646000 / (tempo * rowsPerBeat)
// >= 6 while tempo * rowsPerBeat <= 441000.
constexpr int64_t kMaxBeatRows = kFramesPerMinute / kTicksPerRowDivisor;

// Reads and decodes the whole block first and checks its floats afterwards. By then the cursor is
// past the block, so the offset of a bad field is rebuilt from the block's start plus the fault's
// offset within it.
int readPreset(ModuleReader& reader, SynthPreset& preset) {
    const size_t at = readerOffset(reader);
    uint8_t bytes[kSynthPresetBytes];
    if (!readBytes(reader, bytes, kSynthPresetBytes, "synth preset")) return 0;
    preset = readSynthPreset(bytes);
    PresetFloatFault fault;
    if (!findPresetFloatFault(preset, fault)) return 1;
    const size_t fieldAt = at + size_t(fault.offset);
    // Non-finite values get their own message with the raw bits, since printing them as a number
    // would hide which bit pattern was stored.
    if (!isFiniteF(fault.value))
        return refuse(reader, fieldAt, "%s in the synth preset of %s is not a finite number (bits 0x%08x)", fault.name,
                      reader.scope, loadU32(bytes + fault.offset));
    return refuse(reader, fieldAt, "%s in the synth preset of %s is %.9g (allowed %s)", fault.name, reader.scope,
                  double(fault.value), describeFloatRange(fault.range).text);
}

// Adds a buffer of `samples` to the song's total and refuses the slot when the total grows past
// kMaxSongSamples.
int reserveSamples(ModuleReader& reader, size_t at, int64_t& total, int64_t samples) {
    // The new amount is added before the test, so the message can show the total that went over.
    // It is not taken back on refusal, because the load ends there. The sum is 64-bit, and each
    // frameCount was limited by readSlot beforehand.
    total += samples;
    if (total <= kMaxSongSamples) return 1;
    return refuse(reader, at, "sample data of %s brings the song to %lld samples (allowed %lld)",
                                reader.scope, static_cast<long long>(total),
                                static_cast<long long>(kMaxSongSamples));
}

// Full-rate slots store frameCount frames; the others half of them, rounded down.
uint32_t storedFramesOf(const SampleSlot& slot, uint8_t sampleEncoding) {
    // The same rule as in the writer's writeSlot; the two must agree or the record lengths stop
    // matching. A frameCount of 201 gives 201 stored frames with encoding 3 and 100 with any
    // other. The cast relies on frameCount having been checked as not negative.
    return uint32_t(sampleEncoding == 3 ? slot.frameCount : slot.frameCount / 2);
}

}  // namespace

// Size of the finished buffer at the output rate, not of the half-rate data it is made from. For
// frameCount 201, encoding 3 gives 201 samples plus the guard, while other encodings give 2 * 100
// = 200 plus the guard, the odd frame being dropped.
int64_t channelBufferSamples(int32_t frameCount, uint8_t sampleEncoding) {
    const uint32_t storedFrames = uint32_t(sampleEncoding == 3 ? frameCount : frameCount / 2);
    return int64_t(sampleEncoding == 3 ? storedFrames : 2 * storedFrames) + kSampleGuardFrames;
}

namespace {

// One channel's sample-data record, checked and passed over: its buffer is made only once the
// whole module has passed (readSampleBuffers), so that no refusal costs the memory a module claims.
// Records where it starts and its size word.
int skipChannel(ModuleReader& reader, const SampleSlot& slot, uint8_t sampleEncoding, const char* channel,
                size_t frameCountAt, int32_t& sizeWord, size_t& recordAt, int64_t& totalSamples) {
    const uint32_t storedFrames = storedFramesOf(slot, sampleEncoding);
    const int64_t bufferSamples = channelBufferSamples(slot.frameCount, sampleEncoding);
    // The channel name is appended to the scope in place, and the old length is kept so that it
    // can be cut off again. snprintf shortens a name that does not fit the remaining space.
    const size_t scopeLength = std::strlen(reader.scope);
    std::snprintf(reader.scope + scopeLength, sizeof reader.scope - scopeLength, " %s", channel);
    recordAt = readerOffset(reader);
    // Only peeks at the size word: the cursor stays put, because skipSampleData reads the record
    // from its beginning. The length test keeps the peek inside the module; a record cut shorter
    // than this is left for skipSampleData to judge.
    if (bytesLeft(reader) >= 4) sizeWord = loadI32(reader.cursor);
    // The song's sample budget is charged first, so a slot that exceeds it is refused at its
    // frameCount before its record is looked at.
    const int ok = reserveSamples(reader, frameCountAt, totalSamples, bufferSamples) &&
                   skipSampleData(reader, storedFrames, sampleEncoding);
    // Cut back on success and failure alike, so the caller's next field is not attributed to this
    // channel.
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
    // Remembered because the loop can be judged only after loopMode and frameCount have been read.
    // With frameCount 100, a loop of 20..100 passes and 20..101 is refused at this offset. With
    // loopMode 0 the two values are stored unchecked.
    const size_t loopStartAt = readerOffset(reader);
    if (!readI32(reader, slot.loopStart, "loopStart") || !readI32(reader, slot.loopEnd, "loopEnd")) return 0;
    if (!readI8In(reader, slot.loopMode, "loopMode", 0, 1)) return 0;
    const size_t frameCountAt = readerOffset(reader);
    // The lower bound of 0 matters beyond this field: storedFramesOf and channelBufferSamples
    // convert the count to unsigned.
    if (!readI32In(reader, slot.frameCount, "frameCount", 0, kMaxSlotFrames)) return 0;
    // A looping voice reads up to loopEnd and wraps to loopStart, both inside the sample.
    if (slot.loopMode != 0 && !(slot.loopStart >= 0 && slot.loopStart < slot.loopEnd && slot.loopEnd <= slot.frameCount))
        return refuse(reader, loopStartAt,
                                    "loop of %s is %d..%d (a loop needs 0 <= loopStart < loopEnd <= frameCount %d)",
                                    reader.scope, slot.loopStart, slot.loopEnd, slot.frameCount);
    if (!readI8(reader, slot.fineTune, "fineTune")) return 0;
    if (!readF32In(reader, slot.slotGain, "slotGain", kSlotGainRange) ||
        !readF32(reader, slot.slotCutoffSweep, "slotCutoffSweep"))
        return 0;

    // The left record is stored ahead of channelCount, so it has to be passed over before it is
    // known whether a right one follows.
    if (!skipChannel(reader, slot, sampleEncoding, "left channel", frameCountAt, sizeWords[0], recordsAt[0],
                     totalSamples))
        return 0;
    if (!readU8In(reader, slot.channelCount, "channelCount", 1, 2)) return 0;
    // For a mono slot the right channel's entries in sizeWords and recordsAt are left as they
    // were; readSampleBuffers does not look at that record place when channelCount is 1.
    return slot.channelCount != 2 || skipChannel(reader, slot, sampleEncoding, "right channel", frameCountAt,
                                                 sizeWords[1], recordsAt[1], totalSamples);
}

// Reads one instrument and its slots. The count passed in is the module's total rather than the
// number read so far, so presetMode may name an instrument stored later. In a module of 4, mode 5
// names instrument 3 and passes, while mode 6 names instrument 4 and is refused.
int readInstrument(ModuleReader& reader, Instrument& instrument, int32_t instrumentCount,
                   int32_t sizeWords[kSlotsPerInstrument][2], size_t recordsAt[kSlotsPerInstrument][2],
                   int64_t& totalSamples) {
    const size_t presetModeAt = readerOffset(reader);
    if (!readU8(reader, instrument.presetMode, "presetMode")) return 0;
    // v >= 2: the notes use the slots and length sync of instrument v - 2.
    if (instrument.presetMode >= 2 && instrument.presetMode - 2 >= instrumentCount)
        return refuse(reader, presetModeAt,
                                    "presetMode of %s is %d, naming the samples of instrument %d (the module has %d)",
                                    reader.scope, instrument.presetMode, instrument.presetMode - 2, instrumentCount);
    if (!readU8(reader, instrument.lengthSync, "lengthSync")) return 0;
    // The value is checked only after the slots, since it matters only if a slot is present and
    // lengthSync is set. It is then a divisor, so 0 must not get through; otherwise any value is
    // kept as stored.
    const size_t lengthSyncRowsAt = readerOffset(reader);
    if (!readI16(reader, instrument.lengthSyncRows, "lengthSyncRows")) return 0;
    if (!readF32In(reader, instrument.instrumentVolume, "instrumentVolume", kInstrumentVolumeRange)) return 0;
    if (instrument.presetMode != 0 && !readPreset(reader, instrument.preset)) return 0;
    // Must be known before the slots, because it decides how many frames each sample record holds.
    if (!readU8(reader, instrument.sampleEncoding, "sampleEncoding")) return 0;

    int anyPresent = 0;
    // The slot number is written over the previous one at this position, so the scope reads
    // "instrument 2 slot 5" and does not grow from slot to slot.
    const size_t scopeLength = std::strlen(reader.scope);
    for (int s = 0; s < kSlotsPerInstrument; ++s) {
        SampleSlot& slot = instrument.slots[s];
        std::snprintf(reader.scope + scopeLength, sizeof reader.scope - scopeLength, " slot %d", s);
        if (!readU8(reader, slot.slotPresent, "slotPresent")) return 0;
        // An absent slot consists of its slotPresent byte alone; its other fields keep the values
        // they had.
        if (slot.slotPresent == 0) continue;
        anyPresent = 1;
        if (!readSlot(reader, slot, instrument.sampleEncoding, sizeWords[s], recordsAt[s], totalSamples)) return 0;
    }
    // Done before the length-sync check, so that a refusal there names the instrument and not its
    // last slot.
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
    // Kept so that findSpeedCommands can later turn a cell position back into a module offset.
    contents.patternCellsAt[p] = at;
    // Taken before readBytes moves the cursor. The call with a null destination only confirms that
    // the bytes are there and steps over them; the loops below then consume exactly that many
    // through this pointer. With no tracks both amounts are 0.
    const uint8_t* plane = reader.cursor;
    if (!readBytes(reader, nullptr, bytes, "pattern cells")) return 0;
    uint8_t* pattern = arrangement.patternData + size_t(p) * kPatternBytes;
    // Moves from stored order (byte, track, row) to memory order (row, track, byte). With 3 tracks
    // of 16 rows, stored byte (1 * 3 + 2) * 16 + 5 = 85 becomes byte 1 of the cell in row 5, track
    // 2. Rows and tracks in memory have a fixed stride, so places without stored data keep the
    // zeros from readHeader.
    for (int c = 0; c < kCellBytes; ++c)
        for (int t = 0; t < trackCount; ++t)
            for (int r = 0; r < rows; ++r) pattern[r * kRowBytes + t * kCellBytes + c] = *plane++;

    // The note columns that are read must name an instrument 0..127, or 255 for none; a note-off
    // does not look at its instrument.
    for (int t = 0; t < trackCount; ++t) {
        // May be negative, as readTrackCounts accepts that; the column loop then does not run and
        // the track's instruments go unchecked.
        const int columns = contents.tracks[t].noteColumnCount;
        for (int r = 0; r < rows; ++r) {
            const uint8_t* cell = pattern + r * kRowBytes + t * kCellBytes;
            for (int k = 0; k < columns; ++k) {
                const int note = cell[cellNoteAt(k)], instrument = cell[cellInstrumentAt(k)];
                if (note == kNoteOff || instrument < kMaxInstruments || instrument == kNoInstrument) continue;
                // The stored-order formula again, used in reverse: it finds where in the module
                // this cell's instrument byte came from, so the message points at the byte itself
                // and not at the start of the pattern.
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

// The chain reads in stored order and stops at the first refusal. Without a reverb the send has no
// bytes in the module, so it is skipped and the track keeps the value it had. Polyphony starts at
// 1, so every accepted track has at least one voice.
int readTrackMixing(ModuleReader& reader, TrackSettings& track, uint8_t reverbPresent) {
    return readF32In(reader, track.cutoffTarget, "cutoffTarget", kCutoffTargetRange) &&
           readF32In(reader, track.cutoffGlide, "cutoffGlide", kCutoffGlideRange) &&
           readF32In(reader, track.trackPan, "trackPan", kTrackPanRange) &&
           readI32In(reader, track.filterKind, "filterKind", 0, kLastFilterKind) &&
           readI32In(reader, track.resonance, "resonance", 0, kMaxResonance) &&
           readF32In(reader, track.clipThreshold, "clipThreshold", kClipRange) &&
           readF32In(reader, track.clipLevel, "clipLevel", kClipRange) &&
           (reverbPresent == 0 || readF32In(reader, track.reverbSend, "reverbSend", kSendRange)) &&
           readI32In(reader, track.echoSendByte, "echoSendByte", 0, kMaxEchoSendByte) &&
           readU8In(reader, track.polyphony, "polyphony", 1, kVoicesPerTrack);
}

int readTrackChorus(ModuleReader& reader, TrackSettings& track) {
    if (!readU8(reader, track.chorusEnabled, "chorusEnabled")) return 0;
    // A disabled chorus stores nothing after its switch, so reading its parameters would consume
    // the next track's bytes.
    if (track.chorusEnabled == 0) return 1;
    return readF32In(reader, track.chorusInputGain, "chorusInputGain", kChorusInputGainRange) &&
           readF32In(reader, track.chorusPhaseOffset, "chorusPhaseOffset", kChorusPhaseOffsetRange) &&
           readF32In(reader, track.chorusRate, "chorusRate", kChorusRateRange) &&
           readF32In(reader, track.chorusDepth, "chorusDepth", kChorusDepthRange) &&
           readF32In(reader, track.chorusFeedback, "chorusFeedback", kChorusFeedbackRange) &&
           readI32In(reader, track.chorusDelay, "chorusDelay", 0, kMaxChorusDelay);
}

// Where the fastest tempo or rows per beat of a module comes from: its own field, or a command
// its played patterns hold.
struct SpeedSource {
    // 64 bits wide because checkSongSpeed multiplies two of these, and the module's own fields can
    // each be as large as an int32.
    int64_t value = 0;
    size_t at = 0;      // the field's offset, or the command byte's
    int pattern = -1;   // -1: the module's own field
    int row = 0, track = 0, column = 0;
};

// The tempo (240, n >= 20) and rows-per-beat (15, n >= 1, held at 32) commands of one stored
// pattern, in the columns the engine reads, raise fastestTempo and fastestRows.
void findSpeedCommands(const ModuleContents& contents, int p, SpeedSource& fastestTempo, SpeedSource& fastestRows) {
    // Needs the cells already scattered by readPatternCells and the command column counts already
    // read. Raises the two maxima in place, so calling it for several patterns accumulates over
    // all of them.
    const Arrangement& arrangement = contents.arrangement;
    const int trackCount = arrangement.trackCount, rows = arrangement.patternRows[p];
    const uint8_t* pattern = arrangement.patternData + size_t(p) * kPatternBytes;
    for (int t = 0; t < trackCount; ++t) {
        for (int r = 0; r < rows; ++r) {
            const uint8_t* cell = pattern + r * kRowBytes + t * kCellBytes;
            // A negative column count means no command of this track is looked at.
            for (int j = 0; j < contents.tracks[t].commandColumnCount; ++j) {
                const int code = cell[cellCommandAt(j)], n = cell[cellParamAt(j)];
                const bool tempo = code == kCmdTempo && n >= kMinCommandTempo;
                const bool rowsPerBeat = code == kCmdRowsPerBeat && n >= 1;
                if (!tempo && !rowsPerBeat) continue;
                SpeedSource* fastest = tempo ? &fastestTempo : &fastestRows;
                // Only rows per beat is capped, as the engine holds it: a parameter of 200 counts
                // as 32, while a tempo of 200 counts as 200.
                const int64_t value = tempo || n < kMaxRowsPerBeat ? n : kMaxRowsPerBeat;
                // Equal values do not replace the source, so the module's own field, or the first
                // command found, stays the one reported.
                if (value <= fastest->value) continue;
                // Points at the command's code byte, not its parameter, using the same plane
                // layout as readPatternCells.
                const size_t at = contents.patternCellsAt[p] + (size_t(cellCommandAt(j)) * trackCount + t) * rows + r;
                *fastest = {value, at, p, r, t, j};
            }
        }
    }
}

// "the module's" or "a command in row 3 of track 1 (column 0) of pattern 2", for messages.
struct SpeedSourceText {
    char text[96] = {};
};
// Returns the text by value, so the temporary lives until the end of the refuse call that prints
// it and both sources can be described in one message.
SpeedSourceText describeSpeedSource(const SpeedSource& source) {
    SpeedSourceText out;
    if (source.pattern < 0)
        std::snprintf(out.text, sizeof out.text, "the module's");
    else
        std::snprintf(out.text, sizeof out.text, "a command in row %d of track %d (column %d) of pattern %d",
                      source.row, source.track, source.column, source.pattern);
    return out;
}

// framesPerRow = 2646000 / (tempo * rowsPerBeat) must stay >= 6 (a tick of at least one frame)
// for every tempo and rows per beat the song can reach: the module's own, and those the tempo and
// rows-per-beat commands of the patterns its order list plays set. Commands the engine ignores
// (a tempo below 20) and patterns it never plays do not count.
int checkSongSpeed(ModuleReader& reader, const ModuleContents& contents, size_t at) {
    // The lower bounds come first, because a zero or negative factor would make the product small
    // and let it pass the limit below. rowsPerBeat is the word right after tempo, hence the offset
    // of 4.
    if (contents.tempo < 1) return checkRange(reader, at, "tempo", contents.tempo, 1, kMaxBeatRows);
    if (contents.rowsPerBeat < 1) return checkRange(reader, at + 4, "rowsPerBeat", contents.rowsPerBeat, 1, kMaxBeatRows);
    SpeedSource fastestTempo{contents.tempo, at}, fastestRows{contents.rowsPerBeat, at + 4};
    const Arrangement& arrangement = contents.arrangement;
    bool played[kMaxPatterns] = {};
    // Order list entries were checked against patternCount in readHeader, so they can index this
    // array. Marking patterns first means that one played several times is scanned once.
    for (int k = 0; k < arrangement.songLength; ++k) played[arrangement.orderList[k]] = true;
    for (int p = 0; p < arrangement.patternCount; ++p)
        if (played[p]) findSpeedCommands(contents, p, fastestTempo, fastestRows);
    // Combines the fastest tempo with the fastest rows per beat even if the song never sets them
    // together. A module tempo of 20000 with 4 rows per beat gives 80000 and passes; a played
    // command setting 32 rows per beat makes it 640000, above 441000, and is refused.
    if (fastestTempo.value * fastestRows.value <= kMaxBeatRows) return 1;
    // Prefers to blame a command over the module's own field, and the tempo when both or neither
    // come from a command. In the case of tempo 20000 the rows-per-beat command is named.
    const SpeedSource& blamed = fastestTempo.pattern >= 0 || fastestRows.pattern < 0 ? fastestTempo : fastestRows;
    return refuse(reader, blamed.at,
                  "tempo %lld (%s) with rowsPerBeat %lld (%s) is too fast (tempo x rowsPerBeat must be at most "
                  "%lld, so that a row keeps 6 frames)",
                  static_cast<long long>(fastestTempo.value), describeSpeedSource(fastestTempo).text,
                  static_cast<long long>(fastestRows.value), describeSpeedSource(fastestRows).text,
                  static_cast<long long>(kMaxBeatRows));
}

// Magic, header, order list and pattern lengths, and the cleared pattern block.
int readHeader(ModuleReader& reader, ModuleContents& contents) {
    Arrangement& arrangement = contents.arrangement;
    uint8_t magic[4];
    if (!readBytes(reader, magic, 4, "magic")) return 0;
    if (std::memcmp(magic, kModuleMagic, 4) != 0)
        return refuse(reader, 0, "not a song module (the first four bytes are not \"ZUMQ\")");

    // Header
    uint8_t trackCount = 0;
    const size_t patternCountAt = readerOffset(reader);
    if (!readU8In(reader, arrangement.patternCount, "patternCount", 0, kMaxPatterns)) return 0;
    if (!readU8In(reader, trackCount, "trackCount", 0, kMaxTracks)) return 0;
    // Read as unsigned and narrowed only after the range check, so a large byte cannot turn into a
    // negative count.
    arrangement.trackCount = static_cast<int8_t>(trackCount);
    if (!readU8In(reader, arrangement.songLength, "songLength", 1, kMaxPositions)) return 0;
    // Zero patterns would leave no legal entry for the order list. The test comes after trackCount
    // and songLength, so a fault in either of those is reported first.
    if (arrangement.patternCount == 0)
        return checkRange(reader, patternCountAt, "patternCount (the order list needs a pattern)", 0, 1, kMaxPatterns);
    if (!readBytes(reader, nullptr, 1, "reserved header byte")) return 0;

    // Order list and pattern lengths
    for (int p = 0; p < arrangement.songLength; ++p) {
        setScope(reader, "song position %d", p);
        // The upper bound makes every accepted entry a valid pattern index, which later code
        // relies on without checking again.
        if (!readU8In(reader, arrangement.orderList[p], "pattern number", 0, arrangement.patternCount - 1)) return 0;
    }
    for (int p = 0; p < arrangement.patternCount; ++p) {
        setScope(reader, "pattern %d", p);
        uint8_t rows = 0;
        // At least one row, and at most the number that a pattern's fixed share of the block is
        // laid out for.
        if (!readU8In(reader, rows, "patternRows", 1, kMaxRows)) return 0;
        arrangement.patternRows[p] = rows;
    }
    clearScope(reader);

    // Cleared, so that no byte outside the stored rows and tracks is ever indeterminate.
    arrangement.patternData = new (std::nothrow) uint8_t[size_t(arrangement.patternCount) * kPatternBytes]();
    // The nothrow allocation reports exhaustion as null, which becomes an ordinary refusal. The
    // block belongs to contents from here on and is freed by releaseModuleContents.
    if (!arrangement.patternData)
        return refuse(reader, patternCountAt, "out of memory for %d patterns", arrangement.patternCount);
    return 1;
}

// Note and command column counts, track gains and equaliser bands.
int readTrackCounts(ModuleReader& reader, ModuleContents& contents) {
    // Note columns, command columns and gains each form a run over all tracks, hence the separate
    // loops; the three equaliser bands are stored together per track. A negative column count is
    // accepted and acts as none in the loops that scan cells.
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
        if (!readF32In(reader, contents.tracks[t].trackGain, "trackGain", kTrackGainRange)) return 0;
    }
    for (int t = 0; t < trackCount; ++t) {
        TrackSettings& track = contents.tracks[t];
        setScope(reader, "track %d", t);
        if (!readF32In(reader, track.lowGain, "lowGain", kBandGainRange) ||
            !readF32In(reader, track.midGain, "midGain", kBandGainRange) ||
            !readF32In(reader, track.highGain, "highGain", kBandGainRange))
            return 0;
    }
    return 1;
}

// The pattern cells of every pattern.
int readPatterns(ModuleReader& reader, ModuleContents& contents) {
    const Arrangement& arrangement = contents.arrangement;
    // Runs after readHeader and readTrackCounts, because the size of a pattern's record depends on
    // its row count and the track count, and the instrument check on the note columns.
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
    // Only the upper limit is tested. A negative count passes and behaves like 0, since the loops
    // over instruments do not run for it.
    if (contents.instrumentCount > kMaxInstruments)
        return refuse(reader, instrumentCountAt, "instrumentCount is %d (allowed at most %d)",
                                    contents.instrumentCount, kMaxInstruments);
    // One running total for all channels of all instruments, so the limit applies to the song as a
    // whole.
    int64_t totalSamples = 0;
    for (int i = 0; i < contents.instrumentCount; ++i) {
        setScope(reader, "instrument %d", i);
        if (!readInstrument(reader, contents.instruments[i], contents.instrumentCount, contents.packedSize[i],
                            contents.sampleRecordAt[i], totalSamples))
            return 0;
    }
    clearScope(reader);
    return 1;
}

// Per-track filter, clip, sends and voices.
int readTrackMixingSection(ModuleReader& reader, ModuleContents& contents) {
    const int trackCount = contents.arrangement.trackCount;
    // Stored once ahead of the tracks, as it decides whether each track record contains a reverb
    // send.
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
    // Passed on as the place of tempo; checkSongSpeed finds rowsPerBeat four bytes further on, so
    // the two must be read back to back.
    const size_t tempoAt = readerOffset(reader);
    if (!readI32(reader, contents.tempo, "tempo") || !readI32(reader, contents.rowsPerBeat, "rowsPerBeat")) return 0;
    // Can run only this late, because it searches the pattern cells for speed commands and needs
    // the order list and column counts.
    if (!checkSongSpeed(reader, contents, tempoAt)) return 0;
    if (!readF32In(reader, contents.masterVolume, "masterVolume", kMasterVolumeRange)) return 0;
    if (!readBytes(reader, nullptr, 2, "reserved bytes after masterVolume")) return 0;
    // The reverb settings matter only to a module with a reverb; the others may store anything finite.
    const FloatRange allpassRange = contents.reverbPresent != 0 ? kReverbAllpassGainRange : kAnyFiniteFloat;
    if (!readF32In(reader, contents.reverbAllpassGain, "reverbAllpassGain", allpassRange)) return 0;
    return 1;
}

// The comb table of a module with a reverb; combsAt is where its spacings start.
int readCombTable(ModuleReader& reader, ModuleContents& contents, size_t& combsAt) {
    // Without a reverb there is no table at all, not even a count byte, and combsAt keeps the
    // caller's value.
    if (contents.reverbPresent != 0) {
        if (!readU8In(reader, contents.reverbCombCount, "reverbCombCount", 0, kMaxCombLines)) return 0;
        // Handed back so that readReverbTone, several sections later, can say where a spacing was
        // stored.
        combsAt = readerOffset(reader);
        // With 100000 slots the largest spacing is 99999 / 8 = 12499, a delay of 99992 frames;
        // 12500 would reach 100000 and fall outside the line.
        for (int e = 0; e < contents.reverbCombCount; ++e) {
            setScope(reader, "comb line %d", e);
            // The left line delays by 8 * spacing frames, inside the line's 100000 slots.
            if (!readI32In(reader, contents.reverbCombSpacing[e], "reverbCombSpacing", 0, (kCombLineLength - 1) / 8))
                return 0;
        }
        for (int e = 0; e < contents.reverbCombCount; ++e) {
            setScope(reader, "comb line %d", e);
            if (!readF32In(reader, contents.reverbCombGain[e], "reverbCombGain", kReverbCombGainRange)) return 0;
        }
        clearScope(reader);
    }
    return 1;
}

// The echo delays and feedbacks.
int readEcho(ModuleReader& reader, ModuleContents& contents) {
    // The closing word is read without a range check, which moves the cursor to the track enables.
    if (!readI32In(reader, contents.echoDelayLeft, "echoDelayLeft", 0, kMaxEchoDelay) ||
        !readI32In(reader, contents.echoDelayRight, "echoDelayRight", 0, kMaxEchoDelay) ||
        !readF32In(reader, contents.echoFeedbackLeft, "echoFeedbackLeft", kEchoFeedbackRange) ||
        !readF32In(reader, contents.echoFeedbackRight, "echoFeedbackRight", kEchoFeedbackRange) ||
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
        // Copies one byte per track as a block, without a check on the values; entries beyond
        // trackCount are not touched. The scope stays set here, and readTrackModulation replaces
        // or clears it before anything else is read.
        if (!readBytes(reader, arrangement.positionTrackEnable[p], size_t(trackCount), "positionTrackEnable"))
            return 0;
    }
    return 1;
}

// Cutoff LFOs, modulated delays and clip switches.
int readTrackModulation(ModuleReader& reader, ModuleContents& contents) {
    // Three runs over the tracks, since all LFO records come before all chorus records and those
    // before the clip switches.
    const int trackCount = contents.arrangement.trackCount;
    for (int t = 0; t < trackCount; ++t) {
        TrackSettings& track = contents.tracks[t];
        setScope(reader, "track %d", t);
        if (!readU8(reader, track.cutoffLfoMode, "cutoffLfoMode")) return 0;
        // Speed and depth are present only for a nonzero mode. The depth has no range of its own
        // and must merely be finite.
        if (track.cutoffLfoMode != 0 &&
            !(readF32In(reader, track.cutoffLfoSpeed, "cutoffLfoSpeed", kCutoffLfoSpeedRange) &&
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
    const int reverb = contents.reverbPresent != 0;
    if (!readF32In(reader, contents.reverbToneCutoff, "reverbToneCutoff",
                   reverb ? kReverbToneCutoffRange : kAnyFiniteFloat) ||
        !readF32In(reader, contents.reverbToneResonance, "reverbToneResonance",
                   reverb ? kReverbToneResonanceRange : kAnyFiniteFloat))
        return 0;
    const size_t spreadAt = readerOffset(reader);
    if (!readU8(reader, contents.reverbStereoSpread, "reverbStereoSpread")) return 0;
    if (contents.reverbPresent != 0) {
        for (int e = 0; e < contents.reverbCombCount; ++e) {
            // This sum can be tested only now, because the spread is stored long after the
            // spacings. Spacing 12490 with spread 4 gives 99920 + 64 = 99984 and fits; spread 5
            // gives 100000 and is refused. The refusal points at the spread and mentions the
            // offset of the spacing as well.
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
    // Carries the comb table's position from readCombTable to readReverbTone. The chain below
    // evaluates left to right and stops at the first 0, so its order is the order of the sections
    // in the file.
    size_t combsAt = 0;
    if (!readHeader(reader, contents) || !readTrackCounts(reader, contents) || !readPatterns(reader, contents) ||
        !readInstruments(reader, contents) || !readTrackMixingSection(reader, contents) ||
        !readSongGlobals(reader, contents) || !readCombTable(reader, contents, combsAt) || !readEcho(reader, contents) ||
        !readTrackEnables(reader, contents) || !readTrackModulation(reader, contents) ||
        !readReverbTone(reader, contents, combsAt))
        return 0;
    // Has to be taken here, as readSampleBuffers moves the cursor back. Bytes after this point,
    // such as the writer's trailer, are not refused.
    contents.moduleBytes = readerOffset(reader);
    return 1;
}

// The buffers of every present slot at the output rate, from the records the walk passed over:
// read, and doubled when the slot is stored at half rate. 0 with the reason in the reader when
// memory runs out.
int readSampleBuffers(ModuleReader& reader, ModuleContents& contents) {
    // Runs after the whole walk has succeeded, so slot counts, lengths and record positions have
    // been checked. Buffers go into their slots one at a time, which lets releaseModuleContents
    // find those already made if a later one fails.
    for (int i = 0; i < contents.instrumentCount; ++i) {
        Instrument& instrument = contents.instruments[i];
        for (int s = 0; s < kSlotsPerInstrument; ++s) {
            SampleSlot& slot = instrument.slots[s];
            if (slot.slotPresent == 0) continue;
            const uint32_t storedFrames = storedFramesOf(slot, instrument.sampleEncoding);
            for (int ch = 0; ch < slot.channelCount; ++ch) {
                setScope(reader, "instrument %d slot %d %s channel", i, s, ch == 0 ? "left" : "right");
                // Jumps back to the start of a record that skipChannel noted, size word included,
                // because readSampleData expects to read it from there.
                reader.cursor = reader.begin + contents.sampleRecordAt[i][s][ch];
                int16_t* buffer = readSampleData(reader, storedFrames, instrument.sampleEncoding);
                // With encoding 7 and frameCount 200, the first buffer holds 100 stored frames and
                // the doubled one 200, each with its extra samples at the end.
                if (buffer && instrument.sampleEncoding != 3) {
                    int16_t* doubled = doubleSampleRate(buffer, storedFrames, slot.loopMode, slot.loopStart);
                    // The half-rate buffer is freed whether or not doubling worked. If it did not,
                    // buffer becomes null and takes the common failure path below; a null from
                    // readSampleData arrives with its reason already recorded.
                    delete[] buffer;
                    buffer = doubled;
                    if (!buffer)
                        refuse(reader, contents.sampleRecordAt[i][s][ch], "out of memory for the samples of %s",
                               reader.scope);
                }
                if (!buffer) return 0;
                (ch == 0 ? slot.sampleLeft : slot.sampleRight) = buffer;
            }
        }
    }
    clearScope(reader);
    return 1;
}

}  // namespace

// Walks the whole instrument array and not just instrumentCount entries, so it also fits a load
// that stopped halfway. Every pointer must be null or own its buffer, since delete[] ignores null.
// Resetting them afterwards lets the function be called again on the same contents.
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

// Returns 1 with the buffers owned by contents, to be freed later with releaseModuleContents. On 0
// the buffers are already gone, though plain fields read before the refusal keep their values.
// Start with contents that hold no buffers: the pointers are overwritten without freeing what they
// held.
int readSongModule(ModuleContents& contents, const uint8_t* module, size_t size, ModuleError* error) {
    ModuleReader reader;
    openReader(reader, module, size, error);
    if (readModuleFields(reader, contents) && readSampleBuffers(reader, contents)) return 1;
    releaseModuleContents(contents);
    return 0;
}

}  // namespace zumq
