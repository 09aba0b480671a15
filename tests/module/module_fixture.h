#pragma once
// A heap engine per test, loaded from writer-built modules, and a byte snapshot of it for the
// checks that a refused module changes nothing.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "engine/engine_state.h"
#include "engine/module_store.h"
#include "module/module_writer.h"
#include "tests/support/song_engine.h"

namespace zumq {

class ModuleFixture : public ::testing::Test {
protected:
    SongEngine engine = SongEngine(new EngineState());
    ModuleError error;

    int load(const std::vector<uint8_t>& bytes, int32_t startPosition = 0) {
        error = ModuleError{};
        return loadSongModule(*engine, bytes.data(), bytes.size(), startPosition, &error);
    }

    // The engine record's bytes (the heap buffers are compared separately).
    std::vector<uint8_t> snapshot() const {
        std::vector<uint8_t> bytes(sizeof(EngineState));
        std::memcpy(bytes.data(), static_cast<const void*>(engine.get()), sizeof(EngineState));
        return bytes;
    }
    bool unchangedSince(const std::vector<uint8_t>& before) const {
        return std::memcmp(before.data(), static_cast<const void*>(engine.get()), sizeof(EngineState)) == 0;
    }
};

// The offset of a field after the header and order list, for hand-computed placements.
inline size_t headerBytes(int songLength, int patternCount) { return 8 + size_t(songLength) + size_t(patternCount); }

}  // namespace zumq
