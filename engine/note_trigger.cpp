#include "engine/note_trigger.h"

#include "synth/fast_math.h"

namespace zumq {

namespace {

constexpr float kFineTuneUnit = 0.0078125f;  // 1/128 semitone
constexpr int32_t kSynthStartMark = 3;  // osc1Active/2 after a note start of an instrument with a preset

int noteColumns(const Track& track) {
    const int count = track.noteColumnCount;
    return count < 16 ? count : 16;
}

// Instruments outside the table (255 included) have no preset.
uint8_t presetModeOf(const EngineState& engine, int32_t i) {
    return i >= 0 && i < kMaxInstruments ? engine.instruments[i].presetMode : uint8_t{0};
}

// Highest-numbered present slot whose base note is not above n; slot 0 when there is none.
int chooseSlot(const Instrument& samples, int32_t n) {
    int slot = 0;
    for (int k = 0; k < kSlotsPerInstrument; ++k)
        if (n >= samples.slots[k].baseNote && samples.slots[k].slotPresent != 0) slot = k;
    return slot;
}

// A fresh note on a synth that plays the sample restarts the sample from its beginning.
void rewindSampleOscillators(Voice& voice) {
    if (voice.synth.preset.osc1Wave == kWaveSample) {
        voice.samplePosition = 0;
        voice.synth.osc1Position = 0;
        voice.synth.subPosition = 0;
    }
    if (voice.synth.preset.osc2Wave == kWaveSample) {
        voice.samplePosition = 0;
        voice.synth.osc2Position = 0;
    }
}

// What startNote has worked out by the time it takes the slot.
struct NoteStart {
    int32_t offset;  // units of 256 frames
    float pitch;     // semitones above the slot's base note
    uint8_t mode;    // presetMode of the instrument played
    bool noNote;
    bool legato;
};

bool lengthSynced(const EngineState& engine, const Instrument& samples) {
    return samples.lengthSync != 0 && int64_t(samples.lengthSyncRows) * int64_t(engine.clock.framesPerRow) != 0;
}

// frameCount / (lengthSyncRows * framesPerRow) frames per frame, so that the sample lasts the rows.
Fixed32 lengthSyncStep(const EngineState& engine, const Instrument& samples, const SampleSlot& slot) {
    const int64_t rowFrames = int64_t(samples.lengthSyncRows) * int64_t(engine.clock.framesPerRow);
    return ratioToStep(double(uint32_t(slot.frameCount)) / double(rowFrames));
}

void takeSlot(EngineState& engine, int t, int v, const Instrument& samples, const SampleSlot& slot,
              const NoteStart& note, NoteStartTrackChange& change) {
    Voice& voice = engine.voices[t][v];
    // A synth that plays the sample keeps the sample part silent.
    if (!(note.mode != 0 && playsSample(voice.synth))) voice.voiceState = kVoicePlaying;
    voice.voicePitch = note.pitch;
    // A length-synced step is taken by legato notes too.
    if (lengthSynced(engine, samples)) {
        voice.baseStep = lengthSyncStep(engine, samples, slot);
        if (!note.noNote) voice.sampleStep = voice.baseStep;
    } else {
        voice.baseStep = ratioToStep(double(fastExp2(roundToFloat(double(note.pitch) / 12.0))));
        if (!note.noNote && !note.legato) voice.sampleStep = voice.baseStep;
    }
    voice.voicePresetMode = note.mode;
    voice.voiceLoopStart = slot.loopStart;
    voice.voiceLoopEnd = slot.loopEnd;
    voice.voiceFrameCount = slot.frameCount;
    if (!note.legato && !note.noNote)
        voice.samplePosition = withIntegerPart(voice.samplePosition, uint32_t(note.offset * 256));
    // Wrapping: a slot without a loop may hold any loop fields; the length counts only in a loop.
    voice.voiceLoopLength = int32_t(uint32_t(slot.loopEnd) - uint32_t(slot.loopStart));
    voice.voiceSlotGain = slot.slotGain;
    voice.voiceLoopMode = slot.loopMode;
    change.setsSweepRate = 1;
    change.sweepRate = slot.slotCutoffSweep;
    voice.voiceChannels = slot.channelCount;
    voice.voiceSampleLeft = slot.sampleLeft;
    if (slot.channelCount == 2) voice.voiceSampleRight = slot.sampleRight;
    if (!note.legato) change.clearsSweep = 1;
}

void takeNoSlot(EngineState& engine, int t, int v, const NoteStart& note, NoteStartTrackChange& change) {
    Voice& voice = engine.voices[t][v];
    voice.voiceSampleLeft = nullptr;
    voice.voiceSampleRight = nullptr;
    voice.voiceSlotGain = 1.0f;
    if (!note.legato) {
        change.clearsSweep = 1;
        if (!note.noNote) voice.samplePosition = withIntegerPart(voice.samplePosition, uint32_t(note.offset * 256));
    }
}

// An offset past the end waits at the loop end (the first frame wraps it) or silences the note.
void handleStartBeyondEnd(Voice& voice, const SampleSlot& slot) {
    if (slot.frameCount == 0 || int32_t(integerPart(voice.samplePosition)) < slot.frameCount) return;
    if (slot.loopMode != 0) {
        voice.samplePosition = Fixed32(uint32_t(voice.voiceLoopEnd)) << 32;
    } else {
        voice.voiceState = kVoiceFree;
        voice.synth.osc1Active = voice.synth.osc2Active = 0;
    }
}

}  // namespace

void releaseRetriggeredColumns(EngineState& engine, int t) {
    Track& track = engine.tracks[t];
    RowScratch& row = engine.row;
    for (int k = 0; k < noteColumns(track); ++k) {
        if (row.rowNote[k] >= kNoteOff || track.columnActive[k] == -1) continue;
        const int v = track.columnVoice[k];
        Voice& voice = engine.voices[t][v];
        if (voice.voiceState == kVoicePlaying) voice.voiceState = kVoiceReleased;
        if (row.rowLegato == 0) {
            releaseSynth(voice.synth);
            voice.voiceState = kVoiceReleased;
        } else {
            row.legatoVoice[k] = v;
        }
    }
}

void triggerRowNotes(EngineState& engine, int t) {
    if (!trackEnabled(engine, t)) return;
    Track& track = engine.tracks[t];
    const RowScratch& row = engine.row;
    for (int k = 0; k < noteColumns(track); ++k) {
        const int32_t n = row.rowNote[k];
        const int32_t i = row.rowInstrument[k];
        if (n == kNoteOff || (n > kNoteOff && i == kNoInstrument)) continue;
        int32_t v = row.rowLegato == 0 ? findVoice(engine, t, voiceCount(track)) : row.legatoVoice[k];
        if (v == -1) v = k;
        track.columnActive[k] = k;
        track.columnVoice[k] = v;
        if (row.rowVolume > 64 && i != kNoInstrument) track.trackVolume = 1.0f;
        queueNote(engine, t, v,
                  {n, i, row.rowSampleOffset, row.rowLegato, 1.0f, engine.clock.currentPosition, engine.clock.currentRow});
    }
}

void releaseNoteOffs(EngineState& engine, int t) {
    Track& track = engine.tracks[t];
    const RowScratch& row = engine.row;
    for (int k = 0; k < noteColumns(track); ++k) {
        if (row.rowNote[k] != kNoteOff || track.columnActive[k] == -1) continue;
        Voice& voice = engine.voices[t][track.columnVoice[k]];
        if (voice.voiceState == kVoicePlaying) voice.voiceState = kVoiceReleased;
        releaseSynth(voice.synth);
        track.columnVoice[k] = -1;
        track.columnActive[k] = -1;
        voice.voiceState = kVoiceReleased;
    }
}

int32_t findVoice(const EngineState& engine, int t, int count) {
    const Voice* voices = engine.voices[t];
    const int n = count < kVoicesPerTrack ? count : kVoicesPerTrack;
    for (int v = 0; v < n; ++v)
        if (voices[v].voiceState == kVoiceFree && voices[v].synth.osc1Active == 0 && voices[v].synth.osc2Active == 0 &&
            voices[v].notePending == 0)
            return v;
    for (int v = 0; v < n; ++v)
        if (voices[v].notePending == 0 && voices[v].voiceState == kVoiceReleased) return v;
    // Every voice is measured against voice 0's stamp, not against the oldest found so far.
    int32_t result = 0;
    for (int v = 1; v < n; ++v)
        if (voices[v].pending.startStamp < voices[0].pending.startStamp) result = v;
    return result;
}

void queueNote(EngineState& engine, int t, int v, const NoteRequest& request) {
    const auto [note, instrument, sampleOffset, legato, level, position, row] = request;
    if (!trackEnabled(engine, t)) return;
    Voice& voice = engine.voices[t][v];
    const bool known = instrument >= 0 && instrument < kMaxInstruments;
    const float volume = known ? engine.instruments[instrument].instrumentVolume : 0.0f;
    const float synthVolume = known ? engine.instruments[instrument].preset.presetSynthLevel : 0.0f;
    const uint32_t stamp = (uint32_t(position) & 0xFFFFFFu) * 256u + uint32_t(row);
    voice.pending = PendingNote{note,
                                instrument,
                                roundToFloat(double(volume) * double(level)),
                                roundToFloat(double(synthVolume) * double(level)),
                                sampleOffset,
                                legato,
                                static_cast<int32_t>(stamp)};
    if (legato != 0) voice.legatoPending = 1;
    else voice.notePending = 1;
}

void startNote(EngineState& engine, int t, int v) {
    NoteStartTrackChange change;
    startNoteDeferred(engine, t, v, change);
    applyNoteStartChange(engine.tracks[t], change);
}

void applyNoteStartChange(Track& track, const NoteStartTrackChange& change) {
    if (change.setsSweepRate) track.filter.cutoffSweepRate = change.sweepRate;
    if (change.clearsSweep) track.filter.cutoffSweep = 0.0f;
    // Crossfade from the old note on a one-voice track.
    if (change.started) {
        track.effects.retriggerMix = 1.0f;
        track.effects.retriggerCount = 0;
        track.effects.retriggerFade = 1;
    }
}

void startNoteDeferred(EngineState& engine, int t, int v, NoteStartTrackChange& change) {
    change = NoteStartTrackChange{};
    Voice& voice = engine.voices[t][v];
    const PendingNote& pending = voice.pending;
    const int32_t offset = pending.sampleOffset;
    bool legato = pending.legato != 0;

    // 1. A muted track drops the note.
    if (!trackEnabled(engine, t)) return;

    // 2. An instrument-only trigger replays the voice's last note.
    int32_t n = pending.note;
    bool noNote = false;
    if (n > kNoteOff) {
        n = voice.lastNote;
        noNote = true;
    }

    // 3. No instrument: the voice's last instrument at its current levels.
    int32_t i = pending.instrument;
    float sampleLevel = pending.sampleLevel;
    float synthLevel = pending.synthLevel;
    bool keepSynth = false;
    if (i == kNoInstrument) {
        sampleLevel = voice.sampleLevelTarget;
        synthLevel = voice.synthLevelTarget;
        i = voice.lastInstrument;
        keepSynth = legato;
    }

    // 4. The sample set: the instrument's own, or another instrument's for modes 2 and up. A voice
    // that never played has no instrument to fall back on (255), and the note is dropped.
    const uint8_t mode = presetModeOf(engine, i);
    const int32_t s = mode <= 1 ? i : mode - 2;
    if (s < 0 || s >= kMaxInstruments) return;
    const Instrument& samples = engine.instruments[s];

    // 5. Slot by base note.
    const int slotIndex = chooseSlot(samples, n);
    const SampleSlot& slot = samples.slots[slotIndex];

    // 6. The synth still holds the previous note's preset here.
    if (!noNote && !legato) rewindSampleOscillators(voice);

    // 7. Legato only carries on the same instrument.
    if (int8_t(i) != int8_t(voice.lastInstrument)) legato = false;

    // 8. Pitch in semitones above the slot's base note.
    const float pitch = roundToFloat(double(roundToFloat(double(n - slot.baseNote))) +
                                     double(roundToFloat(double(slot.fineTune) * double(kFineTuneUnit))));

    // 9. Synth part: off unless the instrument has a preset (preset of i, not of s).
    if (!keepSynth && !noNote) {
        if (!legato) voice.synth.preset.osc1Wave = voice.synth.preset.osc2Wave = kWaveOff;
        if (mode != 0) {
            loadPreset(voice.synth, engine.instruments[i].preset);
            synthNoteOn(voice.synth, legato ? 1 : 0);
        }
    }

    // 10. Levels.
    voice.sampleLevelTarget = sampleLevel;
    voice.synthLevelTarget = synthLevel;
    voice.voiceChannels = 0;

    // 11. The note's step relative to note 48, for a note that finds no slot.
    const Fixed32 noteStep = ratioToStep(double(fastExp2(roundToFloat(double(n - 48) / 12.0))));
    voice.baseStep = noteStep;
    voice.voicePitch = roundToFloat(double(n - 48));
    if (!noNote && !legato) voice.sampleStep = noteStep;

    // 12., 13. The voice starts free with its oscillators marked, and remembers the note.
    voice.voiceState = kVoiceFree;
    voice.synth.osc1Active = voice.synth.osc2Active = mode != 0 ? kSynthStartMark : 0;
    voice.lastInstrument = uint8_t(i);
    voice.lastNote = uint8_t(n);

    // 14., 15. The slot, or none.
    const NoteStart note{offset, pitch, mode, noNote, legato};
    if (slot.slotPresent != 0) takeSlot(engine, t, v, samples, slot, note, change);
    else takeNoSlot(engine, t, v, note, change);
    voice.synth.sample = synthSampleSource(voice);

    // 16. A sample offset past the end.
    handleStartBeyondEnd(voice, slot);

    // 17. The synth oscillators start where the sample part starts.
    if (!keepSynth && !noNote && !legato)
        voice.synth.osc1Position = voice.synth.osc2Position = voice.synth.subPosition = voice.samplePosition;

    // 18. The crossfade from the old note on a one-voice track (applyNoteStartChange).
    change.started = 1;
}

}  // namespace zumq
