/*
 * Applies the current row's speed and stop commands to the song clock, track by track and column
 * by column, so the last of several tempo commands wins.
 */
#include "sequencer/pattern_commands.h"

#include <algorithm>

#include "sequencer/sequencer.h"

namespace zumq {

namespace Sequencer {

void applyRowCommands(EngineState& engine) {
    SongClock& clock = engine.clock;
    const int32_t pattern = engine.arrangement.orderList[clock.currentPosition];
    for (int t = 0; t < engine.arrangement.trackCount; ++t) {
        const uint8_t* cell = cellAt(engine, pattern, t, clock.currentRow);
        for (int j = 0; j < engine.tracks[t].commandColumnCount; ++j) {
            const int32_t code = cell[kCellCommand + 2 * j];
            const int32_t n = cell[kCellCommand + 2 * j + 1];
            if (code == kCmdRowsPerBeat) {
                // Stopping does not leave the loops, so later commands in the row still reach the
                // clock.
                if (n == 0) {
                    clock.songPlaying = 0;
                } else {
                    clock.rowsPerBeat = std::min(n, 32);
                    recomputeRowLength(clock);
                }
            } else if (code == kCmdTempo && n >= 20) {
                clock.tempo = n;
                recomputeRowLength(clock);
            }
        }
    }
}

void applyTickCommands(EngineState&) {}

}  // namespace Sequencer

}  // namespace zumq
