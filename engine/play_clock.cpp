#include "engine/play_clock.h"

namespace zumq {

void PlayClock::recordRow(int32_t row, int32_t position, int32_t rowFrames) {
    ring[writeIndex] = ClockEntry{row, position, rowFrames};
    writeIndex += 1;
    if (writeIndex >= kClockRingSize) writeIndex = 0;
}

// Steps to the next entry on the frame on which, one buffer earlier, the sequencer started the
// next row: rows last rowFrames + 1 frames, hence the strict comparison.
void PlayClock::advanceFrame() {
    readCounter += 1;
    if (readCounter <= ring[readIndex].rowFrames) return;
    readCounter = 0;
    readIndex += 1;
    if (readIndex >= kClockRingSize) readIndex = 0;
    shownRow = ring[readIndex].row;
    shownPosition = ring[readIndex].position;
}

void PlayClock::startWhenOutputFilled(int32_t songPlaying, int32_t bytesDelivered, int32_t bufferBytes) {
    if (songPlaying == 0 || clockRunning == 1) return;
    if (bytesDelivered < bufferBytes) return;
    readIndex = 0;
    readCounter = 0;
    clockRunning = 1;
}

}  // namespace zumq
