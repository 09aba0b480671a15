#pragma once
// A heap-allocated engine with one playing track and sample slots whose buffers the fixture owns,
// for tests that set voice and instrument fields directly.

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "engine/engine_state.h"
#include "synth/wave_tables.h"
#include "tests/support/same_bits.h"

namespace zumq {

struct VoiceEngine {
    std::unique_ptr<EngineState> engine = std::make_unique<EngineState>();
    std::deque<std::vector<int16_t>> buffers;

    explicit VoiceEngine(uint8_t polyphony = 1) {
        engine->arrangement.trackCount = 1;
        for (int t = 0; t < kMaxTracks; ++t) {
            engine->arrangement.positionTrackEnable[0][t] = 1;
            engine->tracks[t].trackVolume = 1.0f;
            engine->tracks[t].polyphony = polyphony;
        }
        engine->clock.framesPerRow = 5292;  // tempo 125, 4 rows per beat
    }

    Voice& voice(int v, int t = 0) { return engine->voices[t][v]; }
    Instrument& instrument(int i) { return engine->instruments[i]; }

    // A present slot of `frames` frames, every sample `value` (right channel `rightValue` when
    // stereo), followed by the 4 guard zeros the loader leaves behind every buffer.
    SampleSlot& addSlot(int i, int s, int32_t frames, int16_t value, int8_t baseNote = 48, int8_t loopMode = 0,
                        int32_t loopStart = 0, int32_t loopEnd = 0, uint8_t channels = 1, int16_t rightValue = 0) {
        SampleSlot& slot = engine->instruments[i].slots[s];
        slot.slotPresent = 1;
        slot.baseNote = baseNote;
        slot.frameCount = frames;
        slot.loopMode = loopMode;
        slot.loopStart = loopStart;
        slot.loopEnd = loopEnd;
        slot.slotGain = 1.0f;
        slot.channelCount = channels;
        slot.sampleLeft = newBuffer(frames, value);
        if (channels == 2) slot.sampleRight = newBuffer(frames, rightValue);
        return slot;
    }

    int16_t* newBuffer(int32_t frames, int16_t value) {
        std::vector<int16_t>& buffer = buffers.emplace_back(size_t(frames) + 4, int16_t{0});
        for (int32_t k = 0; k < frames; ++k) buffer[size_t(k)] = value;
        return buffer.data();
    }
};

}  // namespace zumq
