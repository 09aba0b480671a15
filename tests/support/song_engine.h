#pragma once
// The engine the tests play written modules on: a heap engine (the record is large) whose loaded
// song, the pattern block and the sample buffers, is released with it, so that no test leaks it on
// an early return.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/engine_reset.h"
#include "engine/engine_state.h"
#include "engine/module_store.h"
#include "module/module_writer.h"
#include "synth/wave_tables.h"

namespace zumq {

struct SongRelease {
    void operator()(EngineState* engine) const {
        releaseSong(*engine);
        delete engine;
    }
};
using SongEngine = std::unique_ptr<EngineState, SongRelease>;

// A fresh engine with nothing loaded and its wave tables built.
inline SongEngine newSongEngine() {
    SongEngine engine(new EngineState());
    return engine;
}

// Loads the module bytes as the renderer does and starts playback at the first position; a
// refusal fails with the loader's message.
inline ::testing::AssertionResult playModule(EngineState& engine, const std::vector<uint8_t>& bytes) {
    std::string error;
    if (prepareEngine(engine, bytes, error) == 0) return ::testing::AssertionFailure() << error;
    startPlayback(engine);
    return ::testing::AssertionSuccess();
}

inline ::testing::AssertionResult playModule(EngineState& engine, const ModuleDescription& module) {
    return playModule(engine, writeSongModule(module));
}

}  // namespace zumq
