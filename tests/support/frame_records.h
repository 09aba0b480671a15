#pragma once
// A module rendered from its start into one record a frame (both output samples and the bit
// patterns of both mix buses), frame at a time or in blocks of uneven lengths, so that renders on
// different paths compare bit for bit.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/engine_reset.h"
#include "engine/engine_state.h"
#include "engine/frame_renderer.h"
#include "engine/module_store.h"
#include "tests/support/reference_rules.h"

namespace zumq {

struct FrameRecord {
    int32_t outLeft, outRight;
    uint32_t mixLeft, mixRight;
    bool operator==(const FrameRecord&) const = default;
};

inline FrameRecord recordOf(const MasterBus& master) {
    return {master.outLeft, master.outRight, std::bit_cast<uint32_t>(master.mixLeft),
            std::bit_cast<uint32_t>(master.mixRight)};
}

enum class RenderWay { FrameAtATime, Blocks };

inline std::vector<FrameRecord> renderRecords(const std::vector<uint8_t>& module, uint32_t frames, RenderWay way,
                                              TrackWorkers* workers = nullptr) {
    struct SongRelease {
        void operator()(EngineState* engine) const {
            releaseSong(*engine);
            delete engine;
        }
    };
    std::unique_ptr<EngineState, SongRelease> engine(new EngineState());
    std::string error;
    EXPECT_EQ(prepareEngine(*engine, module, error), 1) << error;
    startPlayback(*engine);
    std::vector<FrameRecord> out;
    out.reserve(frames);
    if (way == RenderWay::Blocks) {
        // Uneven block lengths, so that runs end at block ends as well as at song-clock events.
        for (uint32_t done = 0, k = 0; done < frames; ++k) {
            const uint32_t n = std::min(frames - done, 1 + (k * 977) % 3001);
            renderBlock(*engine, n, [](void* to, const MasterBus& master) {
                static_cast<std::vector<FrameRecord>*>(to)->push_back(recordOf(master));
            }, &out, workers);
            done += n;
        }
    } else {
        for (uint32_t n = 0; n < frames; ++n) {
            reference::renderFrame(*engine);
            out.push_back(recordOf(engine->master));
        }
    }
    return out;
}

// The first frame where got differs from expected, named in the failure.
inline void expectSameRecords(const std::vector<FrameRecord>& got, const std::vector<FrameRecord>& expected,
                              const std::string& what) {
    ASSERT_EQ(got.size(), expected.size()) << what;
    for (size_t f = 0; f < got.size(); ++f) ASSERT_EQ(got[f], expected[f]) << what << ", frame " << f;
}

}  // namespace zumq
