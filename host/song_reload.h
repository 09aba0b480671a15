#pragma once
// SongReload: a new version of the song taking over from the one playing, heard as a
// continuation. The new version is loaded beside the playing one, then, between two frames
// (rendering held, the sound going on), takes over the song time where the playing one has
// got to: the same order position (the first, when the new order list is shorter), row and frame
// in the row, so that no song time is heard twice or left out. The old version's notes and
// tails ring out (see audio/ring_out.h). Three engines take turns: the one playing, the one
// ringing out and a spare.

#include <cstdint>
#include <memory>
#include <vector>

#include "audio/audio_device.h"
#include "engine/engine_state.h"
#include "module/song_module.h"

namespace zumq {

struct PlayerEngines {
    EngineState* live = nullptr;     // rendered by the feeder
    EngineState* ringing = nullptr;  // the version replaced last, while it may still ring out
    EngineState* spare = nullptr;    // free for the next version
    std::unique_ptr<EngineState> owned[2];
};

// Loads module into the spare engine (made on first use). 1, or 0 with the loader's reason and
// nothing changed.
int loadNextVersion(PlayerEngines& engines, const std::vector<uint8_t>& module, ModuleError& error);
// The spare's version takes over from the live one between two frames; the live one rings out
// (a version still ringing from before stops ringing and becomes the spare).
void switchToNextVersion(PlayerEngines& engines, AudioDevice& device);
// Once the version replaced last has rung out: releases its song and makes it the spare.
void releaseRungOut(PlayerEngines& engines, const AudioDevice& device);
// Releases the songs of every engine.
void releaseEngines(PlayerEngines& engines);

// The song time of next, loaded and not yet rendered, set to where playing has got to.
void continueSongTime(EngineState& next, const EngineState& playing);

}  // namespace zumq
