#include "audio/render_region.h"

#include "audio/output_ring.h"
#include "base/byte_order.h"
#include "engine/engine_reset.h"
#include "engine/frame_renderer.h"

namespace zumq {

void renderRegion(EngineState& engine, uint8_t* region, uint32_t bytes) {
    const uint32_t frames = bytes / kFrameBytes;
    for (uint32_t f = 0; f < frames; ++f) {
        renderFrame(engine);
        uint8_t* frame = region + f * kFrameBytes;
        storeU16(frame, static_cast<uint16_t>(engine.master.outLeft));
        storeU16(frame + 2, static_cast<uint16_t>(engine.master.outRight));
    }
    if (engine.master.masterFadeLevel <= 0.0f) resetEngine(engine);
}

}  // namespace zumq
