#include "library/song_lengths.h"

#include <zumq/zumq.h>

#include <memory>
#include <new>
#include <string>

#include "engine/engine_reset.h"
#include "engine/module_store.h"
#include "engine/sequencer.h"

namespace zumq {

namespace {

// A scratch engine playing module from frame 0, or null when memory runs out. The wave tables
// stay unbuilt: the sequencer and the ramps never read them.
struct ScratchRelease {
    void operator()(EngineState* engine) const {
        releaseSong(*engine);
        delete engine;
    }
};
using ScratchEngine = std::unique_ptr<EngineState, ScratchRelease>;

ScratchEngine scratchEngine(const std::vector<uint8_t>& module) {
    ScratchEngine engine(new (std::nothrow) EngineState);
    if (!engine) return engine;
    if (!loadSongModule(*engine, module.data(), module.size(), 0, nullptr)) return ScratchEngine();
    startPlayback(*engine);
    return engine;
}

// What a pass's timing starts from: the order list wraps to row 0 of position 0 with the loop
// state cleared, so the tempo and the rows per beat are all that passes can differ in.
struct PassStart {
    int32_t tempo;
    int32_t rowsPerBeat;
    bool operator==(const PassStart&) const = default;
};

PassStart passStart(const SongClock& clock) { return {clock.tempo, clock.rowsPerBeat}; }

}  // namespace

PassMeasure measurePass(EngineState& engine) {
    PassMeasure pass;
    const SongClock& clock = engine.clock;
    while (pass.frames < kDefaultMaxPassFrames) {
        pass.rows += clock.frameInRow == 0;
        ++pass.frames;
        if (stepFrame(engine)) return pass;
        if (clock.songPlaying == 0) break;
    }
    // Stopped by its own command, or cut where it had not ended.
    pass.end = clock.songPlaying == 0 ? PassEnd::Stop : PassEnd::Endless;
    pass.endPosition = clock.currentPosition;
    pass.endRow = clock.currentRow;
    return pass;
}

SongLengths measureSongLengths(const std::vector<uint8_t>& module) {
    SongLengths lengths;
    lengths.measured = true;
    ScratchEngine engine = scratchEngine(module);
    if (!engine) {
        lengths.status = ZUMQ_ERROR_OUT_OF_MEMORY;
        return lengths;
    }
    PassStart starts[kMaxMeasuredPasses + 1];
    uint64_t ends[kMaxMeasuredPasses + 1];  // the frame each pass starts at
    starts[0] = passStart(engine->clock);
    ends[0] = 0;
    for (int k = 1; k <= kMaxMeasuredPasses; ++k) {
        const PassMeasure pass = measurePass(*engine);
        if (pass.end == PassEnd::Endless) break;
        ends[k] = ends[k - 1] + pass.frames;
        if (k == 1) lengths.pass = pass.frames;
        if (pass.end == PassEnd::Stop) {
            lengths.intro = ends[k];
            lengths.loop = 0;
            return lengths;
        }
        starts[k] = passStart(engine->clock);
        for (int j = 0; j < k; ++j) {
            if (starts[j] == starts[k]) {
                lengths.intro = ends[j];
                lengths.loop = ends[k] - ends[j];
                return lengths;
            }
        }
    }
    lengths.status = ZUMQ_ERROR_ENDLESS;
    return lengths;
}

int findOrderFrame(const std::vector<uint8_t>& module, int position, int row, uint64_t& frame) {
    ScratchEngine engine = scratchEngine(module);
    if (!engine) return ZUMQ_ERROR_OUT_OF_MEMORY;
    const SongClock& clock = engine->clock;
    for (uint64_t f = 0; f < kDefaultMaxPassFrames && clock.songPlaying != 0; ++f) {
        if (clock.frameInRow == 0 && clock.currentPosition == position && clock.currentRow == row) {
            frame = f;
            return ZUMQ_OK;
        }
        if (stepFrame(*engine)) break;
    }
    return ZUMQ_ERROR_NOT_REACHED;
}

int countRenderFrames(const std::vector<uint8_t>& module, const RenderDriver& start, bool endAtPasses,
                      uint64_t& frames) {
    ScratchEngine engine = scratchEngine(module);
    if (!engine) return ZUMQ_ERROR_OUT_OF_MEMORY;
    RenderDriver driver = start;
    while ((!endAtPasses || driver.phase == RenderPhase::Pass) && stepRender(driver, *engine, [](EngineState& e) {
        stepFrame(e);
        finishFrame(e.master);
    })) {
    }
    frames = driver.framesDone;
    return driver.passCut ? ZUMQ_ERROR_ENDLESS : ZUMQ_OK;
}

}  // namespace zumq
