#pragma once
// SongReload: a new version of the song taking over from the one playing, heard as a
// continuation. The new version is loaded beside the playing one, then, between two frames
// (rendering held, the sound going on), takes over the song time where the playing one has
// got to: the same order position (the first, when the new order list is shorter), row and frame
// in the row, so that no song time is heard twice or left out. The old version's notes and
// tails ring out (see audio/ring_out.h). Each version is a song of the library's: the one
// playing, the one ringing out and the one loaded next.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "audio/audio_device.h"
#include "engine/engine_state.h"
#include "library/song_player.h"

namespace zumq {

struct PlayerSongs {
    std::unique_ptr<SongPlayer> live;     // rendered by the feeder
    std::unique_ptr<SongPlayer> ringing;  // the version replaced last, while it may still ring out
    std::unique_ptr<SongPlayer> next;     // loaded, waiting to take over
};

// Opens module, which the loader has accepted, as the next version. 1, or 0 with the reason
// (out of memory) and nothing changed.
int loadNextVersion(PlayerSongs& songs, const std::vector<uint8_t>& module, std::string& error);
// The next version takes over from the live one between two frames, with its track thread if it
// has one; the live one rings out (a version still ringing from before stops ringing and is
// released).
void switchToNextVersion(PlayerSongs& songs, AudioDevice& device);
// Once the version replaced last has rung out: releases it.
void releaseRungOut(PlayerSongs& songs, const AudioDevice& device);
// Releases every version, once nothing renders them.
void releaseSongs(PlayerSongs& songs);

// The song time of next, loaded and not yet rendered, set to where playing has got to.
void continueSongTime(EngineState& next, const EngineState& playing);

}  // namespace zumq
