#include "engine/pattern_commands.h"

#include <algorithm>

#include "engine/pattern_cells.h"
#include "synth/fast_math.h"

namespace zumq {

namespace {

constexpr int32_t kReleaseBase = 240;        // volume bytes 240 + n release at tick n
constexpr float kReleasedTrackVolume = 0.001f;
constexpr Fixed32 kSlideUnit = Fixed32{1} << 21;  // 1/2048 frame per frame
constexpr float kCutoffSetUnit = 0.5f;
constexpr float kCutoffCeiling = 127.0f, kCutoffFloor = 1.0f;
constexpr int32_t kClipUnit = 128;
constexpr float kVolumeSlideUnit = 0.0039062f;  // this constant, not 1/256
constexpr float kVibratoRate = 0.00045f;
constexpr float kVibratoTurn = 6.2831855f;
constexpr float kVibratoDepthUnit = 0.09f;      // semitones per depth step

struct CellCommand {
    int32_t code;
    int32_t n;
};

CellCommand commandAt(const uint8_t* cell, int j) {
    return {cell[cellCommandAt(j)], cell[cellParamAt(j)]};
}

void setRowsPerBeat(SongClock& clock, int32_t n) {
    if (n == 0) {
        clock.songPlaying = 0;
        return;
    }
    clock.rowsPerBeat = std::min(n, kMaxRowsPerBeat);
    recomputeRowLength(clock);
}

void setTempo(SongClock& clock, int32_t n) {
    if (n < kMinCommandTempo) return;
    clock.tempo = n;
    recomputeRowLength(clock);
}

// A new vibrato restarts its phase; parameter 0 also returns every voice to its note's step.
void setVibrato(EngineState& engine, int t, int32_t n) {
    Track& track = engine.tracks[t];
    track.vibratoParam = n;
    track.vibratoFrames = 0;
    if (n != 0) return;
    for (int v = 0; v < track.polyphony; ++v) engine.voices[t][v].sampleStep = engine.voices[t][v].baseStep;
}

// Volume byte 240 + n at tick n: playing sample parts are released on a track without a filter,
// otherwise the track volume drops to 0.001; every synth part is released.
void releaseByVolumeByte(EngineState& engine, int t, int32_t volumeByte) {
    if (volumeByte < kReleaseBase || engine.clock.tickInRow != volumeByte - kReleaseBase) return;
    Track& track = engine.tracks[t];
    for (int v = 0; v < track.polyphony; ++v) {
        Voice& voice = engine.voices[t][v];
        if (voice.voiceState == kVoicePlaying) {
            if (track.filter.filterKind == kNoFilter)
                voice.voiceState = kVoiceReleased;
            else
                track.trackVolume = kReleasedTrackVolume;
        }
        releaseSynth(voice.synth);
    }
}

void pitchUp(EngineState& engine, int t, int32_t n) {
    for (int v = 0; v < engine.tracks[t].polyphony; ++v) {
        Voice& voice = engine.voices[t][v];
        if (integerPart(voice.sampleStep) < 32) voice.sampleStep += Fixed32(n) * kSlideUnit;
    }
}

// The step never reaches zero: below 16 (as a signed value) it becomes 16.
void pitchDown(EngineState& engine, int t, int32_t n) {
    for (int v = 0; v < engine.tracks[t].polyphony; ++v) {
        Voice& voice = engine.voices[t][v];
        voice.sampleStep -= Fixed32(n) * kSlideUnit;
        if (asSigned(voice.sampleStep) < kSmallestStep) voice.sampleStep = Fixed32(kSmallestStep);
    }
}

// Codes 16 to 20 on the first frame of the row.
void applyRowStartTickCommand(Track& track, CellCommand c) {
    switch (c.code) {
        case kCmdEchoSend:
            track.effects.echoSend = roundToFloat(double(c.n) / 255.0);
            break;
        case kCmdReverbSend:
            track.effects.reverbSend = roundToFloat(double(c.n) / 255.0);
            break;
        case kCmdClipThreshold:
            track.effects.clipThreshold = roundToFloat(double(c.n * kClipUnit));
            break;
        case kCmdClipLevel:
            track.effects.clipLevel = roundToFloat(double(c.n * kClipUnit));
            break;
        case kCmdResonance:
            track.filter.resonance = c.n / 2;
            break;
        default:
            break;
    }
}

// Codes 1, 2, 4, 8, 11, 12, 21, 25 and 28 on every tick (11 and 12 on tick 0 only).
void applyEveryTickCommand(EngineState& engine, int t, CellCommand c) {
    Track& track = engine.tracks[t];
    TrackFilter& filter = track.filter;
    const bool firstTick = engine.clock.tickInRow == 0;
    switch (c.code) {
        case kCmdPitchUp:
            pitchUp(engine, t, c.n);
            break;
        case kCmdPitchDown:
            pitchDown(engine, t, c.n);
            break;
        case kCmdCut:
            if (engine.clock.tickInRow >= c.n) track.trackVolume = 0.0f;
            break;
        case kCmdCutoffSet:
            filter.cutoffTarget = roundToFloat(double(c.n) * double(kCutoffSetUnit));
            break;
        case kCmdCutoffUp:
            if (!firstTick) break;
            filter.cutoffTarget = roundToFloat(double(filter.cutoffTarget) + double(c.n));
            if (filter.cutoffTarget > kCutoffCeiling) filter.cutoffTarget = kCutoffCeiling;
            break;
        case kCmdCutoffDown:
            if (!firstTick) break;
            filter.cutoffTarget = roundToFloat(double(filter.cutoffTarget) - double(c.n));
            if (filter.cutoffTarget < kCutoffFloor) filter.cutoffTarget = kCutoffFloor;
            break;
        case kCmdFilterKind:
            if (c.n <= kLastFilterKind) filter.filterKind = c.n;
            break;
        case kCmdVolumeSlide:
            track.trackVolume = roundToFloat(double(track.trackVolume) + double(c.n) * double(kVolumeSlideUnit));
            if (track.trackVolume > 1.0f) track.trackVolume = 1.0f;
            break;
        case kCmdSongVolume:
            engine.master.songVolumeTarget = roundToFloat(double(c.n) / 255.0);
            break;
        default:
            break;
    }
}

// Pitch offset of depth * 0.09 semitones times the sine of speed * frames * 0.00045 / 2 pi.
void applyVibrato(EngineState& engine, int t) {
    Track& track = engine.tracks[t];
    const int32_t speed = track.vibratoParam >> 4;
    const int32_t depth = track.vibratoParam & 15;
    // int32 product that wraps (only after about 40 minutes)
    const int32_t product = static_cast<int32_t>(static_cast<uint32_t>(speed) * static_cast<uint32_t>(track.vibratoFrames));
    const float a = roundToFloat(double(product));
    const float angle = roundToFloat(double(a) * double(kVibratoRate) / double(kVibratoTurn));
    const float s = sinF(angle);
    const float offset = roundToFloat(double(roundToFloat(double(depth) * double(kVibratoDepthUnit))) * double(s));
    for (int v = 0; v < track.polyphony; ++v) {
        Voice& voice = engine.voices[t][v];
        const float ratio = fastExp2(roundToFloat((double(offset) + double(voice.voicePitch)) / 12.0));
        voice.sampleStep = ratioToStep(ratio);
    }
}

}  // namespace

// Codes 15, 29 and 240 of all tracks, before any note of the row; each tempo change recomputes
// the row length from the values set so far.
void applyRowCommands(EngineState& engine) {
    for (int t = 0; t < engine.arrangement.trackCount; ++t) {
        const uint8_t* cell = currentCell(engine, t);
        for (int j = 0; j < engine.tracks[t].commandColumnCount; ++j) {
            const CellCommand c = commandAt(cell, j);
            if (c.code == kCmdRowsPerBeat)
                setRowsPerBeat(engine.clock, c.n);
            else if (c.code == kCmdVibrato)
                setVibrato(engine, t, c.n);
            else if (c.code == kCmdTempo)
                setTempo(engine.clock, c.n);
        }
    }
}

void applyTickCommands(EngineState& engine) {
    const bool rowStart = engine.clock.frameInRow == 0;
    for (int t = 0; t < engine.arrangement.trackCount; ++t) {
        Track& track = engine.tracks[t];
        // 1. The current row's cell
        const uint8_t* cell = currentCell(engine, t);
        // 2. Release by the volume byte
        releaseByVolumeByte(engine, t, cell[kCellVolume]);
        // 3. Commands, column by column
        for (int j = 0; j < track.commandColumnCount; ++j) {
            const CellCommand c = commandAt(cell, j);
            if (rowStart) applyRowStartTickCommand(track, c);
            applyEveryTickCommand(engine, t, c);
        }
        // 4. Vibrato
        if (track.vibratoParam != 0) applyVibrato(engine, t);
    }
}

}  // namespace zumq
