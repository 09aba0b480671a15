#pragma once
// Where the rows the engine has just rendered start in the output: the feeder's side of the
// HeardClock.

#include <cstdint>

#include "audio/heard_clock.h"
#include "engine/engine_state.h"

namespace zumq {

// After a stretch of output that ends before output frame endFrame has been rendered: notes
// every row the engine started in it (the entries of its PlayClock from writeIndexBefore on).
// The latest row has run the clock's frameInRow frames (all of them when the stretch ended with
// the row, frameInRow back at 0), each earlier one its rowFrames + 1. A stretch holds fewer
// than kClockRingSize rows: the shortest row has 6 frames, a library block 2048.
void noteRowsRendered(HeardClock& heard, const EngineState& engine, int32_t writeIndexBefore, int64_t endFrame);

}  // namespace zumq
