#pragma once
// The load of a module into the engine: read and check it whole, then store it. A refused module
// changes nothing.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/engine_state.h"
#include "module/song_module.h"

namespace zumq {

// Loads a module into the engine, playback to begin at song position startPosition. Returns 1
// when loaded; 0 when refused (the magic is wrong, a check fails, memory runs out), with the
// reason in error (if not null) and the engine exactly as it was.
int loadSongModule(EngineState& engine, const uint8_t* module, size_t size, int32_t startPosition,
                   ModuleError* error);

// Whether playback can start at startPosition of the read module; 0 with the refusal otherwise.
int checkStartPosition(const ModuleContents& contents, int32_t startPosition, ModuleError* error);

// Stores checked contents into the engine (steps 2..23 of a load): the load-time reset, then every
// value; the pattern block and the sample buffers move into the engine, the other fields stay.
void storeSongModule(EngineState& engine, ModuleContents& contents, int32_t startPosition);

// The load-time reset: voices, track defaults and filter state, and the release of the previous
// song's sample buffers.
void resetForLoad(EngineState& engine);
// Frees the sample buffers of every present slot and clears the slots, so that no slot stays
// present without its buffers.
void releaseSampleBuffers(EngineState& engine);

// Loads the module to play from startPosition; on refusal returns 0 with the loader's message.
int prepareEngine(EngineState& engine, const std::vector<uint8_t>& module, std::string& error,
                  int32_t startPosition = 0);

// Frees the song's pattern block and sample buffers.
void releaseSong(EngineState& engine);

}  // namespace zumq
