/*
 * Finds the snapshot a backward seek resumes from and the frame where the next one is due, relying
 * on the list being in frame order.
 */
#include "library/song_checkpoints.h"

namespace zumq {

const SongCheckpoint* checkpointBefore(const SongCheckpoints& checkpoints, uint64_t frame) {
    const SongCheckpoint* best = nullptr;
    for (const SongCheckpoint& checkpoint : checkpoints.taken)
        if (checkpoint.frame <= frame) best = &checkpoint;
    return best;
}

uint64_t nextCheckpointFrame(const SongCheckpoints& checkpoints, uint64_t frame) {
    if (checkpoints.interval == 0 || checkpoints.taken.size() >= checkpoints.maxCount) return UINT64_MAX;
    const uint64_t last = checkpoints.taken.empty() ? 0 : checkpoints.taken.back().frame;
    uint64_t next = (frame / checkpoints.interval + 1) * checkpoints.interval;
    // With interval 100 and the last snapshot at 300, frame 120 would give 200, so 400 is
    // returned.
    if (next <= last) next = (last / checkpoints.interval + 1) * checkpoints.interval;
    return next;
}

}  // namespace zumq
