#include "audio/render_region.h"

#include "audio/output_ring.h"
#include "dsp/frame_renderer.h"
#include "host/playback.h"

namespace zumq {

namespace {

void storeSample(uint8_t* at, int32_t sample) {
    const uint32_t bits = static_cast<uint32_t>(sample);
    at[0] = static_cast<uint8_t>(bits & 0xFF);
    at[1] = static_cast<uint8_t>((bits >> 8) & 0xFF);
}

}  // namespace

void renderRegion(EngineState& engine, uint8_t* region, uint32_t bytes) {
    const uint32_t frames = bytes / kFrameBytes;
    for (uint32_t f = 0; f < frames; ++f) {
        FrameRenderer::renderFrame(engine);
        uint8_t* frame = region + f * kFrameBytes;
        storeSample(frame, engine.master.outLeft);
        storeSample(frame + 2, engine.master.outRight);
    }
    if (engine.master.masterFadeLevel <= 0.0f) resetEngine(engine);
}

}  // namespace zumq
