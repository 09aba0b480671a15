#pragma once
// The fade-out that ends playback from the main thread.

#include <atomic>
#include <cstdint>

#include "engine/engine_state.h"

namespace zumq {

// Sets the fade target to 0 and polls every 10 ms until the feeder has reset the engine, the
// level is exactly 0, or renderingEnabled reads 0.
void fadeOutAndWait(EngineState& engine, const std::atomic<int32_t>& renderingEnabled);

}  // namespace zumq
