// Written modules rendered in process and by zumq-render, checked frame by frame against values
// worked out by hand from the voice rules, the neutral track chain and the master section.

#include <gtest/gtest.h>


#include <bit>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "base/byte_order.h"
#include "engine/engine_reset.h"
#include "engine/frame_renderer.h"
#include "engine/module_store.h"
#include "module/module_writer.h"
#include "module/song_module.h"
#include "tests/support/song_engine.h"
#include "tests/support/tool_run.h"
#include "tools/file_io/module_file.h"

namespace zumq {
namespace {

constexpr int kNoteFrame = 650;  // rows of 324 + 1 frames: row 2 starts here, the ramps are up
constexpr int kCheckedFrames = 16;

// One track of two voices (no retrigger crossfade), centred, unfiltered, playing one note of
// instrument 0 on row 2.
ModuleDescription oneNoteModule(uint8_t note) {
    ModuleDescription module;
    module.tempo = 255;
    module.rowsPerBeat = 32;
    module.patterns[0].rows = 4;
    module.tracks[0].polyphony = 2;
    setNote(cellAt(module, 0, 0, 2), 0, note, 0);
    return module;
}

// Sampled: a 32-frame sample, (k x 7919) mod 20001 - 10000, looping from frame 8, volume 0.75,
// slot gain 0.8, note 55 on base note 48: step fastExp2(7 / 12) = 1.5007 frames per frame.
ModuleDescription sampledModule() {
    ModuleDescription module = oneNoteModule(55);
    InstrumentDescription& instrument = addInstrument(module);
    instrument.instrumentVolume = 0.75f;
    std::vector<int16_t> pcm(32);
    for (int k = 0; k < 32; ++k) pcm[k] = int16_t((k * 7919) % 20001 - 10000);
    SlotDescription& slot = addSlot(instrument, 0, pcm);
    slot.loopMode = 1;
    slot.loopStart = 8;
    slot.loopEnd = 32;
    slot.slotGain = 0.8f;
    return module;
}

// Synth without samples: oscillator 1 on the saw table with the sub-oscillator at half level,
// a 4-frame attack to sustain 1, drive 1.5, one-pole low-pass at cutoff 0.3 and resonance 0.5,
// synth level 0.9; note 60 finds no slot and steps from note 48: 2.0, 130 table entries a frame.
ModuleDescription synthModule() {
    ModuleDescription module = oneNoteModule(60);
    InstrumentDescription& instrument = addInstrument(module);
    instrument.presetMode = 1;
    SynthPreset& preset = instrument.preset;
    preset.osc1Wave = kWaveSaw;
    preset.osc2Wave = kWaveOff;
    preset.subEnabled = 1;
    preset.subLevel = 0.5f;
    preset.env1Attack = 4.0f / 1024;
    preset.env1Sustain = 1.0f;
    preset.env1Release = 1.0f;
    preset.modMatrix[kModEnv1][kModOsc1Volume] = 1.0f;
    preset.modMatrix[kModEnv2][kModOsc1Volume] = 1.0f;
    preset.drive = 1.5f;
    preset.voiceFilterType = 0;
    preset.cutoffBase = 0.3f;
    preset.resonanceBase = 0.5f;
    preset.presetSynthLevel = 0.9f;
    return module;
}

struct Expected {
    const char* why;
    ModuleDescription (*module)();
    float mix[kCheckedFrames];     // mix bus from the note's frame on (both channels: a mono track)
    int16_t out[kCheckedFrames];   // the 16-bit output of the same frames
};

// Worked out frame by frame: levels rising by 0.01 from 0 in the note's own frame, taps and the
// four-point interpolator on the sample (or the saw table and its sub-oscillator, the soft clipper
// and the one-pole pair), the pan gain sqrt(0.5), and the output ramps, which alternate between
// 1 and 0.997 once they are up.
const Expected kExpected[] = {
    {"sampled instrument", sampledModule,
     {-47.32394790649414f, 11.94304370880127f, -36.577903747558594f, 109.02667236328125f, 43.89098358154297f,
      -21.370119094848633f, 50.69729232788086f, 141.12481689453125f, 48.61136245727539f, -126.78678131103516f,
      292.9624938964844f, 45.173343658447266f, -249.53628540039062f, 287.559326171875f, 26.559370040893555f,
      -171.0509033203125f},
     {-47, 12, -36, 109, 44, -21, 50, 141, 48, -127, 291, 45, -248, 288, 26, -171}},
    {"synth instrument", synthModule,
     {0.0f, 0.11534908413887024f, 0.9784667491912842f, 4.067709445953369f, 11.82855224609375f,
      25.89232063293457f, 47.39055252075195f, 76.89861297607422f, 114.47868347167969f, 159.78118896484375f,
      212.1637725830078f, 270.83990478515625f, 334.9888610839844f, 403.8680114746094f, 476.89044189453125f,
      553.6488647460938f},
     {0, 0, 1, 4, 12, 26, 47, 77, 114, 160, 211, 271, 333, 404, 474, 554}},
};

TEST(VoiceModuleRenderTest, InProcessMixFollowsTheRulesFrameByFrame) {
    for (const Expected& c : kExpected) {
        SCOPED_TRACE(c.why);
        SongEngine engine = newSongEngine();
        ASSERT_TRUE(playModule(*engine, c.module()));
        for (int frame = 0; frame < kNoteFrame + kCheckedFrames; ++frame) {
            renderFrame(*engine);
            if (frame < kNoteFrame) {
                ASSERT_EQ(engine->master.mixLeft, 0.0f) << "silence before the note, frame " << frame;
                continue;
            }
            const int k = frame - kNoteFrame;
            EXPECT_EQ(std::bit_cast<uint32_t>(engine->master.mixLeft), std::bit_cast<uint32_t>(c.mix[k]))
                << "frame " << frame << ": " << engine->master.mixLeft << " vs " << c.mix[k];
            EXPECT_EQ(std::bit_cast<uint32_t>(engine->master.mixRight), std::bit_cast<uint32_t>(c.mix[k]))
                << "frame " << frame;
            EXPECT_EQ(engine->master.outLeft, c.out[k]) << "frame " << frame;
        }
    }
}

TEST(VoiceModuleRenderTest, OfflineRendererPlaysTheSameFrames) {
    const std::string render = std::string(ZUMQ_BINARY_DIR) + "/zumq-render";
    if (!std::ifstream(render)) GTEST_SKIP() << "zumq-render is not built";
    const ScratchFolder scratch;
    for (const Expected& c : kExpected) {
        SCOPED_TRACE(c.why);
        const std::string modulePath = scratch / "voice_module_render.zumq";
        const std::string outPath = scratch / "voice_module_render.raw";
        const std::vector<uint8_t> bytes = writeSongModule(c.module());
        writeFileData(modulePath, bytes);
        const std::string command = render + " --module " + modulePath + " --frames " +
                                    std::to_string(kNoteFrame + kCheckedFrames) + " --format raw " + outPath;
        ASSERT_EQ(runCommand(scratch, command).status, 0) << command;
        const std::vector<uint8_t> raw = readFileData(outPath);
        ASSERT_EQ(raw.size(), size_t(kNoteFrame + kCheckedFrames) * 4);
        for (int frame = 0; frame < kNoteFrame + kCheckedFrames; ++frame) {
            const int16_t left = loadI16(raw.data() + 4 * frame);
            const int16_t right = loadI16(raw.data() + 4 * frame + 2);
            const int16_t expected = frame < kNoteFrame ? int16_t{0} : c.out[frame - kNoteFrame];
            ASSERT_EQ(left, expected) << "frame " << frame;
            ASSERT_EQ(right, expected) << "frame " << frame;
        }
    }
}

}  // namespace
}  // namespace zumq
