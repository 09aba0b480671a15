#pragma once
// RenderDriver: the offline renderer's walk through a song. It plays passes of the order list
// (each until the position wraps to 0; a stop command ends them all), stops the sequencer, lets
// the tail ring out and ends with the master fade-out; or, with an output fade, plays on after
// the passes while the output falls to silence; or it renders a fixed number of frames with the
// song looping as the player does (the output fade then covers the last frames).

#include <cstdint>

#include "engine/engine_state.h"
#include "engine/frame_renderer.h"
#include "engine/sequencer.h"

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

// Renders the next frames as one block (renderBlock, which calls sink for every frame), as many as
// can go before the phase may move on; returns false once nothing is left to render.
bool stepRenderBlock(RenderDriver& driver, EngineState& engine, FrameSink sink, void* context,
                     TrackWorkers* workers = nullptr);
// Frames (at most limit) that the phase cannot end inside of.
uint64_t framesBeforePhaseMayEnd(const RenderDriver& driver, const EngineState& engine, uint64_t limit);

void enterRenderPhase(RenderDriver& driver, EngineState& engine, RenderPhase next);
// Counts frames just rendered and moves the phase on; ended: the last of them ended the pass.
void afterRenderedFrames(RenderDriver& driver, EngineState& engine, uint64_t frames, bool ended);

// The output fade on the frame stepRender has just rendered: frames of the fade still to come
// after it, so the gain (left / fadeOutFrames) falls linearly and the last frame is 0. Returns
// false outside the fade. totalFrames is needed for a fixed length only. With ahead, the frame
// is that many frames after the last one the driver has counted (a frame of the block
// stepRenderBlock is rendering: 1 for its first), which the phase has no end inside of.
bool fadeLeft(const RenderDriver& driver, uint64_t totalFrames, uint64_t& left, uint64_t ahead = 0);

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
    afterRenderedFrames(driver, engine, 1, passEnded(watch, engine));
    return true;
}

inline uint64_t framesBeforePhaseMayEnd(const RenderDriver& driver, const EngineState& engine, uint64_t limit) {
    const auto atMost = [limit](uint64_t n) { return n < limit ? n : limit; };
    if (driver.fixedFrames != 0) return atMost(driver.fixedFrames - driver.framesDone);
    switch (driver.phase) {
        case RenderPhase::Pass: {
            // A pass ends only after a frame that starts a row or a tick (a stop command) or ends
            // a row, or at maxPassFrames; a stopped song ends it after the next frame. A pass end
            // that leaves more passes to play keeps the phase but starts passFrames again, so a
            // block never runs across one.
            if (engine.clock.songPlaying == 0) return 1;
            const int32_t quiet =
                quietFramesAhead(engine.clock, int32_t(atMost(driver.maxPassFrames - driver.passFrames)));
            return quiet > 0 ? uint64_t(quiet) : 1;
        }
        case RenderPhase::Tail:
            return atMost(driver.tailFrames - driver.phaseFrames);
        case RenderPhase::FadeOut:
            return atMost(driver.fadeOutFrames - driver.phaseFrames);
        case RenderPhase::Fade: {
            // The fade's level moves on its own: count the frames until it reaches 0.
            float level = engine.master.masterFadeLevel;
            const float target = engine.master.masterFadeTarget;
            uint64_t n = 0;
            do {
                level = stepOutputRamp(level, target);
                ++n;
            } while (level > 0.0f && n < limit);
            return n;
        }
        case RenderPhase::Done:
            break;
    }
    return 0;
}

inline bool stepRenderBlock(RenderDriver& driver, EngineState& engine, FrameSink sink, void* context,
                            TrackWorkers* workers) {
    if (driver.phase == RenderPhase::Done) return false;
    const uint64_t n = framesBeforePhaseMayEnd(driver, engine, 4096);
    // No frame but the last of the block can end the pass, and none of them moves the position.
    PassWatch watch;
    watchFrame(watch, engine.clock);
    renderBlock(engine, uint32_t(n), sink, context, workers);
    afterRenderedFrames(driver, engine, n, passEnded(watch, engine));
    return true;
}

inline void afterRenderedFrames(RenderDriver& driver, EngineState& engine, uint64_t frames, bool ended) {
    driver.framesDone += frames;
    driver.phaseFrames += frames;
    if (driver.fixedFrames != 0) {
        if (driver.framesDone >= driver.fixedFrames) driver.phase = RenderPhase::Done;
        return;
    }
    switch (driver.phase) {
        case RenderPhase::Pass:
            driver.passFrames += frames;
            if (ended || driver.passFrames >= driver.maxPassFrames) {
                if (!ended) driver.passCut = true;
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

inline bool fadeLeft(const RenderDriver& driver, uint64_t totalFrames, uint64_t& left, uint64_t ahead) {
    if (driver.fadeOutFrames == 0) return false;
    const uint64_t framesDone = driver.framesDone + ahead;
    if (driver.fixedFrames != 0) {
        if (framesDone + driver.fadeOutFrames <= totalFrames) return false;
        left = totalFrames - framesDone;
        return true;
    }
    // The frame that entered the fade belongs to the passes; phaseFrames counts the fade's own.
    const uint64_t phaseFrames = driver.phaseFrames + ahead;
    if ((driver.phase != RenderPhase::FadeOut && driver.phase != RenderPhase::Done) || phaseFrames == 0)
        return false;
    left = driver.fadeOutFrames - phaseFrames;
    return true;
}

}  // namespace zumq
