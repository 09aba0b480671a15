#pragma once
// HeardClock: the order position and row that the listener hears now. The feeder notes the output
// frame on which each row starts as it renders the row; the sound library notes how far it has
// taken the output and when; between the frames taken and the frame heard lies the rest of the
// way to the speaker (the library's block and the sound server's buffers), which latencyFrames
// holds. The frame heard now is the frames taken, less that latency, plus the time since then.
// Output frames count from the opening of the output, as the library takes them.

#include <atomic>
#include <cstdint>

namespace zumq {

// Rows noted ahead of the one heard: a buffer and a half of the shortest rows (6 frames) fits.
constexpr int32_t kHeardRows = 4096;

struct HeardRow {
    std::atomic<int64_t> frame{0};
    std::atomic<int32_t> position{0};
    std::atomic<int32_t> row{0};
};

struct HeardClock {
    HeardRow rows[kHeardRows];
    std::atomic<int64_t> rowsNoted{0};      // written by the feeder
    // The latest hand-over to the library: a sequence count (odd while it is being written), the
    // output frames taken by then and the steady clock's time of it in nanoseconds.
    std::atomic<uint32_t> handOverCount{0};
    std::atomic<int64_t> framesTaken{0};
    std::atomic<int64_t> takenAtNs{0};
    std::atomic<int32_t> latencyFrames{0};  // from the frames taken to the frame heard
    // How far the frame heard may move on from a hand-over before the next one: a late hand-over
    // holds the line instead of running it past what the library was given.
    int32_t glideFrames = 0;
};

// Slack for a hand-over that comes late: two feeder periods and a half.
constexpr int32_t kHandOverSlackFrames = 1102;

// A new output: nothing noted, nothing taken.
void startHeardClock(HeardClock& clock, int32_t latencyFrames, int32_t glideFrames);
// The feeder: a row (of position) starts on output frame frame.
void noteRowStart(HeardClock& clock, int64_t frame, int32_t position, int32_t row);
// The library: it has taken framesTaken output frames by atNs.
void noteHandOver(HeardClock& clock, int64_t framesTaken, int64_t atNs);
// The output frame heard at nowNs.
int64_t heardFrame(const HeardClock& clock, int64_t nowNs);

struct HeardPlace {
    int32_t position = 0;
    int32_t row = 0;
};
// The row heard at nowNs: the latest noted whose first frame is heard by then. 0 before the first
// noted row is heard, and place is left as it was.
int heardPlace(const HeardClock& clock, int64_t nowNs, HeardPlace& place);

// The steady clock in nanoseconds, the time base of the hand-overs.
int64_t steadyNowNs();

}  // namespace zumq
