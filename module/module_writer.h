#pragma once
// ModuleDescription: a song module as structured data, and writeSongModule, which turns it into
// module bytes field by field in exactly the order the loader reads them. Tests build fixtures
// with it and the song tools build the embedded song with it.
//
// A minimal module takes a few lines:
//
//     ModuleDescription module;                       // 1 track, 1 pattern of 16 rows, order {0}
//     module.patterns[0].rows = 8;
//     InstrumentDescription& bass = addInstrument(module);
//     addSlot(bass, 0, std::vector<int16_t>(64, 12000));  // raw full-rate PCM in slot 0
//     CellBytes& cell = cellAt(module, 0, 0, 0);
//     setNote(cell, 0, 48, 0);
//     setVolume(cell, 64);
//     std::vector<uint8_t> bytes = writeSongModule(module);
//
// Counts are taken from the sizes of the vectors (trackCount = tracks.size(), patternCount =
// patterns.size(), songLength = orderList.size(), instrumentCount = instruments.size(),
// reverbCombCount = reverbCombs.size()), so a test can write a count just over a capacity by
// making the vector one longer. Nothing is range-checked here: the writer writes what it is given.

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "module/instrument.h"
#include "module/song_trailer.h"
#include "module/track_settings.h"
#include "sequencer/pattern_cell.h"
#include "sequencer/song_clock.h"
#include "synth/synth_preset.h"

namespace zumq {

constexpr std::array<uint8_t, kCellBytes> emptyCellBytes() {
    std::array<uint8_t, kCellBytes> empty{};
    for (int k = 0; k < kCellNoteColumns; ++k) {
        empty[cellNoteAt(k)] = kEmptyNote;
        empty[cellInstrumentAt(k)] = kNoInstrument;
    }
    empty[kCellVolume] = kEmptyValue;
    empty[kCellPan] = kEmptyValue;
    return empty;
}

// One PatternCell; it starts empty (no notes, no instruments, volume and pan that set nothing,
// commands 0).
struct CellBytes {
    std::array<uint8_t, kCellBytes> bytes = emptyCellBytes();
};

inline void setNote(CellBytes& cell, int column, uint8_t noteByte, uint8_t instrument = kNoInstrument) {
    cell.bytes[cellNoteAt(column)] = noteByte;
    cell.bytes[cellInstrumentAt(column)] = instrument;
}
inline void setNoteOff(CellBytes& cell, int column) { setNote(cell, column, kNoteOff, kNoInstrument); }
inline void setVolume(CellBytes& cell, uint8_t value) { cell.bytes[kCellVolume] = value; }
inline void setPan(CellBytes& cell, uint8_t value) { cell.bytes[kCellPan] = value; }
inline void setCommand(CellBytes& cell, int column, uint8_t code, uint8_t param) {
    cell.bytes[cellCommandAt(column)] = code;
    cell.bytes[cellParamAt(column)] = param;
}

struct PatternDescription {
    int32_t rows = 16;  // written as one byte
    // cells[track][row]; a missing track or row is written as an empty cell
    std::vector<std::vector<CellBytes>> cells;
};

// One channel's stored data. Raw PCM is written with the size word -1 and exactly as many samples
// as the slot stores (frameCount at full rate, frameCount / 2 at half rate), missing samples as 0.
// A packed channel is written verbatim after its size word.
struct ChannelData {
    std::vector<int16_t> pcm;
    std::optional<std::vector<uint8_t>> packed;  // set: size word = packed->size(), then the bytes
};

struct SlotDescription {
    uint8_t slotPresent = 0;  // nothing else is written for an absent slot
    int8_t baseNote = 48;
    int32_t loopStart = 0;
    int32_t loopEnd = 0;
    int8_t loopMode = 0;
    // Frames at the output rate; unset: the PCM length (full rate) or twice it (half rate).
    std::optional<int32_t> frameCount;
    int8_t fineTune = 0;
    float slotGain = 1.0f;
    float slotCutoffSweep = 0.0f;
    uint8_t channelCount = 1;  // the right channel is written only when this is 2
    ChannelData left;
    ChannelData right;
};

struct InstrumentDescription {
    uint8_t presetMode = 0;  // the preset is written only when this is nonzero
    uint8_t lengthSync = 0;
    int16_t lengthSyncRows = 0;
    float instrumentVolume = 1.0f;
    SynthPreset preset;
    uint8_t sampleEncoding = 3;  // 3 full-rate PCM; 7 packed at half rate; others half rate
    std::array<SlotDescription, kSlotsPerInstrument> slots;
};

struct CombDescription {
    int32_t spacing = 0;  // left delay 8 * spacing frames
    float gain = 0.0f;
};

struct ModuleDescription {
    std::vector<TrackSettings> tracks = std::vector<TrackSettings>(1);
    std::vector<PatternDescription> patterns = std::vector<PatternDescription>(1);
    std::vector<uint8_t> orderList = {0};
    // positionTrackEnable[position][track]; missing entries are written as 1 (track plays)
    std::vector<std::vector<uint8_t>> positionTrackEnable;

    std::vector<InstrumentDescription> instruments;
    std::optional<int32_t> instrumentCountWord;  // written instead of instruments.size()

    // Reverb: with reverbPresent 0 neither the sends nor the comb table are written.
    uint8_t reverbPresent = 0;
    std::vector<CombDescription> reverbCombs;
    int32_t reverbSize = 0;
    float reverbAllpassGain = 0.0f;
    float reverbToneCutoff = 0.5f;
    float reverbToneResonance = 0.2f;
    uint8_t reverbStereoSpread = 0;

    int32_t tempo = 125;
    int32_t rowsPerBeat = 4;
    float masterVolume = 1.0f;

    int32_t echoDelayLeft = 0, echoDelayRight = 0;
    float echoFeedbackLeft = 0.0f, echoFeedbackRight = 0.0f;
    int32_t unreadWord = 0;

    // Written after the module's last field when it holds a name (song_trailer.h).
    SongTrailer names;
};

// The cell of pattern p, track t, row r, created (with any cells before it) as empty cells.
// The pattern must exist.
CellBytes& cellAt(ModuleDescription& module, int pattern, int track, int row);

// Appends a default instrument and returns it (references stay valid until the next append).
InstrumentDescription& addInstrument(ModuleDescription& module);

// Makes slot s of the instrument present with one channel of raw PCM (full rate for encoding 3,
// half rate otherwise) and returns it; loop and tuning fields keep their defaults.
SlotDescription& addSlot(InstrumentDescription& instrument, int s, std::vector<int16_t> pcm);

// The frameCount field the writer stores for a slot of an instrument.
int32_t slotFrameCount(const InstrumentDescription& instrument, const SlotDescription& slot);

// The module bytes of the description.
std::vector<uint8_t> writeSongModule(const ModuleDescription& module);

}  // namespace zumq
