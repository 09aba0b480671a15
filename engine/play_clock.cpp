#include "engine/play_clock.h"

namespace zumq {

void recordRow(PlayClock& clock, int32_t row, int32_t position, int32_t rowFrames) {
    clock.ring[clock.writeIndex] = ClockEntry{row, position, rowFrames};
    clock.writeIndex += 1;
    if (clock.writeIndex >= kClockRingSize) clock.writeIndex = 0;
}

// Steps to the next entry on the frame on which, one buffer earlier, the sequencer started the
// next row: rows last rowFrames + 1 frames, hence the strict comparison.
void advanceFrame(PlayClock& clock) {
    clock.readCounter += 1;
    if (clock.readCounter <= clock.ring[clock.readIndex].rowFrames) return;
    clock.readCounter = 0;
    clock.readIndex += 1;
    if (clock.readIndex >= kClockRingSize) clock.readIndex = 0;
    clock.shownRow = clock.ring[clock.readIndex].row;
    clock.shownPosition = clock.ring[clock.readIndex].position;
}

void startWhenOutputFilled(PlayClock& clock, int32_t songPlaying, int32_t bytesDelivered, int32_t bufferBytes) {
    if (songPlaying == 0 || clock.clockRunning == 1) return;
    if (bytesDelivered < bufferBytes) return;
    clock.readIndex = 0;
    clock.readCounter = 0;
    clock.clockRunning = 1;
}

}  // namespace zumq
