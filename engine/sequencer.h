#pragma once
// The sequencer: the per-frame track step, the song clock and the pattern cells.

#include <cstdint>

#include "engine/engine_state.h"

namespace zumq {

// Byte offsets within a PatternCell.
constexpr int kCellVolume = 32;
constexpr int kCellPan = 33;
constexpr int kCellCommand = 34;  // command of column j at 34 + 2j, parameter at 35 + 2j

// Address of the 42-byte cell of a pattern, track and row.
inline const uint8_t* cellAt(const EngineState& engine, int32_t pattern, int32_t track, int32_t row) {
    return engine.arrangement.patternData + pattern * kPatternBytes + row * kRowBytes + track * kCellBytes;
}

namespace Sequencer {
void stepFrame(EngineState& engine);
void applyPatternLoop(EngineState& engine, int t);
}  // namespace Sequencer

}  // namespace zumq
