#include "library/song_seek.h"

#include <new>

namespace zumq {

namespace {

// Renders up to frame without storing, taking the checkpoints that fall on the way.
int skipTo(SongPlayer& player, uint64_t frame) {
    SongCheckpoints& checkpoints = player.checkpoints;
    while (player.driver.framesDone < frame && !songEnded(player)) {
        const uint64_t now = player.driver.framesDone;
        const uint64_t checkpoint = nextCheckpointFrame(checkpoints, now);
        const uint64_t stop = checkpoint < frame ? checkpoint : frame;
        renderSongFrames(player, FrameOutput{}, size_t(stop - now), false);
        if (player.driver.framesDone == checkpoint && checkpoint < frame) {
            SongCheckpoint taken;
            taken.engineBytes.reset(new (std::nothrow) unsigned char[sizeof(EngineState)]);
            if (!taken.engineBytes) continue;  // a checkpoint less; the seek goes on
            takeCheckpoint(player, taken);
            checkpoints.taken.push_back(std::move(taken));
        }
    }
    return player.driver.framesDone == frame ? ZUMQ_OK : ZUMQ_ERROR_NOT_REACHED;
}

}  // namespace

int seekSongFrame(SongPlayer& player, uint64_t frame) {
    player.log.count = player.log.lost = 0;
    if (frame < player.driver.framesDone) {
        const SongCheckpoint* checkpoint = checkpointBefore(player.checkpoints, frame);
        if (checkpoint) {
            restoreCheckpoint(player, *checkpoint);
        } else {
            const int code = restartSong(player);
            if (code != ZUMQ_OK) return code;
        }
    }
    return skipTo(player, frame);
}

int setSongCheckpoints(SongPlayer& player, uint64_t interval, size_t maxCount) {
    player.checkpoints.taken.clear();
    player.checkpoints.interval = maxCount == 0 ? 0 : interval;
    player.checkpoints.maxCount = maxCount;
    if (player.checkpoints.interval == 0) return ZUMQ_OK;
    // The first snapshot is of frame 0, so that every seek backward has one to start from: a fresh
    // start, its snapshot, then back to the frame the song was at.
    const uint64_t frame = player.driver.framesDone;
    const int code = restartSong(player);
    if (code != ZUMQ_OK) return code;
    SongCheckpoint first;
    first.engineBytes.reset(new (std::nothrow) unsigned char[sizeof(EngineState)]);
    if (!first.engineBytes) {
        player.checkpoints.interval = 0;
        return ZUMQ_ERROR_OUT_OF_MEMORY;
    }
    takeCheckpoint(player, first);
    player.checkpoints.taken.push_back(std::move(first));
    return skipTo(player, frame);
}

}  // namespace zumq
