#pragma once
// Seeks: a player moved to any frame, exactly as if it had played there from frame 0. Forward it
// renders the frames in between without storing them; backward it starts again from the latest
// checkpoint before the target, or from a fresh load. Checkpoints are taken on the way.

#include <cstdint>

#include "library/song_player.h"

namespace zumq {

// Returns ZUMQ_OK, ZUMQ_ERROR_NOT_REACHED (the song ended before frame) or a restart's error.
int seekSongFrame(SongPlayer& player, uint64_t frame);

// Starts keeping checkpoints every interval frames (at most maxCount; 0 stops and drops them).
int setSongCheckpoints(SongPlayer& player, uint64_t interval, size_t maxCount);

}  // namespace zumq
