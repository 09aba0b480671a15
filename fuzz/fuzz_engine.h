#pragma once
// The engine record the fuzz targets share across inputs: it is 12 MB, and clearing it takes
// longer than most inputs, so it is made once per process and never freed.

#include "engine/engine_state.h"
#include "synth/wave_tables.h"

namespace zumq {

inline EngineState& fuzzEngine() {
    static EngineState* engine = [] {
        EngineState* made = new EngineState;
        return made;
    }();
    return *engine;
}

}  // namespace zumq
