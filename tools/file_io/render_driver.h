#pragma once
// RenderDriver: the offline renderer's walk through a song. It plays passes of the order list
// (each until the position wraps to 0; a stop command ends them all), stops the sequencer, lets
// the tail ring out and ends with the master fade-out; or, with an output fade, plays on after
// the passes while the output falls to silence; or it renders a fixed number of frames with the
// song looping as the player does (the output fade then covers the last frames).

#include <cstdint>

#include "engine/engine_state.h"

namespace zumq {

enum class RenderPhase { Pass, Tail, Fade, FadeOut, Done };

// The longest pass rendered without a given length: a song that never ends (a pattern loop
// without an exit) is cut after 10 minutes, 106 MB of WAV, rather than filling the disk.
constexpr uint64_t kDefaultMaxPassFrames = uint64_t(44100) * 600;

struct RenderDriver {
    uint64_t fixedFrames = 0;   // 0: the passes, then the tail and the fade; otherwise exactly this many
    uint64_t tailFrames = 88200;
    uint64_t passes = 1;
    uint64_t fadeOutFrames = 0;  // 0: the master fade ends the render; otherwise the output fade's length
    uint64_t maxPassFrames = kDefaultMaxPassFrames;
    bool passCut = false;  // a pass did not end by itself within maxPassFrames

    RenderPhase phase = RenderPhase::Pass;
    uint64_t framesDone = 0;
    uint64_t phaseFrames = 0;
    uint64_t passesDone = 0;
    uint64_t passFrames = 0;
};

// Renders the next frame with frameFunction (which must run the sequencer and the output stage)
// and moves the phase on; returns false once nothing is left to render.
template <typename FrameFunction>
bool stepRender(RenderDriver& driver, EngineState& engine, FrameFunction&& frameFunction);

void enterRenderPhase(RenderDriver& driver, EngineState& engine, RenderPhase next);

// The output fade on the frame stepRender has just rendered: frames of the fade still to come
// after it, so the gain (left / fadeOutFrames) falls linearly and the last frame is 0. Returns
// false outside the fade. totalFrames is needed for a fixed length only.
bool fadeLeft(const RenderDriver& driver, uint64_t totalFrames, uint64_t& left);

// A sample scaled by left / length, truncated toward zero.
inline int32_t fadeSample(int32_t sample, uint64_t left, uint64_t length) {
    return int32_t(int64_t(sample) * int64_t(left) / int64_t(length));
}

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
            ++driver.passFrames;
            if (passEnded(watch, engine) || driver.passFrames >= driver.maxPassFrames) {
                if (!passEnded(watch, engine)) driver.passCut = true;
                ++driver.passesDone;
                driver.passFrames = 0;
                if (engine.clock.songPlaying == 0 || driver.passesDone >= driver.passes)
                    enterRenderPhase(driver, engine, driver.fadeOutFrames != 0 ? RenderPhase::FadeOut : RenderPhase::Tail);
            }
            break;
        case RenderPhase::FadeOut:
            if (driver.phaseFrames >= driver.fadeOutFrames) driver.phase = RenderPhase::Done;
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

inline bool fadeLeft(const RenderDriver& driver, uint64_t totalFrames, uint64_t& left) {
    if (driver.fadeOutFrames == 0) return false;
    if (driver.fixedFrames != 0) {
        if (driver.framesDone + driver.fadeOutFrames <= totalFrames) return false;
        left = totalFrames - driver.framesDone;
        return true;
    }
    // The frame that entered the fade belongs to the passes; phaseFrames counts the fade's own.
    if ((driver.phase != RenderPhase::FadeOut && driver.phase != RenderPhase::Done) || driver.phaseFrames == 0)
        return false;
    left = driver.fadeOutFrames - driver.phaseFrames;
    return true;
}

}  // namespace zumq
