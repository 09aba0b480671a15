/*
 * Checks how a note gets from a pattern row to a sounding voice. The row passes release the voices
 * of columns that are retriggered or switched off, then triggerRowNotes picks a voice and queues
 * the note in its pending record; startNote later turns that record into step, position, levels
 * and synth state. The tests call these stages by hand, so they clear the voice's pending flags
 * themselves before startNote, and they preload voices with marked values to show which state a
 * start keeps and which it replaces.
 */
#include "engine/note_trigger.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "voice_test_support.h"

namespace zumq {
namespace {

// Queues a note on voice v of track 0 and starts it at once, as the voice loop does once the
// voice has faded out.
void playNote(VoiceEngine& e, int v, int32_t note, int32_t instrument, int32_t offset = 0, int32_t legato = 0) {
    // queueNote raises legatoPending for a legato note and notePending for another one. Both are
    // cleared below, so the helper serves either kind and leaves the voice with nothing queued.
    queueNote(*e.engine, 0, v, {note, instrument, offset, legato, 1.0f, 0, 0});
    e.voice(v).notePending = 0;
    e.voice(v).legatoPending = 0;
    startNote(*e.engine, 0, v);
}

// The search makes up to three passes, and a later one runs only when the earlier ones found
// nothing. Pass one wants a free voice with no ringing synth part and no queued note, pass two a
// released voice with no queued note, and pass three goes by stamps alone.
TEST(FindVoiceTest, TakesAFreeVoiceThenAReleasedOneThenTheStampRule) {
    struct Case {
        int32_t state[4];
        int32_t osc1[4];
        int32_t pending[4];
        int32_t stamp[4];
        int count;
        int32_t expected;
        const char* why;
    };
    // States are 0 for free, 1 for busy and 2 for released. For the stamp rule take {100, 50, 200,
    // 80}: voices 1 and 3 lie below voice 0's 100, and the higher index, 3, wins although voice 1
    // is older. With {300, 200, 100, 400} voice 2 is taken even though it has a note queued, since
    // the third pass does not look at that.
    constexpr Case kCases[] = {
        {{1, 0, 0, 0}, {0, 3, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, 4, 2,
         "first try: voice 1 is free but its synth part still rings"},
        {{1, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 0}, 4, 1, "first try: the first free voice"},
        {{1, 2, 2, 2}, {0, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 0, 0}, 4, 2,
         "second try: the first released voice with nothing queued"},
        {{1, 1, 1, 1}, {0, 0, 0, 0}, {0, 0, 0, 0}, {100, 50, 200, 80}, 4, 3,
         "third try: the highest voice whose stamp is below voice 0's, not the oldest (voice 1)"},
        {{1, 1, 1, 1}, {0, 0, 0, 0}, {0, 0, 0, 0}, {10, 50, 20, 30}, 4, 0, "third try: voice 0 is the oldest"},
        {{1, 2, 1, 1}, {0, 0, 0, 0}, {0, 1, 1, 1}, {300, 200, 100, 400}, 4, 2,
         "the third try also when every released voice has a note queued"},
        {{1, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, 1, 0, "one voice: always voice 0"},
        {{1, 1, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {5, 1, 0, 0}, 2, 1,
         "only count voices are looked at: the free voices 2 and 3 do not count"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.why);
        VoiceEngine e(16);
        for (int v = 0; v < 4; ++v) {
            e.voice(v).voiceState = c.state[v];
            e.voice(v).synth.osc1Active = c.osc1[v];
            e.voice(v).notePending = c.pending[v];
            e.voice(v).pending.startStamp = c.stamp[v];
        }
        // The voices beyond the table's four are made busy, so the free and released ones are just
        // those the case lists.
        for (int v = 4; v < 16; ++v) e.voice(v).voiceState = 1;
        EXPECT_EQ(findVoice(*e.engine, 0, c.count), c.expected);
    }
}

// The pitch is the note minus the slot's base note plus fineTune / 128 semitones, and the step is
// fastExp2(pitch / 12) in 32.32 fixed point. Note 30 with fineTune -32 gives 30 - 48 - 0.25 =
// -18.25.
TEST(NoteStartTest, StepFollowsTheSlotByBaseNote) {
    struct Case {
        int32_t note;
        int8_t fineTune;  // of slot 0
        Fixed32 step;
        float pitch;
        int32_t frameCount;  // tells which slot was taken
        const char* why;
    };
    // The expected steps carry the approximation of fastExp2: 8831369216 / 2^32 is about 2.0562,
    // while the exact 2^(12.5 / 12) is about 2.0586. A more accurate fastExp2 would therefore
    // change these numbers.
    constexpr Case kCases[] = {
        {60, 0, Fixed32{1} << 33, 12.0f, 1000, "an octave above base note 48: fastExp2(1) = 2, exactly 2^33"},
        {48, 0, Fixed32{1} << 32, 0.0f, 1000, "at the base note: one frame per frame"},
        {60, 64, 8831369216u, 12.5f, 1000, "fineTune 64 adds half a semitone: fastExp2(12.5 / 12)"},
        {71, 0, Fixed32{1} << 32, 0.0f, 2000, "slot 3 (base 71) wins over slot 0: the last slot not above"},
        {70, 0, 15342895104u, 22.0f, 1000, "slot 3 is above 70: slot 0, 22 semitones"},
        {30, -32, 1497210880u, -18.25f, 1000, "below every base note: slot 0 all the same"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.why);
        VoiceEngine e;
        // The three slots differ in frame count, which is how a case tells the chosen one. Slot 5
        // has base note 60, so if it were present it would win for notes 60, 70 and 71 as the last
        // slot not above them.
        e.addSlot(0, 0, 1000, 100, 48).fineTune = c.fineTune;
        e.addSlot(0, 3, 2000, 100, 71);
        e.addSlot(0, 5, 3000, 100, 60).slotPresent = 0;  // an absent slot is never chosen
        playNote(e, 0, c.note, 0);
        const Voice& voice = e.voice(0);
        EXPECT_EQ(voice.sampleStep, c.step);
        EXPECT_EQ(voice.baseStep, c.step);
        expectSameBits(voice.voicePitch, c.pitch);
        EXPECT_EQ(voice.voiceFrameCount, c.frameCount);
        EXPECT_EQ(voice.voiceState, kVoicePlaying);
        EXPECT_EQ(voice.lastNote, c.note);
        EXPECT_EQ(voice.lastInstrument, 0);
    }
}

// Instrument 1 has no slots here. The step is still worked out, from note 48: 52 - 48 = 4
// semitones. The level target still takes the instrument's volume, but the voice stays free
// because there is no sample to play.
TEST(NoteStartTest, ANoteWithoutASlotStepsFromNote48AndLeavesTheSamplePartSilent) {
    VoiceEngine e;
    e.instrument(1).instrumentVolume = 0.5f;
    playNote(e, 0, 52, 1);
    const Voice& voice = e.voice(0);
    EXPECT_EQ(voice.sampleStep, 5402394624u);  // fastExp2(4 / 12) x 2^32
    expectSameBits(voice.voicePitch, 4.0f);
    EXPECT_EQ(voice.voiceState, kVoiceFree);
    EXPECT_EQ(voice.voiceSampleLeft, nullptr);
    expectSameBits(voice.voiceSlotGain, 1.0f);
    expectSameBits(voice.sampleLevelTarget, 0.5f);
    EXPECT_EQ(voice.synth.osc1Active, 0);
}

// With lengthSync the step is the sample's frames divided by lengthSyncRows * framesPerRow,
// whatever the pitch. 44100 / (4 * 2646) = 4.1667, times 2^32 is 17895697066.67, which must come
// out rounded as 17895697067.
TEST(NoteStartTest, LengthSyncStretchesTheSampleOverItsRows) {
    struct Case {
        int32_t note;
        int32_t legato;
        int32_t framesPerRow;
        Fixed32 sampleStep;
        Fixed32 baseStep;
        const char* why;
    };
    constexpr Case kCases[] = {
        {60, 0, 5292, 8947848533u, 8947848533u, "44100 frames over 4 rows of 5292: 2.0833 frames per frame"},
        {36, 0, 5292, 8947848533u, 8947848533u, "whatever the note"},
        {60, 1, 2646, 17895697067u, 17895697067u, "a legato note takes the new synced step too"},
        {121, 0, 2646, 8947848533u, 17895697067u, "an instrument-only trigger keeps its step"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.why);
        VoiceEngine e;
        e.instrument(0).lengthSync = 1;
        e.instrument(0).lengthSyncRows = 4;
        e.addSlot(0, 0, 44100, 100, 48);
        // This first note is synced to the row length the engine starts with. The last case shows
        // it to be 5292 frames, as the step it keeps is 44100 / (4 * 5292). The row length changes
        // only afterwards, so a kept step and a new one differ.
        playNote(e, 0, 48, 0);
        e.engine->clock.framesPerRow = c.framesPerRow;
        playNote(e, 0, c.note, 0, 0, c.legato);
        EXPECT_EQ(e.voice(0).sampleStep, c.sampleStep);
        EXPECT_EQ(e.voice(0).baseStep, c.baseStep);
    }
}

// Instrument 0 plays a sampled note with a synth part, instrument 1 a plain sample.
void setUpTwoInstruments(VoiceEngine& e) {
    // Instrument 0's preset gives it a synth part at level 0.5, while instrument 1 has none.
    // Instrument 1's slot carries a cutoff sweep of its own, so a start with it can be told from
    // one that merely lacks a sweep.
    e.instrument(0).presetMode = 1;
    e.instrument(0).preset.osc1Wave = kWaveSaw;
    e.instrument(0).preset.presetSynthLevel = 0.5f;
    e.addSlot(0, 0, 10000, 100, 48);
    e.addSlot(1, 0, 10000, 100, 48).slotCutoffSweep = 0.25f;
}

// Legato glides only within one instrument: sampleStep stays at 2^32 while baseStep moves to 2^33
// for the octave from 48 to 60. With another instrument both steps are set at once and the
// position goes back to the start.
TEST(NoteStartTest, LegatoTakesOverWithTheSameInstrumentAndStartsAfreshWithAnother) {
    struct Case {
        int32_t instrument;
        Fixed32 sampleStep;
        Fixed32 samplePosition;
        int8_t envelope1State;
        uint8_t osc1Wave;
        float cutoffSweep;
        const char* why;
    };
    constexpr Case kCases[] = {
        {0, Fixed32{1} << 32, (Fixed32{1234} << 32) | 77, kSegmentSustain, kWaveSaw, 5.0f,
         "same instrument: step, position, envelopes and sweep carry on; the base step moves"},
        {2, Fixed32{1} << 33, 77, kSegmentAttack, kWaveSine, 0.0f,
         "another instrument: a normal start (offset 0, fraction kept), fresh envelopes, its preset"},
        {1, Fixed32{1} << 33, 77, kSegmentSustain, kWaveOff, 0.0f,
         "another instrument without a preset: the synth part is switched off"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.why);
        VoiceEngine e;
        setUpTwoInstruments(e);
        e.instrument(2).presetMode = 1;
        e.instrument(2).preset.osc1Wave = kWaveSine;
        e.addSlot(2, 0, 10000, 100, 48);
        playNote(e, 0, 48, 0);
        Voice& voice = e.voice(0);
        // The upper 32 bits are the frame and the lower 32 the fraction. A fresh start at offset 0
        // replaces frame 1234 but keeps the fraction, which leaves just 77.
        voice.samplePosition = (Fixed32{1234} << 32) | 77;
        voice.synth.envelopes[kEnvelope1].state = kSegmentSustain;
        voice.synth.envelopes[kEnvelope1].level = 0.7f;
        // A running sweep on the track's filter, which a fresh start must put back to 0. That
        // holds for instrument 1 too, although its slot has a slotCutoffSweep of 0.25.
        e.engine->tracks[0].filter.cutoffSweep = 5.0f;

        queueNote(*e.engine, 0, 0, {60, c.instrument, 0, 1, 1.0f, 0, 1});
        EXPECT_EQ(voice.legatoPending, 1);
        EXPECT_EQ(voice.notePending, 0) << "a legato note does not wait for the fade";
        voice.legatoPending = 0;
        startNote(*e.engine, 0, 0);

        EXPECT_EQ(voice.sampleStep, c.sampleStep);
        EXPECT_EQ(voice.baseStep, Fixed32{1} << 33);
        EXPECT_EQ(voice.samplePosition, c.samplePosition);
        EXPECT_EQ(voice.synth.envelopes[kEnvelope1].state, c.envelope1State);
        EXPECT_EQ(voice.synth.preset.osc1Wave, c.osc1Wave);
        expectSameBits(e.engine->tracks[0].filter.cutoffSweep, c.cutoffSweep);
        EXPECT_EQ(voice.lastNote, 60);
        EXPECT_EQ(voice.lastInstrument, c.instrument);
    }
}

// Row note 121 with an instrument means a change of instrument without a new note. The voice keeps
// its step, position and synth state, and lastNote stays 60 instead of becoming 121.
TEST(NoteStartTest, AnInstrumentOnlyTriggerReplaysTheLastNoteWithTheNewInstrument) {
    VoiceEngine e;
    setUpTwoInstruments(e);
    e.instrument(1).instrumentVolume = 0.25f;
    // A base note unlike instrument 0's makes the new slot visible in baseStep: 60 - 36 = 24
    // semitones, a factor of 4, so 2^34.
    e.instrument(1).slots[0].baseNote = 36;
    playNote(e, 0, 60, 0);
    Voice& voice = e.voice(0);
    voice.samplePosition = Fixed32{500} << 32;
    voice.synth.envelopes[kEnvelope1].state = kSegmentSustain;

    RowScratch& row = e.engine->row;
    row.rowNote[0] = 121;
    row.rowInstrument[0] = 1;
    // -1 means that no voice was handed over for legato in this column, so the trigger takes the
    // ordinary queued path.
    row.legatoVoice[0] = -1;
    triggerRowNotes(*e.engine, 0);
    EXPECT_EQ(voice.notePending, 1);
    EXPECT_EQ(voice.pending.note, 121);
    voice.notePending = 0;
    startNote(*e.engine, 0, 0);

    EXPECT_EQ(voice.lastNote, 60);
    EXPECT_EQ(voice.lastInstrument, 1);
    EXPECT_EQ(voice.sampleStep, Fixed32{1} << 33) << "the step stays";
    EXPECT_EQ(voice.baseStep, Fixed32{1} << 34) << "the new slot's base note 36 is two octaves below 60";
    EXPECT_EQ(voice.samplePosition, Fixed32{500} << 32) << "from the current position";
    expectSameBits(voice.sampleLevelTarget, 0.25f);
    EXPECT_EQ(voice.synth.envelopes[kEnvelope1].state, kSegmentSustain) << "no synth note-on";
    EXPECT_EQ(voice.synth.preset.osc1Wave, kWaveSaw) << "no preset copy";
    EXPECT_EQ(voice.voiceState, kVoicePlaying);

    // The row note is still 121 here, so it is the absent instrument alone that keeps the trigger
    // from queueing anything.
    row.rowInstrument[0] = kNoInstrument;  // no note and no instrument: nothing happens
    triggerRowNotes(*e.engine, 0);
    EXPECT_EQ(voice.notePending, 0);
}

TEST(NoteStartTest, InstrumentNoneUsesTheLastInstrumentOrDropsTheNote) {
    VoiceEngine e;
    setUpTwoInstruments(e);
    playNote(e, 1, 60, kNoInstrument);
    EXPECT_EQ(e.voice(1).lastNote, kNoteOff) << "a voice that never played has no instrument: dropped";
    EXPECT_EQ(e.voice(1).lastInstrument, kNoInstrument);
    EXPECT_EQ(e.voice(1).sampleStep, 0u);
    EXPECT_EQ(e.voice(1).voiceState, kVoiceFree);

    playNote(e, 0, 48, 0);
    // A marked level: a start without an instrument number must leave it at 0.3 and not reload it
    // from the instrument, though the step still follows the new note.
    e.voice(0).sampleLevelTarget = 0.3f;
    playNote(e, 0, 60, kNoInstrument);
    EXPECT_EQ(e.voice(0).lastInstrument, 0);
    EXPECT_EQ(e.voice(0).sampleStep, Fixed32{1} << 33);
    expectSameBits(e.voice(0).sampleLevelTarget, 0.3f);
    expectSameBits(e.voice(0).synthLevelTarget, 0.5f);
}

// The offset counts blocks of 256 frames, so 200 means frame 51200 and 100 means frame 25600. The
// synth part's position follows the sample's, and without a loop the position is stored past the
// end even though the voice stays free.
TEST(NoteStartTest, ASampleOffsetBeyondTheEndWaitsAtTheLoopEndOrSilencesTheNote) {
    struct Case {
        int8_t loopMode;
        int32_t offset;
        Fixed32 position;
        int32_t voiceState;
        int32_t oscActive;
        const char* why;
    };
    constexpr Case kCases[] = {
        {1, 200, Fixed32{40000} << 32, kVoicePlaying, 3, "frame 51200 of a 40000-frame loop: the loop end, fraction 0"},
        {0, 200, (Fixed32{51200} << 32) | 9, kVoiceFree, 0, "no loop: the sample part and the synth stay silent"},
        {0, 100, (Fixed32{25600} << 32) | 9, kVoicePlaying, 3, "inside the sample: the fraction stays"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.why);
        VoiceEngine e;
        e.instrument(0).presetMode = 1;
        e.instrument(0).preset.osc1Wave = kWaveSaw;
        e.addSlot(0, 0, 40000, 100, 48, c.loopMode, 1000, c.loopMode == 1 ? 40000 : 0);
        // A small fraction left from before: it survives a start at a plain offset but is cleared
        // when the position is held at the loop end.
        e.voice(0).samplePosition = 9;
        playNote(e, 0, 48, 0, c.offset);
        EXPECT_EQ(e.voice(0).samplePosition, c.position);
        EXPECT_EQ(e.voice(0).synth.osc1Position, c.position);
        EXPECT_EQ(e.voice(0).voiceState, c.voiceState);
        EXPECT_EQ(e.voice(0).synth.osc1Active, c.oscActive);
        EXPECT_EQ(e.voice(0).synth.osc2Active, c.oscActive);
    }
}

TEST(NoteStartTest, ANoteStartSetsTheRetriggerCrossfade) {
    VoiceEngine e;
    e.addSlot(0, 0, 1000, 100);
    TrackEffects& effects = e.engine->tracks[0].effects;
    // Values a start must overwrite, so that the reset of the crossfade shows.
    effects.retriggerMix = 0.25f;
    effects.retriggerCount = 9;
    playNote(e, 0, 48, 0);
    expectSameBits(effects.retriggerMix, 1.0f);
    EXPECT_EQ(effects.retriggerCount, 0);
    EXPECT_EQ(effects.retriggerFade, 1);
}

// In both cases the old voice ends up released. With legato its number goes into legatoVoice and
// its envelopes are left alone, so the synth part can carry on under the next note.
TEST(RowPassTest, ARetriggeredColumnReleasesItsVoiceUnlessLegato) {
    struct Case {
        int32_t legato;
        int8_t envelope1State;
        int32_t legatoVoice;
        const char* why;
    };
    constexpr Case kCases[] = {
        {0, kSegmentRelease, -1, "a new note releases the column's voice, synth part too"},
        {1, kSegmentSustain, 2, "a legato note hands the voice on; its synth part goes on"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.why);
        VoiceEngine e(4);
        Track& track = e.engine->tracks[0];
        track.columnActive[0] = 0;
        // The column leads to its voice through columnVoice, not by its own number: column 0 plays
        // on voice 2 here.
        track.columnVoice[0] = 2;
        e.voice(2).voiceState = kVoicePlaying;
        e.voice(2).synth.envelopes[kEnvelope1].state = kSegmentSustain;
        RowScratch& row = e.engine->row;
        row.rowNote[0] = 50;
        row.rowLegato = c.legato;
        row.legatoVoice[0] = -1;
        releaseRetriggeredColumns(*e.engine, 0);
        EXPECT_EQ(e.voice(2).voiceState, kVoiceReleased);
        EXPECT_EQ(e.voice(2).synth.envelopes[kEnvelope1].state, c.envelope1State);
        EXPECT_EQ(row.legatoVoice[0], c.legatoVoice);
    }
}

// The voice is released, not freed, so it can fade out, while the column forgets it at once:
// columnActive and columnVoice both go to -1. Column 0 holds 121, which is not a note-off.
TEST(RowPassTest, ANoteOffReleasesAndFreesTheColumn) {
    VoiceEngine e(4);
    Track& track = e.engine->tracks[0];
    track.columnActive[1] = 1;
    track.columnVoice[1] = 3;
    e.voice(3).voiceState = kVoicePlaying;
    e.voice(3).synth.envelopes[kEnvelope2].state = kSegmentDecay;
    e.engine->row.rowNote[0] = 121;
    e.engine->row.rowNote[1] = kNoteOff;
    track.noteColumnCount = 2;
    releaseNoteOffs(*e.engine, 0);
    EXPECT_EQ(e.voice(3).voiceState, kVoiceReleased);
    EXPECT_EQ(e.voice(3).synth.envelopes[kEnvelope2].state, kSegmentRelease);
    EXPECT_EQ(track.columnActive[1], -1);
    EXPECT_EQ(track.columnVoice[1], -1);
}

TEST(RowPassTest, NotesChooseVoicesAndAMutedTrackQueuesNothing) {
    VoiceEngine e(4);
    Track& track = e.engine->tracks[0];
    track.noteColumnCount = 2;
    track.trackVolume = 0.5f;
    e.voice(0).voiceState = kVoicePlaying;
    RowScratch& row = e.engine->row;
    row.rowNote[0] = 60;
    row.rowInstrument[0] = 0;
    row.rowNote[1] = 62;
    row.rowInstrument[1] = 0;
    row.rowVolume = 255;
    row.legatoVoice[0] = row.legatoVoice[1] = -1;
    e.engine->clock.currentRow = 5;

    // The muted pass comes first, on the same row data, so the enable flag is the only difference
    // between the two calls. Voice 1 is checked because it is the one the first note would take.
    e.engine->arrangement.positionTrackEnable[0][0] = 0;
    triggerRowNotes(*e.engine, 0);
    EXPECT_EQ(e.voice(1).notePending, 0);
    EXPECT_EQ(track.columnActive[0], -1);

    e.engine->arrangement.positionTrackEnable[0][0] = 1;
    triggerRowNotes(*e.engine, 0);
    EXPECT_EQ(track.columnVoice[0], 1) << "voice 0 plays: the first free voice";
    // Queueing the first column's note must take effect before the second column searches. Voice 1
    // is still free by its state, and only its pending flag keeps both notes from landing on it.
    EXPECT_EQ(track.columnVoice[1], 2) << "voice 1 now has a note queued";
    EXPECT_EQ(track.columnActive[1], 1);
    EXPECT_EQ(e.voice(2).pending.note, 62);
    EXPECT_EQ(e.voice(2).pending.startStamp, 5);
    expectSameBits(track.trackVolume, 1.0f);  // no volume byte: an instrument resets the track volume
}

}  // namespace
}  // namespace zumq
