#include "engine/sequencer.h"

#include "dsp/track_chain.h"
#include "engine/note_trigger.h"
#include "engine/pattern_cells.h"
#include "engine/pattern_commands.h"
#include "engine/voice_render.h"
#include "sequencer/pan_gains.h"

namespace zumq {

namespace {

constexpr float kVolumeUnit = 0.015625f;  // 1/64
constexpr float kPanUnit = 0.0078125f;    // 1/128

void decodeCell(EngineState& engine, int t) {
    const Track& track = engine.tracks[t];
    RowScratch& row = engine.row;
    const uint8_t* cell = currentCell(engine, t);
    for (int k = 0; k < track.noteColumnCount; ++k) {
        row.rowNote[k] = cell[cellNoteAt(k)];
        row.rowInstrument[k] = cell[cellInstrumentAt(k)];
    }
    row.rowVolume = cell[kCellVolume];
    row.rowPan = cell[kCellPan];
    for (int j = 0; j < track.commandColumnCount; ++j) {
        row.rowCommand[j] = cell[cellCommandAt(j)];
        row.rowParam[j] = cell[cellParamAt(j)];
    }
}

bool rowHasCommand(const EngineState& engine, const Track& track, int32_t code) {
    for (int j = 0; j < track.commandColumnCount; ++j)
        if (engine.row.rowCommand[j] == code) return true;
    return false;
}

// With at least one command column a volume byte sets the volume; without one it multiplies.
void applyVolumeByte(EngineState& engine, Track& track) {
    const int32_t volume = engine.row.rowVolume;
    if (track.commandColumnCount >= 1 && (volume <= 64 || rowHasCommand(engine, track, kCmdVolumeReset)))
        track.trackVolume = 1.0f;
    if (volume <= 64) track.trackVolume = roundToFloat(double(track.trackVolume) * (double(volume) * kVolumeUnit));
}

void applyPanByte(EngineState& engine, Track& track) {
    if (engine.row.rowPan > 128) return;
    track.trackPan = roundToFloat(double(engine.row.rowPan) * kPanUnit);
    updatePanGains(track);
}

void scanNoteCommands(EngineState& engine, const Track& track) {
    RowScratch& row = engine.row;
    row.rowSampleOffset = 0;
    row.rowLegato = 0;
    for (int j = 0; j < track.commandColumnCount; ++j) {
        if (row.rowCommand[j] == kCmdSampleOffset) row.rowSampleOffset = row.rowParam[j];
        if (row.rowCommand[j] == kCmdLegato) row.rowLegato = 1;
    }
}

void startRow(EngineState& engine) {
    applyRowCommands(engine);
    engine.clock.tickInRow = 0;
    for (int t = 0; t < engine.arrangement.trackCount; ++t) {
        Track& track = engine.tracks[t];
        decodeCell(engine, t);
        applyVolumeByte(engine, track);
        applyPanByte(engine, track);
        scanNoteCommands(engine, track);
        for (int k = 0; k < track.noteColumnCount; ++k) engine.row.legatoVoice[k] = -1;
        releaseRetriggeredColumns(engine, t);
        triggerRowNotes(engine, t);
        releaseNoteOffs(engine, t);
        if (engine.arrangement.positionTrackEnable[engine.clock.currentPosition][t] != 0)
            applyPatternLoop(engine, t);
    }
}

// A row lasts framesPerRow + 1 frames; at its end the row, the position and the loop state move
// on. Returns 1 when the order list wraps to position 0.
int advanceRow(EngineState& engine) {
    SongClock& clock = engine.clock;
    clock.frameInTick = 0;
    clock.frameInRow = 0;
    if (clock.jumpPending == 1) {
        clock.currentRow -= clock.loopAnchor;
        if (clock.currentRow < 0) clock.currentRow = 0;
        clock.jumpPending = 0;
        return 0;
    }
    clock.currentRow += 1;
    // At or past the end: a song loaded into a playing engine keeps the previous song's row,
    // which may lie beyond its pattern; it moves on instead of running past the pattern block.
    if (clock.currentRow >= engine.arrangement.patternRows[engine.arrangement.orderList[clock.currentPosition]]) {
        clock.currentPosition += 1;
        clock.currentRow = 0;
        const int wrapped = clock.currentPosition >= engine.arrangement.songLength;
        if (wrapped) clock.currentPosition = 0;
        clock.loopAnchor = 0;
        clock.loopCount = 0;
        clock.jumpPending = 0;
        return wrapped;
    }
    return 0;
}

}  // namespace

int stepFrame(EngineState& engine) {
    SongClock& clock = engine.clock;
    if (clock.songPlaying == 0) return 0;
    const bool rowStart = clock.frameInRow == 0;
    if (rowStart) startRow(engine);
    if (clock.frameInTick == 0) applyTickCommands(engine);
    if (rowStart) recordRow(engine.playClock, clock.currentRow, clock.currentPosition, clock.framesPerRow);

    clock.frameInTick += 1;
    if (clock.frameInTick > static_cast<uint32_t>(clock.framesPerTick - 1)) {
        clock.tickInRow += 1;
        clock.frameInTick = 0;
    }
    clock.frameInRow += 1;
    const int wrapped = clock.frameInRow > clock.framesPerRow ? advanceRow(engine) : 0;
    if (engine.playClock.clockRunning == 1) advanceFrame(engine.playClock);
    return wrapped;
}

int32_t quietFramesAhead(const SongClock& clock, int32_t limit) {
    int32_t inRow = clock.frameInRow;
    uint32_t inTick = clock.frameInTick;
    const uint32_t lastInTick = static_cast<uint32_t>(clock.framesPerTick - 1);
    int32_t quiet = 0;
    // The counters move as stepFrame moves them. A row's last frame is never quiet: its step moves
    // the row and the order position on before the tracks render it, so its tracks see the next
    // position's mutes.
    while (quiet < limit && inRow != 0 && inTick != 0 && inRow < clock.framesPerRow) {
        ++quiet;
        if (++inTick > lastInTick) inTick = 0;
        ++inRow;
    }
    return quiet;
}

// Loop start (n = 0) marks the row; a loop end (n > 0) repeats the rows since then n times.
void applyPatternLoop(EngineState& engine, int t) {
    SongClock& clock = engine.clock;
    const Track& track = engine.tracks[t];
    for (int j = 0; j < track.commandColumnCount; ++j) {
        if (engine.row.rowCommand[j] != kCmdPatternLoop) continue;
        const int32_t n = engine.row.rowParam[j];
        if (n == 0) {
            if (clock.loopCount == 0) clock.loopAnchor = clock.currentRow;
        } else if (clock.loopAnchor == -1) {
            // this pattern's loop has finished
        } else if (clock.loopCount == 0) {
            clock.loopCount = n;
            clock.loopAnchor = clock.currentRow - clock.loopAnchor;
            clock.jumpPending = 1;
        } else {
            clock.loopCount -= 1;
            if (clock.loopCount != 0) {
                clock.jumpPending = 1;
            } else {
                clock.loopAnchor = -1;
                clock.jumpPending = 0;
            }
        }
    }
}

void jumpToPosition(EngineState& engine, int32_t position) {
    const int32_t songLength = engine.arrangement.songLength;
    if (songLength <= 0) return;
    SongClock& clock = engine.clock;
    PlayClock& playClock = engine.playClock;
    if (clock.frameInRow != 0) {
        // The row started frameInRow frames ago; a row lasts rowFrames + 1 frames.
        const int32_t latest = (playClock.writeIndex + kClockRingSize - 1) % kClockRingSize;
        playClock.ring[latest].rowFrames = clock.frameInRow - 1;
    }
    clock.currentPosition = ((position % songLength) + songLength) % songLength;
    clock.currentRow = 0;
    clock.frameInRow = 0;
    clock.frameInTick = 0;
    clock.tickInRow = 0;
    clock.loopAnchor = clock.loopCount = clock.jumpPending = 0;
    clock.songPlaying = 1;
}

}  // namespace zumq
