#pragma once
// RenderDriver: the offline renderer's walk through a song. It plays one pass of the order list
// (until the position wraps to 0 or a stop command ends it), stops the sequencer, lets the tail
// ring out and ends with the master fade-out; or it renders a fixed number of frames with the song
// looping as the player does.

#include <cstdint>

#include "engine/engine_state.h"

namespace zumq {

enum class RenderPhase { Pass, Tail, Fade, Done };

// The longest pass rendered without a given length: a song that never ends (a pattern loop
// without an exit) is cut after 10 minutes, 106 MB of WAV, rather than filling the disk.
constexpr uint64_t kDefaultMaxPassFrames = uint64_t(44100) * 600;

struct RenderDriver {
    uint64_t fixedFrames = 0;   // 0: one pass, the tail and the fade; otherwise exactly this many
    uint64_t tailFrames = 88200;
    uint64_t maxPassFrames = kDefaultMaxPassFrames;
    bool passCut = false;  // the pass did not end by itself within maxPassFrames

    RenderPhase phase = RenderPhase::Pass;
    uint64_t framesDone = 0;
    uint64_t phaseFrames = 0;

};

// Renders the next frame with frameFunction (which must run the sequencer and the output stage)
// and moves the phase on; returns false once nothing is left to render.
template <typename FrameFunction>
bool stepRender(RenderDriver& driver, EngineState& engine, FrameFunction&& frameFunction);

void enterRenderPhase(RenderDriver& driver, EngineState& engine, RenderPhase next);

// Frames one pass plus tail and fade would take, found by stepping only the sequencer and the
// output ramps of a scratch engine loaded with the same module (timing never depends on sound).
struct PassWatch {
    int32_t position = 0;
    int32_t jumpPending = 0;
};

// Notes where the song stands before a frame is rendered.
inline void watchFrame(PassWatch& watch, const SongClock& clock) {
    watch.position = clock.currentPosition;
    watch.jumpPending = clock.jumpPending;
}

// True when the frame just rendered ended the pass: the order wrapped to 0 without a loop jump, or
// a stop command cleared songPlaying.
inline bool passEnded(const PassWatch& watch, const EngineState& engine) {
    const SongClock& clock = engine.clock;
    if (clock.songPlaying == 0) return true;
    const bool rowEnded = clock.frameInRow == 0;
    return rowEnded && watch.jumpPending == 0 && clock.currentPosition == 0 && clock.currentRow == 0 &&
           watch.position == engine.arrangement.songLength - 1;
}

template <typename FrameFunction>
bool stepRender(RenderDriver& driver, EngineState& engine, FrameFunction&& frameFunction) {
    if (driver.phase == RenderPhase::Done) return false;
    PassWatch watch;
    watchFrame(watch, engine.clock);
    frameFunction(engine);
    ++driver.framesDone;
    ++driver.phaseFrames;
    if (driver.fixedFrames != 0) {
        if (driver.framesDone >= driver.fixedFrames) driver.phase = RenderPhase::Done;
        return true;
    }
    switch (driver.phase) {
        case RenderPhase::Pass:
            if (passEnded(watch, engine)) {
                enterRenderPhase(driver, engine, RenderPhase::Tail);
            } else if (driver.phaseFrames >= driver.maxPassFrames) {
                driver.passCut = true;
                enterRenderPhase(driver, engine, RenderPhase::Tail);
            }
            break;
        case RenderPhase::Tail:
            if (driver.phaseFrames >= driver.tailFrames) enterRenderPhase(driver, engine, RenderPhase::Fade);
            break;
        case RenderPhase::Fade:
            if (engine.master.masterFadeLevel <= 0.0f) driver.phase = RenderPhase::Done;
            break;
        case RenderPhase::Done:
            break;
    }
    return true;
}

inline void enterRenderPhase(RenderDriver& driver, EngineState& engine, RenderPhase next) {
    driver.phase = next;
    driver.phaseFrames = 0;
    if (next == RenderPhase::Tail) {
        engine.clock.songPlaying = 0;
        if (driver.tailFrames == 0) enterRenderPhase(driver, engine, RenderPhase::Fade);
    } else if (next == RenderPhase::Fade) {
        engine.master.masterFadeTarget = 0.0f;
    }
}

}  // namespace zumq
