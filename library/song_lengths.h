#pragma once
// SongLengths: a song's exact lengths in frames, found by stepping the sequencer and the output
// ramps of a scratch engine loaded with the same module: timing never depends on the sound, so
// no voice or effect is rendered. Also one pass measured in frames and rows with how it ends
// (zumq-info's summary), the frame at which an order position and row first begin, and the
// frames of a whole render.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "library/render_driver.h"

namespace zumq {

// The passes looked at for the loop point: a song whose tempo commands keep every pass different
// from all before it for this many passes is called endless.
constexpr int kMaxMeasuredPasses = 64;

// How a pass through the order list ends: the order list wraps to position 0, a stop command
// freezes the clock after its row's first frame, or neither within kDefaultMaxPassFrames.
enum class PassEnd { Wrap, Stop, Endless };

// One pass of an engine's sequencer from where it stands: the frames stepped, the rows begun in
// them and how the pass ended, with the position and row the clock stopped at or was cut at.
struct PassMeasure {
    uint64_t frames = 0;
    int64_t rows = 0;
    PassEnd end = PassEnd::Wrap;
    int32_t endPosition = 0, endRow = 0;
};

// Steps engine (playing, its voices never rendered) through the rest of the pass.
PassMeasure measurePass(EngineState& engine);

struct SongLengths {
    bool measured = false;
    int status = 0;          // ZUMQ_OK or ZUMQ_ERROR_ENDLESS (or ZUMQ_ERROR_OUT_OF_MEMORY)
    uint64_t pass = 0;       // the first pass
    uint64_t intro = 0;      // frame 0 up to the loop point
    uint64_t loop = 0;       // from the loop point until the timing repeats; 0 when the song stops
};

// Measures the lengths of module (which the loader has taken).
SongLengths measureSongLengths(const std::vector<uint8_t>& module);

// The frame at which order position position, row row first begins, playing from frame 0 within
// the first pass; returns ZUMQ_OK, ZUMQ_ERROR_NOT_REACHED or ZUMQ_ERROR_OUT_OF_MEMORY.
int findOrderFrame(const std::vector<uint8_t>& module, int position, int row, uint64_t& frame);

// The frames a render by driver (at its start) makes, up to the end of its passes only with
// endAtPasses: ZUMQ_OK, or ZUMQ_ERROR_ENDLESS when a pass never ends.
int countRenderFrames(const std::vector<uint8_t>& module, const RenderDriver& driver, bool endAtPasses,
                      uint64_t& frames);

}  // namespace zumq
