// The speed workloads are what they claim: every voice of the heaviest load runs its sample part
// and both synth oscillators with the sub-oscillator, and no load leaves the finite range.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "bench/fixtures/workload_modules.h"
#include "engine/engine_reset.h"
#include "engine/frame_renderer.h"
#include "engine/module_store.h"
#include "module/song_module.h"
#include "tests/support/song_engine.h"
#include "tools/file_io/module_file.h"

namespace zumq {
namespace {

int busyVoices(const EngineState& engine) {
    int busy = 0;
    for (int t = 0; t < engine.arrangement.trackCount; ++t)
        for (int v = 0; v < engine.tracks[t].polyphony; ++v) {
            const Voice& voice = engine.voices[t][v];
            busy += voice.voiceState == kVoicePlaying && voice.synth.envelopes[kEnvelope1].state != kSegmentOff &&
                    voice.synth.envelopes[kEnvelope2].state != kSegmentOff && voice.synth.preset.subEnabled != 0;
        }
    return busy;
}

TEST(WorkloadModulesTest, LoadsSoundAsIntendedAndStayFinite) {
    struct Case {
        const char* name;
        int minimumBusyVoices;  // sample part, both oscillators and the sub-oscillator, after 1 s
    };
    const Case kCases[] = {{"heaviest", kHeaviestVoices}, {"typical", 0},        {"sample-only", 0},
                           {"mono-voices-4", 0},          {"mono-voices-16", 0}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        ModuleDescription module;
        ASSERT_EQ(workloadByName(c.name, module), 1);
        SongEngine engine = newSongEngine();
        ASSERT_TRUE(playModule(*engine, module));
        double energy = 0.0;
        for (int frame = 0; frame < 44100; ++frame) {
            renderFrame(*engine);
            ASSERT_TRUE(isFiniteF(engine->master.mixLeft) && isFiniteF(engine->master.mixRight)) << "frame " << frame;
            energy += double(engine->master.outLeft) * engine->master.outLeft;
        }
        EXPECT_GT(energy, 0.0) << "the load is heard";
        EXPECT_GE(busyVoices(*engine), c.minimumBusyVoices);
    }
}

}  // namespace
}  // namespace zumq
