/*
 * Blocks the calling thread while the renderer fades the song out.
 */
#include "host/playback.h"

#include <chrono>
#include <thread>

namespace zumq {

void fadeOutAndWait(EngineState& engine, const std::atomic<int32_t>& renderingEnabled) {
    // A latch still at 1, as pause leaves it, would end the wait at once.
    engine.resetDone = 0;
    while (engine.resetDone != 1 && renderingEnabled != 0 && engine.master.masterFadeLevel != 0.0f) {
        engine.master.masterFadeTarget = 0.0f;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace zumq
