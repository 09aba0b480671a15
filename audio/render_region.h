#pragma once
// The render callback: fills one region of the looping buffer with frames from the song.

#include <cstdint>

#include "library/song_player.h"

namespace zumq {

// What the feeder calls for each region it hands out; always renderRegion in the player.
using RenderCallback = void (*)(SongPlayer& song, uint8_t* region, uint32_t bytes);

// The region's whole frames from the library's song, as its 16-bit render call gives them: the
// low 16 bits of outLeft and outRight, left first, little-endian. Afterwards, also for an empty
// region, the engine is reset once the master fade has reached 0 (resetEngine does nothing while
// its latch is set).
void renderRegion(SongPlayer& song, uint8_t* region, uint32_t bytes);

}  // namespace zumq
