#pragma once
// EngineState: the one runtime record of the player. Every subsystem's record lives here in
// fixed-size arrays; apart from the pattern block and the sample buffers nothing is allocated
// after start-up. The feeder thread renders from it; the main thread meets it only through the
// atomic fields (songPlaying, resetDone, the master fade, the shown position and row, the byte
// count) and while rendering is paused.

#include <atomic>
#include <cstdint>

#include "dsp/echo.h"
#include "dsp/filter_table.h"
#include "dsp/master_bus.h"
#include "dsp/reverb.h"
#include "dsp/track_scratch.h"
#include "engine/block_scratch.h"
#include "engine/play_clock.h"
#include "module/instrument.h"
#include "sequencer/song_clock.h"
#include "sequencer/track.h"
#include "sequencer/voice.h"
#include "synth/wave_tables.h"

namespace zumq {

// Output progress as the audio output reports it; the PlayClock starts from it.
struct OutputProgress {
    std::atomic<int32_t> bytesDelivered{0};  // written by the feeder, reset by the main thread
    int32_t bufferBytes = 21168;             // length of the looping buffer (six latencies)
};

struct EngineState {
    // Immutable tables, one for the process, that every engine reads (built on first use).
    const WaveTables& waveTables = sharedWaveTables();

    // Song
    Arrangement arrangement;
    Instrument instruments[kMaxInstruments];

    // Sequencer
    SongClock clock;
    RowScratch row;
    Track tracks[kMaxTracks];
    Voice voices[kMaxTracks][kVoicesPerTrack];
    TrackScratch scratch;      // the frame-at-a-time path's
    BlockScratch blockScratch;  // renderBlock's (engine/block_scratch.h)

    // Mixing and effects
    const FilterCoefficientTable& filterTable = sharedFilterCoefficientTable();
    Echo echo;
    Reverb reverb;
    MasterBus master;

    // Host
    PlayClock playClock;
    OutputProgress output;
    std::atomic<int32_t> resetDone{0};
};

// Makes to an exact copy of from, the song's pattern block and sample buffers shared, not
// copied: the copy must never release them. Neither record may be rendered meanwhile.
void copyEngineState(EngineState& to, const EngineState& from);

}  // namespace zumq
