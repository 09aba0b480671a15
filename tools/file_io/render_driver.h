#pragma once
// RenderDriver: the offline renderer's walk through a song. It plays one pass of the order list
// (until the position wraps to 0 or a stop command ends it), stops the sequencer, lets the tail
// ring out and ends with the master fade-out; or it renders a fixed number of frames with the song
// looping as the player does.

#include <cstdint>

#include "engine/engine_state.h"
#include "engine/frame_renderer.h"
#include "engine/sequencer.h"

namespace zumq {

enum class RenderPhase { Pass, Tail, Fade, Done };

struct RenderDriver {
    uint64_t fixedFrames = 0;   // 0: one pass, the tail and the fade; otherwise exactly this many
    uint64_t tailFrames = 88200;
    uint64_t maxPassFrames = uint64_t(44100) * 3600;  // a pass never runs longer than an hour

    RenderPhase phase = RenderPhase::Pass;
    uint64_t framesDone = 0;
    uint64_t phaseFrames = 0;

    // Renders the next frame with frameFunction (which must run the sequencer and the output
    // stage) and moves the phase on; returns false once nothing is left to render.
    template <typename FrameFunction>
    bool step(EngineState& engine, FrameFunction&& frameFunction);
    // Renders the next frames as one block (renderBlock, which calls sink for every frame), as
    // many as can go before the phase may move on; returns false once nothing is left.
    bool stepBlock(EngineState& engine, FrameSink sink, void* context, TrackWorkers* workers = nullptr);
    // Frames (at most limit) that the phase cannot end inside of.
    uint64_t framesBeforeLook(const EngineState& engine, uint64_t limit) const;

    void enterPhase(EngineState& engine, RenderPhase next);

private:
    void afterFrames(EngineState& engine, bool passEnded);
};

// Frames one pass plus tail and fade would take, found by stepping only the sequencer and the
// output ramps of a scratch engine loaded with the same module (timing never depends on sound).
struct PassWatch {
    int32_t position = 0;
    int32_t jumpPending = 0;
    void before(const SongClock& clock) {
        position = clock.currentPosition;
        jumpPending = clock.jumpPending;
    }
    // True when the frame just rendered ended the pass: the order wrapped to 0 without a loop
    // jump, or a stop command cleared songPlaying.
    bool ended(const EngineState& engine) const {
        const SongClock& clock = engine.clock;
        if (clock.songPlaying == 0) return true;
        const bool rowEnded = clock.frameInRow == 0;
        return rowEnded && jumpPending == 0 && clock.currentPosition == 0 && clock.currentRow == 0 &&
               position == engine.arrangement.songLength - 1;
    }
};

template <typename FrameFunction>
bool RenderDriver::step(EngineState& engine, FrameFunction&& frameFunction) {
    if (phase == RenderPhase::Done) return false;
    PassWatch watch;
    watch.before(engine.clock);
    frameFunction(engine);
    ++framesDone;
    ++phaseFrames;
    afterFrames(engine, watch.ended(engine));
    return true;
}

inline uint64_t RenderDriver::framesBeforeLook(const EngineState& engine, uint64_t limit) const {
    const auto atMost = [limit](uint64_t n) { return n < limit ? n : limit; };
    if (fixedFrames != 0) return atMost(fixedFrames - framesDone);
    switch (phase) {
        case RenderPhase::Pass: {
            // The pass ends only after a frame that starts a row or a tick (a stop command) or
            // ends a row; a stopped song ends it after the next frame.
            if (engine.clock.songPlaying == 0) return 1;
            const int32_t quiet = quietFramesAhead(engine.clock, int32_t(atMost(maxPassFrames - phaseFrames)));
            return quiet > 0 ? uint64_t(quiet) : 1;
        }
        case RenderPhase::Tail:
            return atMost(tailFrames - phaseFrames);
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

inline bool RenderDriver::stepBlock(EngineState& engine, FrameSink sink, void* context, TrackWorkers* workers) {
    if (phase == RenderPhase::Done) return false;
    const uint64_t n = framesBeforeLook(engine, 4096);
    // No frame but the last of the block can end the pass, and none of them moves the position.
    PassWatch watch;
    watch.before(engine.clock);
    renderBlock(engine, uint32_t(n), sink, context, workers);
    framesDone += n;
    phaseFrames += n;
    afterFrames(engine, watch.ended(engine));
    return true;
}

inline void RenderDriver::afterFrames(EngineState& engine, bool passEnded) {
    if (fixedFrames != 0) {
        if (framesDone >= fixedFrames) phase = RenderPhase::Done;
        return;
    }
    switch (phase) {
        case RenderPhase::Pass:
            if (passEnded || phaseFrames >= maxPassFrames) enterPhase(engine, RenderPhase::Tail);
            break;
        case RenderPhase::Tail:
            if (phaseFrames >= tailFrames) enterPhase(engine, RenderPhase::Fade);
            break;
        case RenderPhase::Fade:
            if (engine.master.masterFadeLevel <= 0.0f) phase = RenderPhase::Done;
            break;
        case RenderPhase::Done:
            break;
    }
}

inline void RenderDriver::enterPhase(EngineState& engine, RenderPhase next) {
    phase = next;
    phaseFrames = 0;
    if (next == RenderPhase::Tail) {
        engine.clock.songPlaying = 0;
        if (tailFrames == 0) enterPhase(engine, RenderPhase::Fade);
    } else if (next == RenderPhase::Fade) {
        engine.master.masterFadeTarget = 0.0f;
    }
}

}  // namespace zumq
