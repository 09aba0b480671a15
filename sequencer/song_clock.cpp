/*
 * Derives row and tick lengths by truncating division: tempo 120 at 4 rows per beat gives 5512 and
 * 918 frames, a zero product 0 for both.
 */
#include "sequencer/song_clock.h"

namespace zumq {

void recomputeRowLength(SongClock& clock) {
    const int32_t product = clock.rowsPerBeat * clock.tempo;
    clock.framesPerRow = product != 0 ? kFramesPerMinute / product : 0;
    clock.framesPerTick = clock.framesPerRow / kTicksPerRowDivisor;
}

}  // namespace zumq
