// Note handover on a one-voice track, from a written module stepped frame by frame: the waiting
// note, the fade-out, the start on the pass after the level reached 0, the fade-in, and a
// legato note that takes the voice over at once.

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/engine_reset.h"
#include "engine/module_store.h"
#include "engine/pattern_commands.h"
#include "engine/sequencer.h"
#include "engine/voice_render.h"
#include "module/module_writer.h"
#include "module/song_module.h"
#include "tests/support/song_engine.h"
#include "tools/file_io/module_file.h"

namespace zumq {
namespace {

// Rows of 324 + 1 frames. Row 0: note 48 of instrument 0 (a constant 10000); row 1: note 48 of
// instrument 1 (a constant 20000); row 2: note 60 of instrument 1 as a legato note (command 5).
ModuleDescription handoverModule() {
    ModuleDescription module;
    module.tempo = 255;
    module.rowsPerBeat = 32;
    module.patterns[0].rows = 4;
    module.tracks[0].polyphony = 1;
    for (int16_t value : {int16_t{10000}, int16_t{20000}}) {
        InstrumentDescription& instrument = addInstrument(module);
        SlotDescription& slot = addSlot(instrument, 0, std::vector<int16_t>(1000, value));
        slot.loopMode = 1;
        slot.loopEnd = 1000;
    }
    setNote(cellAt(module, 0, 0, 0), 0, 48, 0);
    setNote(cellAt(module, 0, 0, 1), 0, 48, 1);
    setNote(cellAt(module, 0, 0, 2), 0, 60, 1);
    setCommand(cellAt(module, 0, 0, 2), 0, kCmdLegato, 0);
    return module;
}

struct FrameState {
    int frame;
    float sampleLevel;
    int32_t notePending;
    uint8_t lastInstrument;
    uint8_t lastNote;
    float voiceOut;
    const char* why;
};

// Levels move by float(0.01) a frame; 0.01 in single precision is a little short, so 101 frames
// lead from 0 to 1 and from 1 down to 0. Equal samples v interpolate to 0.99996 v.
constexpr FrameState kFrames[] = {
    {0, 0.009999999776482582f, 0, 0, 48, 99.9959945678711f, "the first note sounds in its row's frame"},
    {99, 0.9999993443489075f, 0, 0, 48, 9999.5927734375f, "still rising"},
    {100, 1.0f, 0, 0, 48, 9999.599609375f, "at the target after 101 frames"},
    {324, 1.0f, 0, 0, 48, 9999.599609375f, "last frame of row 0"},
    {325, 0.9900000095367432f, 1, 0, 48, 9899.603515625f, "row 1: the new note waits, the old one fades"},
    {424, 6.705522537231445e-07f, 1, 0, 48, 0.006705253850668669f, "one frame before silence"},
    {425, 0.0f, 1, 0, 48, 0.0f, "silent: the start comes on the next pass"},
    {426, 0.009999999776482582f, 0, 1, 48, 199.9919891357422f, "the new note starts and sounds at 0.01"},
    {526, 1.0f, 0, 1, 48, 19999.19921875f, "faded in over 101 frames"},
    {650, 1.0f, 0, 1, 60, 19999.19921875f, "row 2: a legato note takes over without a fade"},
};

TEST(NoteHandoverTest, OneVoiceTrackFadesOutThenStartsTheWaitingNote) {
    SongEngine engine = newSongEngine();
    ASSERT_TRUE(playModule(*engine, handoverModule()));
    const Voice& voice = engine->voices[0][0];
    int frame = 0;
    for (const FrameState& c : kFrames) {
        SCOPED_TRACE(c.why);
        for (; frame <= c.frame; ++frame) {
            stepFrame(*engine);
            renderTrackVoices(*engine, 0);
        }
        EXPECT_EQ(std::bit_cast<uint32_t>(voice.sampleLevel), std::bit_cast<uint32_t>(c.sampleLevel))
            << "frame " << c.frame << ": " << voice.sampleLevel;
        EXPECT_EQ(voice.notePending, c.notePending);
        EXPECT_EQ(voice.lastInstrument, c.lastInstrument);
        EXPECT_EQ(voice.lastNote, c.lastNote);
        EXPECT_EQ(std::bit_cast<uint32_t>(engine->scratch.voiceOutLeft[0]), std::bit_cast<uint32_t>(c.voiceOut))
            << engine->scratch.voiceOutLeft[0];
    }
    EXPECT_EQ(voice.sampleStep, Fixed32{1} << 32) << "the legato note keeps the step; its base step moves";
    EXPECT_EQ(voice.baseStep, Fixed32{1} << 33);
    EXPECT_EQ(voice.voiceState, kVoicePlaying);
}

}  // namespace
}  // namespace zumq
