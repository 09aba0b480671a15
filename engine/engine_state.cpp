/*
 * Keeps the one EngineState in a function-local static, returned by reference.
 */
#include "engine/engine_state.h"

namespace zumq {

EngineState& theEngine() {
    static EngineState engine;
    return engine;
}

}  // namespace zumq
