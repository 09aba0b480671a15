/*
 * Two writers and a reader meet here without a lock. The feeder appends row starts to a ring, the
 * sound library's side publishes its latest hand-over, and heardPlace joins them: heardFrame turns
 * the hand-over and the present time into an output frame, and the ring is searched backwards for
 * the row that covers it.
 */
#include "audio/heard_clock.h"

#include <chrono>

#include "base/output_rate.h"

namespace zumq {

void startHeardClock(HeardClock& clock, int32_t latencyFrames, int32_t glideFrames) {
    clock.rowsNoted = 0;
    noteHandOver(clock, 0, steadyNowNs());
    clock.latencyFrames = latencyFrames;
    clock.glideFrames = glideFrames;
}

// The fields go in before the release store of the count, which heardPlace loads with acquire, so
// a counted row is complete. The count is loaded and stored separately, which allows a single
// writer thread.
void noteRowStart(HeardClock& clock, int64_t frame, int32_t position, int32_t row) {
    const int64_t noted = clock.rowsNoted.load(std::memory_order_relaxed);
    HeardRow& entry = clock.rows[noted % kHeardRows];
    entry.frame.store(frame, std::memory_order_relaxed);
    entry.position.store(position, std::memory_order_relaxed);
    entry.row.store(row, std::memory_order_relaxed);
    clock.rowsNoted.store(noted + 1, std::memory_order_release);
}

// The count is odd between its two stores, so heardFrame retries instead of pairing new frames
// with an old time. This too needs one writer at a time.
void noteHandOver(HeardClock& clock, int64_t framesTaken, int64_t atNs) {
    const uint32_t count = clock.handOverCount.load(std::memory_order_relaxed);
    clock.handOverCount.store(count + 1);
    clock.framesTaken.store(framesTaken);
    clock.takenAtNs.store(atNs);
    clock.handOverCount.store(count + 2);
}

int64_t heardFrame(const HeardClock& clock, int64_t nowNs) {
    int64_t taken = 0, at = 0;
    for (;;) {
        const uint32_t before = clock.handOverCount.load();
        taken = clock.framesTaken.load();
        at = clock.takenAtNs.load();
        if (before % 2 == 0 && clock.handOverCount.load() == before) break;
    }
    // At 44100 Hz, 10 ms since the hand-over gives 441 frames; a time before it gives 0.
    int64_t moved = nowNs > at ? (nowNs - at) * int64_t(kOutputRate) / 1000000000 : 0;
    if (moved > clock.glideFrames) moved = clock.glideFrames;
    // Negative while less than the latency has been taken, so no row from frame 0 on counts as
    // heard yet.
    return taken - clock.latencyFrames.load() + moved;
}

int heardPlace(const HeardClock& clock, int64_t nowNs, HeardPlace& place) {
    const int64_t heard = heardFrame(clock, nowNs);
    const int64_t noted = clock.rowsNoted.load(std::memory_order_acquire);
    // The newest rows are ahead of the sound; the one heard is the last that has begun. Only
    // part of the ring is searched, so that the feeder never rewrites an entry being read.
    const int64_t oldest = noted > kHeardRows / 2 ? noted - kHeardRows / 2 : 0;
    for (int64_t k = noted - 1; k >= oldest; --k) {
        const HeardRow& entry = clock.rows[k % kHeardRows];
        if (entry.frame.load(std::memory_order_relaxed) > heard) continue;
        place.position = entry.position.load(std::memory_order_relaxed);
        place.row = entry.row.load(std::memory_order_relaxed);
        return 1;
    }
    return 0;
}

int64_t steadyNowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace zumq
