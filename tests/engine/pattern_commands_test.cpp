// Pattern commands at row start and on the ticks, the volume-byte release and the vibrato.
#include "engine/pattern_commands.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/numeric.h"
#include "engine/engine_state.h"
#include "engine/sequencer.h"
#include "synth/fast_math.h"

namespace zumq {
namespace {

// The tests write command bytes into a private pattern buffer, call the row-start or tick handler
// on a real EngineState, and compare the resulting engine fields. CommandFixture owns both the
// buffer and the engine and sets the clock up, so each case starts from the same state. Most
// commands are covered by one table, whose rows name a field that read and write translate to and
// from double. The remaining tests cover what a single field cannot show: which voices, columns
// and tracks are reached, in what order, and the exact rounding of the vibrato.
constexpr Fixed32 kOne = kFixedOne;
// One unit of pitch slide. kFixedOne has 32 fractional bits, so 2^21 is 1/2048 of a frame, and
// parameter 16 moves the step by 16/2048 = 1/128 per tick.
constexpr Fixed32 kSlide = Fixed32{1} << 21;

// One pattern of empty cells, tracks with four command columns and two voices, 8 rows per beat at
// tempo 125 (framesPerRow 2646, framesPerTick 441).
struct CommandFixture {
    std::unique_ptr<EngineState> engine = std::make_unique<EngineState>();
    std::vector<uint8_t> patterns = std::vector<uint8_t>(kPatternBytes, 0);

    CommandFixture() {
        // A zero-filled buffer is not an empty pattern: notes, instruments, volume and pan each
        // have their own empty marker. Command bytes stay zero until a test sets them.
        for (int t = 0; t < kMaxTracks; ++t)
            for (int r = 0; r < kMaxRows; ++r) {
                // Cells are stored row by row, with the tracks side by side inside a row; cell()
                // has to use the same arithmetic.
                uint8_t* cell = patterns.data() + r * kRowBytes + t * kCellBytes;
                for (int k = 0; k < kCellNoteColumns; ++k) {
                    cell[cellNoteAt(k)] = kEmptyNote;
                    cell[cellInstrumentAt(k)] = kNoInstrument;
                }
                cell[kCellVolume] = cell[kCellPan] = kEmptyValue;
            }
        engine->arrangement.patternData = patterns.data();
        engine->arrangement.trackCount = 2;
        engine->arrangement.songLength = 1;
        engine->arrangement.patternRows[0] = 16;
        for (Track& track : engine->tracks) {
            track.commandColumnCount = 4;
            // With two voices, index 1 is the last one a handler may touch and index 2 the first
            // it must leave alone. The tests rely on both.
            track.polyphony = 2;
            track.trackVolume = 1.0f;
        }
        SongClock& clock = engine->clock;
        clock.songPlaying = 1;
        clock.tempo = 125;
        clock.rowsPerBeat = 8;
        // Has to follow the tempo and rows per beat, since both lengths are derived from them:
        // 2646000 / (8 * 125) = 2646 frames per row, and 2646 / 6 = 441 per tick.
        recomputeRowLength(clock);
    }
    // Members are destroyed in reverse order, so the pattern vector goes before the engine.
    // Clearing the pointer keeps the engine from holding a freed buffer while it is destroyed.
    ~CommandFixture() { engine->arrangement.patternData = nullptr; }

    uint8_t* cell(int t, int row = 0) { return patterns.data() + row * kRowBytes + t * kCellBytes; }
    // Writes to row 0 only, the row the handlers read because no test moves the clock to another
    // one.
    void command(int t, int column, uint8_t code, uint8_t param) {
        cell(t)[cellCommandAt(column)] = code;
        cell(t)[cellParamAt(column)] = param;
    }
    // The tick handlers as the clock calls them on the first frame of tick `tick`.
    void atTick(int tick) {
        // All three counters are set together so that they agree: tick 3 starts at frame 3 * 441 =
        // 1323. Earlier ticks are not run, so a call shows the effect of one tick alone.
        engine->clock.tickInRow = tick;
        engine->clock.frameInRow = tick * engine->clock.framesPerTick;
        engine->clock.frameInTick = 0;
        applyTickCommands(*engine);
    }
};

// Lets one table check values of different types and places; a new entry needs a case in both read
// and write.
enum class Field { kSampleStep, kTrackVolume, kCutoffTarget, kEchoSend, kReverbSend, kClipThreshold, kClipLevel,
                   kResonance, kFilterKind, kSongVolumeTarget, kRowsPerBeat, kFramesPerRow, kSongPlaying, kTempo,
                   kVibratoParam };

// Double holds every value used here exactly, including 32.32 steps around 2^37, so results can be
// compared with equality.
double read(const EngineState& e, Field f) {
    const Track& track = e.tracks[0];
    switch (f) {
        // Voice 1 rather than voice 0: a handler that reached only the first voice would fail the
        // step cases.
        case Field::kSampleStep: return double(e.voices[0][1].sampleStep);
        case Field::kTrackVolume: return track.trackVolume;
        case Field::kCutoffTarget: return track.filter.cutoffTarget;
        case Field::kEchoSend: return track.effects.echoSend;
        case Field::kReverbSend: return track.effects.reverbSend;
        case Field::kClipThreshold: return track.effects.clipThreshold;
        case Field::kClipLevel: return track.effects.clipLevel;
        case Field::kResonance: return track.filter.resonance;
        case Field::kFilterKind: return track.filter.filterKind;
        case Field::kSongVolumeTarget: return e.master.songVolumeTarget;
        case Field::kRowsPerBeat: return e.clock.rowsPerBeat;
        case Field::kFramesPerRow: return e.clock.framesPerRow;
        case Field::kSongPlaying: return e.clock.songPlaying;
        case Field::kTempo: return e.clock.tempo;
        case Field::kVibratoParam: return track.vibratoParam;
    }
    return 0.0;
}

void write(EngineState& e, Field f, double v) {
    Track& track = e.tracks[0];
    switch (f) {
        case Field::kSampleStep: e.voices[0][1].sampleStep = Fixed32(v); break;
        case Field::kTrackVolume: track.trackVolume = float(v); break;
        case Field::kCutoffTarget: track.filter.cutoffTarget = float(v); break;
        case Field::kEchoSend: track.effects.echoSend = float(v); break;
        case Field::kReverbSend: track.effects.reverbSend = float(v); break;
        case Field::kClipThreshold: track.effects.clipThreshold = float(v); break;
        case Field::kClipLevel: track.effects.clipLevel = float(v); break;
        case Field::kResonance: track.filter.resonance = int32_t(v); break;
        case Field::kFilterKind: track.filter.filterKind = int32_t(v); break;
        case Field::kSongVolumeTarget: e.master.songVolumeTarget = float(v); break;
        // The row length is recomputed so that the clock is consistent before the command runs, as
        // it is for the tempo below.
        case Field::kRowsPerBeat: e.clock.rowsPerBeat = int32_t(v); recomputeRowLength(e.clock); break;
        case Field::kFramesPerRow: break;  // follows tempo and rows per beat
        case Field::kSongPlaying: e.clock.songPlaying = int32_t(v); break;
        case Field::kTempo: e.clock.tempo = int32_t(v); recomputeRowLength(e.clock); break;
        case Field::kVibratoParam: track.vibratoParam = int32_t(v); break;
    }
}

// Negative, so it cannot be confused with a real tick number.
constexpr int kRowStart = -1;  // applyRowCommands instead of a tick

// The before value is written to the field, the handler runs once, and the field must then equal
// the after value exactly.
struct CommandCase {
    uint8_t code, param;
    Field field;
    double before, after;
    int tick;
    const char* why;
};

const double kStep32 = double(32 * kOne);
// Close to 1/256 = 0.00390625 but not equal to it; the difference survives in a float, so the
// slide cases can tell the two apart.
const float kVolumeSlide = 0.0039062f;

// Limits are probed from both sides. The pitch-up limit looks at the step before the addition: one
// unit below 32.0 still slides and ends above it. Row lengths are integer divisions, so 2646000 /
// 160 = 16537.5 gives 16537. Expected floats go through roundToFloat, because an unrounded double
// would not equal the stored float.
const CommandCase kCommandCases[] = {
    {1, 16, Field::kSampleStep, double(kOne), double(kOne + 16 * kSlide), 3, "pitch up 16/2048 of a frame per tick"},
    {1, 16, Field::kSampleStep, kStep32, kStep32, 0, "a step at 32.0 is left alone"},
    {1, 255, Field::kSampleStep, kStep32 - 1, kStep32 - 1 + double(255 * kSlide), 0, "integer part 31 still slides"},
    {2, 16, Field::kSampleStep, double(kOne), double(kOne - 16 * kSlide), 6, "pitch down"},
    {2, 255, Field::kSampleStep, 1000.0, 16.0, 0, "never zero or negative: the smallest step is 16"},
    {4, 3, Field::kTrackVolume, 0.75, 0.75, 2, "cut at tick 3: not yet at tick 2"},
    {4, 3, Field::kTrackVolume, 0.75, 0.0, 3, "cut at tick 3"},
    {4, 3, Field::kTrackVolume, 0.75, 0.0, 5, "again on every later tick"},
    {4, 0, Field::kTrackVolume, 0.75, 0.0, 0, "cut at tick 0: from the first frame"},
    {4, 7, Field::kTrackVolume, 0.75, 0.75, 6, "7 or more never acts"},
    {8, 101, Field::kCutoffTarget, 10.0, 50.5, 4, "cutoff target n / 2 on every tick"},
    {11, 10, Field::kCutoffTarget, 50.0, 60.0, 0, "cutoff up"},
    {11, 100, Field::kCutoffTarget, 50.0, 127.0, 0, "cutoff up stops at 127"},
    {11, 10, Field::kCutoffTarget, 50.0, 50.0, 1, "cutoff up acts on tick 0 only"},
    {12, 10, Field::kCutoffTarget, 50.0, 40.0, 0, "cutoff down"},
    {12, 100, Field::kCutoffTarget, 50.0, 1.0, 0, "cutoff down stops at 1"},
    {12, 10, Field::kCutoffTarget, 50.0, 50.0, 2, "cutoff down acts on tick 0 only"},
    {16, 51, Field::kEchoSend, 0.0, double(0.2f), 0, "echo send 51 / 255 = 0.2"},
    {16, 255, Field::kEchoSend, 0.0, 1.0, 0, "echo send 255 / 255"},
    {16, 51, Field::kEchoSend, 0.0, 0.0, 1, "sends act on the row's first frame only"},
    {17, 128, Field::kReverbSend, 0.0, double(roundToFloat(128.0 / 255.0)), 0, "reverb send n / 255"},
    {18, 16, Field::kClipThreshold, 0.0, 2048.0, 0, "clip threshold n * 128"},
    {19, 64, Field::kClipLevel, 0.0, 8192.0, 0, "clip level n * 128"},
    {19, 64, Field::kClipLevel, 0.0, 0.0, 3, "clip level on tick 0 only"},
    {20, 255, Field::kResonance, 0.0, 127.0, 0, "resonance n / 2, integer division"},
    {20, 9, Field::kResonance, 0.0, 4.0, 0, "resonance 9 / 2 = 4"},
    {21, 9, Field::kFilterKind, 0.0, 9.0, 3, "filter kind on every tick"},
    {21, 23, Field::kFilterKind, 0.0, 23.0, 0, "the last kind"},
    {21, 24, Field::kFilterKind, 0.0, 0.0, 0, "24 is ignored"},
    {25, 255, Field::kTrackVolume, 0.0, double(roundToFloat(255.0 * double(kVolumeSlide))), 0,
     "volume slide adds 255 * 0.0039062 = 0.996081"},
    {25, 255, Field::kTrackVolume, double(roundToFloat(255.0 * double(kVolumeSlide))), 1.0, 1,
     "and reaches the 1.0 limit at the second tick"},
    {25, 1, Field::kTrackVolume, 0.5, double(roundToFloat(0.5 + double(kVolumeSlide))), 4, "the constant, not 1/256"},
    {28, 51, Field::kSongVolumeTarget, 1.0, double(0.2f), 5, "song volume target n / 255 on every tick"},
    {15, 40, Field::kRowsPerBeat, 8.0, 32.0, kRowStart, "rows per beat at most 32"},
    {15, 4, Field::kFramesPerRow, 0.0, 2646000.0 / 500.0, kRowStart, "the row length is recomputed at once"},
    {15, 0, Field::kSongPlaying, 1.0, 0.0, kRowStart, "parameter 0 stops the song"},
    {240, 19, Field::kTempo, 125.0, 125.0, kRowStart, "tempo below 20 changes nothing"},
    {240, 20, Field::kFramesPerRow, 0.0, 16537.0, kRowStart, "tempo 20 at 8 rows per beat: 2646000 / 160"},
    {29, 72, Field::kVibratoParam, 0.0, 72.0, kRowStart, "vibrato speed 4, depth 8"},
    {29, 0, Field::kSampleStep, double(kOne + 12345), double(kOne), kRowStart, "vibrato 0 returns to the base step"},
    {7, 50, Field::kTrackVolume, 0.75, 0.75, 0, "an unlisted code does nothing"},
    {9, 50, Field::kTrackVolume, 0.75, 0.75, 0, "the sample offset acts at decoding, not on the ticks"},
    {15, 4, Field::kRowsPerBeat, 8.0, 8.0, 0, "row commands do not act on the ticks"},
};

TEST(PatternCommandsTest, EachCommand) {
    for (const CommandCase& c : kCommandCases) {
        SCOPED_TRACE(c.why);
        CommandFixture f;
        // Vibrato with parameter 0 copies the base step back, so it needs a known value that
        // differs from the step written as the before value.
        for (Voice& voice : f.engine->voices[0]) voice.baseStep = kOne;
        f.command(0, 2, c.code, c.param);  // a column other than the first
        write(*f.engine, c.field, c.before);
        if (c.tick == kRowStart)
            applyRowCommands(*f.engine);
        else
            f.atTick(c.tick);
        EXPECT_EQ(read(*f.engine, c.field), c.after);
    }
}

TEST(PatternCommandsTest, SlidesTouchOnlyTheTracksVoices) {
    CommandFixture f;
    // Voices 0 to 2 are now in use, which makes voice 3 the nearest one that must not slide.
    f.engine->tracks[0].polyphony = 3;
    for (Voice& voice : f.engine->voices[0]) voice.sampleStep = kOne;
    f.command(0, 0, 1, 16);
    f.atTick(0);
    EXPECT_EQ(f.engine->voices[0][2].sampleStep, kOne + 16 * kSlide);
    EXPECT_EQ(f.engine->voices[0][3].sampleStep, kOne) << "voices beyond the polyphony stay";
    EXPECT_EQ(f.engine->voices[1][0].sampleStep, Fixed32{0}) << "another track stays";
}

TEST(PatternCommandsTest, ColumnsActInOrder) {
    struct Case {
        uint8_t first, firstParam, second, secondParam;
        float expected;
        const char* why;
    };
    // Both cases start at 50 and use the same two commands. Run in the opposite order, each would
    // give the other's result, so a wrong column order fails both.
    constexpr Case kCases[] = {
        {8, 20, 11, 5, 15.0f, "set to 10, then up by 5"},
        {11, 5, 8, 20, 10.0f, "up by 5 from 50, then set to 10"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.why);
        CommandFixture f;
        f.engine->tracks[0].filter.cutoffTarget = 50.0f;
        f.command(0, 0, c.first, c.firstParam);
        f.command(0, 1, c.second, c.secondParam);
        f.atTick(0);
        EXPECT_EQ(f.engine->tracks[0].filter.cutoffTarget, c.expected);
    }
}

TEST(PatternCommandsTest, OnlyTheTracksColumnsAreRead) {
    CommandFixture f;
    // Columns 0 and 1 are read, so the command in column 2 lies just past the end. Filter kind
    // acts on every tick, so the tick number cannot be why nothing happens.
    f.engine->tracks[0].commandColumnCount = 2;
    f.command(0, 2, 21, 9);
    f.atTick(0);
    EXPECT_EQ(f.engine->tracks[0].filter.filterKind, 0);
}

TEST(PatternCommandsTest, RowCommandsOfLaterTracksWin) {
    CommandFixture f;
    f.command(0, 0, 240, 100);
    // Placed in the last column of the last active track, so it is reached only if the scan covers
    // all of them; 60 then overwrites the 100 set by track 0.
    f.command(1, 3, 240, 60);
    f.engine->arrangement.positionTrackEnable[0][1] = 0;  // muted: its commands act all the same
    applyRowCommands(*f.engine);
    EXPECT_EQ(f.engine->clock.tempo, 60);
    // Both divisions drop the remainder: 2646000 / 480 = 5512, and 5512 / 6 = 918.
    EXPECT_EQ(f.engine->clock.framesPerRow, 2646000 / (8 * 60));
    EXPECT_EQ(f.engine->clock.framesPerTick, 2646000 / (8 * 60) / 6);
}

TEST(PatternCommandsTest, VolumeByteRelease) {
    struct Case {
        int32_t kind;
        int tick;
        float volume;
        int32_t state;
        const char* why;
    };
    constexpr Case kCases[] = {
        {kBiquadLowPass, 1, 1.0f, kVoicePlaying, "242 acts at tick 2, not before"},
        {kBiquadLowPass, 2, 0.001f, kVoicePlaying, "with a filter: the track volume drops to 0.001"},
        {kNoFilter, 2, 1.0f, kVoiceReleased, "without a filter: the playing sample part is released"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.why);
        CommandFixture f;
        // The tick is the byte minus 240, so 242 means tick 2 and 255 means tick 15.
        f.cell(0)[kCellVolume] = 242;
        f.engine->tracks[0].filter.filterKind = c.kind;
        f.engine->voices[0][0].voiceState = kVoicePlaying;
        f.engine->voices[0][1].voiceState = kVoiceFree;
        f.engine->voices[0][1].synth.envelopes[kEnvelope1].state = kSegmentSustain;  // a synth part still sounding
        f.engine->voices[0][1].synth.envelopes[kEnvelope1].level = 0.5f;
        f.engine->voices[0][1].synth.envelopes[kEnvelope1].releaseLen = 10.0f;
        f.atTick(c.tick);
        EXPECT_EQ(f.engine->tracks[0].trackVolume, c.volume);
        // With a filter the voice keeps playing and only the track volume falls; without one the
        // volume stays and the voice state changes. Checking both fields in each case keeps the
        // two paths apart.
        EXPECT_EQ(f.engine->voices[0][0].voiceState, c.state);
        EXPECT_EQ(f.engine->voices[0][1].voiceState, kVoiceFree) << "a free voice stays free";
        EXPECT_EQ(f.engine->voices[0][1].synth.envelopes[kEnvelope1].state, c.tick == 2 ? kSegmentRelease : kSegmentSustain)
            << "every voice's synth part is released, whatever the voice's state";
    }
    CommandFixture f;
    f.cell(0)[kCellVolume] = 255;  // the empty value would act at tick 15
    f.engine->voices[0][0].voiceState = kVoicePlaying;
    // Without a filter a release would show in the voice state, which is what the last check looks
    // at.
    f.engine->tracks[0].filter.filterKind = kNoFilter;
    // Tick 6 starts at frame 2646, the full row length, so these seven ticks span the row and tick
    // 15 is never reached.
    for (int tick = 0; tick < 7; ++tick) f.atTick(tick);
    EXPECT_EQ(f.engine->voices[0][0].voiceState, kVoicePlaying);
}

// The step the vibrato gives a voice of pitch p after `frames` frames of parameter speed/depth.
Fixed32 vibratoStep(int32_t speed, int32_t depth, int32_t frames, float pitch) {
    // The roundings here and below must sit at the same points as in the engine, because the tests
    // compare the steps bit for bit.
    const float a = roundToFloat(double(speed * frames));
    // The result is in radians. At speed 4 after 5483 frames: 21932 * 0.00045 / 6.2831855 is about
    // 1.5708, or pi / 2, the crest of the sine.
    const float angle = roundToFloat(double(a) * double(0.00045f) / double(6.2831855f));
    // Each unit of depth is worth 0.09 semitones, so depth 8 swings by 0.72.
    const float offset = roundToFloat(double(roundToFloat(depth * double(0.09f))) * double(sinF(angle)));
    // Pitch and offset are in semitones, so dividing by 12 gives octaves: 0.72 / 12 = 0.06, and
    // 2^0.06 is about 1.042 times the base step.
    return ratioToStep(fastExp2(roundToFloat((double(offset) + double(pitch)) / 12.0)));
}

TEST(PatternCommandsTest, VibratoSetsTheStepOnTicks) {
    struct Case {
        int32_t param, frames;
        float pitch;
        const char* why;
    };
    // The high four bits are the speed and the low four the depth: 72 is 0x48, speed 4 and depth
    // 8.
    constexpr Case kCases[] = {
        {72, 0, 0.0f, "phase 0: no offset, fastExp2(0) = 1 exactly"},
        {72, 1000, 0.0f, "speed 4, depth 8 after 1000 frames"},
        {72, 5483, 7.0f, "at the crest (angle pi / 2): +0.72 semitones on a fifth up"},
        {0xF1, 123456, -12.0f, "speed 15, depth 1, an octave down"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.why);
        CommandFixture f;
        Track& track = f.engine->tracks[0];
        // Set directly instead of through command 29, so only the tick side of the vibrato is
        // under test.
        track.vibratoParam = c.param;
        track.vibratoFrames = c.frames;
        // Were the slide applied after the vibrato, the step would be 200/2048 too high and the
        // comparison below would fail.
        f.command(0, 0, 1, 200);  // a slide in the same tick is replaced
        for (Voice& voice : f.engine->voices[0]) voice.voicePitch = c.pitch;
        f.atTick(2);
        const Fixed32 expected = vibratoStep(c.param >> 4, c.param & 15, c.frames, c.pitch);
        EXPECT_EQ(f.engine->voices[0][0].sampleStep, expected);
        EXPECT_EQ(f.engine->voices[0][1].sampleStep, expected);
        EXPECT_EQ(f.engine->voices[0][2].sampleStep, Fixed32{0}) << "beyond the polyphony";
        if (c.frames == 0) {
            EXPECT_EQ(expected, kOne);
        }
    }
    // The offset swings by about +-0.72 semitones
    const double crest = double(vibratoStep(4, 8, 5483, 0.0f)) / double(kOne);
    // These bounds do not depend on the helper matching the engine: they check that the formula
    // itself gives a swing near 2^0.06 = 1.0425.
    EXPECT_GT(crest, 1.04);
    EXPECT_LT(crest, 1.045);
}

TEST(PatternCommandsTest, VibratoPhaseProductWraps) {
    // speed * frames is a 32-bit product: 15 * 2^28 wraps to -2^28
    CommandFixture f;
    Track& track = f.engine->tracks[0];
    // 0xF8 is speed 15, depth 8.
    track.vibratoParam = 0xF8;
    track.vibratoFrames = 1 << 28;
    f.atTick(0);
    // The wrapped product is written out because vibratoStep would overflow a signed int, which
    // C++ leaves undefined. 15 * 2^28 = 4026531840, and minus 2^32 that is -268435456, a power of
    // two that a float holds exactly, so the first rounding step can be left out.
    const float angle = roundToFloat(-268435456.0 * double(0.00045f) / double(6.2831855f));
    const float offset = roundToFloat(double(roundToFloat(8.0 * double(0.09f))) * double(sinF(angle)));
    // The voice pitch was never set and is zero, so only the offset enters the exponent.
    EXPECT_EQ(f.engine->voices[0][0].sampleStep, ratioToStep(fastExp2(roundToFloat(double(offset) / 12.0))));
}

}  // namespace
}  // namespace zumq
