/*
 * Tests the way from song text to a playable module. Most cases hand text to parseSongText in
 * memory and inspect the SongSource it fills: note names, the bytes of a row's cells, and settings
 * converted to stored units. A table of broken songs then pins the exact error messages, with
 * their file and line, and an include is read from a real folder. The last test runs the
 * zumq-build program itself, checks its exit codes and messages, and loads the module it wrote
 * into an engine. The small header, part and order texts are joined in that order, so a line added
 * to one shifts the expected line numbers.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "engine/module_store.h"
#include "module/module_writer.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/tool_run.h"
#include "tools/file_io/module_file.h"
#include "tools/song_compiler/song_source.h"

namespace zumq {
namespace {

// A small song that every case below starts from; its line numbers matter to the error table.
const std::string kHeader =
    "song\n"                            // 1
    "  tempo 100\n"                     // 2
    "  rows_per_beat 6\n"               // 3
    "end\n"                             // 4
    "sample hit recipe noise decay 0.1\n"  // 5
    "instrument drum\n"                 // 6
    "  slot hit\n"                      // 7
    "end\n"                             // 8
    "track beat\n"                      // 9
    "  columns 2\n"                     // 10
    "  commands 2\n"                    // 11
    "end\n";                            // 12
// Completes a song whose part is named one: a pattern places that part on track beat and the order
// list plays it. It comes after the part because it refers to it by name.
const std::string kOrder =
    "pattern main rows 16\n"
    "  beat one\n"
    "end\n"
    "order\n"
    "  main\n"
    "end\n";

// The text is parsed under the name test.zsong, which needs no file on disk and only appears in
// messages. The folder argument is where include statements look for their files.
int parseText(const std::string& text, SongSource& song, std::string& error) {
    return parseSongText(text, "test.zsong", ZUMQ_SOURCE_DIR "/song", song, error);
}

// Parses a part of track beat (header lines 1-12, the part from line 13) and returns its cells.
std::vector<CellSource> partCells(const std::string& rows, std::string& error) {
    // The rows must end with a line break, since the closing end of the part is appended directly
    // after them. A failed parse returns no cells and leaves the reason in error, so callers look
    // at error before they index the result.
    SongSource song;
    const std::string text = kHeader + "part one track beat rows 16 inst drum\n" + rows + "end\n" + kOrder;
    if (!parseText(text, song, error)) return {};
    return song.parts[0].cells;
}

// A note number is 24 + 12 * octave + semitone: A-4 is 24 + 48 + 9 = 81 and B-7 is 24 + 84 + 11 =
// 119. A token that is not a note gives -1.
TEST(SongSource, NoteNames) {
    struct Case {
        const char* token;
        int note;
        const char* why;
    };
    constexpr Case kCases[] = {
        {"C-0", 24, "lowest writable octave"},
        {"C-2", 48, "the synth's 65 Hz note"},
        {"A-4", 81, "concert A"},
        {"C#4", 73, "sharp"},
        {"B-7", 119, "highest note"},
        {"E#3", -1, "no E sharp"},
        {"H-4", -1, "not a letter of the scale"},
        {"C-8", -1, "above the note range"},
        {"c-4", -1, "letters are capitals"},
        {"C4", -1, "the separator is required"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(parseNoteName(c.token), c.note) << c.token;
        // Valid notes are also turned back into text, so the two functions must agree on one
        // spelling, with capitals and the dash. A case of -1 has no name to compare.
        if (c.note >= 0) {
            EXPECT_EQ(noteName(c.note), c.token);
        }
    }
}

// In a cell, note 121 means no note and 120 is the note-off, while 255 in the instrument, volume
// or pan means that none was given. Commands fill the command columns in the order they are
// written, and an unused column holds code 0 with parameter 0.
TEST(SongSource, RowTokensBecomeCellBytes) {
    struct Case {
        const char* row;
        int column;  // note column looked at
        int note, instrument;
        int volume, pan;
        int command0, param0, command1, param1;
        const char* why;
    };
    // Some worked values: cutoff=40.5 is stored as 2 * 40.5 = 81, reverb=0.5 as 127.5 rounded to
    // 128, and vibrato=4,8 as 4 * 16 + 8 = 72. The pattern loop uses code 6 for both ends, with
    // parameter 0 for the start and the repeat count for the end. Code 15 is shared the same way,
    // where 0 stops.
    const Case kCases[] = {
        {"00 C-4", 0, 72, 0, 255, 255, 0, 0, 0, 0, "a note takes the part's instrument"},
        {"00 C-4 ..", 0, 72, 255, 255, 255, 0, 0, 0, 0, "'..' asks for no instrument"},
        {"00 --- C-5 drum", 1, 84, 0, 255, 255, 0, 0, 0, 0, "second column, first left empty"},
        {"00 off", 0, 120, 255, 255, 255, 0, 0, 0, 0, "note-off carries no instrument"},
        {"00 --- drum", 0, 121, 0, 255, 255, 0, 0, 0, 0, "instrument without a note"},
        {"00 v32 p0", 0, 121, 255, 32, 0, 0, 0, 0, 0, "volume and pan bytes"},
        {"00 r3 p128", 0, 121, 255, 243, 128, 0, 0, 0, 0, "release at tick 3 is 240 + 3"},
        {"00 up=16 down=0x20", 0, 121, 255, 255, 255, 1, 16, 2, 32, "slides, decimal and hex"},
        {"00 cut=3 legato", 0, 121, 255, 255, 255, 4, 3, 5, 0, "cut and legato"},
        {"00 loopstart loop=2", 0, 121, 255, 255, 255, 6, 0, 6, 2, "pattern loop start and end"},
        {"00 cutoff=40.5 offset=9", 0, 121, 255, 255, 255, 8, 81, 9, 9, "cutoff target is stored doubled"},
        {"00 cutoff+=10 cutoff-=20", 0, 121, 255, 255, 255, 11, 10, 12, 20, "relative cutoff moves"},
        {"00 rpb=8 stop", 0, 121, 255, 255, 255, 15, 8, 15, 0, "rows per beat and stop share code 15"},
        {"00 echo=1 reverb=0.5", 0, 121, 255, 255, 255, 16, 255, 17, 128, "sends as fractions of 255"},
        {"00 clipthreshold=100 cliplevel=120", 0, 121, 255, 255, 255, 18, 100, 19, 120, "clip steps of 128"},
        {"00 resonance=60 filter=ring", 0, 121, 255, 255, 255, 20, 120, 21, 9, "resonance doubled, kind by name"},
        {"00 vol+=4 songvol=0", 0, 121, 255, 255, 255, 25, 4, 28, 0, "volume slide and song volume"},
        {"00 vibrato=4,8 tempo=140", 0, 121, 255, 255, 255, 29, 72, 240, 140, "vibrato speed and depth nibbles"},
        {"00 vibrato=off volreset", 0, 121, 255, 255, 255, 29, 0, 3, 0, "vibrato off and volume reset"},
        {"00 cmd=7,99", 0, 121, 255, 255, 255, 7, 99, 0, 0, "any code by number"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.why);
        std::string error;
        const std::vector<CellSource> cells = partCells(std::string(c.row) + "\n", error);
        // Checked before the cells, because a parse error gives an empty vector and the message
        // says more than a wrong size would.
        ASSERT_EQ(error, "");
        // The part has all of its 16 rows even though the text writes only row 0; rows that are
        // left out become empty cells.
        ASSERT_EQ(cells.size(), 16u);
        const CellSource& cell = cells[0];
        EXPECT_EQ(cell.note[c.column], c.note);
        EXPECT_EQ(cell.instrument[c.column], c.instrument);
        EXPECT_EQ(cell.volume, c.volume);
        EXPECT_EQ(cell.pan, c.pan);
        EXPECT_EQ(cell.command[0], c.command0);
        EXPECT_EQ(cell.param[0], c.param0);
        EXPECT_EQ(cell.command[1], c.command1);
        EXPECT_EQ(cell.param[1], c.param1);
        for (int r = 1; r < 16; ++r) EXPECT_EQ(cells[r].note[0], 121) << "row " << r << " stays empty";
    }
}

TEST(SongSource, SettingsAreConvertedToTheirStoredUnits) {
    // One song that uses many settings at once, with values picked so that the stored number
    // differs from the written one wherever a unit is converted. Part q copies p, and instrument
    // echo_of_keys borrows the samples of keys, so both references point back to something already
    // defined.
    const std::string text =
        "song\n"
        "  title \"Test\"\n"
        "  tempo 120\n"
        "  rows_per_beat 4\n"
        "  echo_delay 2rows 300\n"
        "  echo_feedback 0.5 -0.25\n"
        "  comb 100 0.7\n"
        "  comb 120 -0.6\n"
        "end\n"
        "sample s recipe pluck pitch 220 length 0.2\n"
        "instrument keys\n"
        "  storage packed 4.5\n"
        "  slot s root A-3 tune -5 gain 0.5 sweep 0.001 loop forward 10 2000\n"
        "  osc1 sample shape 0.5\n"
        "  osc2 saw offset 2 offset2 -1\n"
        "  sub 0.4\n"
        "  vfilter ladder cutoff 0.3 resonance 0.2\n"
        "  env1 1024 0 0.5 2048\n"
        "  lfo2 2.45 0 0 1 0\n"
        "  mod lfo2 pitch1 0.25\n"
        "  glide 0.5\n"
        "  drive 2\n"
        "  combine divide\n"
        "end\n"
        "instrument echo_of_keys\n"
        "  samples_of keys\n"
        "  osc1 sample\n"
        "  sync 8\n"
        "end\n"
        "track t\n"
        "  filter highpass4 cutoff 33.5 glide 0.25 resonance 90\n"
        "  cutoff_lfo 1 12\n"
        "  clip 1000 2000\n"
        "  chorus gain -0.5 offset 180 rate 1 depth 0.2 feedback 0.3 delay 10\n"
        "  echo 0.5\n"
        "end\n"
        "part p track t rows 4\n"
        "  00 C-4 keys\n"
        "end\n"
        "part q track t from p transpose 5\n"
        "  02 D-4 keys\n"
        "end\n"
        "pattern main rows 16\n"
        "  t p q+2 p-12\n"
        "end\n"
        "order\n"
        "  main x2 mute t\n"
        "  main only t\n"
        "end\n";
    SongSource song;
    std::string error;
    ASSERT_EQ(parseText(text, song, error), 1) << error;
    EXPECT_EQ(song.title, "Test");
    // 2 rows of 5513 frames end one frame early: the echo is heard on the row's first frame.
    EXPECT_EQ(song.global.echoDelayLeft, 11025);
    // The right delay has no rows suffix and is therefore taken as frames, unchanged. The left one
    // is 2 * (2646000 / (120 * 4) + 1) - 1 = 11025, so it depends on the tempo and the rows per
    // beat of the same song block.
    EXPECT_EQ(song.global.echoDelayRight, 300);
    EXPECT_TRUE(song.global.reverb) << "a comb line turns the reverb on";
    // Each comb line adds an entry and the entries keep their written order, which is why index 1
    // is the line with spacing 120.
    ASSERT_EQ(song.global.combs.size(), 2u);
    EXPECT_EQ(song.global.combs[1].spacing, 120);
    EXPECT_EQ(song.global.combs[1].gain, -0.6f);

    const InstrumentSource& keys = song.instruments[0];
    EXPECT_EQ(keys.storage, SampleStorage::Packed);
    EXPECT_EQ(keys.packedBits, 4.5f);
    ASSERT_EQ(keys.slots.size(), 1u);
    // Root notes use the numbering of parseNoteName: A-3 is 24 + 36 + 9 = 69.
    EXPECT_EQ(keys.slots[0].rootNote, 69);
    EXPECT_EQ(keys.slots[0].fineTune, -5);
    EXPECT_EQ(keys.slots[0].loopMode, 1);
    EXPECT_EQ(keys.slots[0].loopStart, 10);
    EXPECT_EQ(keys.slots[0].loopEnd, 2000);
    // An instrument with only sample slots has no synth settings, so this must hold before the
    // preset below means anything.
    ASSERT_TRUE(keys.hasSynth);
    const SynthPreset& p = keys.synth;
    EXPECT_EQ(p.osc1Wave, kWaveSample);
    EXPECT_EQ(p.osc2Wave, kWaveSaw);
    // The two offsets of an oscillator are separate values: offset goes to the first and offset2
    // to the second, each keeping its sign.
    EXPECT_EQ(p.osc2OffsetA, 2.0f);
    EXPECT_EQ(p.osc2OffsetB, -1.0f);
    EXPECT_EQ(p.subEnabled, 1);
    EXPECT_EQ(p.voiceFilterType, 3);
    // Envelope times in milliseconds become units of 1024 frames: 1024 ms is 44.1 units.
    EXPECT_EQ(p.env1Attack, 44.1f);
    // The four env1 values are attack, decay, sustain and release, and only the times are
    // converted. A decay of 0 stays 0, and the release of 2048 ms becomes 2048 * 44.1 / 1024 =
    // 88.2 units.
    EXPECT_EQ(p.env1Decay, 0.0f);
    EXPECT_EQ(p.env1Release, 88.2f);
    // 2.45 Hz: 44100 / (360 * 2.45) = 50 frames per degree, stored as one less.
    EXPECT_EQ(p.lfo2StepFrames, 49);
    // The matrix is indexed by source first and destination second. The text's pitch1 is the step
    // of oscillator 1, and the amount is stored as written.
    EXPECT_EQ(p.modMatrix[kModLfo2][kModOsc1Step], 0.25f);
    EXPECT_EQ(p.modMatrix[kModEnv1][kModOsc1Volume], 1.0f) << "envelopes gain their oscillators by default";
    // A glide of 0.5 is stored as 0.5 of 2^32, which is 2^31. The cast to 64 bits comes before the
    // shift because 2^31 does not fit in a signed 32-bit int.
    EXPECT_EQ(p.glideStep, uint64_t(1) << 31);
    EXPECT_EQ(p.drive, 2.0f);
    EXPECT_EQ(p.combineMode, 3);
    // The borrowed instrument is kept as its index in song.instruments, not as a name, so 0 is a
    // real reference to keys. Reordering the instruments would change what it points to.
    EXPECT_EQ(song.instruments[1].samplesOf, 0);
    EXPECT_EQ(song.instruments[1].lengthSyncRows, 8);

    const TrackSettings& t = song.tracks[0].settings;
    // Filter, clip and chorus settings are each written on one line of the track block. Filter
    // kinds are stored as code numbers, and highpass4 is 23.
    EXPECT_EQ(t.filterKind, 23);
    EXPECT_EQ(t.cutoffTarget, 33.5f);
    EXPECT_EQ(t.resonance, 90);
    EXPECT_EQ(t.cutoffLfoMode, 1);
    EXPECT_EQ(t.cutoffLfoSpeed, float(360.0 / 44100.0)) << "1 Hz is 360 degrees per second";
    EXPECT_EQ(t.clipEnabled, 1);
    EXPECT_EQ(t.clipLevel, 2000.0f);
    EXPECT_EQ(t.chorusEnabled, 1);
    // The phase offset is written in degrees and stored in radians, so 180 becomes pi.
    EXPECT_EQ(t.chorusPhaseOffset, 3.1415927f);
    EXPECT_EQ(t.chorusDelay, 441) << "10 ms";
    // Half of 127 is 63.5, which rounds up to 64; cutting the fraction off would give 63. The echo
    // command in a row uses a different scale, fractions of 255.
    EXPECT_EQ(t.echoSendByte, 64) << "0.5 of 127, to nearest";

    // Part q: a copy of p five semitones up, whose row 2 is rewritten.
    ASSERT_EQ(song.parts.size(), 2u);
    // Part q gives no row count and takes the 4 rows of p. Its transposition applies to the copied
    // cells only: C-4 is 72 and becomes 77, while the D-4 written in q itself stays at 74.
    EXPECT_EQ(song.parts[1].rows, 4);
    EXPECT_EQ(song.parts[1].cells[0].note[0], 77);
    EXPECT_EQ(song.parts[1].cells[2].note[0], 74);

    // A track's line in a pattern makes one placement, and the parts named on it follow each other
    // as segments. Three parts of 4 rows fill 12 of the pattern's 16 rows, so a placement may be
    // shorter than its pattern.
    ASSERT_EQ(song.patterns[0].parts.size(), 1u);
    const PartPlacement& placed = song.patterns[0].parts[0];
    EXPECT_EQ(placed.rows, 12);
    ASSERT_EQ(placed.segments.size(), 3u);
    // The suffixes +2 and -12 belong to a single use of a part. They are kept on the segment as
    // semitones, and the cells of the part are left as they are.
    EXPECT_EQ(placed.segments[1].transpose, 2);
    EXPECT_EQ(placed.segments[2].transpose, -12);

    // The order list holds one entry for each position played: two from the x2 line and one from
    // the line after it. Both repeats carry the mute, and only enables the track it names.
    ASSERT_EQ(song.order.size(), 3u) << "x2 repeats the position";
    EXPECT_EQ(song.order[0].trackEnabled[0], 0);
    EXPECT_EQ(song.order[1].trackEnabled[0], 0);
    EXPECT_EQ(song.order[2].trackEnabled[0], 1);
}

// Each case must fail with exactly one message of the form file:line: problem. Errors about the
// song as a whole, such as a missing order list, have no line to point to and give just the file
// name.
TEST(SongSource, BrokenInputNamesFileLineAndProblem) {
    struct Case {
        std::string text;
        const char* message;
        const char* why;
    };
    const std::string part = "part one track beat rows 16 inst drum\n";  // line 13
    // Songs that stop early are enough where the parser fails at the broken line, since it does
    // not get as far as noticing that an order list is absent. Checks on the whole song, such as
    // borrowing without a synth, need the remaining text too. The comb case writes its own song
    // block and therefore takes kHeader only from its sample line on.
    const Case kCases[] = {
        {kHeader + "tempo 120\n" + kOrder, "test.zsong:13: unknown statement 'tempo' (expected song, sample, "
                                           "instrument, track, part, pattern, order or include)",
         "a setting outside its block"},
        {"song\n  tempo 300\nend\n", "test.zsong:2: tempo 300 is outside 20 .. 255", "tempo out of range"},
        {"song\n  tempo fast\nend\n", "test.zsong:2: tempo 'fast' is not a whole number", "not a number"},
        {"song\n  reverb_tone 1 0.5\nend\n", "test.zsong:2: tone cutoff 1 is outside 0 .. 1 (both ends excluded)",
         "the tone filter's cutoff lies strictly between 0 and 1"},
        {"song\n  reverb_tone 0.5 5\nend\n", "test.zsong:2: tone resonance 5 is outside -0.5 .. 1", "tone resonance"},
        {"song\n  reverb_allpass 1.5\nend\n", "test.zsong:2: all-pass gain 1.5 is outside -1 .. 1 (both ends excluded)",
         "all-pass gain"},
        {"song\n  comb 100 2\nend\n", "test.zsong:2: comb gain 2 is outside -1 .. 1 (both ends excluded)", "comb gain"},
        {"song\n  echo_feedback 0.5 1e30\nend\n", "test.zsong:2: echo feedback 1e30 is outside -1 .. 1",
         "echo feedback"},
        {kHeader + "track more\n  pan 1.5\nend\n", "test.zsong:14: pan 1.5 is outside 0 .. 1", "pan"},
        {kHeader + "track more\n  gain 1e38\nend\n", "test.zsong:14: track gain 1e38 is outside -4096 .. 4096",
         "track gain"},
        {kHeader + "track more\n  chorus feedback 1.5\nend\n",
         "test.zsong:14: chorus feedback 1.5 is outside -0.99 .. 0.99", "chorus feedback"},
        {kHeader + "track more\n  echo 1e9\nend\n", "test.zsong:14: echo send 1e9 is outside 0 .. 1", "echo send"},
        {"song\n  master_volume 1 2\nend\n", "test.zsong:2: 'master_volume' takes 1 value, found 2", "arity"},
        {"song\n  title \"open\nend\n", "test.zsong:2: unterminated string", "quote left open"},
        {"song\n", "test.zsong:1: block is not closed with 'end'", "block left open"},
        {"end\n", "test.zsong:1: 'end' without an open block", "stray end"},
        {"sample s recipe drum\n", "test.zsong:1: unknown recipe 'drum' (recipes: kick, snare, hat, clap, bass, pad, "
                                   "pluck, bell, noise)",
         "unknown recipe"},
        {"sample s recipe hat depth 2\n", "test.zsong:1: recipe 'hat' has no parameter 'depth' (it has length, decay, "
                                          "tone, metal, level, seed)",
         "unknown recipe parameter"},
        {"sample s recipe kick decay 9\n", "test.zsong:1: 'decay' 9 is outside 0.01 .. 4", "recipe value out of range"},
        {"sample s recipe kick decay\n", "test.zsong:1: recipe setting 'decay' has no value", "setting without value"},
        {kHeader + "sample hit recipe kick\n", "test.zsong:13: a second sample named 'hit'", "duplicate name"},
        {kHeader + "instrument v12\nend\n", "test.zsong:13: 'v12' reads as a volume, release, pan or repeat and "
                                            "cannot name an instrument",
         "name that reads as a volume"},
        {kHeader + "instrument piano\n  slot guitar\nend\n", "test.zsong:14: unknown sample 'guitar'", "unknown sample"},
        {kHeader + "instrument piano\n  slot hit root H-2\nend\n",
         "test.zsong:14: root 'H-2' is not a note like C-4 or F#2", "bad root note"},
        {kHeader + "instrument piano\n  osc1 square\nend\n",
         "test.zsong:14: osc1 wave must be one of sine, saw, noise, off, sample, pink", "unknown waveform"},
        {kHeader + "instrument piano\n  mod lfo3 cutoff 1\nend\n",
         "test.zsong:14: modulation source must be one of lfo1, lfo2, env1, env2", "unknown modulation source"},
        {kHeader + "instrument piano\n  samples_of drum\nend\n" + part + "end\n" + kOrder,
         "test.zsong:13: instrument 'piano' borrows samples but has no synth settings", "borrowing needs a synth"},
        {kHeader + "track more\n  filter comb\nend\n",
         "test.zsong:14: filter kind must be one of lowpass, highpass, bandpass, notch, none, lowpass2, lowpass4, "
         "ring, rectify, highpass2, highpass4",
         "unknown filter kind"},
        {kHeader + "track more\n  polyphony 17\nend\n", "test.zsong:14: polyphony 17 is outside 1 .. 16", "polyphony"},
        {kHeader + part + "  16 C-4\nend\n", "test.zsong:14: row 16 is outside 0 .. 15", "row past the part"},
        {kHeader + part + "  00 C-4\n  00 D-4\nend\n", "test.zsong:15: row 0 is written twice", "row twice"},
        {kHeader + part + "  00 D-9\nend\n",
         "test.zsong:14: note 'D-9' is out of range: notes run from C-0 to B-7, with no E# or B#", "octave past 7"},
        {kHeader + part + "  00 E#4\nend\n",
         "test.zsong:14: note 'E#4' is out of range: notes run from C-0 to B-7, with no E# or B#", "no E sharp"},
        {kHeader + part + "  00 C-4 drun\nend\n",
         "test.zsong:14: unknown instrument 'drun' after note C-4 (instruments: drum)", "misspelt instrument"},
        {kHeader + "part one track beat rows 16 inst drun\nend\n",
         "test.zsong:13: unknown instrument 'drun' (instruments: drum)", "misspelt part instrument"},
        {kHeader + part + "  x0 C-4\nend\n", "test.zsong:14: a row starts with its row number, not 'x0'", "no number"},
        {kHeader + part + "  00 C-4 D-4 E-4\nend\n", "test.zsong:14: more note columns than the 2 of track 'beat'",
         "too many note columns"},
        {kHeader + part + "  00 up=1 down=1 cut=1\nend\n",
         "test.zsong:14: more commands than the 2 command columns of track 'beat'", "too many commands"},
        {kHeader + part + "  00 v65\nend\n", "test.zsong:14: volume 'v65' is above v64", "volume too high"},
        {kHeader + part + "  00 r7\nend\n", "test.zsong:14: release tick 'r7' is above r6", "release tick"},
        {kHeader + part + "  00 v10 r2\nend\n", "test.zsong:14: two volume values in one row (a release counts as one)",
         "volume and release together"},
        {kHeader + part + "  00 off drum\nend\n", "test.zsong:14: a note-off takes no instrument", "off with instrument"},
        {kHeader + part + "  00 tempo=10\nend\n", "test.zsong:14: value of 'tempo=10' is outside 20 .. 255",
         "command value range"},
        {kHeader + part + "  00 vibrato=16,1\nend\n", "test.zsong:14: vibrato takes SPEED,DEPTH (each 0 .. 15) or off",
         "vibrato nibble"},
        {kHeader + part + "  00 cutoff=3.3\nend\n", "test.zsong:14: command 'cutoff=3.3' needs a cutoff 0 .. 127.5 in halves",
         "cutoff in halves"},
        {kHeader + part + "  00 glissando=2\nend\n", "test.zsong:14: unknown command 'glissando'", "unknown command"},
        {kHeader + part + "  00 hello\nend\n", "test.zsong:14: unknown token 'hello'", "unknown token"},
        {kHeader + part + "  00 A4\nend\n",
         "test.zsong:14: 'A4' is not a note: write 'A-4' (notes are written like C-4 and F#2, a flat as the sharp below it)",
         "a note without its dash"},
        {kHeader + part + "  00 Bb3\nend\n",
         "test.zsong:14: 'Bb3' is not a note: write 'A#3' (notes are written like C-4 and F#2, a flat as the sharp below it)",
         "a flat"},
        {kHeader + part + "  00 c#5\nend\n",
         "test.zsong:14: 'c#5' is not a note: write 'C#5' (notes are written like C-4 and F#2, a flat as the sharp below it)",
         "a lower-case note"},
        {kHeader + "part two track beat rows 16 from one\nend\n", "test.zsong:13: unknown part 'one'",
         "from an unknown part"},
        {kHeader + part + "end\npattern main rows 8\n  beat one\nend\n",
         "test.zsong:16: the parts have 16 rows, the pattern only 8", "parts longer than the pattern"},
        {kHeader + part + "  00 B-7\nend\npattern main\n  beat one+1\nend\n",
         "test.zsong:17: transposing part 'one' leaves the note range", "transposition out of range"},
        {kHeader + part + "end\npattern main\n  beat one\n  beat one\nend\n",
         "test.zsong:17: track 'beat' is placed twice", "track twice in a pattern"},
        {kHeader + part + "end\npattern main\n  beat one\nend\norder\n  main mute bass\nend\n",
         "test.zsong:19: unknown track 'bass'", "muting an unknown track"},
        {kHeader + part + "end\npattern main\n  beat one\nend\norder\n  main x0\nend\n",
         "test.zsong:19: repeat 'x0' is outside x1 .. x255", "repeat count"},
        {kHeader + part + "end\npattern main\n  beat one\nend\norder\nend\n",
         "test.zsong: the song has no order list (or an empty one)", "empty order list"},
        {"song\n  reverb_spread 200\n  comb 12400 0.5\nend\n" + kHeader.substr(kHeader.find("sample")) + part + "end\n" +
             kOrder,
         "test.zsong:3: this comb line with the stereo spread is longer than 99999 frames", "comb too long"},
        {kHeader, "test.zsong: the song has no patterns", "no patterns"},
        {"song\nend\n", "test.zsong: the song has no tracks", "no tracks"},
        {kHeader + "include \"missing.zsong\"\n", "test.zsong:13: cannot read included file 'missing.zsong': No such file or directory",
         "missing include"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.why);
        SongSource song;
        std::string error;
        // The whole message is compared, including the lists of allowed names. Adding a recipe,
        // filter kind, waveform or statement therefore changes texts in this table.
        EXPECT_EQ(parseText(c.text, song, error), 0);
        EXPECT_EQ(error, c.message);
    }
}

// An error inside an included file names that file and its own line.
TEST(SongSource, ErrorsInIncludedFilesNameThatFile) {
    // The folder name ends in a slash, so file names are appended to it directly.
    const std::string dir = scratchDir();
    {
        // The inner block closes the file, which writes out its buffered text before the parser
        // opens it.
        std::ofstream inner(dir + "song_inner.zsong");
        inner << "; sounds\n\nsample s recipe kick\ninstrument k\n  slot s gain 5000\nend\n";
    }
    const std::string text = "include \"song_inner.zsong\"\n";
    SongSource song;
    std::string error;
    // The outer song exists only as this string. The last character of the folder is cut off
    // because the parser puts its own slash between folder and file name, and the expected path
    // has just one.
    EXPECT_EQ(parseSongText(text, "outer.zsong", dir.substr(0, dir.size() - 1), song, error), 0);
    EXPECT_EQ(error, dir + "song_inner.zsong:5: slot gain 5000 is outside -4096 .. 4096");
}

// The arguments are a piece of a command line, split at spaces, so one string can hold several of
// them or none. The scratch folder is static: the first call creates it and later calls share it
// until the test program ends.
ToolRun runBuild(const std::string& arguments) {
    static const ScratchFolder scratch;
    return runCommand(scratch, program("zumq-build") + " " + arguments);
}

// The exit status is 2 when the command line is wrong, 1 when the source cannot be read or
// compiled, and 0 on success, with or without warnings. Only the first kind is followed by the
// usage text.
TEST(SongBuildTool, ExitCodesAndMessages) {
    const std::string dir = scratchDir();
    const std::string good = dir + "song_good.zsong", bad = dir + "song_bad.zsong", out = dir + "song_out.zumq";
    const std::string doubtful = dir + "song_doubtful.zsong";
    {
        std::ofstream file(good);
        file << kHeader << "part one track beat rows 16 inst drum\n  00 C-4\nend\n" << kOrder;
        std::ofstream broken(bad);
        broken << kHeader << "part one track beat rows 16 inst drum\n  00 Q-4\nend\n" << kOrder;
        std::ofstream unknownCode(doubtful);
        unknownCode << kHeader << "part one track beat rows 16 inst drum\n  00 C-4 cmd=7,1\nend\n" << kOrder;
    }
    const std::string usage = "usage: zumq-build [--c-array NAME] SOURCE OUTPUT\nTry 'zumq-build --help' for more information.\n";
    struct Case {
        std::string arguments;
        int status;
        std::string err;
        const char* why;
    };
    // The order matters at the end: the doubtful and the good song write the same output file, and
    // the good one comes last, so its module is the one read back after the loop.
    const Case kCases[] = {
        {"", 2, "zumq-build: give SOURCE and OUTPUT\n" + usage, "no arguments"},
        {good, 2, "zumq-build: give SOURCE and OUTPUT\n" + usage, "no output"},
        {good + " " + out + " more", 2, "zumq-build: more than SOURCE and OUTPUT\n" + usage, "three files"},
        {"--bogus " + out, 2, "zumq-build: unknown option --bogus\n" + usage, "an unknown option is an option error"},
        {"--help", 0, "", "help is not an error"},
        {bad + " " + out, 1, "zumq-build: " + bad + ":14: unknown token 'Q-4'\n", "a broken row"},
        {dir + "song_none.zsong " + out, 1, "zumq-build: " + dir + "song_none.zsong: No such file or directory\n",
         "missing source"},
        {doubtful + " " + out, 0,
         "zumq-build: " + doubtful + ":14: warning: command code 7 does nothing (the codes are listed in the format "
         "reference)\n",
         "a command code the engine does not know builds, with a warning"},
        {good + " " + out, 0, "", "a good song"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.why);
        const ToolRun run = runBuild(c.arguments);
        EXPECT_EQ(run.status, c.status);
        // Only the error stream is compared. That is why --help expects an empty string here, and
        // why a warning shows up although the status is 0.
        EXPECT_EQ(run.err, c.err);
    }
    std::vector<uint8_t> bytes;
    std::string error;
    // The module is read back from disk, so the check covers what the program really wrote. Each
    // step is an ASSERT because the next one needs its result.
    ASSERT_EQ(readModuleBytes(out, bytes, error), 1) << error;
    const ToolEngine engine = makeToolEngine();
    ASSERT_EQ(prepareEngine(*engine, bytes, error), 1) << error;
    // The tempo of 100 and the 6 rows per beat come from the song block of kHeader. Finding them
    // in the engine's clock shows that they survived parsing, writing and loading.
    EXPECT_EQ(engine->clock.tempo, 100);
    EXPECT_EQ(engine->clock.rowsPerBeat, 6);
}

}  // namespace
}  // namespace zumq
