#include "engine/engine_state.h"

#include <cstring>

namespace zumq {

// The record is fixed arrays of plain values and pointers; its atomics are lock-free words of the
// same representation, and no thread touches either record during the copy.
void copyEngineState(EngineState& to, const EngineState& from) {
    std::memcpy(static_cast<void*>(&to), static_cast<const void*>(&from), sizeof(EngineState));
}

}  // namespace zumq
