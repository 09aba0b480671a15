#pragma once
// Pattern commands: the row-start commands (rows per beat, stop, vibrato, tempo) and the tick
// commands with the volume-byte release and the vibrato.

#include "engine/engine_state.h"

namespace zumq {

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
    kCmdRowsPerBeat = 15,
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

namespace Sequencer {
void applyRowCommands(EngineState& engine);
void applyTickCommands(EngineState& engine);
}  // namespace Sequencer

}  // namespace zumq
