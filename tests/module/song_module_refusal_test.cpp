/*
 * Feeds hand-made song modules to the loader and checks which it takes and which it turns down. A
 * module starts as a description, is changed by a case, becomes bytes through the writer, may be
 * patched as bytes, and is then loaded into the engine that the fixture has already filled with
 * another song. A refusal must name the field, the value and the byte offset, and must leave that
 * earlier song in place, so the refusal cases share one engine without reloading it. Their offsets
 * are counted by hand for one base module, and the layout test pins that count; any change to the
 * base module or to the format means counting again.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "base/byte_order.h"
#include "engine/module_store.h"
#include "module/module_writer.h"
#include "tests/module/module_fixture.h"

namespace zumq {
namespace {

// The module the refusal cases start from: 2 tracks, 2 patterns of 4 rows, a looped full-rate
// mono slot, a preset instrument with a half-rate stereo slot, a reverb of 2 combs, a modulated
// delay on track 1. Its field offsets, counted by hand:
//   cells 48 (pattern 1 at 384); instrumentCount 720;
//   instrument 0 at 724: lengthSyncRows 726, slot 0: loopStart 735, loopMode 743, frameCount 744,
//     packedSize 757, channelCount 769;
//   instrument 1 at 785: preset 793, slot 0 packedSize 1079, right 1088;
//   reverbPresent 1111; track 0 from 1112 (pan 1120, filterKind 1124, polyphony 1148);
//   track 1 from 1149 (filterKind 1161, resonance 1165, polyphony 1185);
//   reverbSize 1186, tempo 1190, rowsPerBeat 1194, reverbCombCount 1208, spacings 1209 1213;
//   echoDelayLeft 1225, echoDelayRight 1229; chorusDelay of track 1 1273; spread 1287; end 1290.
constexpr size_t kBaseModuleBytes = 1290;

// Returns a fresh module by value, so a case can alter its copy without touching the next one. The
// offsets listed above hold only for these exact contents: a cell takes 336 / (2 tracks x 4 rows)
// = 42 bytes, so one more row in pattern 0 would move instrumentCount from 720 to 720 + 84 = 804,
// along with all that follows it.
ModuleDescription baseModule() {
    ModuleDescription module;
    module.tracks.assign(2, TrackSettings{});
    // Only a track with its chorus on stores chorus fields: track 0's mode byte at 1249 and track
    // 1's chorusInputGain at 1253 leave no room for a set belonging to track 0. Turning this off
    // would shorten the file and leave the chorus cases with nothing to check.
    module.tracks[1].chorusEnabled = 1;
    module.tracks[1].chorusDelay = 500;
    module.patterns.assign(2, PatternDescription{});
    for (PatternDescription& pattern : module.patterns) pattern.rows = 4;
    // Both patterns are played. Speed commands count only in patterns the order list names, so the
    // cases that put one in pattern 1 rely on the 1 here.
    module.orderList = {0, 1};
    setNote(cellAt(module, 0, 0, 0), 0, 48, 0);
    setNote(cellAt(module, 1, 1, 1), 0, 60, 1);

    InstrumentDescription& looped = addInstrument(module);
    SlotDescription& slot = addSlot(looped, 0, {10, 20, 30, 40});
    // The loop points are checked only when loopMode is 1. The loop 0..4 spans all 4 frames, so a
    // loopEnd of 5 is the smallest step past the limit.
    slot.loopMode = 1;
    slot.loopStart = 0;
    slot.loopEnd = 4;
    // The instruments sit in a resizable container, so this call may move the first one. The
    // references to it, looped and slot, are finished with by now and must not be used below.
    InstrumentDescription& synth = addInstrument(module);
    // presetMode 1 puts a synth preset of 261 bytes in front of the slots: packedSize of slot 0
    // lies 1079 - 785 = 294 bytes into this instrument, but 757 - 724 = 33 bytes into instrument
    // 0. The preset cases count their offsets from its start at 793.
    synth.presetMode = 1;
    synth.sampleEncoding = 0;
    SlotDescription& stereo = addSlot(synth, 0, {5, 6});
    stereo.channelCount = 2;
    stereo.right.pcm = {-5, -6};

    // With the reverb present its gains, tone settings and stereo spread are checked; with 0 here
    // those refusal cases would load.
    module.reverbPresent = 1;
    module.reverbCombs = {{100, 0.5f}, {200, 0.25f}};
    return module;
}

// The song loaded before each refusal: different in every field the checks compare.
ModuleDescription previousSong() {
    // Differs from the base module where the cheap checks look: 3 tracks against 2, tempo 140
    // against 125, song length 3 against 2. If one of these became equal, a partly applied load
    // could pass unnoticed.
    ModuleDescription module;
    module.tracks.assign(3, TrackSettings{});
    module.tracks[2].polyphony = 7;
    module.tracks[1].trackPan = 0.125f;
    module.patterns[0].rows = 9;
    // Plays the single pattern three times, which gives songLength 3 without further pattern data.
    module.orderList = {0, 0, 0};
    // Row 8 of track 2 is the last row of the last track, so the pattern holds data at its far end
    // as well as zeros. The row count of 9 set above has to cover it.
    setNote(cellAt(module, 0, 2, 8), 0, 33, 0);
    setVolume(cellAt(module, 0, 2, 8), 12);
    InstrumentDescription& instrument = addInstrument(module);
    // Encoding 0 is half rate: the 3 frames stored below are doubled to 6 samples when loaded, and
    // 4 guard samples follow them.
    instrument.sampleEncoding = 0;
    addSlot(instrument, 3, {1000, -1000, 500});
    module.tempo = 140;
    module.rowsPerBeat = 6;
    module.echoDelayLeft = 999;
    module.reverbPresent = 1;
    module.reverbCombs = {{300, 0.9f}};
    module.reverbSize = 112;
    return module;
}

// One way to spoil the base module and the exact refusal it must cause. Use change when the
// description can express the value, and patch when the bytes themselves must lie, as with a size
// word that disagrees with the data behind it.
struct RefusalCase {
    const char* why;
    // Edits the description before it is written, so a longer or shorter list moves the fields
    // behind it and the expected offset must allow for that. May be empty, as in the start
    // position case, which loads the base module untouched.
    std::function<void(ModuleDescription&)> change;
    std::function<void(std::vector<uint8_t>&)> patch;  // applied to the written bytes; may be empty
    const char* message;                               // the whole message before " at offset"
    // Checked twice: as a number in the error record and as the tail of its message. It names the
    // start of the field at fault, not the place where reading stopped.
    size_t offset;
    // Order list position to start from. Cases that leave it out get 0; only the last one sets it,
    // to 2 in a song of length 2.
    int32_t startPosition = 0;
};

// Overwrites four bytes in place, so no other field moves. A negative value goes through uint32_t
// and keeps its two's complement bits: -1 becomes 0xFFFFFFFF. The caller must keep at + 4 within
// the vector, since nothing here checks it.
void patchI32(std::vector<uint8_t>& bytes, size_t at, int32_t value) { storeU32(bytes.data() + at, uint32_t(value)); }

// Loads previousSong before each test and keeps copies to compare with later. The engine record
// holds only pointers to the samples and cells, so the snapshot alone would miss a buffer that was
// overwritten in place; its contents are therefore copied separately.
class RefusalTest : public ModuleFixture {
protected:
    std::vector<uint8_t> before;
    std::vector<int16_t> previousSamples;
    std::vector<uint8_t> previousCells;

    void SetUp() override {
        // A fatal failure in SetUp makes the test framework skip the test body, so no test runs
        // against an engine without the previous song.
        ASSERT_EQ(load(writeSongModule(previousSong())), 1) << error.message;
        // Has to come after the load, as it is the state with the song in place that later
        // comparisons expect.
        before = snapshot();
        const int16_t* samples = engine->instruments[0].slots[3].sampleLeft;
        // 3 stored frames at half rate give 6 samples, and the 4 guard samples behind them are
        // compared too. expectUnchanged reads the same 10, so both must follow a change to the
        // sample in previousSong.
        previousSamples.assign(samples, samples + 6 + 4);
        const uint8_t* cells = engine->arrangement.patternData;
        previousCells.assign(cells, cells + kPatternBytes);
    }

    // The previous song is still there, bit for bit, buffers included.
    void expectUnchanged() {
        EXPECT_TRUE(unchangedSince(before)) << "the engine record changed";
        // Stops the helper before it reads through the buffer pointers below, which fit only the
        // previous song. ASSERT returns from this helper alone: the test that called it goes on to
        // its next case with the failure recorded.
        ASSERT_EQ(engine->arrangement.songLength, 3);
        const int16_t* samples = engine->instruments[0].slots[3].sampleLeft;
        EXPECT_EQ(std::vector<int16_t>(samples, samples + 10), previousSamples);
        const uint8_t* cells = engine->arrangement.patternData;
        EXPECT_EQ(std::vector<uint8_t>(cells, cells + kPatternBytes), previousCells);
    }
};

// Run this first when the format or the base module changes: if it fails, the offsets in the
// refusal cases are out of date and their failures say little about the checks themselves.
TEST_F(RefusalTest, BaseModuleHasTheHandCountedLayoutAndLoads) {
    const std::vector<uint8_t> bytes = writeSongModule(baseModule());
    ASSERT_EQ(bytes.size(), kBaseModuleBytes);
    // The probes are spread so that a shift shows which part grew: 720 follows the cells, 1111 the
    // instruments, 1190 the track records, 1208 the song settings and 1273 the comb lines and echo
    // fields.
    EXPECT_EQ(loadI32(bytes.data() + 720), 2) << "instrumentCount";
    EXPECT_EQ(bytes[1111], 1) << "reverbPresent";
    EXPECT_EQ(loadI32(bytes.data() + 1190), 125) << "tempo";
    EXPECT_EQ(bytes[1208], 2) << "reverbCombCount";
    EXPECT_EQ(loadI32(bytes.data() + 1273), 500) << "chorusDelay of track 1";
    ASSERT_EQ(load(bytes), 1) << error.message;
}

// Builds each case from a new base module and expects the full message, so the field name, the
// printed value, the allowed range and the offset are all pinned. Changing a limit or a wording in
// the reader means changing the matching row here.
TEST_F(RefusalTest, EveryLimitJustPassedIsRefusedAndNothingChanges) {
    // Every ordered comparison with a NaN is false, so a range test written as value < low or
    // value > high would let it through. The expected message speaks of a number that is not
    // finite and prints its bits instead of a range.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Offsets in the cells follow from the planes: pattern start + (track count x plane + track) x
    // rows + row. Plane 1 of track 1, row 2, in pattern 1 is 384 + (2 x 1 + 1) x 4 + 2 = 398.
    // Preset offsets are 793 plus the bytes into the block, and its matrix has 8 floats a row from
    // byte 75: row 3, column 1 is 793 + 75 + (3 x 8 + 1) x 4 = 968.
    const RefusalCase cases[] = {
        {"wrong magic", {}, [](std::vector<uint8_t>& b) { b[3] = 'X'; },
         "not a song module (the first four bytes are not \"ZUMQ\")", 0},
        {"129 patterns", [](ModuleDescription& m) { m.patterns.resize(129); }, {},
         "patternCount is 129 (allowed 0..128)", 4},
        {"no pattern for the order list", [](ModuleDescription& m) { m.patterns.clear(); }, {},
         "patternCount (the order list needs a pattern) is 0 (allowed 1..128)", 4},
        {"17 tracks", [](ModuleDescription& m) { m.tracks.resize(17); }, {}, "trackCount is 17 (allowed 0..16)", 5},
        {"empty order list", [](ModuleDescription& m) { m.orderList.clear(); }, {},
         "songLength is 0 (allowed 1..255)", 6},
        {"order list names pattern 2 of 2", [](ModuleDescription& m) { m.orderList = {0, 2}; }, {},
         "pattern number of song position 1 is 2 (allowed 0..1)", 9},
        {"pattern of 0 rows", [](ModuleDescription& m) { m.patterns[1].rows = 0; }, {},
         "patternRows of pattern 1 is 0 (allowed 1..128)", 11},
        {"pattern of 129 rows", [](ModuleDescription& m) { m.patterns[1].rows = 129; }, {},
         "patternRows of pattern 1 is 129 (allowed 1..128)", 11},
        {"17 note columns", [](ModuleDescription& m) { m.tracks[1].noteColumnCount = 17; }, {},
         "noteColumnCount of track 1 is 17 (allowed -128..16)", 13},
        {"5 command columns", [](ModuleDescription& m) { m.tracks[0].commandColumnCount = 5; }, {},
         "commandColumnCount of track 0 is 5 (allowed -128..4)", 14},
        {"instrument 200 with a note: plane 1 of track 1 in pattern 1, row 2: 384 + 3 x 4 + 2",
         [](ModuleDescription& m) { setNote(cellAt(m, 1, 1, 2), 0, 50, 200); }, {},
         "instrument of note column 0 in row 2 of track 1 is 200 (allowed 0..127 or 255)", 398},
        {"129 instruments", [](ModuleDescription& m) { m.instruments.resize(129); }, {},
         "instrumentCount is 129 (allowed at most 128)", 720},
        {"presetMode 4 names instrument 2 of 2", [](ModuleDescription& m) { m.instruments[0].presetMode = 4; }, {},
         "presetMode of instrument 0 is 4, naming the samples of instrument 2 (the module has 2)", 724},
        {"loopMode 2", [](ModuleDescription& m) { m.instruments[0].slots[0].loopMode = 2; }, {},
         "loopMode of instrument 0 slot 0 is 2 (allowed 0..1)", 743},
        {"loopMode -1", [](ModuleDescription& m) { m.instruments[0].slots[0].loopMode = -1; }, {},
         "loopMode of instrument 0 slot 0 is -1 (allowed 0..1)", 743},
        {"loop end past the sample", [](ModuleDescription& m) { m.instruments[0].slots[0].loopEnd = 5; }, {},
         "loop of instrument 0 slot 0 is 0..5 (a loop needs 0 <= loopStart < loopEnd <= frameCount 4)", 735},
        {"empty loop",
         [](ModuleDescription& m) {
             // Both points lie inside the 4 frames, so only the strict loopStart < loopEnd can
             // refuse this. Loop faults are reported at loopStart, 735, whichever of the two
             // points is wrong.
             m.instruments[0].slots[0].loopStart = 2;
             m.instruments[0].slots[0].loopEnd = 2;
         },
         {}, "loop of instrument 0 slot 0 is 2..2 (a loop needs 0 <= loopStart < loopEnd <= frameCount 4)", 735},
        {"loop from -1", [](ModuleDescription& m) { m.instruments[0].slots[0].loopStart = -1; }, {},
         "loop of instrument 0 slot 0 is -1..4 (a loop needs 0 <= loopStart < loopEnd <= frameCount 4)", 735},
        {"frameCount -1", {}, [](std::vector<uint8_t>& b) { patchI32(b, 744, -1); },
         "frameCount of instrument 0 slot 0 is -1 (allowed 0..16777216)", 744},
        {"frameCount one past the slot limit", {}, [](std::vector<uint8_t>& b) { patchI32(b, 744, (1 << 24) + 1); },
         "frameCount of instrument 0 slot 0 is 16777217 (allowed 0..16777216)", 744},
        {"channelCount 0", [](ModuleDescription& m) { m.instruments[0].slots[0].channelCount = 0; }, {},
         "channelCount of instrument 0 slot 0 is 0 (allowed 1..2)", 769},
        {"channelCount 3", [](ModuleDescription& m) { m.instruments[0].slots[0].channelCount = 3; }, {},
         "channelCount of instrument 0 slot 0 is 3 (allowed 1..2)", 769},
        {"packedSize -2", {}, [](std::vector<uint8_t>& b) { patchI32(b, 757, -2); },
         "packedSize of instrument 0 slot 0 left channel is -2 (allowed -1, or 0..529: the bytes left)", 757},
        {"packedSize one past the end: 1290 - 761 bytes are left", {},
         [](std::vector<uint8_t>& b) { patchI32(b, 757, 530); },
         "packedSize of instrument 0 slot 0 left channel is 530 (allowed -1, or 0..529: the bytes left)", 757},
        {"right channel packedSize -7", {}, [](std::vector<uint8_t>& b) { patchI32(b, 1088, -7); },
         "packedSize of instrument 1 slot 0 right channel is -7 (allowed -1, or 0..198: the bytes left)", 1088},
        {"filterKind 24", [](ModuleDescription& m) { m.tracks[1].filterKind = 24; }, {},
         "filterKind of track 1 is 24 (allowed 0..23)", 1161},
        {"filterKind -1", [](ModuleDescription& m) { m.tracks[0].filterKind = -1; }, {},
         "filterKind of track 0 is -1 (allowed 0..23)", 1124},
        {"resonance 128", [](ModuleDescription& m) { m.tracks[1].resonance = 128; }, {},
         "resonance of track 1 is 128 (allowed 0..127)", 1165},
        {"polyphony 0", [](ModuleDescription& m) { m.tracks[0].polyphony = 0; }, {},
         "polyphony of track 0 is 0 (allowed 1..16)", 1148},
        {"polyphony 17", [](ModuleDescription& m) { m.tracks[1].polyphony = 17; }, {},
         "polyphony of track 1 is 17 (allowed 1..16)", 1185},
        {"reverbSize 146", [](ModuleDescription& m) { m.reverbSize = 146; }, {},
         "reverbSize is 146 (allowed 0..145)", 1186},
        {"reverbSize -1", [](ModuleDescription& m) { m.reverbSize = -1; }, {}, "reverbSize is -1 (allowed 0..145)",
         1186},
        {"tempo 0", [](ModuleDescription& m) { m.tempo = 0; }, {}, "tempo is 0 (allowed 1..441000)", 1190},
        {"rowsPerBeat 0", [](ModuleDescription& m) { m.rowsPerBeat = 0; }, {},
         "rowsPerBeat is 0 (allowed 1..441000)", 1194},
        {"tempo 110251 with 4 rows per beat: 441004 rows a minute",
         [](ModuleDescription& m) {
             // Each value is within its own range of 1..441000, so only the product check refuses
             // the pair. The limit comes from 44100 x 60 = 2646000 frames a minute: divided by
             // 441000 rows, that leaves 6 frames a row.
             m.tempo = 110251;
             m.rowsPerBeat = 4;
         },
         {},
         "tempo 110251 (the module's) with rowsPerBeat 4 (the module's) is too fast (tempo x rowsPerBeat must be at "
         "most 441000, so that a row keeps 6 frames)",
         1190},
        {"tempo 13782 and a rows-per-beat command of 32 that pattern 1 holds: plane 34 of track 1, row 2: "
         "384 + (2 x 34 + 1) x 4 + 2",
         [](ModuleDescription& m) {
             // The module's own tempo is allowed; it is the command that brings the speed to 13782
             // x 32 = 441024. The check therefore has to search the cells, and it reports the
             // offset of the command rather than that of the tempo field.
             m.tempo = 13782;
             setCommand(cellAt(m, 1, 1, 2), 0, kCmdRowsPerBeat, 32);
         },
         {},
         "tempo 13782 (the module's) with rowsPerBeat 32 (a command in row 2 of track 1 (column 0) of pattern 1) is "
         "too fast (tempo x rowsPerBeat must be at most 441000, so that a row keeps 6 frames)",
         662},
        {"a rows-per-beat command of 200 is held at 32",
         [](ModuleDescription& m) {
             // The message must show 32, the value the command is held to, and not the 200 stored
             // in the cell. 13782 x 32 = 441024 is still just past the limit, so the case also
             // shows that a command above 32 is not simply ignored.
             m.tempo = 13782;
             setCommand(cellAt(m, 0, 0, 1), 0, kCmdRowsPerBeat, 200);
         },
         {},
         "tempo 13782 (the module's) with rowsPerBeat 32 (a command in row 1 of track 0 (column 0) of pattern 0) is "
         "too fast (tempo x rowsPerBeat must be at most 441000, so that a row keeps 6 frames)",
         48 + 34 * 2 * 4 + 1},
        {"rowsPerBeat 1730 and a tempo command of 255 (of two, the faster is named): 441150",
         [](ModuleDescription& m) {
             // The slower command comes first in the song and would pass: 200 x 1730 = 346000.
             // Only 255 x 1730 = 441150 is too fast, so reporting the first command found would
             // name the wrong cell.
             m.rowsPerBeat = 1730;
             setCommand(cellAt(m, 0, 1, 0), 0, kCmdTempo, 200);
             setCommand(cellAt(m, 1, 0, 3), 0, kCmdTempo, 255);
         },
         {},
         "tempo 255 (a command in row 3 of track 0 (column 0) of pattern 1) with rowsPerBeat 1730 (the module's) is "
         "too fast (tempo x rowsPerBeat must be at most 441000, so that a row keeps 6 frames)",
         384 + 34 * 2 * 4 + 3},
        {"11 comb lines", [](ModuleDescription& m) { m.reverbCombs.resize(11); }, {},
         "reverbCombCount is 11 (allowed 0..10)", 1208},
        {"comb spacing 12500: a delay of 100000 frames", [](ModuleDescription& m) { m.reverbCombs[1].spacing = 12500; },
         {}, "reverbCombSpacing of comb line 1 is 12500 (allowed 0..12499)", 1213},
        {"comb spacing -1", [](ModuleDescription& m) { m.reverbCombs[0].spacing = -1; }, {},
         "reverbCombSpacing of comb line 0 is -1 (allowed 0..12499)", 1209},
        {"spread 1 on spacing 12499: right delay 99992 + 16",
         [](ModuleDescription& m) {
             // The spacing alone is allowed: 8 x 12499 = 99992, below 100000. The spread adds 16
             // and makes it 100008. The spread is stored long after the spacing, so the refusal
             // comes at 1287 and the message carries the spacing's offset as well.
             m.reverbCombs[0].spacing = 12499;
             m.reverbStereoSpread = 1;
         },
         {},
         "reverbStereoSpread 1 makes the right delay of comb line 0 100008 frames (8 x spacing 12499 at offset 1209 + "
         "16 x spread; allowed below 100000)",
         1287},
        {"echoDelayLeft 44101", [](ModuleDescription& m) { m.echoDelayLeft = 44101; }, {},
         "echoDelayLeft is 44101 (allowed 0..44100)", 1225},
        {"echoDelayRight -1", [](ModuleDescription& m) { m.echoDelayRight = -1; }, {},
         "echoDelayRight is -1 (allowed 0..44100)", 1229},
        {"chorusDelay 16384", [](ModuleDescription& m) { m.tracks[1].chorusDelay = 16384; }, {},
         "chorusDelay of track 1 is 16384 (allowed 0..16383)", 1273},
        {"chorusDepth 16.5", [](ModuleDescription& m) { m.tracks[1].chorusDepth = 16.5f; }, {},
         "chorusDepth of track 1 is 16.5 (allowed -16..16)", 1265},
        {"chorusRate beyond one turn per frame", [](ModuleDescription& m) { m.tracks[1].chorusRate = -6.5f; }, {},
         "chorusRate of track 1 is -6.5 (allowed -6.28318501..6.28318501)", 1261},
        {"cutoffLfoSpeed beyond one turn per frame: the speed follows the mode byte at 1249",
         [](ModuleDescription& m) {
             // The speed is in the file only while the mode is set: in the base module
             // chorusInputGain starts at 1253, which leaves no room for a four-byte speed at 1250.
             // Without this line the bad speed would not reach the reader.
             m.tracks[0].cutoffLfoMode = 1;
             m.tracks[0].cutoffLfoSpeed = 361.0f;
         },
         {}, "cutoffLfoSpeed of track 0 is 361 (allowed -360..360)", 1250},
        {"trackPan NaN", [nan](ModuleDescription& m) { m.tracks[0].trackPan = nan; }, {},
         "trackPan of track 0 is not a finite number (bits 0x7fc00000)", 1120},
        {"an infinite attack in a preset: its own offset, 27 bytes into the block",
         [inf](ModuleDescription& m) { m.instruments[1].preset.env1Attack = inf; }, {},
         "env1Attack in the synth preset of instrument 1 is not a finite number (bits 0x7f800000)", 820},
        {"a sustain above 1, 35 bytes into the block",
         [](ModuleDescription& m) { m.instruments[1].preset.env1Sustain = 1.5f; }, {},
         "env1Sustain in the synth preset of instrument 1 is 1.5 (allowed 0..1)", 828},
        {"an oscillator shape of 3.4e38, 2 bytes into the block: the voice's output infinite",
         [](ModuleDescription& m) { m.instruments[1].preset.osc1Shape = 3.4e38f; }, {},
         "osc1Shape in the synth preset of instrument 1 is 3.39999995e+38 (allowed -64..64)", 795},
        {"oscillator 2's shape past 64, 6 bytes in",
         [](ModuleDescription& m) { m.instruments[1].preset.osc2Shape = -64.5f; }, {},
         "osc2Shape in the synth preset of instrument 1 is -64.5 (allowed -64..64)", 799},
        {"LFO 1 to oscillator 1's volume at 1e30: row 0, column 4, 75 + 16 bytes in",
         [](ModuleDescription& m) { m.instruments[1].preset.modMatrix[kModLfo1][kModOsc1Volume] = 1e30f; }, {},
         "modMatrix[0][4] in the synth preset of instrument 1 is 1.00000002e+30 (allowed -64..64)", 884},
        {"envelope 2 to oscillator 2's shape past 64: row 3, column 1, 75 + 100 bytes in",
         [](ModuleDescription& m) { m.instruments[1].preset.modMatrix[kModEnv2][kModOsc2Shape] = 65.0f; }, {},
         "modMatrix[3][1] in the synth preset of instrument 1 is 65 (allowed -64..64)", 968},
        {"the sub-oscillator's level past 64, 203 bytes in",
         [](ModuleDescription& m) { m.instruments[1].preset.subLevel = 100.0f; }, {},
         "subLevel in the synth preset of instrument 1 is 100 (allowed -64..64)", 996},
        {"the synth level past 4096, 220 bytes in",
         [](ModuleDescription& m) { m.instruments[1].preset.presetSynthLevel = -1e10f; }, {},
         "presetSynthLevel in the synth preset of instrument 1 is -1e+10 (allowed -4096..4096)", 1013},
        {"a negative depth sustain of LFO 2, 252 bytes in",
         [](ModuleDescription& m) { m.instruments[1].preset.lfo2Sustain = -0.5f; }, {},
         "lfo2Sustain in the synth preset of instrument 1 is -0.5 (allowed 0..1)", 1045},
        {"track 0 pan 1.5", [](ModuleDescription& m) { m.tracks[0].trackPan = 1.5f; }, {},
         "trackPan of track 0 is 1.5 (allowed 0..1)", 1120},
        {"track 1 pan -0.25", [](ModuleDescription& m) { m.tracks[1].trackPan = -0.25f; }, {},
         "trackPan of track 1 is -0.25 (allowed 0..1)", 1157},
        {"track 0 gain 1e38", [](ModuleDescription& m) { m.tracks[0].trackGain = 1e38f; }, {},
         "trackGain of track 0 is 9.99999968e+37 (allowed -4096..4096)", 16},
        {"track 1 high band gain past 4096", [](ModuleDescription& m) { m.tracks[1].highGain = 4097.0f; }, {},
         "highGain of track 1 is 4097 (allowed -4096..4096)", 44},
        {"cutoffTarget 128", [](ModuleDescription& m) { m.tracks[1].cutoffTarget = 128.0f; }, {},
         "cutoffTarget of track 1 is 128 (allowed 0..127.5)", 1149},
        {"cutoffGlide 1.5", [](ModuleDescription& m) { m.tracks[0].cutoffGlide = 1.5f; }, {},
         "cutoffGlide of track 0 is 1.5 (allowed 0..1)", 1116},
        {"clipLevel -1", [](ModuleDescription& m) { m.tracks[1].clipLevel = -1.0f; }, {},
         "clipLevel of track 1 is -1 (allowed 0..134213632)", 1173},
        {"clipThreshold past 4096 x 32767",
         [](ModuleDescription& m) { m.tracks[0].clipThreshold = std::nextafter(kMaxClipMagnitude, 1e30f); }, {},
         "clipThreshold of track 0 is 134213640 (allowed 0..134213632)", 1132},
        {"reverbSend 2", [](ModuleDescription& m) { m.tracks[0].reverbSend = 2.0f; }, {},
         "reverbSend of track 0 is 2 (allowed 0..1)", 1140},
        {"echo send 1e9", [](ModuleDescription& m) { m.tracks[0].echoSendByte = 1000000000; }, {},
         "echoSendByte of track 0 is 1000000000 (allowed 0..127)", 1144},
        {"echoSendByte 128", [](ModuleDescription& m) { m.tracks[1].echoSendByte = 128; }, {},
         "echoSendByte of track 1 is 128 (allowed 0..127)", 1181},
        {"slotGain past 4096", [](ModuleDescription& m) { m.instruments[0].slots[0].slotGain = 5000.0f; }, {},
         "slotGain of instrument 0 slot 0 is 5000 (allowed -4096..4096)", 749},
        {"instrumentVolume -4097", [](ModuleDescription& m) { m.instruments[1].instrumentVolume = -4097.0f; }, {},
         "instrumentVolume of instrument 1 is -4097 (allowed -4096..4096)", 789},
        {"masterVolume past 4096", [](ModuleDescription& m) { m.masterVolume = 5000.0f; }, {},
         "masterVolume is 5000 (allowed -4096..4096)", 1198},
        {"all-pass gain 1.5", [](ModuleDescription& m) { m.reverbAllpassGain = 1.5f; }, {},
         "reverbAllpassGain is 1.5 (allowed above -1 and below 1)", 1204},
        {"comb gain 2", [](ModuleDescription& m) { m.reverbCombs[1].gain = 2.0f; }, {},
         "reverbCombGain of comb line 1 is 2 (allowed above -1 and below 1)", 1221},
        {"echo feedback 1e30", [](ModuleDescription& m) { m.echoFeedbackRight = 1e30f; }, {},
         "echoFeedbackRight is 1.00000002e+30 (allowed -1..1)", 1237},
        {"chorus input gain past 4096", [](ModuleDescription& m) { m.tracks[1].chorusInputGain = -5000.0f; }, {},
         "chorusInputGain of track 1 is -5000 (allowed -4096..4096)", 1253},
        {"chorusPhaseOffset below 0", [](ModuleDescription& m) { m.tracks[1].chorusPhaseOffset = -0.5f; }, {},
         "chorusPhaseOffset of track 1 is -0.5 (allowed 0..6.28318501)", 1257},
        {"chorus feedback 1.5", [](ModuleDescription& m) { m.tracks[1].chorusFeedback = 1.5f; }, {},
         "chorusFeedback of track 1 is 1.5 (allowed -0.99000001..0.99000001)", 1269},
        {"tone cutoff 1", [](ModuleDescription& m) { m.reverbToneCutoff = 1.0f; }, {},
         "reverbToneCutoff is 1 (allowed above 0 and below 1)", 1279},
        {"tone cutoff 0", [](ModuleDescription& m) { m.reverbToneCutoff = 0.0f; }, {},
         "reverbToneCutoff is 0 (allowed above 0 and below 1)", 1279},
        {"tone resonance 5", [](ModuleDescription& m) { m.reverbToneResonance = 5.0f; }, {},
         "reverbToneResonance is 5 (allowed -0.5..1)", 1283},
        {"tone resonance -0.75", [](ModuleDescription& m) { m.reverbToneResonance = -0.75f; }, {},
         "reverbToneResonance is -0.75 (allowed -0.5..1)", 1283},
        {"lengthSync with 0 rows on an instrument with a slot: its step would divide by 0",
         [](ModuleDescription& m) { m.instruments[0].lengthSync = 1; }, {},
         "lengthSyncRows (lengthSync is set) of instrument 0 is 0 (allowed 1..512)", 726},
        {"lengthSync over 513 rows",
         [](ModuleDescription& m) {
             // The row count is checked only while lengthSync is set; the base module itself has 0
             // rows and loads. 513 is one past the upper limit, and the case before this one
             // covers the lower end.
             m.instruments[0].lengthSync = 1;
             m.instruments[0].lengthSyncRows = 513;
         },
         {}, "lengthSyncRows (lengthSync is set) of instrument 0 is 513 (allowed 1..512)", 726},
        {"start position 2 of 2", {}, {},
         "start position 2 is outside the order list (songLength 2: allowed 0..1)", 6, 2},
    };
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.why);
        ModuleDescription module = baseModule();
        if (c.change) c.change(module);
        // The writer has to put bad values into the bytes as they are, because it is the reader's
        // checks that are being tested. Patches come after this step, as their offsets refer to
        // the finished bytes.
        std::vector<uint8_t> bytes = writeSongModule(module);
        if (c.patch) c.patch(bytes);
        // Fatal on purpose: a module accepted here would replace the previous song, and the
        // comparisons of the remaining cases would then fail for the wrong reason.
        ASSERT_EQ(load(bytes, c.startPosition), 0);
        EXPECT_EQ(std::string(error.message), std::string(c.message) + " at offset " + std::to_string(c.offset));
        EXPECT_EQ(error.offset, c.offset);
        // Compared after each case, so a leftover change is blamed on the case that caused it and
        // not on a later one.
        expectUnchanged();
    }
}

// Values outside the usual but harmless: the module loads.
struct AcceptedCase {
    // The counterpart of RefusalCase for modules that must load. Here change must be set: it is
    // called without a test, and an empty std::function would throw.
    const char* why;
    std::function<void(ModuleDescription&)> change;
};

// Holds the checks back from refusing too much: many rows use the last allowed value next to one
// that the refusal test rejects, and others show a check that depends on a switch being off. Each
// successful load replaces the song, so nothing is compared with the previous one.
TEST_F(RefusalTest, HarmlessValuesAtTheEdgesAreAccepted) {
    const AcceptedCase cases[] = {
        {"negative column counts make empty loops",
         [](ModuleDescription& m) {
             m.tracks[0].noteColumnCount = -1;
             m.tracks[1].commandColumnCount = 0;
         }},
        {"an instrument byte beyond 127 in a column that is not read",
         [](ModuleDescription& m) { setNote(cellAt(m, 0, 0, 3), 5, 50, 200); }},
        {"an instrument byte beyond 127 with a note-off",
         [](ModuleDescription& m) { setNote(cellAt(m, 0, 0, 3), 0, 120, 200); }},
        {"the largest speed: 110250 x 4 = 441000 rows a minute",
         [](ModuleDescription& m) {
             m.tempo = 110250;
             m.rowsPerBeat = 4;
         }},
        {"tempo 27562 with 1 row per beat (96 frames a row) and no speed command",
         [](ModuleDescription& m) {
             m.tempo = 27562;
             m.rowsPerBeat = 1;
         }},
        {"13781 x 32 from a rows-per-beat command, 255 x 1729 from a tempo command",
         [](ModuleDescription& m) {
             m.tempo = 13781;
             // 13781 x 32 = 440992 just fits under 441000; a tempo of 13782 gives 441024 and is
             // refused above.
             setCommand(cellAt(m, 0, 0, 0), 0, kCmdRowsPerBeat, 32);
         }},
        {"255 x 1729", [](ModuleDescription& m) {
             m.rowsPerBeat = 1729;
             setCommand(cellAt(m, 1, 1, 3), 0, kCmdTempo, 255);
         }},
        {"speed commands the engine does not act on: a tempo below 20, a stop, an unread column, a pattern "
         "the order list does not play",
         [](ModuleDescription& m) {
             m.tempo = 27562;
             // 27562 x 16 = 440992 leaves a margin of only 8. If the check took in either 32
             // below, from the unread column or from the unplayed pattern, it would see 27562 x 32
             // = 881984 and refuse the module.
             m.rowsPerBeat = 16;  // 441000 / 16 = 27562.5
             setCommand(cellAt(m, 0, 0, 0), 0, kCmdTempo, 19);
             setCommand(cellAt(m, 0, 1, 0), 0, kCmdRowsPerBeat, 0);
             setCommand(cellAt(m, 1, 0, 0), 1, kCmdRowsPerBeat, 32);
             // The order list stays at 0 and 1, so pattern 2 is stored and read but not played.
             m.patterns.push_back(PatternDescription{});
             setCommand(cellAt(m, 2, 0, 0), 0, kCmdRowsPerBeat, 32);
             setCommand(cellAt(m, 2, 1, 0), 0, kCmdTempo, 255);
         }},
        {"clip magnitudes above full scale: a level above the threshold boosts",
         [](ModuleDescription& m) {
             m.tracks[0].clipEnabled = 1;
             m.tracks[0].clipThreshold = 32767.0f;
             m.tracks[0].clipLevel = 37154.4961f;
             // The bound is 4096 x 32767 = 134213632, which a float holds exactly. Floats of this
             // size are 8 apart, which is why the refusal case just above it prints 134213640.
             m.tracks[1].clipThreshold = kMaxClipMagnitude;
             m.tracks[1].clipLevel = kMaxClipMagnitude;
         }},
        {"comb spacing 12499 without spread: delay 99992", [](ModuleDescription& m) { m.reverbCombs[0].spacing = 12499; }},
        {"echo delays at both ends",
         [](ModuleDescription& m) {
             m.echoDelayLeft = 0;
             m.echoDelayRight = 44100;
         }},
        {"every range at its ends",
         [](ModuleDescription& m) {
             m.tracks[0].trackPan = 0.0f;
             m.tracks[1].trackPan = 1.0f;
             m.tracks[0].trackGain = 4096.0f;
             m.tracks[1].echoSendByte = 127;
             m.tracks[1].chorusFeedback = -0.99f;
             // The largest float that is not above 2 pi. The float nearest to 2 pi is the next one
             // up, 6.28318548, and lies past the limit, so a phase offset computed as float(2 *
             // pi) would be refused.
             m.tracks[1].chorusPhaseOffset = 6.283185005187988f;
             m.reverbCombs[0].gain = 0.999f;
             m.reverbAllpassGain = -0.99f;
             m.reverbToneCutoff = 0.99999994f;  // the float just below 1
             m.reverbToneResonance = 1.0f;
             m.echoFeedbackLeft = -1.0f;
             m.instruments[1].preset.env2Sustain = 1.0f;
         }},
        {"gains that invert, at their bounds; the reverb's gains just below 1; the tone's resonance at its ends",
         [](ModuleDescription& m) {
             m.tracks[0].trackGain = -4096.0f;
             m.tracks[1].lowGain = -4096.0f;
             m.instruments[0].slots[0].slotGain = -4096.0f;
             m.instruments[1].instrumentVolume = -4096.0f;
             m.masterVolume = -4096.0f;
             // Both ends are excluded for this gain and for the comb gains, so the floats next to
             // 1, at 1 - 2^-24, are the extreme values that load.
             m.reverbAllpassGain = -0.99999994f;
             m.reverbCombs[1].gain = 0.99999994f;
             m.reverbToneResonance = -0.5f;
         }},
        {"preset amounts at their bounds, and the fields the voice clamps or never reads at any finite value",
         [](ModuleDescription& m) {
             SynthPreset& p = m.instruments[1].preset;
             p.osc1Shape = 64.0f;
             p.osc2Shape = -64.0f;
             p.subLevel = -64.0f;
             p.presetSynthLevel = 4096.0f;
             // Goes through the four source rows of the matrix. The volume and shape columns sit
             // at their bound of 64, while the step, cutoff and resonance columns need only be
             // finite, so 3.4e38, close to the largest float, is allowed there.
             for (int s = 0; s < 4; ++s) {
                 p.modMatrix[s][kModOsc1Volume] = 64.0f;
                 p.modMatrix[s][kModOsc2Shape] = -64.0f;
                 p.modMatrix[s][kModOsc1Step] = 3.4e38f;
                 p.modMatrix[s][kModCutoff] = -3.4e38f;
                 p.modMatrix[s][kModResonance] = 3.4e38f;
             }
             p.cutoffBase = 3.4e38f;
             p.osc2OffsetA = -3.4e38f;
             p.drive = -3.4e38f;
             // Times and rates have no upper bound but must be finite: this value loads, while an
             // infinite attack is refused above.
             p.env1Attack = 3.4e38f;
             p.lfo2RateSetting = 3.4e38f;
         }},
        {"the reverb's settings are not used without a reverb",
         [](ModuleDescription& m) {
             // The three settings below are each out of range and would be refused with the reverb
             // on, so the case fails if their checks stop depending on reverbPresent.
             m.reverbPresent = 0;
             m.reverbToneCutoff = 0.0f;
             m.reverbToneResonance = 7.0f;
             m.reverbAllpassGain = 3.0f;
         }},
        {"loop points of a slot that does not loop are not used",
         [](ModuleDescription& m) {
             m.instruments[0].slots[0].loopMode = 0;
             m.instruments[0].slots[0].loopStart = -5;
             m.instruments[0].slots[0].loopEnd = 99999;
         }},
        {"lengthSync with 0 rows on an instrument without slots",
         [](ModuleDescription& m) {
             m.instruments[0].lengthSync = 1;
             // Without a slot there is no sample whose step would be divided by the row count, so
             // 0 rows is allowed. The same setting with the slot present is refused.
             m.instruments[0].slots[0].slotPresent = 0;
         }},
        {"presetMode naming the last instrument", [](ModuleDescription& m) { m.instruments[0].presetMode = 3; }},
        {"a reverb without comb lines", [](ModuleDescription& m) { m.reverbCombs.clear(); }},
        {"a spread that would be too long is harmless without a reverb",
         [](ModuleDescription& m) {
             m.reverbPresent = 0;
             m.reverbCombs[0].spacing = 12499;
             // 8 x 12499 + 16 x 255 = 104072 frames, above the limit of 100000, so only the absent
             // reverb lets this module load.
             m.reverbStereoSpread = 255;
         }},
    };
    for (const AcceptedCase& c : cases) {
        SCOPED_TRACE(c.why);
        ModuleDescription module = baseModule();
        c.change(module);
        // Not fatal, unlike the check in the refusal loop: a refused module leaves the engine as
        // it was, so the remaining cases are still worth running.
        EXPECT_EQ(load(writeSongModule(module)), 1) << error.message;
    }
    std::vector<uint8_t> trailing = writeSongModule(baseModule());
    trailing.push_back(0xAB);
    EXPECT_EQ(load(trailing), 1) << "bytes after the last field are not read: " << error.message;
}

// Cut anywhere, the module is refused with the field it ends in, and the previous song stays.
TEST_F(RefusalTest, TruncatedModuleIsRefusedAtEveryCut) {
    const std::vector<uint8_t> bytes = writeSongModule(baseModule());
    // Stops one byte short of the full size, since the whole module loads.
    for (size_t cut = 0; cut < bytes.size(); ++cut) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        // Copies the head into a vector of its own. A read past the cut then leaves that
        // allocation, where a memory checker can notice it; a shorter length over the full bytes
        // would hide such a read.
        const std::vector<uint8_t> head(bytes.begin(), bytes.begin() + cut);
        // The error is reused for each cut, so it is cleared first; otherwise the text of the
        // previous cut could stand in for one that was not written.
        error = ModuleError{};
        ASSERT_EQ(loadSongModule(*engine, head.data(), head.size(), 0, &error), 0);
        // rfind with start position 0 can match only at the beginning, so this asks whether the
        // message starts with that text.
        ASSERT_EQ(std::string(error.message).rfind("module ends inside ", 0), 0u) << error.message;
        // The offset is where the unfinished field begins, so it cannot lie past the cut. It
        // equals the cut when the module ends exactly between two fields.
        EXPECT_LE(error.offset, cut);
        if (cut < 4) {
            EXPECT_EQ(std::string(error.message),
                      "module ends inside magic (4 bytes needed, " + std::to_string(cut) + " left) at offset 0");
        }
        // The full comparison runs at 22 of the 1290 cuts, namely the multiples of 64 from 0 to
        // 1280 and the last cut, 1289. The others compare two values that differ between the
        // songs: tempo 140 against 125 and 3 tracks against 2.
        if (cut % 64 == 0 || cut + 1 == bytes.size()) {
            expectUnchanged();
        } else {
            ASSERT_EQ(engine->clock.tempo, 140);
            ASSERT_EQ(engine->arrangement.trackCount, 3);
        }
    }
    // A null pointer with size 0 must also be refused, not read.
    EXPECT_EQ(loadSongModule(*engine, nullptr, 0, 0, &error), 0);
    expectUnchanged();
}

// Corrupted bytes anywhere: the reader either accepts a module that passes every check or refuses
// it with a message; the sanitizer pass sees any read outside the bytes.
TEST_F(RefusalTest, RandomCorruptionsAreReadSafely) {
    const std::vector<uint8_t> base = writeSongModule(baseModule());
    auto contents = std::make_unique<ModuleContents>();
    // The seed is fixed, so each run makes the same 3000 modules and a failing round can be
    // repeated.
    uint32_t state = 1;
    auto next = [&state]() {
        state = state * 1664525u + 1013904223u;
        // Drops the low 8 bits, because in a generator that wraps at 2^32 they repeat after few
        // steps: the lowest two have a period of at most 4, which would make the % 4 choices below
        // regular.
        return state >> 8;
    };
    int refused = 0;
    for (int round = 0; round < 3000; ++round) {
        std::vector<uint8_t> bytes = base;
        const int changes = 1 + int(next() % 4);
        // The right side of an assignment is evaluated first, so the new value is drawn before the
        // position. Two changes may hit the same byte, and a byte may get its old value back, so a
        // round can leave the module as it was.
        for (int k = 0; k < changes; ++k) bytes[next() % bytes.size()] = uint8_t(next());
        // Cuts about one round in four to between 0 and size - 1 bytes. It comes after the changes
        // because they take a remainder by the size, which must not be 0.
        if (next() % 4 == 0) bytes.resize(next() % bytes.size());
        *contents = ModuleContents{};
        error = ModuleError{};
        // Calls the reader alone, without the step that installs a song, so thousands of accepted
        // modules leave the engine untouched. The comparison after the loop relies on this.
        if (readSongModule(*contents, bytes.data(), bytes.size(), &error)) {
            EXPECT_LE(contents->moduleBytes, bytes.size());
            // Accepted contents belong to the test and must be released here, before the next
            // round overwrites the record that refers to them.
            releaseModuleContents(*contents);
        } else {
            ++refused;
            ASSERT_NE(std::string(error.message).find(" at offset "), std::string::npos) << error.message;
        }
    }
    // Guards against a test that proves nothing. Roughly 3000 / 4 = 750 rounds are cut short, so
    // 100 refusals is a loose lower bound that does not depend on the exact random sequence.
    EXPECT_GT(refused, 100);
    expectUnchanged();
}

// The song's samples are bounded in all, so that size words cannot ask for unbounded memory:
// two slots of 2^24 frames plus guards pass 2^25 samples at the second, which is refused while the
// module is read, before any buffer is made.
TEST_F(RefusalTest, SampleMemoryOfTheWholeSongIsBounded) {
    ModuleDescription module;
    InstrumentDescription& instrument = addInstrument(module);
    for (int s = 0; s < 4; ++s) {
        SlotDescription& slot = addSlot(instrument, s, {});
        // A packed vector, even an empty one, stores a size word of 0 instead of -1. The slot thus
        // claims its frames without any sample bytes behind it, and takes 29 bytes in the file.
        slot.left.packed = std::vector<uint8_t>{};
        // The largest count one slot may have, so the limit for a single slot does not interfere.
        // Two such slots make 2 x (2^24 + 4) = 33554440 samples, 8 more than the 2^25 allowed; the
        // guard samples alone tip the balance.
        slot.frameCount = 1 << 24;
    }
    // slot 1's frameCount: 8 + 1 + 1 + 2 + 4 + 12 + 672 = 700 (instrumentCount), instrument at
    // 704, slots from 713, each 1 + 23 + 4 + 1 bytes: slot 1 at 742, its frameCount 11 bytes in.
    ASSERT_EQ(load(writeSongModule(module)), 0);
    EXPECT_EQ(std::string(error.message),
              "sample data of instrument 0 slot 1 left channel brings the song to 33554440 samples (allowed 33554432) "
              "at offset 753");
    expectUnchanged();
}

// A packed stream needs its 20-byte header and a bitstream sub-block of 2 bytes to yield a sample;
// a shorter one that claims frames claims memory for silence, and is refused. Other encodings
// skip their packed bytes by design, whatever their length.
TEST_F(RefusalTest, PackedStreamTooShortForAnySampleIsRefused) {
    ModuleDescription module;
    InstrumentDescription& instrument = addInstrument(module);
    instrument.sampleEncoding = 7;
    SlotDescription& slot = addSlot(instrument, 0, {});
    // One byte short of the minimum: 20 for the header, 2 for the sub-block's id and size, and 2
    // of payload make 24.
    slot.left.packed = std::vector<uint8_t>(23, 0);
    // At half rate 2000 output frames are 1000 stored ones, which is the number the message gives.
    slot.frameCount = 2000;
    // instrument at 704, slot 0 at 713: its size word 1 + 23 bytes in.
    ASSERT_EQ(load(writeSongModule(module)), 0);
    EXPECT_EQ(std::string(error.message),
              "packedSize of instrument 0 slot 0 left channel is 23, too short for a stream of any of its 1000 frames "
              "(a stream that yields a sample has at least 24 bytes) at offset 737");
    expectUnchanged();

    // 24 zero bytes are no valid stream, yet the module loads: this check looks at the length
    // only. The reference still points into the same module, so writing it again picks up the
    // change.
    slot.left.packed = std::vector<uint8_t>(24, 0);
    EXPECT_EQ(load(writeSongModule(module)), 1) << error.message;
    // Encoding 0 skips packed bytes, so even an empty block with 2000 frames loads, as a silent
    // buffer. Only encoding 7 has a minimum length.
    instrument.sampleEncoding = 0;
    slot.left.packed = std::vector<uint8_t>{};
    EXPECT_EQ(load(writeSongModule(module)), 1) << error.message;
}

}  // namespace
}  // namespace zumq
