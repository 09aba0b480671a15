#pragma once
// SongClock and Arrangement: the sequencer's time base and the song's order of patterns.

#include <atomic>
#include <cstdint>

#include "base/output_rate.h"
#include "sequencer/pattern_cell.h"

namespace zumq {

constexpr int kMaxTracks = 16;
constexpr int kMaxPatterns = 128;
constexpr int kMaxRows = 128;
constexpr int kMaxPositions = 255;
constexpr int kPositionTableSize = 256;
constexpr int kRowBytes = kCellBytes * kMaxTracks;        // 672
constexpr int kPatternBytes = kRowBytes * kMaxRows;       // 86016
constexpr int kTicksPerRowDivisor = 6;
constexpr int32_t kFramesPerMinute = 60 * kOutputRate;  // 2646000
// What the row-start commands can set: tempo 20..255 (lower values are ignored), rows per beat
// 1..32 (higher values are held at 32).
constexpr int32_t kMinCommandTempo = 20;
constexpr int32_t kMaxCommandTempo = 255;
constexpr int32_t kMaxRowsPerBeat = 32;

struct Arrangement {
    int8_t trackCount = 0;  // the engine treats the count byte as signed
    uint8_t patternCount = 0;
    uint8_t songLength = 0;
    uint8_t orderList[kPositionTableSize] = {};
    uint16_t patternRows[kMaxPatterns] = {};
    uint8_t positionTrackEnable[kPositionTableSize][kMaxTracks] = {};  // 0 mutes the track there
    uint8_t* patternData = nullptr;  // patternCount * kPatternBytes, owned by the engine
};

struct SongClock {
    std::atomic<int32_t> songPlaying{0};  // shared with the main thread
    int32_t currentPosition = 0;
    int32_t currentRow = 0;
    int32_t frameInRow = 0;   // 0..framesPerRow: a row lasts framesPerRow + 1 frames
    uint32_t frameInTick = 0;
    int32_t tickInRow = 0;    // 0..6
    int32_t tempo = 0;        // beats per minute
    int32_t rowsPerBeat = 0;
    int32_t framesPerRow = 0;
    int32_t framesPerTick = 0;
    // Pattern loop: first the loop-start row, then the jump distance; -1 once finished
    int32_t loopAnchor = 0;
    int32_t loopCount = 0;
    int32_t jumpPending = 0;
};

// framesPerRow and framesPerTick from the current tempo and rows per beat.
void recomputeRowLength(SongClock& clock);

// Row scratch: the cell of the track being decoded on a row's first frame.
struct RowScratch {
    int32_t rowNote[16] = {};
    int32_t rowInstrument[16] = {};
    int32_t rowVolume = 0;
    int32_t rowPan = 0;
    int32_t rowCommand[4] = {};
    int32_t rowParam[4] = {};
    int32_t rowSampleOffset = 0;
    int32_t rowLegato = 0;
    int32_t legatoVoice[16] = {};
};

}  // namespace zumq
