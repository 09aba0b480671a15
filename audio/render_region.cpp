#include "audio/render_region.h"

#include <cstring>

#include "audio/output_ring.h"
#include "engine/engine_reset.h"

namespace zumq {

void renderRegion(SongPlayer& song, uint8_t* region, uint32_t bytes) {
    const size_t frames = bytes / kFrameBytes;
    FrameOutput output;
    output.s16le = region;
    // The player's song plays forever; should it ever end, the rest of the region is silence.
    const size_t rendered = renderSongFrames(song, output, frames, false);
    if (rendered < frames) std::memset(region + rendered * kFrameBytes, 0, (frames - rendered) * kFrameBytes);
    EngineState& engine = *song.engine;
    if (engine.master.masterFadeLevel <= 0.0f) resetEngine(engine);
}

}  // namespace zumq
