/*
 * Renders engine frames straight into the output bytes, through a write cursor that renderBlock
 * carries as its context pointer.
 */
#include "audio/render_region.h"

#include "audio/output_ring.h"
#include "base/byte_order.h"
#include "engine/engine_reset.h"
#include "engine/frame_renderer.h"

namespace zumq {

void renderRegion(EngineState& engine, uint8_t* region, uint32_t bytes) {
    uint8_t* next = region;
    // The division drops a partial frame: 10 bytes give 2 frames and leave the last 2 bytes
    // untouched.
    renderBlock(engine, bytes / kFrameBytes, [](void* context, const MasterBus& master) {
        uint8_t*& frame = *static_cast<uint8_t**>(context);
        storeU16(frame, static_cast<uint16_t>(master.outLeft));
        storeU16(frame + 2, static_cast<uint16_t>(master.outRight));
        frame += kFrameBytes;
    }, &next);
    if (engine.master.masterFadeLevel <= 0.0f) resetEngine(engine);
}

}  // namespace zumq
