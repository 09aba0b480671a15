// The C interface: each function checks its arguments and hands over to the player's records.
// No exception crosses it, and nothing here is global but constant text.

#include <zumq/zumq.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "library/song_player.h"
#include "library/song_seek.h"

namespace {

using zumq::SongPlayer;

// Copies the text into the caller's buffer, cut to fit and always ended with a zero byte: with
// errorSize 8, a 20-character message gives its first 7 characters and the zero at index 7. Size 0
// has to return first, because errorSize - 1 would wrap around to a huge count.
void writeError(char* error, size_t errorSize, const std::string& text) {
    if (error == nullptr || errorSize == 0) return;
    const size_t n = text.size() < errorSize - 1 ? text.size() : errorSize - 1;
    std::memcpy(error, text.data(), n);
    error[n] = 0;
}

// The bound is the track count of the loaded arrangement, not kMaxTracks. The track setters call
// this before they index the control arrays, and the null test comes first so that the song is not
// dereferenced.
bool validTrack(const zumq_song* song, int track) {
    return song != nullptr && track >= 0 && track < song->player->engine->arrangement.trackCount;
}

// Both ends are allowed, so 0 and 16 pass; NaN and the infinities are refused before they can
// reach the mix.
bool validGain(float gain) { return std::isfinite(gain) && gain >= 0.0f && gain <= 16.0f; }

const zumq::SongClock& clockOf(const zumq_song* song) { return song->player->engine->clock; }

// Runs call, turning an allocation that fails inside a standard container into onFailure, so that
// no exception leaves the interface (a build without exceptions, WebAssembly's, has none to catch).
template <typename Call>
auto guarded(Call&& call, decltype(call()) onFailure) {
#if defined(__cpp_exceptions)
    // std::bad_alloc and std::system_error both derive from std::exception, so failed allocations
    // and failed thread starts end here alike. Each caller picks the value that reports its own
    // failure.
    try {
        return call();
    } catch (const std::exception&) {
        return onFailure;
    }
#else
    (void)onFailure;
    return call();
#endif
}

// Measures on first use and keeps the result in the player, which is why the length queries take a
// song that is not const. The measurement gets only the module bytes, so the playing position does
// not move. The pointer handed out refers into the player and dies with it.
int lengthsOf(zumq_song* song, const zumq::SongLengths*& lengths) {
    if (song == nullptr) return ZUMQ_ERROR_ARGUMENT;
    SongPlayer& player = *song->player;
    if (!player.lengths.measured) player.lengths = zumq::measureSongLengths(player.source->module);
    lengths = &player.lengths;
    return player.lengths.status;
}

// The member pointer selects which length to report, so the three public queries share one path. A
// null song is caught in lengthsOf, and *frames is written only on ZUMQ_OK.
int lengthOut(zumq_song* song, uint64_t* frames, uint64_t zumq::SongLengths::*which) {
    if (frames == nullptr) return ZUMQ_ERROR_ARGUMENT;
    const zumq::SongLengths* lengths = nullptr;
    const int code = lengthsOf(song, lengths);
    if (code == ZUMQ_OK) *frames = lengths->*which;
    return code;
}

}  // namespace

extern "C" {

int zumq_version(void) { return ZUMQ_VERSION; }
const char* zumq_version_string(void) { return ZUMQ_VERSION_STRING; }
int zumq_output_rate(void) { return ZUMQ_OUTPUT_RATE; }

// The texts are string literals: the caller must not free them, and they stay valid after any song
// is closed. A code outside the list falls through to the last return.
const char* zumq_error_text(int code) {
    switch (code) {
        case ZUMQ_OK: return "no error";
        case ZUMQ_ERROR_ARGUMENT: return "invalid argument";
        case ZUMQ_ERROR_NOT_A_MODULE: return "not a zumq module";
        case ZUMQ_ERROR_REFUSED: return "refused module";
        case ZUMQ_ERROR_OUT_OF_MEMORY: return "out of memory";
        case ZUMQ_ERROR_ENDLESS: return "the song does not end";
        case ZUMQ_ERROR_NOT_REACHED: return "the song never reaches the seek target";
        case ZUMQ_ERROR_THREADS: return "render threads could not start";
    }
    return "unknown error";
}

zumq_song* zumq_song_open_ex(const void* data, size_t size, int* code, char* error, size_t errorSize) {
    int result = ZUMQ_OK;
    std::string text;
    zumq_song* song = nullptr;
    // Null with size 0 is let through as an empty module for the loader to judge; only null with a
    // claimed size is an argument error.
    if (data == nullptr && size != 0) {
        result = ZUMQ_ERROR_ARGUMENT;
        text = "no module bytes given";
    } else {
        song = guarded(
            [&]() -> zumq_song* {
                std::unique_ptr<SongPlayer> player =
                    zumq::openSongPlayer(static_cast<const uint8_t*>(data), data ? size : 0, result, text);
                if (!player) return nullptr;
                // If this allocation gives null, the player is still owned by the local pointer
                // and is freed on return.
                zumq_song* made = new (std::nothrow) zumq_song;
                if (made) made->player = std::move(player);
                return made;
            },
            nullptr);
        // A null song with the code still at ZUMQ_OK means that the loader refused nothing: either
        // the handle could not be allocated or an exception was caught in guarded. Both are
        // reported as lack of memory.
        if (song == nullptr && result == ZUMQ_OK) {
            result = ZUMQ_ERROR_OUT_OF_MEMORY;
            text = "out of memory for the song";
        }
    }
    if (code) *code = result;
    // Success writes an empty string, so a message left in the buffer by an earlier call does not
    // remain.
    writeError(error, errorSize, song ? std::string() : text);
    return song;
}

zumq_song* zumq_song_open(const void* data, size_t size, char* error, size_t errorSize) {
    return zumq_song_open_ex(data, size, nullptr, error, errorSize);
}

// The clone shares the source module but gets its own engine and driver. It starts at order
// position 0 with default settings; the original's frame, repeats and track controls are not
// carried over.
zumq_song* zumq_song_clone(const zumq_song* song, int* code) {
    // This starting value is what a null song reports, since nothing below runs for it.
    int result = ZUMQ_ERROR_ARGUMENT;
    std::string text;
    zumq_song* clone = nullptr;
    if (song != nullptr) {
        clone = guarded(
            [&]() -> zumq_song* {
                std::unique_ptr<SongPlayer> player = zumq::playSharedModule(song->player->source, result, text);
                if (!player) return nullptr;
                zumq_song* made = new (std::nothrow) zumq_song;
                if (made) made->player = std::move(player);
                return made;
            },
            nullptr);
        if (clone == nullptr && result == ZUMQ_OK) result = ZUMQ_ERROR_OUT_OF_MEMORY;
    }
    if (code) *code = result;
    return clone;
}

// The player is shut down while it is still whole, and only then is the handle deleted. The module
// is reference counted, so closing a song leaves its clones playable.
void zumq_song_close(zumq_song* song) {
    if (song == nullptr) return;
    zumq::closeSongPlayer(*song->player);
    delete song;
}

// The count is in frames, not samples. A return below count means the song has ended, and 0 also
// stands for a null argument. Events are logged here, unlike in the renders a seek makes.
size_t zumq_song_render_s16(zumq_song* song, int16_t* frames, size_t count) {
    if (song == nullptr || frames == nullptr) return 0;
    zumq::FrameOutput output;
    output.s16 = frames;
    return zumq::renderSongFrames(*song->player, output, count, true);
}

size_t zumq_song_render_f32(zumq_song* song, float* frames, size_t count) {
    if (song == nullptr || frames == nullptr) return 0;
    zumq::FrameOutput output;
    output.f32 = frames;
    return zumq::renderSongFrames(*song->player, output, count, true);
}

int zumq_song_set_repeat(zumq_song* song, int passes, int ending) {
    // Negative passes must be refused before the cast below, where -1 would become the largest
    // 64-bit count. Zero is valid and means forever.
    if (song == nullptr || passes < 0 || ending < ZUMQ_END_CUT || ending > ZUMQ_END_FADE) return ZUMQ_ERROR_ARGUMENT;
    SongPlayer& player = *song->player;
    player.repeat.passes = uint64_t(passes);
    player.repeat.ending = ending;
    // The driver keeps its counters, so the settings can change in the middle of a song without
    // moving it.
    zumq::applyRepeatSettings(player);
    return ZUMQ_OK;
}

int zumq_song_set_ending_lengths(zumq_song* song, uint64_t tailFrames, uint64_t fadeFrames) {
    // A tail of 0 frames is accepted, a fade of 0 is not.
    if (song == nullptr || fadeFrames == 0) return ZUMQ_ERROR_ARGUMENT;
    SongPlayer& player = *song->player;
    player.repeat.tailFrames = tailFrames;
    player.repeat.fadeFrames = fadeFrames;
    zumq::applyRepeatSettings(player);
    return ZUMQ_OK;
}

uint64_t zumq_song_pass(const zumq_song* song) { return song ? song->player->driver.passesDone : 0; }
int zumq_song_playing(const zumq_song* song) { return song && !zumq::songEnded(*song->player) ? 1 : 0; }

int zumq_song_pass_frames(zumq_song* song, uint64_t* frames) {
    return lengthOut(song, frames, &zumq::SongLengths::pass);
}
int zumq_song_intro_frames(zumq_song* song, uint64_t* frames) {
    return lengthOut(song, frames, &zumq::SongLengths::intro);
}
int zumq_song_loop_frames(zumq_song* song, uint64_t* frames) {
    return lengthOut(song, frames, &zumq::SongLengths::loop);
}

int zumq_song_total_frames(zumq_song* song, uint64_t* frames) {
    if (song == nullptr || frames == nullptr) return ZUMQ_ERROR_ARGUMENT;
    SongPlayer& player = *song->player;
    if (player.repeat.passes == 0) return ZUMQ_ERROR_ENDLESS;
    // A separate driver does the counting, so the total covers the whole rendering whatever frame
    // the song is at, and the playing driver's counters stay untouched. The result is not cached:
    // each call counts again.
    zumq::RenderDriver driver;
    zumq::setDriverLengths(driver, player.repeat);
    return zumq::countRenderFrames(player.source->module, driver, player.repeat.ending == ZUMQ_END_CUT, *frames);
}

int zumq_song_seek_frame(zumq_song* song, uint64_t frame) {
    if (song == nullptr) return ZUMQ_ERROR_ARGUMENT;
    // A seek may add checkpoints to a vector on its way, and that growth can throw.
    return guarded([&] { return zumq::seekSongFrame(*song->player, frame); }, int(ZUMQ_ERROR_OUT_OF_MEMORY));
}

int zumq_song_seek_order(zumq_song* song, int position, int row) {
    if (song == nullptr) return ZUMQ_ERROR_ARGUMENT;
    SongPlayer& player = *song->player;
    const zumq::Arrangement& arrangement = player.engine->arrangement;
    // The position must be checked before it indexes the order list, whose pattern then gives the
    // row limit: a pattern of 64 rows accepts rows 0 to 63.
    if (position < 0 || position >= arrangement.songLength || row < 0 ||
        row >= arrangement.patternRows[arrangement.orderList[position]])
        return ZUMQ_ERROR_ARGUMENT;
    uint64_t frame = 0;
    // The target frame is worked out from the module bytes alone, so if the row is never reached
    // the song stays where it was.
    const int code = zumq::findOrderFrame(player.source->module, position, row, frame);
    return code != ZUMQ_OK ? code : zumq_song_seek_frame(song, frame);
}

int zumq_song_set_checkpoints(zumq_song* song, uint64_t interval, size_t maxCount) {
    if (song == nullptr) return ZUMQ_ERROR_ARGUMENT;
    return guarded([&] { return zumq::setSongCheckpoints(*song->player, interval, maxCount); },
                   int(ZUMQ_ERROR_OUT_OF_MEMORY));
}

uint64_t zumq_song_frame(const zumq_song* song) { return song ? song->player->driver.framesDone : 0; }
int zumq_song_position(const zumq_song* song) { return song ? clockOf(song).currentPosition : 0; }
int zumq_song_row(const zumq_song* song) { return song ? clockOf(song).currentRow : 0; }
int zumq_song_tick(const zumq_song* song) { return song ? clockOf(song).tickInRow : 0; }
int zumq_song_tempo(const zumq_song* song) { return song ? clockOf(song).tempo : 0; }
int zumq_song_rows_per_beat(const zumq_song* song) { return song ? clockOf(song).rowsPerBeat : 0; }

// Counts each voice that is not free, whatever else its state says, over the tracks the
// arrangement uses.
int zumq_song_sounding_voices(const zumq_song* song) {
    if (song == nullptr) return 0;
    const zumq::EngineState& engine = *song->player->engine;
    int sounding = 0;
    for (int t = 0; t < engine.arrangement.trackCount; ++t)
        for (const zumq::Voice& voice : engine.voices[t]) sounding += voice.voiceState != zumq::kVoiceFree;
    return sounding;
}

int zumq_song_track_count(const zumq_song* song) {
    return song ? song->player->engine->arrangement.trackCount : 0;
}
int zumq_song_order_count(const zumq_song* song) {
    return song ? song->player->engine->arrangement.songLength : 0;
}
// Failure is -1, because 0 is a valid pattern number.
int zumq_song_order_pattern(const zumq_song* song, int position) {
    if (song == nullptr || position < 0 || position >= zumq_song_order_count(song)) return -1;
    return song->player->engine->arrangement.orderList[position];
}
int zumq_song_pattern_rows(const zumq_song* song, int pattern) {
    if (song == nullptr || pattern < 0 || pattern >= song->player->engine->arrangement.patternCount) return -1;
    return song->player->engine->arrangement.patternRows[pattern];
}

size_t zumq_song_memory(const zumq_song* song) {
    return song ? sizeof(zumq_song) + zumq::songMemory(*song->player) : 0;
}

// The events stay in the player's own block, which the next render call reuses, so read or copy
// them before it. A seek sets the count back to 0.
size_t zumq_song_events(const zumq_song* song, const zumq_event** events) {
    if (song == nullptr) return 0;
    if (events) *events = song->player->log.events.get();
    return song->player->log.count;
}
size_t zumq_song_events_lost(const zumq_song* song) { return song ? song->player->log.lost : 0; }

int zumq_song_set_track_mute(zumq_song* song, int track, int muted) {
    if (!validTrack(song, track)) return ZUMQ_ERROR_ARGUMENT;
    song->player->controls.muted[track] = muted != 0;
    // Run for mutes and volumes as well as solos: the gains are made again for all tracks, since
    // one track's solo changes what the others render with.
    zumq::applyTrackControls(*song->player);
    return ZUMQ_OK;
}

int zumq_song_set_track_solo(zumq_song* song, int track, int soloed) {
    if (!validTrack(song, track)) return ZUMQ_ERROR_ARGUMENT;
    song->player->controls.soloed[track] = soloed != 0;
    zumq::applyTrackControls(*song->player);
    return ZUMQ_OK;
}

int zumq_song_set_track_volume(zumq_song* song, int track, float volume) {
    // Both checks come before the store, so a refused volume leaves the old one in force.
    if (!validTrack(song, track) || !validGain(volume)) return ZUMQ_ERROR_ARGUMENT;
    song->player->controls.volume[track] = volume;
    zumq::applyTrackControls(*song->player);
    return ZUMQ_OK;
}

int zumq_song_set_master_gain(zumq_song* song, float gain) {
    if (song == nullptr || !validGain(gain)) return ZUMQ_ERROR_ARGUMENT;
    // Only stored: unlike the track controls, the master gain has no apply step.
    song->player->masterGain = gain;
    return ZUMQ_OK;
}

const char* zumq_song_metadata(const zumq_song* song, const char* key) {
    return song ? zumq::metadataText(song->player->metadata, key) : nullptr;
}

int zumq_song_set_render_threads(zumq_song* song, int threads) {
    if (song == nullptr || threads < 1 || threads > 256) return ZUMQ_ERROR_ARGUMENT;
    SongPlayer& player = *song->player;
    // Running workers are stopped before their record is destroyed, and before a new set is
    // started.
    if (player.workers) zumq::stopTrackWorkers(*player.workers);
    player.workers.reset();
    // One thread means no worker record at all.
    if (threads == 1) return ZUMQ_OK;
    return guarded(
        [&] {
            player.workers = std::make_unique<zumq::TrackWorkers>();
            zumq::startTrackWorkers(*player.workers, threads);
            return int(ZUMQ_OK);
        },
        int(ZUMQ_ERROR_THREADS));
}

}  // extern "C"
