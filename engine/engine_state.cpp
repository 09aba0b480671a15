#include "engine/engine_state.h"

namespace zumq {

// On the heap, made on first use: as a static object its member initialisers would put the whole
// 14 MB record into every program's initialised data. Never freed: the feeder thread may still
// read it while the program exits.
EngineState& theEngine() {
    static EngineState* engine = new EngineState;
    return *engine;
}

}  // namespace zumq
