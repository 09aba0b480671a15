/*
 * Turns the bytes of a song module into engine state. prepareEngine passes them to loadSongModule,
 * which fills a separate ModuleContents on the heap, so each refusal comes before the first write
 * to the engine. storeSongModule then runs resetForLoad, copies the values over the defaults and
 * ends with resetAfterLoad. The pattern block and the sample buffers are raw arrays with one owner
 * at a time: they move by copying the pointer and nulling the source. The engine's fields are
 * written without locks, so rendering has to be paused throughout.
 */
#include "engine/module_store.h"

#include <cstdio>
#include <memory>
#include <new>

#include "synth/wave_tables.h"

#include "base/numeric.h"
#include "dsp/filter_table.h"
#include "dsp/track_chain.h"
#include "dsp/track_filter.h"
#include "engine/engine_reset.h"
#include "sequencer/pan_gains.h"

namespace zumq {

// Has no way to refuse: contents must have been read successfully and startPosition must have
// passed checkStartPosition. Afterwards contents no longer holds the pattern block or the sample
// buffers.
void storeSongModule(EngineState& engine, ModuleContents& contents, int32_t startPosition) {
    // Has to come first. It frees the previous song's buffers through the instrument slots; run
    // after the instruments are copied, it would free the new song's buffers and lose the old
    // pointers.
    resetForLoad(engine);

    // Header, order list, pattern lengths, pattern block
    Arrangement& arrangement = engine.arrangement;
    const Arrangement& source = contents.arrangement;
    arrangement.patternCount = source.patternCount;
    arrangement.trackCount = source.trackCount;
    arrangement.songLength = source.songLength;
    // Just the first songLength entries are written; later ones keep what an earlier song left
    // there.
    for (int p = 0; p < source.songLength; ++p) arrangement.orderList[p] = source.orderList[p];
    for (int p = 0; p < source.patternCount; ++p) arrangement.patternRows[p] = source.patternRows[p];
    // resetForLoad frees sample buffers but not the pattern block, so the old block goes here,
    // before its pointer is overwritten.
    delete[] arrangement.patternData;
    arrangement.patternData = source.patternData;
    // source refers to this same arrangement, so its pointer is null from here on too; the engine
    // must have taken it first.
    contents.arrangement.patternData = nullptr;

    // Track counts, gains and equaliser bands
    const int trackCount = source.trackCount;
    // Tracks from trackCount upward are not visited and keep the defaults of resetForLoad.
    for (int t = 0; t < trackCount; ++t) {
        Track& track = engine.tracks[t];
        const TrackSettings& settings = contents.tracks[t];
        track.noteColumnCount = settings.noteColumnCount;
        track.commandColumnCount = settings.commandColumnCount;
        track.effects.trackGain = settings.trackGain;
        track.equaliser.lowGain = settings.lowGain;
        track.equaliser.midGain = settings.midGain;
        track.equaliser.highGain = settings.highGain;
    }

    // Instruments; the buffers change owner. Instruments the module does not hold become default
    // records, so that nothing of the previous song stays playable.
    for (int i = 0; i < kMaxInstruments; ++i) {
        engine.instruments[i] = contents.instruments[i];
        // The assignment above copied the pointers, so for a moment both records hold them.
        // Nulling these leaves the engine as the one owner.
        for (SampleSlot& slot : contents.instruments[i].slots) slot.sampleLeft = slot.sampleRight = nullptr;
    }

    // Per-track filter, pan, clip, sends and voices
    Reverb& reverb = engine.reverb;
    reverb.reverbPresent = contents.reverbPresent;
    for (int t = 0; t < trackCount; ++t) {
        Track& track = engine.tracks[t];
        const TrackSettings& settings = contents.tracks[t];
        track.filter.cutoffTarget = settings.cutoffTarget;
        track.filter.cutoffGlide = settings.cutoffGlide;
        track.trackPan = settings.trackPan;
        updatePanGains(track);
        snapPanGains(track);
        track.filter.filterKind = settings.filterKind;
        track.filter.resonance = settings.resonance;
        track.effects.clipThreshold = settings.clipThreshold;
        track.effects.clipLevel = settings.clipLevel;
        // Without a reverb the module's send is not taken and the track's earlier value stays.
        if (contents.reverbPresent != 0) track.effects.reverbSend = settings.reverbSend;
        track.effects.echoSendByte = settings.echoSendByte;
        track.polyphony = settings.polyphony;
    }

    // Global values
    reverb.reverbSize = contents.reverbSize;
    engine.clock.tempo = contents.tempo;
    engine.clock.rowsPerBeat = contents.rowsPerBeat;
    engine.master.masterVolume = contents.masterVolume;
    reverb.reverbAllpassGain = contents.reverbAllpassGain;
    if (contents.reverbPresent != 0) {
        reverb.reverbCombCount = contents.reverbCombCount;
        for (int e = 0; e < contents.reverbCombCount; ++e) {
            reverb.reverbCombSpacing[e] = contents.reverbCombSpacing[e];
            reverb.reverbCombGain[e] = contents.reverbCombGain[e];
        }
    }
    Echo& echo = engine.echo;
    echo.echoDelayLeft = contents.echoDelayLeft;
    echo.echoDelayRight = contents.echoDelayRight;
    echo.echoFeedbackLeft = contents.echoFeedbackLeft;
    echo.echoFeedbackRight = contents.echoFeedbackRight;
    echo.unreadWord = contents.unreadWord;

    // Track enables per song position
    for (int p = 0; p < source.songLength; ++p)
        for (int t = 0; t < trackCount; ++t) arrangement.positionTrackEnable[p][t] = source.positionTrackEnable[p][t];

    // Echo sends, cutoff LFOs, modulated delays, clip switches
    for (int t = 0; t < trackCount; ++t) {
        Track& track = engine.tracks[t];
        const TrackSettings& settings = contents.tracks[t];
        // Scales the byte so that 127 gives exactly 1.0; 64 gives about 0.504.
        track.effects.echoSend = roundToFloat(double(settings.echoSendByte) / 127.0);
        track.filter.cutoffLfoMode = settings.cutoffLfoMode;
        // With mode 0 the speed and depth stay at the 0.0001 and 0 set by resetForLoad.
        if (settings.cutoffLfoMode != 0) {
            track.filter.cutoffLfoSpeed = settings.cutoffLfoSpeed;
            track.filter.cutoffLfoDepth = settings.cutoffLfoDepth;
        }
        TrackEffects& effects = track.effects;
        effects.chorusEnabled = settings.chorusEnabled;
        if (settings.chorusEnabled != 0) {
            effects.chorusInputGain = settings.chorusInputGain;
            effects.chorusPhaseOffset = settings.chorusPhaseOffset;
            effects.chorusRate = settings.chorusRate;
            effects.chorusDepth = settings.chorusDepth;
            effects.chorusFeedback = settings.chorusFeedback;
            effects.chorusDelay = settings.chorusDelay;
            effects.chorusWrite = kChorusStartWrite;
            // Both read positions start the delay's length behind the write position: a
            // chorusDelay of 100 puts them at kChorusStartWrite - 100.
            effects.chorusReadLeft = effects.chorusReadRight =
                roundToFloat(double(kChorusStartWrite - settings.chorusDelay));
        }
        effects.clipEnabled = settings.clipEnabled;
    }

    // Reverb tone and spread
    reverb.reverbToneCutoff = contents.reverbToneCutoff;
    reverb.reverbToneResonance = contents.reverbToneResonance;
    reverb.reverbStereoSpread = contents.reverbStereoSpread;

    engine.clock.currentPosition = startPosition;
    resetAfterLoad(engine);
}

// Must not be given a record made by copyEngineState, which shares these buffers. Playing voices
// hold copies of the slot pointers, taken at note start, and these are not cleared here.
void releaseSampleBuffers(EngineState& engine) {
    for (Instrument& instrument : engine.instruments) {
        for (SampleSlot& slot : instrument.slots) {
            delete[] slot.sampleLeft;
            delete[] slot.sampleRight;
            // Clearing the slot also makes a repeated call harmless, since delete[] accepts null.
            slot = SampleSlot{};
        }
    }
}

// Covers all kMaxTracks tracks, not just those of the current song, so that tracks the next module
// leaves out start from defaults. The pattern block is left alone.
void resetForLoad(EngineState& engine) {
    engine.row.rowLegato = 0;
    engine.echo.unreadWord = 0;
    for (int t = 0; t < kMaxTracks; ++t) {
        Track& track = engine.tracks[t];
        for (int v = 0; v < kVoicesPerTrack; ++v) {
            resetSynth(engine.voices[t][v].synth);
            engine.arrangement.positionTrackEnable[t][v] = 1;
        }
        track.effects.trackGain = 1.0f;
        resetTrackEqualiser(track.equaliser);
        track.polyphony = 1;
        track.noteColumnCount = 1;
        track.commandColumnCount = 1;
        resetTrackFilterState(track.filter);
        track.filter.cutoffLfoSpeed = 0.0001f;
        track.filter.cutoffLfoMode = 0;
        track.filter.cutoffLfoDepth = 0.0f;
        track.filter.cutoffSweep = 0.0f;
    }
    engine.reverb.reverbToneResonance = 0.2f;
    for (Instrument& instrument : engine.instruments) instrument.instrumentVolume = 1.0f;
    releaseSampleBuffers(engine);
}

// error is written only on refusal; after a successful load it keeps its earlier text.
int prepareEngine(EngineState& engine, const std::vector<uint8_t>& module, std::string& error,
                  int32_t startPosition) {
    ModuleError loadError;
    if (!loadSongModule(engine, module.data(), module.size(), startPosition, &loadError)) {
        error = loadError.message;
        return 0;
    }
    return 1;
}

// The track count, song length and order list stay as they were. The null pointer lets a later
// storeSongModule or a second call delete it again without effect.
void releaseSong(EngineState& engine) {
    releaseSampleBuffers(engine);
    delete[] engine.arrangement.patternData;
    engine.arrangement.patternData = nullptr;
}

int loadSongModule(EngineState& engine, const uint8_t* module, size_t size, int32_t startPosition,
                   ModuleError* error) {
    // The nothrow form turns a failed allocation into an ordinary refusal with a message instead
    // of an exception.
    std::unique_ptr<ModuleContents> contents(new (std::nothrow) ModuleContents);
    if (!contents) {
        if (error) {
            error->offset = 0;
            std::snprintf(error->message, sizeof error->message, "out of memory for reading the module");
        }
        return 0;
    }
    if (!readSongModule(*contents, module, size, error)) return 0;
    // Checked before storing because storeSongModule begins by freeing the song already loaded.
    if (!checkStartPosition(*contents, startPosition, error)) {
        // The module was read in full, so contents still owns a pattern block and sample buffers
        // that will not reach the engine.
        releaseModuleContents(*contents);
        return 0;
    }
    storeSongModule(engine, *contents, startPosition);
    return 1;
}

// With songLength 8, position 7 passes and 8 is refused with "allowed 0..7". A songLength of 0
// refuses every position, the default 0 included.
int checkStartPosition(const ModuleContents& contents, int32_t startPosition, ModuleError* error) {
    const int songLength = contents.arrangement.songLength;
    if (startPosition >= 0 && startPosition < songLength) return 1;
    if (error) {
        error->offset = 6;
        std::snprintf(error->message, sizeof error->message,
                      "start position %d is outside the order list (songLength %d: allowed 0..%d) at offset 6",
                      startPosition, songLength, songLength - 1);
    }
    return 0;
}

}  // namespace zumq
