/*
 * Compiles short song texts and checks the module description that results, and for the storage
 * kinds also the engine loaded from the written module. Most tests put a few sample and instrument
 * lines into songAround, pass the text to compileText, which parses and then compiles, and compare
 * fields with a table of cases. Tuning, storage, loops, error messages and the layout of patterns
 * are covered this way. The last test calls the rate halving directly and measures its gain at
 * four frequencies.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "engine/module_store.h"
#include "module/song_module.h"
#include "tools/file_io/module_file.h"
#include "tools/song_compiler/song_compiler.h"

namespace zumq {
namespace {

// One track, one empty 16-row part and pattern, one position: the frame around an instrument.
std::string songAround(const std::string& samplesAndInstruments, const std::string& rows = "",
                       const std::string& order = "  main\n") {
    return "song\nend\n" + samplesAndInstruments +
           "track t\n  polyphony 2\nend\n"
           "part one track t rows 16\n" +
           rows +
           "end\n"
           "pattern main rows 16\n  t one\nend\n"
           "order\n" +
           order + "end\n";
}

// Returns 0 when either step fails, with the message of that step in error, so a caller cannot
// tell from the result alone which one it was. The song folder is the base for WAV file names, as
// the message about the missing file shows.
int compileText(const std::string& text, ModuleDescription& module, std::string& error) {
    SongSource song;
    if (!parseSongText(text, "test.zsong", ZUMQ_SOURCE_DIR "/song", song, error)) return 0;
    return compileSong(song, module, error);
}

// Hz of a note given as a fractional note number against the synth's note 48.
double hzOfNote(double note) { return kNote48Hz * std::exp2((note - 48.0) / 12.0); }

TEST(SongCompiler, SlotsAreTunedFromTheSamplePitch) {
    struct Case {
        double pitchNote;  // 0: an unpitched sample
        const char* slotSettings;
        int baseNote, fineTune;
        const char* why;
    };
    const Case kCases[] = {
        {69.25, "", 69, -32, "the pitch rounds to a note, the rest becomes fine tune"},
        {69.6, "", 70, 51, "the nearest note may be the one above"},
        {68.9, "", 69, 13, "slightly flat sample is tuned up"},
        {0.0, "", 72, 0, "an unpitched sample sits at C-4"},
        {69.25, " root A-3", 69, 0, "a written root plays the sample at its own speed there"},
        {69.25, " root A-3 tune 7", 69, 7, "a written root with its own tune"},
        {69.25, " tune -3", 69, -3, "a written tune replaces the derived one"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.why);
        // Only the pluck recipe is given a pitch here; the hat stands for samples without one,
        // which take the default note.
        const std::string sample = c.pitchNote > 0
                                       ? "sample s recipe pluck length 0.05 pitch " + std::to_string(hzOfNote(c.pitchNote)) + "\n"
                                       : std::string("sample s recipe hat\n");
        ModuleDescription module;
        std::string error;
        ASSERT_EQ(compileText(songAround(sample + "instrument i\n  slot s" + c.slotSettings + "\nend\n"), module, error), 1)
            << error;
        // The slot is reached by index below, so the instrument has to exist before that.
        ASSERT_EQ(module.instruments.size(), 1u);
        const SlotDescription& slot = module.instruments[0].slots[0];
        EXPECT_EQ(slot.slotPresent, 1);
        EXPECT_EQ(slot.baseNote, c.baseNote);
        EXPECT_EQ(slot.fineTune, c.fineTune);
    }
}

// Follows one sample through each storage kind twice: first in the compiled description, then
// after writing the module and loading it into an engine. Whatever the storage, the frame count is
// given at the full rate.
TEST(SongCompiler, StorageKindsStoreAndLoad) {
    struct Case {
        const char* storage;
        uint8_t encoding;
        bool packed;
        bool halfRate;
        const char* why;
    };
    const Case kCases[] = {
        {"full", 3, false, false, "full rate, raw"},
        {"half", 0, false, true, "every other frame, raw"},
        {"packed 6", 7, true, true, "every other frame, packed"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.why);
        // 0.1 s of a 1 kHz-ish pluck: 4410 frames.
        const std::string text = songAround(std::string("sample s recipe pluck pitch 1000 length 0.1\n") +
                                            "instrument i\n  storage " + c.storage + "\n  slot s\nend\n");
        ModuleDescription module;
        std::string error;
        ASSERT_EQ(compileText(text, module, error), 1) << error;
        const InstrumentDescription& ins = module.instruments[0];
        const SlotDescription& slot = ins.slots[0];
        EXPECT_EQ(ins.sampleEncoding, c.encoding);
        EXPECT_EQ(slot.left.packed.has_value(), c.packed);
        // At half rate 2205 of the 4410 frames are kept. The packed kind keeps this PCM too,
        // beside its packed stream.
        EXPECT_EQ(slot.left.pcm.size(), c.halfRate ? 2205u : 4410u);
        // The count is in full-rate frames, so 2205 stored frames still answer 4410.
        EXPECT_EQ(slotFrameCount(ins, slot), 4410);

        const std::vector<uint8_t> bytes = writeSongModule(module);
        const ToolEngine engine = makeToolEngine();
        ASSERT_EQ(prepareEngine(*engine, bytes, error), 1) << error;
        const SampleSlot& loaded = engine->instruments[0].slots[0];
        EXPECT_EQ(loaded.frameCount, 4410);
        int peak = 0;
        // The loop covers all 4410 frames in every case, so samples stored at half rate must be
        // back at the full rate after loading. The peak is a loose test of the content, since half
        // rate and packing change the exact values.
        for (int i = 0; i < loaded.frameCount; ++i) peak = std::max(peak, std::abs(int(loaded.sampleLeft[i])));
        EXPECT_GT(peak, 20000) << "the loaded sample holds the sound";
    }
}

TEST(SongCompiler, LoopsComeFromTheRecipeOrTheSlot) {
    // The bass recipe loops whole periods: at 64.94 Hz a period of 679 frames.
    struct Case {
        const char* storage;
        const char* slotSettings;
        int loopMode;
        bool evenPoints;
        int32_t loopStart, loopEnd;  // -1: the recipe's own
        const char* why;
    };
    const Case kCases[] = {
        {"full", "", 1, false, -1, -1, "the recipe's loop"},
        {"half", "", 1, true, -1, -1, "half rate rounds the loop to even frames"},
        {"full", " loop none", 0, false, 0, 0, "a slot can drop the loop"},
        {"full", " loop forward 1001 3001", 1, false, 1001, 3001, "a slot can set its own loop"},
        {"half", " loop forward 1001 3001", 1, true, 1000, 3000, "its own loop, at half rate"},
    };
    // Making the same sample directly gives the loop points to expect. The pitch and length must
    // match those in the song text below, or the two loops would differ.
    SampleData bass;
    std::string error;
    ASSERT_EQ(makeRecipeSample("bass", {{"pitch", 64.94}, {"length", 0.1}}, bass, error), 1) << error;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.why);
        const std::string text = songAround(std::string("sample s recipe bass pitch 64.94 length 0.1\n") +
                                            "instrument i\n  storage " + c.storage + "\n  slot s" + c.slotSettings +
                                            "\nend\n");
        ModuleDescription module;
        ASSERT_EQ(compileText(text, module, error), 1) << error;
        const SlotDescription& slot = module.instruments[0].slots[0];
        EXPECT_EQ(slot.loopMode, c.loopMode);
        // Without a loop the points have no meaning here, so they are left unchecked.
        if (c.loopMode == 0) continue;
        // Clearing bit 0 rounds down to an even frame, because half rate stores every other one. A
        // slot's own points are listed already rounded: 1001 .. 3001 becomes 1000 .. 3000.
        const int32_t start = c.loopStart >= 0 ? c.loopStart : (c.evenPoints ? bass.loopStart & ~1 : bass.loopStart);
        const int32_t end = c.loopEnd >= 0 ? c.loopEnd : (c.evenPoints ? bass.loopEnd & ~1 : bass.loopEnd);
        EXPECT_EQ(slot.loopStart, start);
        EXPECT_EQ(slot.loopEnd, end);
        // The end may equal the frame count, since it lies one past the last frame of the loop.
        EXPECT_LE(slot.loopEnd, slotFrameCount(module.instruments[0], slot));
    }
}

TEST(SongCompiler, ErrorsFoundWhileCompilingNameTheLine) {
    struct Case {
        std::string instruments;
        const char* message;
        const char* why;
    };
    const Case kCases[] = {
        {"sample s recipe pluck length 0.1\ninstrument i\n  slot s loop forward 100 999999\nend\n",
         "test.zsong:5: the loop 100 .. 999999 does not fit the 4410 frames of sample 's'", "loop past the end"},
        {"sample s recipe pluck length 0.1\nsample u recipe hat\ninstrument i\n  slot s root C-5\n  slot u root C-4\nend\n",
         "test.zsong:7: slots must be listed with rising roots", "slots out of order"},
        {"sample w file \"no_such.wav\"\ninstrument i\n  slot w\nend\n",
         "test.zsong:3: cannot read '" ZUMQ_SOURCE_DIR "/song/no_such.wav': No such file or directory", "a missing WAV file"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.why);
        ModuleDescription module;
        std::string error;
        EXPECT_EQ(compileText(songAround(c.instruments), module, error), 0);
        EXPECT_EQ(error, c.message);
    }
}

// Part a has 2 rows and part b has 3, so one round fills 5 of the 8 rows and the repeat is cut off
// after the first row of b. The +2 raises E-4 from 76 to 78. Value 121 marks an empty note and 120
// a note off.
TEST(SongCompiler, PartsAreLaidEndToEndAndRepeated) {
    const std::string text =
        "song\nend\n"
        "sample s recipe hat\n"
        "instrument i\n  slot s\nend\n"
        "track t\nend\n"
        "track u\nend\n"
        "part a track t rows 2 inst i\n  00 C-4\n  01 D-4 v10\nend\n"
        "part b track t rows 3 inst i\n  00 E-4\n  02 off\nend\n"
        "pattern main rows 8\n  t a b+2\nend\n"
        "pattern other rows 4\nend\n"
        "order\n  main\n  other mute u\n  main only u\nend\n";
    ModuleDescription module;
    std::string error;
    ASSERT_EQ(compileText(text, module, error), 1) << error;
    ASSERT_EQ(module.patterns.size(), 2u);
    const PatternDescription& main = module.patterns[0];
    EXPECT_EQ(main.rows, 8);
    // a a b b b, then again from a: C D F# . off C D F#
    constexpr int kNotes[8] = {72, 74, 78, 121, 120, 72, 74, 78};
    for (int r = 0; r < 8; ++r) {
        SCOPED_TRACE("row " + std::to_string(r));
        EXPECT_EQ(main.cells[0][r].bytes[0], kNotes[r]);
        EXPECT_EQ(main.cells[1][r].bytes[0], 121) << "track u is empty";
    }
    EXPECT_EQ(main.cells[0][1].bytes[32], 10) << "volume byte";
    // Row 5 is row 0 of part a again, and the repeat must carry the instrument number along with
    // the note.
    EXPECT_EQ(main.cells[0][5].bytes[1], 0) << "instrument of the repeated row";
    EXPECT_EQ(module.patterns[1].rows, 4);
    // Patterns are numbered in the order they are written, and a pattern played twice is listed
    // twice, not copied.
    ASSERT_EQ(module.orderList, (std::vector<uint8_t>{0, 1, 0}));
    ASSERT_EQ(module.positionTrackEnable.size(), 3u);
    EXPECT_EQ(module.positionTrackEnable[0], (std::vector<uint8_t>{1, 1}));
    // Each position has one flag per track, in track order: muting u clears the second flag, and
    // playing only u clears the first.
    EXPECT_EQ(module.positionTrackEnable[1], (std::vector<uint8_t>{1, 0}));
    EXPECT_EQ(module.positionTrackEnable[2], (std::vector<uint8_t>{0, 1}));
}

// Half of 44100 Hz can carry frequencies up to 11025 Hz. Without the filter, 16 kHz would come
// back at 22050 - 16000 = 6050 Hz with its full level, so its gain has to be near zero.
TEST(SongCompiler, HalvingTheRateKeepsTheBandAndDropsTheTop) {
    struct Case {
        double hz;
        double minGain, maxGain;
        const char* why;
    };
    constexpr Case kCases[] = {
        {0.0, 0.999, 1.001, "a constant passes"},
        {1000.0, 0.98, 1.02, "1 kHz passes"},
        {8000.0, 0.7, 1.05, "8 kHz is still in the band"},
        {16000.0, 0.0, 0.01, "16 kHz would fold over: removed"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.why);
        std::vector<int16_t> pcm(4000);
        // A cosine is used so that 0 Hz gives a constant 20000; a sine would give silence there.
        for (size_t i = 0; i < pcm.size(); ++i)
            pcm[i] = static_cast<int16_t>(std::lround(20000.0 * std::cos(6.283185307179586 * c.hz * double(i) / 44100.0)));
        const std::vector<int16_t> half = halveRate(pcm);
        ASSERT_EQ(half.size(), 2000u);
        int peak = 0;
        // The first and last 100 frames are left out, because the filter has no full set of
        // neighbours near the ends. The 1800 frames between are enough to meet the peaks of each
        // tone closely.
        for (size_t u = 100; u < 1900; ++u) peak = std::max(peak, std::abs(int(half[u])));
        EXPECT_GE(peak / 20000.0, c.minGain);
        EXPECT_LE(peak / 20000.0, c.maxGain);
    }
}

}  // namespace
}  // namespace zumq
