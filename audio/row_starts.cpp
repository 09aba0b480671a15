/*
 * The engine records which rows it started but not where, so the starts are worked out backwards
 * from the end of the stretch and then noted oldest first, the order in which heardPlace expects
 * them.
 */
#include "audio/row_starts.h"

namespace zumq {

void noteRowsRendered(HeardClock& heard, const EngineState& engine, int32_t writeIndexBefore, int64_t endFrame) {
    const PlayClock& clock = engine.playClock;
    // Adding the ring size keeps the difference positive after a wrap: from kClockRingSize - 1 to
    // 1 is 2 rows.
    const int32_t count = (clock.writeIndex - writeIndexBefore + kClockRingSize) % kClockRingSize;
    if (count == 0) return;
    int64_t starts[kClockRingSize];
    const int32_t latest = (clock.writeIndex + kClockRingSize - 1) % kClockRingSize;
    const int32_t inRow = engine.clock.frameInRow;
    int64_t start = endFrame - (inRow != 0 ? inRow : clock.ring[latest].rowFrames + 1);
    // With endFrame 1000, frameInRow 4 and an earlier row of rowFrames 5, the starts are 996 and
    // 990.
    for (int32_t k = count - 1; k >= 0; --k) {
        starts[k] = start;
        const int32_t before = (writeIndexBefore + k + kClockRingSize - 1) % kClockRingSize;
        start -= clock.ring[before].rowFrames + 1;
    }
    for (int32_t k = 0; k < count; ++k) {
        const ClockEntry& entry = clock.ring[(writeIndexBefore + k) % kClockRingSize];
        noteRowStart(heard, starts[k], entry.position, entry.row);
    }
}

}  // namespace zumq
