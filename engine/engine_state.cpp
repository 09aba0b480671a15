#include "engine/engine_state.h"

#include <cstring>

namespace zumq {

// On the heap, made on first use: as a static object its member initialisers would put the whole
// 14 MB record into every program's initialised data. Never freed: the feeder thread may still
// read it while the program exits.
EngineState& theEngine() {
    static EngineState* engine = new EngineState;
    return *engine;
}

// The record is fixed arrays of plain values and pointers; its atomics are lock-free words of the
// same representation, and no thread touches either record during the copy.
void copyEngineState(EngineState& to, const EngineState& from) {
    std::memcpy(static_cast<void*>(&to), static_cast<const void*>(&from), sizeof(EngineState));
}

}  // namespace zumq
