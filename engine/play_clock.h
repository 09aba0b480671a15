#pragma once
// PlayClock: replays the rows the sequencer starts one output buffer later, so that the console
// shows the row that is being heard.

#include <atomic>
#include <cstdint>

namespace zumq {

constexpr int32_t kClockRingSize = 512;

struct ClockEntry {
    int32_t row = 0;
    int32_t position = 0;
    int32_t rowFrames = 0;  // the row lasts rowFrames + 1 frames
};

struct PlayClock {
    ClockEntry ring[kClockRingSize];
    int32_t writeIndex = 0;
    int32_t readIndex = 0;
    int32_t readCounter = 0;
    // Read by the main thread for the console line
    std::atomic<int32_t> shownPosition{0};
    std::atomic<int32_t> shownRow{0};
    int32_t clockRunning = 0;
};

// Notes a row the sequencer starts.
void recordRow(PlayClock& clock, int32_t row, int32_t position, int32_t rowFrames);
// One output frame of the replay.
void advanceFrame(PlayClock& clock);
// Starts the replay once the output holds a whole buffer of the playing song.
void startWhenOutputFilled(PlayClock& clock, int32_t songPlaying, int32_t bytesDelivered, int32_t bufferBytes);

}  // namespace zumq
