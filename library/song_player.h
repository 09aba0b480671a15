#pragma once
// SongPlayer: what stands behind the library's zumq_song handle. One engine record with its own
// copy of the module, the render driver that walks the passes and the ending, the caller's track
// controls and master gain, and the events of the last render call. Rendering goes through
// renderBlock exactly as zumq-render's does, so the frames are the same for every split of the
// calls; nothing in the render path allocates, locks or does I/O (without render threads).

#include <zumq/zumq.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/engine_state.h"
#include "engine/track_workers.h"
#include "library/render_driver.h"
#include "library/song_checkpoints.h"
#include "library/song_lengths.h"
#include "library/song_metadata.h"
#include "module/song_module.h"

namespace zumq {

// The caller's controls over the tracks; the gain a track renders with is its module gain times
// its volume, or 0 while it is muted or another track is soloed.
struct TrackControls {
    float moduleGain[kMaxTracks] = {};
    float volume[kMaxTracks] = {};
    bool muted[kMaxTracks] = {};
    bool soloed[kMaxTracks] = {};
};

struct RepeatSettings {
    uint64_t fixedFrames = 0;  // nonzero: exactly this many frames, the song looping (zumq-render --frames)
    uint64_t passes = 0;       // 0: forever
    int ending = ZUMQ_END_CUT;
    uint64_t tailFrames = 88200;
    uint64_t fadeFrames = 88200;
};

// Events of the last render call, kept in a block allocated at open.
struct EventLog {
    std::unique_ptr<zumq_event[]> events;
    size_t count = 0;
    size_t lost = 0;
};

// SharedModule: what every player of one module shares and none changes: the caller's bytes, copied,
// and the module as read, whose pattern block and sample buffers every engine that plays it
// reads. It frees them with the last player; the engines never do.
struct SharedModule {
    std::vector<uint8_t> module;
    ModuleContents contents;
    SharedModule() = default;
    SharedModule(const SharedModule&) = delete;
    SharedModule& operator=(const SharedModule&) = delete;
    ~SharedModule() { releaseModuleContents(contents); }
};

// Reads and checks the module into a new source; null with the code and the loader's message.
std::shared_ptr<const SharedModule> readSharedModule(const uint8_t* data, size_t size, int& code, std::string& error);

using PlayerEngine = std::unique_ptr<EngineState>;

struct SongPlayer {
    std::shared_ptr<const SharedModule> source;
    int32_t startPosition = 0;  // the order position playback starts at
    PlayerEngine engine;
    RenderDriver driver;
    RepeatSettings repeat;
    TrackControls controls;
    float masterGain = 1.0f;
    EventLog log;
    SongMetadata metadata;
    SongLengths lengths;  // found on first use
    SongCheckpoints checkpoints;
    std::unique_ptr<TrackWorkers> workers;  // only with render threads
};

// Copies and loads the module to play from order position startPosition; on refusal returns
// null with the code and the loader's message.
std::unique_ptr<SongPlayer> openSongPlayer(const uint8_t* data, size_t size, int& code, std::string& error,
                                           int32_t startPosition = 0);
// A player of source from order position startPosition, with the default settings.
std::unique_ptr<SongPlayer> playSharedModule(std::shared_ptr<const SharedModule> source, int& code, std::string& error,
                                           int32_t startPosition = 0);
void closeSongPlayer(SongPlayer& player);

// Where rendered frames go: interleaved 16-bit or float samples, the 16-bit samples as
// little-endian bytes (a sound output's buffer, which need not be aligned), or nowhere (a seek's
// skip).
struct FrameOutput {
    int16_t* s16 = nullptr;
    float* f32 = nullptr;
    uint8_t* s16le = nullptr;
};

// Renders up to count frames into output and returns the frames rendered: fewer only at the end.
// With logEvents the rows, order positions and pass ends that begin in them are logged.
size_t renderSongFrames(SongPlayer& player, FrameOutput output, size_t count, bool logEvents);

// True once nothing is left to render.
bool songEnded(const SongPlayer& player);

// Puts the driver's lengths for the repeat settings in place, keeping its counters.
void applyRepeatSettings(SongPlayer& player);
void setDriverLengths(RenderDriver& driver, const RepeatSettings& repeat);
// Gives every track the gain its controls make.
void applyTrackControls(SongPlayer& player);

// Loads the module again into a fresh engine at frame 0 with the controls and repeats in place.
// Returns ZUMQ_OK or the error code.
int restartSong(SongPlayer& player);

// The engine's state and the driver's as one copy, and back (library/song_checkpoints.h).
void takeCheckpoint(const SongPlayer& player, SongCheckpoint& checkpoint);
void restoreCheckpoint(SongPlayer& player, const SongCheckpoint& checkpoint);

// Bytes the player holds.
size_t songMemory(const SongPlayer& player);

}  // namespace zumq

// The C interface's handle (zumq.h keeps it opaque): the player, for the interface and for the
// web player's own calls beside it (web/web_controls.cpp).
struct zumq_song {
    std::unique_ptr<zumq::SongPlayer> player;
};
