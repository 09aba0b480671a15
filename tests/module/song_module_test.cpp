/*
 * Checks the song module format from both ends: a ModuleDescription is filled in, writeSongModule
 * turns it into bytes, and the fixture's load reads those bytes into its engine, whose state is
 * then compared with the description or with hand-worked numbers. Sizes and byte offsets are also
 * checked against counted values, because a writer and a reader sharing the same wrong layout
 * would still pass a plain round trip. The embedded song goes straight to the reader without the
 * writer. Engine state is examined only after a load has returned 1, and the engine and error
 * belong to the fixture, so a second load within a test acts on what the first one left.
 */
#include "engine/module_store.h"

#include <gtest/gtest.h>

#include <bit>
#include <functional>
#include <vector>

#include "base/byte_order.h"
#include "module/module_writer.h"
#include "module/song_trailer.h"
#include "song/embedded_song.h"
#include "tests/module/module_fixture.h"

namespace zumq {
namespace {

// Comparing the bit patterns makes float checks exact and stricter than ==: 0.0 and -0.0 count as
// different, and a NaN equals another with the same bits. On failure gtest prints the integers,
// not the float values.
uint32_t bits(float x) { return std::bit_cast<uint32_t>(x); }

// Bytes of the default description, field group by field group: header 8, order list 1, pattern
// rows 1, column counts 2, trackGain 4, band gains 12, cells 42 x 16, instrumentCount 4,
// reverbPresent 1, track mixing 33, globals 22, echo 20, enables 1, LFO 1, delay 1, clip 1,
// reverb tone and spread 11.
constexpr size_t kMinimalModuleBytes = 795;
// Add any new field that precedes the instrument count to this sum as well as to the total above.
// The total goes on from here: 700 + 4 + 1 + 33 + 22 + 20 + 1 + 1 + 1 + 1 + 11 = 795.
constexpr size_t kMinimalInstrumentCountAt = 700;  // 8 + 1 + 1 + 2 + 4 + 12 + 672

using ModuleTest = ModuleFixture;

TEST_F(ModuleTest, MinimalModuleHasTheHandCountedSizeAndLoads) {
    const ModuleDescription module;
    const std::vector<uint8_t> bytes = writeSongModule(module);
    // Fatal, because the next two checks index into the buffer at fixed offsets and must not run
    // on a shorter one.
    ASSERT_EQ(bytes.size(), kMinimalModuleBytes);
    EXPECT_EQ(loadI32(bytes.data() + kMinimalInstrumentCountAt), 0);
    EXPECT_EQ(bytes[kMinimalInstrumentCountAt + 4], 0) << "reverbPresent follows instrumentCount";
    ASSERT_EQ(load(bytes), 1) << error.message;

    EXPECT_EQ(engine->arrangement.trackCount, 1);
    EXPECT_EQ(engine->arrangement.patternCount, 1);
    EXPECT_EQ(engine->arrangement.songLength, 1);
    EXPECT_EQ(engine->arrangement.patternRows[0], 16);
    EXPECT_EQ(engine->clock.tempo, 125);
    EXPECT_EQ(engine->clock.rowsPerBeat, 4);
    EXPECT_EQ(engine->clock.framesPerRow, 5292) << "2646000 / (125 x 4)";
    // A sixth of a row: 5292 / 6 = 882.
    EXPECT_EQ(engine->clock.framesPerTick, 882);
    EXPECT_EQ(engine->tracks[0].polyphony, 1);
    // trackPan 0.5: both gains sqrt(0.5) in single precision, current gains snapped to them.
    EXPECT_EQ(bits(engine->tracks[0].effects.panGainLeft), 0x3F3504F3u);
    // With pan 0.5 the two sides share one value, so this case cannot reveal swapped channels; the
    // round trip with pan 0.25 does that.
    EXPECT_EQ(bits(engine->tracks[0].effects.panGainRight), 0x3F3504F3u);
    // An empty cell: notes 121, instruments 255, volume and pan 255, commands 0.
    const uint8_t* cell = engine->arrangement.patternData + 5 * kRowBytes;
    // A cell is 42 bytes: 16 note and instrument pairs in bytes 0 to 31, volume at 32, pan at 33,
    // then four command pairs from 34 to 41. Row 5 lies within the default 16 rows, so these
    // values come from the module's cells.
    EXPECT_EQ(cell[0], 121);
    EXPECT_EQ(cell[1], 255);
    EXPECT_EQ(cell[32], 255);
    EXPECT_EQ(cell[34], 0);
}

// The file groups a pattern by byte index, so byte c of every track and row lies together, while
// the engine keeps the 42 bytes of a cell side by side. The test checks the file order first and
// the loaded order second, so a failure shows which side went wrong.
TEST_F(ModuleTest, CellsAreStoredPlaneByPlane) {
    ModuleDescription module;
    module.tracks.assign(2, TrackSettings{});
    for (TrackSettings& track : module.tracks) track.noteColumnCount = 0;  // any instrument byte
    module.patterns.assign(2, PatternDescription{});
    // Unequal row counts make the start of the second pattern depend on the first one's length,
    // and a row count taken from the wrong pattern shifts the bytes.
    module.patterns[0].rows = 3;
    module.patterns[1].rows = 2;
    module.orderList = {1, 0};
    // Each coordinate has its own weight, so a swapped index changes the expected byte in most
    // places. The cast wraps at 256: p 1, t 1, r 1, c 41 gives 97 + 31 + 7 + 123 + 1 = 259, stored
    // as 3.
    auto value = [](int p, int t, int r, int c) { return uint8_t(p * 97 + t * 31 + r * 7 + c * 3 + 1); };
    for (int p = 0; p < 2; ++p)
        for (int t = 0; t < 2; ++t)
            for (int r = 0; r < module.patterns[p].rows; ++r)
                for (int c = 0; c < kCellBytes; ++c) cellAt(module, p, t, r).bytes[c] = value(p, t, r, c);
    const std::vector<uint8_t> bytes = writeSongModule(module);

    // Cells start after header 8, order list 2, rows 2, column counts 4, gains 8, bands 24.
    // Within a pattern byte c of (track t, row r) is at (c x trackCount + t) x rows + r.
    const size_t patternStart[2] = {48, 48 + 42 * 2 * 3};
    for (int p = 0; p < 2; ++p)
        for (int t = 0; t < 2; ++t)
            for (int r = 0; r < module.patterns[p].rows; ++r)
                for (int c = 0; c < kCellBytes; ++c) {
                    // For p 0, t 1, r 2, c 5 this is 48 + (5 x 2 + 1) x 3 + 2 = 83, and the byte
                    // there is 31 + 14 + 15 + 1 = 61.
                    const size_t at = patternStart[p] + size_t(c * 2 + t) * module.patterns[p].rows + r;
                    ASSERT_EQ(bytes[at], value(p, t, r, c)) << "stream p" << p << " t" << t << " r" << r << " c" << c;
                }

    ASSERT_EQ(load(bytes), 1) << error.message;
    for (int p = 0; p < 2; ++p)
        for (int t = 0; t < 2; ++t)
            for (int r = 0; r < module.patterns[p].rows; ++r)
                for (int c = 0; c < kCellBytes; ++c) {
                    // The engine's strides are fixed and do not depend on the song: 42 bytes a
                    // cell, 672 = 16 x 42 a row, 86016 = 128 x 672 a pattern. The byte found at 83
                    // in the file lands at 2 x 672 + 42 + 5 = 1391, although this song has only
                    // two tracks and three rows.
                    const uint8_t stored = engine->arrangement.patternData[p * 86016 + r * 672 + t * 42 + c];
                    ASSERT_EQ(stored, value(p, t, r, c)) << "block p" << p << " t" << t << " r" << r << " c" << c;
                }
    EXPECT_EQ(engine->arrangement.orderList[0], 1);
    EXPECT_EQ(engine->arrangement.patternRows[1], 2);
}

// Each optional block changes the size by its hand-counted length, and the fields after it land
// where they belong.
struct ShiftCase {
    // Names the case in the trace of any failure, and spells out the size arithmetic behind it.
    const char* why;
    // Edits a default description, so whatever it leaves alone keeps the layout of the minimal
    // module.
    std::function<void(ModuleDescription&)> change;
    // The full size of the written module, given as the minimal size plus or minus the counted
    // difference.
    size_t size;
    // Runs after a successful load. Besides the block itself it looks at fields stored further on,
    // which come out wrong if the reader skipped or took the wrong number of bytes.
    std::function<void(const EngineState&)> check;
};

// Each case pairs an optional block with marker values in later fields such as the tempo, the echo
// delay or the clip flag. The size check tests the writer, and the markers test that the reader
// consumed the same number of bytes.
TEST_F(ModuleTest, OptionalBlocksShiftTheFieldsAfterThem) {
    const ShiftCase cases[] = {
        {"reverbPresent 1: one send, the comb count and two spacing-gain pairs (+4 +1 +16)",
         [](ModuleDescription& m) {
             m.reverbPresent = 1;
             m.tracks[0].reverbSend = 0.25f;
             m.reverbCombs = {{100, 0.5f}, {2000, -0.75f}};
             // The echo delay and the stereo spread are markers: both are stored after the comb
             // table, so they read back correctly only if all 21 extra bytes were consumed.
             m.echoDelayLeft = 300;
             m.reverbStereoSpread = 9;
         },
         kMinimalModuleBytes + 21,
         [](const EngineState& e) {
             EXPECT_EQ(e.reverb.reverbPresent, 1);
             EXPECT_EQ(bits(e.tracks[0].effects.reverbSend), bits(0.25f));
             EXPECT_EQ(e.reverb.reverbCombCount, 2);
             EXPECT_EQ(e.reverb.reverbCombSpacing[1], 2000);
             EXPECT_EQ(bits(e.reverb.reverbCombGain[1]), bits(-0.75f));
             EXPECT_EQ(e.echo.echoDelayLeft, 300);
             EXPECT_EQ(e.reverb.reverbStereoSpread, 9);
         }},
        {"reverbPresent 0: no send and no comb table, the echo follows the all-pass gain",
         [](ModuleDescription& m) {
             m.reverbCombs = {{100, 0.5f}};  // not written
             m.tracks[0].reverbSend = 0.25f;  // not written
             m.echoDelayLeft = 300;
             m.reverbStereoSpread = 9;
         },
         kMinimalModuleBytes,
         [](const EngineState& e) {
             EXPECT_EQ(e.reverb.reverbPresent, 0);
             // The comb set in the description must not show up here: with the flag at 0 neither
             // its count nor its gains reach the file, and the size stays at 795.
             EXPECT_EQ(e.reverb.reverbCombCount, 0);
             EXPECT_EQ(bits(e.tracks[0].effects.reverbSend), bits(0.0f));
             EXPECT_EQ(e.echo.echoDelayLeft, 300);
             EXPECT_EQ(e.reverb.reverbStereoSpread, 9);
         }},
        {"cutoffLfoMode 1 adds speed and depth (+8)",
         [](ModuleDescription& m) {
             m.tracks[0].cutoffLfoMode = 1;
             m.tracks[0].cutoffLfoSpeed = 0.5f;
             m.tracks[0].cutoffLfoDepth = 12.0f;
             // The clip flag comes after the LFO block and the reverb tone after that, so both
             // move by the 8 bytes of speed and depth.
             m.tracks[0].clipEnabled = 1;
             m.reverbToneCutoff = 0.125f;
         },
         kMinimalModuleBytes + 8,
         [](const EngineState& e) {
             EXPECT_EQ(e.tracks[0].filter.cutoffLfoMode, 1);
             EXPECT_EQ(bits(e.tracks[0].filter.cutoffLfoSpeed), bits(0.5f));
             EXPECT_EQ(bits(e.tracks[0].filter.cutoffLfoDepth), bits(12.0f));
             EXPECT_EQ(e.tracks[0].effects.clipEnabled, 1);
             EXPECT_EQ(bits(e.reverb.reverbToneCutoff), bits(0.125f));
         }},
        {"cutoffLfoMode 0 keeps the reset speed 0.0001 and depth 0",
         [](ModuleDescription& m) {
             m.tracks[0].cutoffLfoSpeed = 0.5f;  // not written
             m.tracks[0].clipEnabled = 1;
         },
         kMinimalModuleBytes,
         [](const EngineState& e) {
             // The description asks for 0.5, but mode 0 leaves the speed out of the file, so the
             // engine keeps its reset value.
             EXPECT_EQ(bits(e.tracks[0].filter.cutoffLfoSpeed), bits(0.0001f));
             EXPECT_EQ(bits(e.tracks[0].filter.cutoffLfoDepth), bits(0.0f));
             EXPECT_EQ(e.tracks[0].effects.clipEnabled, 1);
         }},
        {"chorusEnabled adds five floats and the delay (+24); write 8192, reads 8192 - delay",
         [](ModuleDescription& m) {
             TrackSettings& t = m.tracks[0];
             t.chorusEnabled = 1;
             t.chorusInputGain = 0.5f;
             t.chorusPhaseOffset = 1.5f;
             t.chorusRate = 0.001f;
             t.chorusDepth = 0.5f;
             t.chorusFeedback = 0.25f;
             t.chorusDelay = 300;
             t.clipEnabled = 1;
         },
         kMinimalModuleBytes + 24,
         [](const EngineState& e) {
             const TrackEffects& fx = e.tracks[0].effects;
             EXPECT_EQ(fx.chorusEnabled, 1);
             EXPECT_EQ(bits(fx.chorusInputGain), bits(0.5f));
             EXPECT_EQ(bits(fx.chorusPhaseOffset), bits(1.5f));
             EXPECT_EQ(bits(fx.chorusRate), bits(0.001f));
             EXPECT_EQ(bits(fx.chorusDepth), bits(0.5f));
             EXPECT_EQ(bits(fx.chorusFeedback), bits(0.25f));
             EXPECT_EQ(fx.chorusDelay, 300);
             // The write position starts at 8192 and both read positions trail it by the delay:
             // 8192 - 300 = 7892. They are derived by the loader and are not stored in the module.
             EXPECT_EQ(fx.chorusWrite, 8192);
             EXPECT_EQ(bits(fx.chorusReadLeft), bits(7892.0f));
             EXPECT_EQ(bits(fx.chorusReadRight), bits(7892.0f));
             EXPECT_EQ(fx.clipEnabled, 1);
         }},
        {"trackCount 0: no per-track fields and no cells (795 - 18 - 672 - 33 - 1 - 3)",
         [](ModuleDescription& m) {
             // The 727 bytes that go are 18 for column counts, gain and bands, 672 for cells, 33
             // for mixing, 1 for the enable and 3 for the LFO, chorus and clip flags. Row counts
             // belong to patterns, so patternRows[0] is still 16.
             m.tracks.clear();
             m.tempo = 100;
             m.echoDelayRight = 77;
         },
         kMinimalModuleBytes - 727,
         [](const EngineState& e) {
             EXPECT_EQ(e.arrangement.trackCount, 0);
             EXPECT_EQ(e.arrangement.patternRows[0], 16);
             EXPECT_EQ(e.clock.tempo, 100);
             EXPECT_EQ(e.echo.echoDelayRight, 77);
         }},
        {"instrumentCount -5: no instrument records, reverbPresent next",
         [](ModuleDescription& m) {
             // Overrides the count word alone, without adding records. The reader must take a
             // negative count as zero instruments and carry on with the next field.
             m.instrumentCountWord = -5;
             m.tempo = 90;
         },
         kMinimalModuleBytes,
         [](const EngineState& e) {
             EXPECT_EQ(e.clock.tempo, 90);
             EXPECT_EQ(e.instruments[0].slots[0].slotPresent, 0);
         }},
        {"an instrument with a preset and no slots: 8 + 261 + 1 + 16 absent slots",
         [](ModuleDescription& m) {
             InstrumentDescription& i = addInstrument(m);
             // The preset is stored only with this mode set; it accounts for 261 of the 286 added
             // bytes. Each of the 16 absent slots still costs one byte.
             i.presetMode = 1;
             i.preset.env1Attack = 3.5f;
             i.preset.combineMode = 2;
             i.instrumentVolume = 0.5f;
             m.tempo = 80;
         },
         kMinimalModuleBytes + 286,
         [](const EngineState& e) {
             EXPECT_EQ(e.instruments[0].presetMode, 1);
             EXPECT_EQ(bits(e.instruments[0].preset.env1Attack), bits(3.5f));
             EXPECT_EQ(e.instruments[0].preset.combineMode, 2);
             EXPECT_EQ(bits(e.instruments[0].instrumentVolume), bits(0.5f));
             EXPECT_EQ(e.clock.tempo, 80);
         }},
        {"a stereo full-rate slot of 3 frames: 9 + 24 + (4 + 6) + 1 + (4 + 6) + 15",
         [](ModuleDescription& m) {
             InstrumentDescription& i = addInstrument(m);
             SlotDescription& s = addSlot(i, 0, {1, -2, 3});
             s.channelCount = 2;
             // The right channel needs as many frames as the left. Each channel costs 4 + 3 x 2 =
             // 10 bytes, and the other 15 slots take one byte each.
             s.right.pcm = {-100, 200, -300};
             m.tempo = 70;
         },
         kMinimalModuleBytes + 69,
         [](const EngineState& e) {
             const SampleSlot& s = e.instruments[0].slots[0];
             ASSERT_EQ(s.channelCount, 2);
             ASSERT_NE(s.sampleRight, nullptr);
             // The last four entries check that the loaded buffers go on with zeros past the three
             // frames, so a reader running slightly beyond the end gets silence.
             const int16_t left[7] = {1, -2, 3, 0, 0, 0, 0};
             const int16_t right[7] = {-100, 200, -300, 0, 0, 0, 0};
             for (int u = 0; u < 7; ++u) {
                 EXPECT_EQ(s.sampleLeft[u], left[u]) << u;
                 EXPECT_EQ(s.sampleRight[u], right[u]) << u;
             }
             EXPECT_EQ(e.clock.tempo, 70);
         }},
    };
    for (const ShiftCase& c : cases) {
        SCOPED_TRACE(c.why);
        ModuleDescription module;
        c.change(module);
        const std::vector<uint8_t> bytes = writeSongModule(module);
        // Not fatal, so a wrong size still lets the load run and show which fields moved.
        EXPECT_EQ(bytes.size(), c.size);
        // A fresh engine per case, so that no earlier case's values can pass for this one's.
        engine = SongEngine(new EngineState());
        // A failure here ends the whole test, whereas an ASSERT inside a check lambda leaves only
        // that lambda and the loop goes on to the next case.
        ASSERT_EQ(load(bytes), 1) << error.message;
        c.check(*engine);
    }
}

// Every value the module holds, distinct per field, written and loaded back.
TEST_F(ModuleTest, RoundTripCarriesEveryField) {
    ModuleDescription module;
    module.tracks.assign(2, TrackSettings{});
    for (int t = 0; t < 2; ++t) {
        TrackSettings& track = module.tracks[t];
        // Scaling by 1 and 2 gives the two tracks different values in each scaled field, so data
        // read into the wrong track is noticed.
        const float k = float(t + 1);
        track.noteColumnCount = int8_t(2 + t);
        track.commandColumnCount = int8_t(3 + t);
        track.trackGain = 0.5f * k;
        track.lowGain = 1.25f * k;
        track.midGain = 1.5f * k;
        track.highGain = 1.75f * k;
        track.cutoffTarget = 60.5f + k;
        track.cutoffGlide = 0.01f * k;
        track.trackPan = 0.25f * k;
        track.filterKind = 5 + t;
        track.resonance = 100 + t;
        track.clipThreshold = 1000.0f * k;
        track.clipLevel = 2000.0f * k;
        track.reverbSend = 0.125f * k;
        track.echoSendByte = 64 + t;
        track.polyphony = uint8_t(4 + t);
        // Track 0 has the LFO off and the chorus on, track 1 the reverse. Each optional block is
        // thus written for one track and left out for the other, and the reader must decide track
        // by track.
        track.cutoffLfoMode = uint8_t(t);
        track.cutoffLfoSpeed = 0.75f;
        track.cutoffLfoDepth = 9.0f;
        track.chorusEnabled = uint8_t(1 - t);
        track.chorusInputGain = 0.3f;
        track.chorusPhaseOffset = 0.6f;
        track.chorusRate = 0.002f;
        track.chorusDepth = 0.25f;
        track.chorusFeedback = 0.1f;
        track.chorusDelay = 1000;
        track.clipEnabled = uint8_t(t);
    }
    module.patterns.assign(2, PatternDescription{});
    // 128 rows fill the engine's whole pattern block, so row 127 used below is the last one it can
    // hold. Pattern 0 keeps its default length.
    module.patterns[1].rows = 128;
    module.orderList = {1, 0, 1};
    // Indexed by song position, then by track. The 2 checks that the byte is carried as it is and
    // not reduced to 0 or 1.
    module.positionTrackEnable = {{1, 0}, {0, 1}, {2, 1}};
    {
        CellBytes& cell = cellAt(module, 1, 1, 127);
        setNote(cell, 2, 60, 1);
        setVolume(cell, 40);
        setPan(cell, 128);
        setCommand(cell, 3, 240, 99);
    }

    InstrumentDescription& first = addInstrument(module);
    first.presetMode = 3;  // the samples of instrument 1
    first.lengthSync = 0;
    first.lengthSyncRows = -7;
    first.instrumentVolume = 0.75f;
    first.preset.osc1Wave = kWaveSaw;
    // Needs 33 bits, so a field cut to 32 bits would come back as 0x23456789.
    first.preset.glideStep = 0x123456789ull;
    first.preset.modMatrix[3][7] = -2.5f;
    // All edits through first are finished before this call; if the instruments sit in a vector,
    // growing it would invalidate that reference.
    InstrumentDescription& second = addInstrument(module);
    second.sampleEncoding = 3;
    second.lengthSync = 1;
    second.lengthSyncRows = 16;
    SlotDescription& slot = addSlot(second, 5, {10, 20, 30, 40});
    slot.baseNote = -3;
    slot.loopStart = 1;
    // Equal to the frame count of 4: the loop end may lie one past the last frame, index 3.
    slot.loopEnd = 4;
    slot.loopMode = 1;
    slot.fineTune = -64;
    slot.slotGain = 0.9f;
    slot.slotCutoffSweep = -0.5f;

    module.reverbPresent = 1;
    module.reverbCombs = {{1, 0.1f}, {2, 0.2f}, {3, 0.3f}};
    module.reverbSize = 145;
    module.reverbAllpassGain = 0.7f;
    module.reverbToneCutoff = 0.33f;
    module.reverbToneResonance = 0.44f;
    module.reverbStereoSpread = 5;
    module.tempo = 71;
    module.rowsPerBeat = 8;
    module.masterVolume = 0.8f;
    module.echoDelayLeft = 44100;
    module.echoDelayRight = 0;
    module.echoFeedbackLeft = 0.55f;
    module.echoFeedbackRight = -0.45f;
    module.unreadWord = 123456;

    const std::vector<uint8_t> bytes = writeSongModule(module);
    // The second argument is the song position to start from, here the last of the three; it comes
    // back as currentPosition.
    ASSERT_EQ(load(bytes, 2), 1) << error.message;
    const EngineState& e = *engine;

    EXPECT_EQ(e.arrangement.trackCount, 2);
    EXPECT_EQ(e.arrangement.patternCount, 2);
    EXPECT_EQ(e.arrangement.songLength, 3);
    EXPECT_EQ(e.arrangement.orderList[2], 1);
    EXPECT_EQ(e.arrangement.patternRows[1], 128);
    EXPECT_EQ(e.arrangement.positionTrackEnable[0][1], 0);
    EXPECT_EQ(e.arrangement.positionTrackEnable[2][0], 2);
    EXPECT_EQ(e.arrangement.positionTrackEnable[3][0], 1) << "beyond the song: the reset's 1";
    // Pattern 1, row 127, track 1: 86016 + 85344 + 42 = 171402. Note column 2 then sits at bytes 4
    // and 5, and command column 3 at 34 + 2 x 3 = 40 and 41.
    const uint8_t* cell = e.arrangement.patternData + 86016 + 127 * 672 + 42;
    EXPECT_EQ(cell[4], 60);
    EXPECT_EQ(cell[5], 1);
    EXPECT_EQ(cell[32], 40);
    EXPECT_EQ(cell[33], 128);
    EXPECT_EQ(cell[40], 240);
    EXPECT_EQ(cell[41], 99);
    EXPECT_EQ(e.clock.currentPosition, 2);

    for (int t = 0; t < 2; ++t) {
        SCOPED_TRACE(t);
        const Track& track = e.tracks[t];
        const TrackSettings& want = module.tracks[t];
        EXPECT_EQ(track.noteColumnCount, want.noteColumnCount);
        EXPECT_EQ(track.commandColumnCount, want.commandColumnCount);
        EXPECT_EQ(bits(track.effects.trackGain), bits(want.trackGain));
        EXPECT_EQ(bits(track.equaliser.lowGain), bits(want.lowGain));
        EXPECT_EQ(bits(track.equaliser.midGain), bits(want.midGain));
        EXPECT_EQ(bits(track.equaliser.highGain), bits(want.highGain));
        EXPECT_EQ(bits(track.filter.cutoffTarget), bits(want.cutoffTarget));
        EXPECT_EQ(bits(track.filter.cutoffGlide), bits(want.cutoffGlide));
        EXPECT_EQ(bits(track.trackPan), bits(want.trackPan));
        EXPECT_EQ(track.filter.filterKind, want.filterKind);
        EXPECT_EQ(track.filter.resonance, want.resonance);
        EXPECT_EQ(bits(track.effects.clipThreshold), bits(want.clipThreshold));
        EXPECT_EQ(bits(track.effects.clipLevel), bits(want.clipLevel));
        EXPECT_EQ(bits(track.effects.reverbSend), bits(want.reverbSend));
        EXPECT_EQ(track.effects.echoSendByte, want.echoSendByte);
        EXPECT_EQ(track.polyphony, want.polyphony);
        EXPECT_EQ(track.filter.cutoffLfoMode, want.cutoffLfoMode);
        EXPECT_EQ(track.effects.chorusEnabled, want.chorusEnabled);
        EXPECT_EQ(track.effects.clipEnabled, want.clipEnabled);
    }
    // echoSend = echoSendByte / 127 in single precision: 64/127 and 65/127.
    EXPECT_EQ(bits(e.tracks[0].effects.echoSend), bits(float(64.0 / 127.0)));
    EXPECT_EQ(bits(e.tracks[1].effects.echoSend), bits(float(65.0 / 127.0)));
    // pan 0.25: left sqrt(0.75), right sqrt(0.25) = 0.5 exactly
    EXPECT_EQ(bits(e.tracks[0].effects.panGainLeft), bits(float(0.8660254037844386)));
    EXPECT_EQ(bits(e.tracks[0].effects.panGainRight), bits(0.5f));
    EXPECT_EQ(bits(e.tracks[1].filter.cutoffLfoSpeed), bits(0.75f));
    // Track 0 was also given speed 0.75, but its mode is 0, so the value was never written and the
    // reset speed remains.
    EXPECT_EQ(bits(e.tracks[0].filter.cutoffLfoSpeed), bits(0.0001f));
    EXPECT_EQ(e.tracks[0].effects.chorusDelay, 1000);
    EXPECT_EQ(bits(e.tracks[0].effects.chorusFeedback), bits(0.1f));

    const Instrument& i0 = e.instruments[0];
    EXPECT_EQ(i0.presetMode, 3);
    // The row count survives, sign included, even though lengthSync is 0 for this instrument.
    EXPECT_EQ(i0.lengthSyncRows, -7);
    EXPECT_EQ(bits(i0.instrumentVolume), bits(0.75f));
    EXPECT_EQ(i0.preset.osc1Wave, kWaveSaw);
    EXPECT_EQ(i0.preset.glideStep, 0x123456789ull);
    EXPECT_EQ(bits(i0.preset.modMatrix[3][7]), bits(-2.5f));
    const Instrument& i1 = e.instruments[1];
    EXPECT_EQ(i1.lengthSync, 1);
    EXPECT_EQ(i1.lengthSyncRows, 16);
    EXPECT_EQ(i1.sampleEncoding, 3);
    const SampleSlot& s = i1.slots[5];
    EXPECT_EQ(s.slotPresent, 1);
    EXPECT_EQ(s.baseNote, -3);
    EXPECT_EQ(s.loopStart, 1);
    EXPECT_EQ(s.loopEnd, 4);
    EXPECT_EQ(s.loopMode, 1);
    EXPECT_EQ(s.frameCount, 4);
    EXPECT_EQ(s.fineTune, -64);
    EXPECT_EQ(bits(s.slotGain), bits(0.9f));
    EXPECT_EQ(bits(s.slotCutoffSweep), bits(-0.5f));
    EXPECT_EQ(s.channelCount, 1);
    // A mono slot gets no right buffer, so code that plays samples must look at channelCount
    // before using this pointer.
    EXPECT_EQ(s.sampleRight, nullptr);
    EXPECT_EQ(s.sampleLeft[3], 40);
    EXPECT_EQ(i1.slots[4].slotPresent, 0);
    EXPECT_EQ(i1.slots[4].sampleLeft, nullptr);

    EXPECT_EQ(e.reverb.reverbCombCount, 3);
    EXPECT_EQ(e.reverb.reverbCombSpacing[2], 3);
    EXPECT_EQ(bits(e.reverb.reverbCombGain[0]), bits(0.1f));
    EXPECT_EQ(e.reverb.reverbSize, 145);
    EXPECT_EQ(bits(e.reverb.reverbAllpassGain), bits(0.7f));
    EXPECT_EQ(bits(e.reverb.reverbToneCutoff), bits(0.33f));
    EXPECT_EQ(bits(e.reverb.reverbToneResonance), bits(0.44f));
    EXPECT_EQ(e.reverb.reverbStereoSpread, 5);
    EXPECT_EQ(e.clock.tempo, 71);
    EXPECT_EQ(e.clock.rowsPerBeat, 8);
    // The exact quotient is about 4658.45 and the engine keeps whole frames.
    EXPECT_EQ(e.clock.framesPerRow, 4658) << "2646000 / 568";
    EXPECT_EQ(bits(e.master.masterVolume), bits(0.8f));
    EXPECT_EQ(e.echo.echoDelayLeft, 44100);
    // A delay of 44100 puts the read position at the very start of the echo buffer; a longer one
    // would make this difference negative.
    EXPECT_EQ(e.echo.echoReadLeft, 0) << "44100 - echoDelayLeft";
    EXPECT_EQ(bits(e.echo.echoFeedbackRight), bits(-0.45f));
    EXPECT_EQ(e.echo.unreadWord, 123456);

    // The same bytes read into contents end exactly at the module's end.
    auto contents = std::make_unique<ModuleContents>();
    // Reads the module without an engine, which exposes what the load does not keep, such as the
    // number of bytes consumed.
    ASSERT_EQ(readSongModule(*contents, bytes.data(), bytes.size(), &error), 1);
    EXPECT_EQ(contents->moduleBytes, bytes.size());
    EXPECT_EQ(contents->instrumentCount, 2);
    // Instrument 1, slot 5, first channel: the frames were given as plain pcm, and the packed size
    // reads back as -1 even though sampleEncoding is 3.
    EXPECT_EQ(contents->packedSize[1][5][0], -1);
    // These contents were never handed to an engine, so the test has to release them itself.
    releaseModuleContents(*contents);
}

TEST_F(ModuleTest, EmbeddedSongLoadsAndItsNamesRunToItsLastByte) {
    ASSERT_EQ(loadSongModule(*engine, embeddedSongData(), embeddedSongSize(), 0, &error), 1) << error.message;
    EXPECT_GE(engine->arrangement.songLength, 1);
    auto contents = std::make_unique<ModuleContents>();
    ASSERT_EQ(readSongModule(*contents, embeddedSongData(), embeddedSongSize(), &error), 1);
    // The module's fields end where the names of its source begin, which run to the last byte.
    SongTrailer names;
    std::string namesError;
    // Some bytes must remain after the module's fields, because readSongTrailer starts at exactly
    // that offset.
    ASSERT_LT(contents->moduleBytes, embeddedSongSize());
    EXPECT_EQ(readSongTrailer(embeddedSongData(), embeddedSongSize(), contents->moduleBytes, names, namesError), 1)
        << namesError;
    EXPECT_EQ(names.title, "Harbour Lights");
    releaseModuleContents(*contents);
}

// A second load replaces the first song: its buffers are freed (the sanitizer pass would see a
// leak or a double free) and instruments the new module lacks are cleared.
TEST_F(ModuleTest, ReloadReplacesThePreviousSong) {
    ModuleDescription first;
    // Each instrument gets 50 frames of its own constant, 100, 101 and 102, so the first song
    // allocates several sample buffers for the reload to free.
    for (int i = 0; i < 3; ++i) addSlot(addInstrument(first), 0, std::vector<int16_t>(50, int16_t(100 + i)));
    // Making the third instrument stereo adds a right buffer, which the reload has to free as
    // well.
    first.instruments[2].slots[0].channelCount = 2;
    first.instruments[2].slots[0].right.pcm = std::vector<int16_t>(50, 7);
    first.instruments[1].presetMode = 1;
    ASSERT_EQ(load(writeSongModule(first)), 1) << error.message;
    // Without this check, the null pointer expected after the reload would prove nothing, since
    // the buffer might never have existed.
    ASSERT_NE(engine->instruments[2].slots[0].sampleRight, nullptr);

    ModuleDescription second;
    // The second song fills slot 1 of its only instrument and leaves slot 0 empty. The reload must
    // therefore clear an old slot inside an instrument both songs have, as well as the instruments
    // only the first one had.
    addSlot(addInstrument(second), 1, std::vector<int16_t>(8, 5));
    ASSERT_EQ(load(writeSongModule(second)), 1) << error.message;
    EXPECT_EQ(engine->instruments[0].slots[0].slotPresent, 0);
    EXPECT_EQ(engine->instruments[0].slots[1].sampleLeft[7], 5);
    // The first song set this to 1. The new module has no record for instrument 1, so the 0 can
    // only come from clearing.
    EXPECT_EQ(engine->instruments[1].presetMode, 0);
    EXPECT_EQ(engine->instruments[2].slots[0].slotPresent, 0);
    EXPECT_EQ(engine->instruments[2].slots[0].sampleLeft, nullptr);
    EXPECT_EQ(engine->instruments[2].slots[0].sampleRight, nullptr);
}

}  // namespace
}  // namespace zumq
