#pragma once
// PatternCell: the 42 bytes of one track's row in a pattern, and the codes of its command columns.
// The loader, the writer, the sequencer and the song compiler read the layout from here.

#include <cstdint>

namespace zumq {

constexpr int kCellBytes = 42;
constexpr int kCellNoteColumns = 16;     // bytes 0..31: note and instrument of every note column
constexpr int kCellVolume = 32;          // 0..64 volume / 64; 240 + n release at tick n; otherwise none
constexpr int kCellPan = 33;             // 0..128 pan / 128; otherwise none
constexpr int kCellCommandColumns = 4;   // bytes 34..41: command and parameter of every command column
constexpr int kCellCommand = 34;

constexpr int cellNoteAt(int column) { return 2 * column; }
constexpr int cellInstrumentAt(int column) { return 2 * column + 1; }
constexpr int cellCommandAt(int column) { return kCellCommand + 2 * column; }
constexpr int cellParamAt(int column) { return kCellCommand + 2 * column + 1; }

// Note bytes: 0..119 a note, 120 a note-off, 121 and above no note (an instrument alone
// retriggers); instrument 255 names none; volume and pan 255 set nothing.
constexpr int kNoteOff = 120;
constexpr int kEmptyNote = 121;
constexpr int kNoInstrument = 255;
constexpr int kEmptyValue = 255;

enum CommandCode : int32_t {
    kCmdPitchUp = 1,
    kCmdPitchDown = 2,
    kCmdVolumeReset = 3,
    kCmdCut = 4,
    kCmdLegato = 5,
    kCmdPatternLoop = 6,
    kCmdCutoffSet = 8,
    kCmdSampleOffset = 9,
    kCmdCutoffUp = 11,
    kCmdCutoffDown = 12,
    kCmdRowsPerBeat = 15,  // parameter 0 stops the song
    kCmdEchoSend = 16,
    kCmdReverbSend = 17,
    kCmdClipThreshold = 18,
    kCmdClipLevel = 19,
    kCmdResonance = 20,
    kCmdFilterKind = 21,
    kCmdVolumeSlide = 25,
    kCmdSongVolume = 28,
    kCmdVibrato = 29,
    kCmdTempo = 240,
};

// The codes above are every code the engine acts on; a command column holding any other code does
// nothing.
constexpr bool isCommandCode(int32_t code) {
    constexpr int32_t kCodes[] = {kCmdPitchUp,     kCmdPitchDown,  kCmdVolumeReset,   kCmdCut,        kCmdLegato,
                                  kCmdPatternLoop, kCmdCutoffSet,  kCmdSampleOffset,  kCmdCutoffUp,   kCmdCutoffDown,
                                  kCmdRowsPerBeat, kCmdEchoSend,   kCmdReverbSend,    kCmdClipThreshold,
                                  kCmdClipLevel,   kCmdResonance,  kCmdFilterKind,    kCmdVolumeSlide,
                                  kCmdSongVolume,  kCmdVibrato,    kCmdTempo};
    for (const int32_t known : kCodes)
        if (code == known) return true;
    return false;
}

}  // namespace zumq
