#pragma once
// SongCheckpoints: snapshots of a player's whole state at frames a seek passed, so that a later
// seek backward starts from the latest one before its target instead of from the start. A
// snapshot is the engine record's bytes and the driver: the pattern block and the sample buffers
// the record points to never change while the song is open, so the copies share them.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "library/render_driver.h"

namespace zumq {

struct SongCheckpoint {
    uint64_t frame = 0;
    std::unique_ptr<unsigned char[]> engineBytes;  // sizeof(EngineState)
    RenderDriver driver;
};

struct SongCheckpoints {
    uint64_t interval = 0;  // 0: none are taken
    size_t maxCount = 0;
    std::vector<SongCheckpoint> taken;  // in frame order, the first at frame 0
};

// The latest checkpoint at or before frame, or null.
const SongCheckpoint* checkpointBefore(const SongCheckpoints& checkpoints, uint64_t frame);
// The frame of the next checkpoint to take after frame (taken ones excluded), or UINT64_MAX.
uint64_t nextCheckpointFrame(const SongCheckpoints& checkpoints, uint64_t frame);

}  // namespace zumq
