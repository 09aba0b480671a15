// Whole renders of written modules that use every filter kind, every track effect, the echo, the
// reverb and every pattern command: the mix must stay finite in every frame. The two load modules
// for the realtime measurements are written next to the build.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <iterator>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "base/numeric.h"
#include "bench/fixtures/workload_modules.h"
#include "engine/engine_reset.h"
#include "engine/engine_state.h"
#include "engine/frame_renderer.h"
#include "engine/module_store.h"
#include "module/module_writer.h"
#include "tests/support/song_engine.h"

namespace zumq {
namespace {

// A looped saw of 100 frames and a sustained two-oscillator synth on its own looped sample.
void addInstruments(ModuleDescription& module) {
    std::vector<int16_t> saw(100);
    for (int i = 0; i < 100; ++i) saw[i] = int16_t(-20000 + 400 * i);
    InstrumentDescription& sampled = addInstrument(module);
    SlotDescription& slot = addSlot(sampled, 0, saw);
    slot.loopMode = 1;
    slot.loopStart = 0;
    slot.loopEnd = 100;
    slot.slotCutoffSweep = 0.05f;

    InstrumentDescription& synth = addInstrument(module);
    synth.presetMode = 1;
    SlotDescription& synthSlot = addSlot(synth, 0, saw);
    synthSlot.loopMode = 1;
    synthSlot.loopStart = 0;
    synthSlot.loopEnd = 100;
    SynthPreset& preset = synth.preset;
    preset.osc1Wave = kWaveSaw;
    preset.osc2Wave = kWaveSine;
    preset.osc2OffsetA = 0.01f;
    preset.cutoffBase = 0.4f;
    preset.resonanceBase = 0.5f;
    preset.voiceFilterType = 3;
    preset.env1Attack = preset.env2Attack = 1.0f;
    preset.env1Decay = preset.env2Decay = 4.0f;
    preset.env1Sustain = preset.env2Sustain = 0.7f;
    preset.env1Release = preset.env2Release = 8.0f;
    preset.lfo1StepFrames = 3;
    preset.modMatrix[kModLfo1][kModCutoff] = 0.2f;
    preset.presetSynthLevel = 0.6f;
    preset.subLevel = 0.3f;
    preset.subEnabled = 1;
}

struct Command {
    uint8_t code, param;
};

// Every command code the player knows, cycled over the rows and columns.
const Command kCommandCycle[] = {
    {1, 4},    {2, 4},     {3, 0},     {4, 5},    {5, 0},    {8, 200},  {9, 1},    {11, 20},
    {12, 20},  {16, 128},  {17, 100},  {18, 100}, {19, 160}, {20, 254}, {21, 9},   {25, 16},
    {28, 230}, {29, 0x48}, {240, 140}, {15, 4},   {21, 23},  {29, 0},   {21, 20},  {240, 125},
    {21, 5},   {21, 0},    {21, 6},    {21, 22},  {21, 2},   {21, 13},  {6, 0},    {6, 1},
};
constexpr int kCommandCount = int(sizeof(kCommandCycle) / sizeof(kCommandCycle[0]));

// Four patterns of 16 rows, one pass of about 7.7 seconds at tempo 125 and 4 rows per beat.
ModuleDescription everythingModule() {
    ModuleDescription module;
    // Every kind, the unassigned 7 and 13, and the resonant kinds at full resonance with a fast
    // cutoff LFO, which can diverge and must be caught
    const int32_t kinds[16] = {0, 1, 2, 3, 4, 5, 6, 9, 20, 22, 23, 7, 5, 6, 22, 23};
    module.tracks.assign(16, TrackSettings{});
    for (int t = 0; t < 16; ++t) {
        TrackSettings& track = module.tracks[t];
        everyTrackEffect(track, t, kinds[t]);
        track.resonance = t < 12 ? 20 + 9 * t : 127;
        track.trackGain = 0.25f;
        track.polyphony = uint8_t(1 + t % 4);
        track.noteColumnCount = 2;
        track.commandColumnCount = 4;
        if (t >= 12) track.cutoffLfoSpeed = 40.0f;
    }
    addInstruments(module);
    addReverbAndEcho(module, 10);
    module.patterns.assign(4, PatternDescription{});
    module.orderList = {0, 1, 2, 3};
    for (int p = 0; p < 4; ++p)
        for (int t = 0; t < 16; ++t)
            for (int r = 0; r < 16; ++r) {
                CellBytes& cell = cellAt(module, p, t, r);
                if ((r + t) % 2 == 0) setNote(cell, 0, uint8_t(36 + (r * 7 + t + p) % 36), uint8_t((t + r) % 2));
                if (r % 8 == 5) setNoteOff(cell, 0);
                if (r % 4 == 1) setNote(cell, 1, uint8_t(60 + t), uint8_t(t % 2));
                if (r % 5 == 0) setVolume(cell, 64);
                if (r % 5 == 3) setVolume(cell, uint8_t(240 + (r + t) % 7));
                if (r % 3 == 0) setPan(cell, uint8_t((r * 16 + t * 8) % 129));
                for (int j = 0; j < 4; ++j) {
                    const Command c = kCommandCycle[(p * 64 + r * 4 + j + t) % kCommandCount];
                    setCommand(cell, j, c.code, c.param);
                }
            }
    return module;
}


// Renders frames and reports the first frame whose mix is not finite (-1 when none).
int64_t firstNonFiniteFrame(EngineState& engine, int64_t frames) {
    for (int64_t n = 0; n < frames; ++n) {
        renderFrame(engine);
        if (!isFiniteF(engine.master.mixLeft) || !isFiniteF(engine.master.mixRight)) return n;
    }
    return -1;
}

// A track without notes whose modulated delay emits the recirculating 1.0 bias: the tail runs through
// the tone filter, the equaliser, pan and gain into the mix and the echo, then the output stage.
ModuleDescription silentChorusModule() {
    ModuleDescription module;
    TrackSettings& track = module.tracks[0];
    track.chorusEnabled = 1;
    track.chorusInputGain = 0.6f;
    track.chorusPhaseOffset = 1.5f;
    track.chorusRate = 0.01f;  // the phase wraps and pulls the reads back at frame 628
    track.chorusDepth = 0.3f;
    track.chorusFeedback = 0.4f;
    track.chorusDelay = 300;
    track.lowGain = 1.2f;
    track.midGain = 0.8f;
    track.highGain = 1.5f;
    track.trackGain = 4000.0f;
    track.echoSendByte = 64;
    module.echoDelayLeft = 700;
    module.echoDelayRight = 300;
    module.echoFeedbackLeft = 0.5f;
    module.echoFeedbackRight = 0.4f;
    return module;
}

uint64_t fnv1a(uint64_t hash, int32_t value) {
    const uint32_t bits = uint32_t(value);
    for (int i = 0; i < 4; ++i) {
        hash ^= (bits >> (8 * i)) & 0xFF;
        hash *= 0x100000001b3ull;
    }
    return hash;
}

TEST(EffectsRenderTest, SilentChorusTrackThroughEqualiserAndEchoFrameByFrame) {
    // Worked out in double with a single-precision rounding at every rounded step of the chain, the
    // echo and the output stage (song volume and master fade rising from 0 by 0.003).
    struct Pin {
        int frame;
        uint32_t mixLeft, mixRight;
        int32_t outLeft, outRight;
    };
    constexpr Pin kPins[] = {
        {0, 0xc095cae1u, 0xc095cae1u, 0, 0},          {1, 0xc198f9acu, 0xc198f9acu, 0, 0},
        {2, 0xc23954c9u, 0xc23954c9u, 0, 0},          {10, 0x43ed1afau, 0x43ed1afau, 1, 1},
        {100, 0x4553f7a3u, 0x4553f7a3u, 311, 311},    {299, 0x4591595cu, 0x455ffcbcu, 3767, 2903},
        {300, 0x4591a2afu, 0x4562e857u, 3800, 2960},  {301, 0x4591bba5u, 0x4565f335u, 3828, 3020},
        {627, 0x45fcf471u, 0x45a3add2u, 8095, 5238},  {628, 0x45fdba33u, 0x45a3df0du, 8071, 5212},
        {629, 0x45fe72c2u, 0x45a40be7u, 8142, 5249},  {700, 0x4602d3bfu, 0x45a56354u, 8323, 5261},
        {1000, 0x46130deeu, 0x45f5ae2au, 9355, 7815}, {1001, 0x46130e23u, 0x45f5d811u, 9412, 7867},
        {1400, 0x461b9e23u, 0x46012cb4u, 9900, 8218}, {2000, 0x46212b10u, 0x46192594u, 10253, 9743},
        {2999, 0x462288b0u, 0x462948d9u, 10402, 10834},
    };
    constexpr uint64_t kHash = 0x5b7e85f25838128bull;  // FNV-1a of every frame's outLeft, outRight
    SongEngine engine = newSongEngine();
    ASSERT_TRUE(playModule(*engine, silentChorusModule()));
    uint64_t hash = 0xcbf29ce484222325ull;
    size_t pin = 0;
    for (int n = 0; n < 3000; ++n) {
        renderFrame(*engine);
        const MasterBus& master = engine->master;
        hash = fnv1a(fnv1a(hash, master.outLeft), master.outRight);
        if (pin < std::size(kPins) && kPins[pin].frame == n) {
            SCOPED_TRACE(n);
            EXPECT_EQ(std::bit_cast<uint32_t>(master.mixLeft), kPins[pin].mixLeft);
            EXPECT_EQ(std::bit_cast<uint32_t>(master.mixRight), kPins[pin].mixRight);
            EXPECT_EQ(master.outLeft, kPins[pin].outLeft);
            EXPECT_EQ(master.outRight, kPins[pin].outRight);
            ++pin;
        }
    }
    EXPECT_EQ(pin, std::size(kPins));
    EXPECT_EQ(hash, kHash);
}

TEST(EffectsRenderTest, EveryFilterKindEffectAndCommandStaysFinite) {
    SongEngine engine = newSongEngine();
    ASSERT_TRUE(playModule(*engine, everythingModule()));
    EXPECT_EQ(firstNonFiniteFrame(*engine, 44100 * 8), -1);
    // the song ran through its commands: its rows-per-beat command is the last one to act
    EXPECT_EQ(engine->clock.songPlaying, 1);
    double energy = 0.0;
    for (int n = 0; n < 4410; ++n) {
        renderFrame(*engine);
        energy += double(engine->master.outLeft) * engine->master.outLeft;
    }
    EXPECT_GT(energy, 0.0) << "the render is not silent";
}

}  // namespace
}  // namespace zumq
