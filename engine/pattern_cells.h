#pragma once
// Where the sequencer reads a track's cell: the 42 bytes of a pattern, track and row in the
// arrangement's pattern block.

#include <cstdint>

#include "engine/engine_state.h"

namespace zumq {

// Address of the 42-byte cell of a pattern, track and row.
inline const uint8_t* cellAt(const EngineState& engine, int32_t pattern, int32_t track, int32_t row) {
    return engine.arrangement.patternData + pattern * kPatternBytes + row * kRowBytes + track * kCellBytes;
}
// Track t's cell at the song clock's position and row.
inline const uint8_t* currentCell(const EngineState& engine, int t) {
    const SongClock& clock = engine.clock;
    return cellAt(engine, engine.arrangement.orderList[clock.currentPosition], t, clock.currentRow);
}

}  // namespace zumq
