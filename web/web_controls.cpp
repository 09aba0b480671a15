// The web player's own calls beside the library's: the embedded song, memory for the JavaScript
// side, and what the console player's keys do (the fade-out of Escape, pause and resume, the
// move to another order position), each through the engine's master fade and clock as the
// console player drives them.

#include <zumq/zumq.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "engine/engine_reset.h"
#include "engine/module_store.h"
#include "engine/sequencer.h"
#include "library/render_driver.h"
#include "library/song_player.h"
#include "song/embedded_song.h"

using namespace zumq;

namespace {

EngineState& songEngine(zumq_song* song) { return *song->player->engine; }

}  // namespace

#define ZUMQ_WEB_EXPORT(name) __attribute__((export_name(#name))) name

extern "C" {

const uint8_t* ZUMQ_WEB_EXPORT(zumq_web_embedded_song)(void) { return embeddedSongData(); }
size_t ZUMQ_WEB_EXPORT(zumq_web_embedded_song_size)(void) { return embeddedSongSize(); }

void* ZUMQ_WEB_EXPORT(zumq_web_alloc)(size_t bytes) { return std::malloc(bytes); }
void ZUMQ_WEB_EXPORT(zumq_web_free)(void* block) { std::free(block); }

// Escape: the master fade takes the song to silence, after which the player ends it.
void ZUMQ_WEB_EXPORT(zumq_web_fade_out)(zumq_song* song) {
    EngineState& engine = songEngine(song);
    engine.resetDone = 0;
    engine.master.masterFadeTarget = 0.0f;
}

// Pause fades to silence without the reset that would end the song; the caller then stops
// rendering until zumq_web_resume, which fades back in.
void ZUMQ_WEB_EXPORT(zumq_web_pause)(zumq_song* song) {
    EngineState& engine = songEngine(song);
    engine.resetDone = 1;
    engine.master.masterFadeTarget = 0.0f;
}

void ZUMQ_WEB_EXPORT(zumq_web_resume)(zumq_song* song) {
    EngineState& engine = songEngine(song);
    engine.master.masterFadeTarget = 1.0f;
    engine.resetDone = 0;
}

// 1 once a fade-out or pause has reached silence.
int ZUMQ_WEB_EXPORT(zumq_web_faded)(zumq_song* song) { return songEngine(song).master.masterFadeLevel == 0.0f; }

// The arrow keys: row 0 of another order position (modulo the order list).
void ZUMQ_WEB_EXPORT(zumq_web_jump)(zumq_song* song, int position) { jumpToPosition(songEngine(song), position); }

// For the page's progress: the frame at which each of the first count order positions first
// begins in the first pass (~0 for one the pass never plays), found by stepping only the clock of
// a scratch engine, as the library measures lengths. Returns the positions written, or -1.
int ZUMQ_WEB_EXPORT(zumq_web_order_frames)(zumq_song* song, uint64_t* starts, int count) {
    const std::vector<uint8_t>& module = song->player->source->module;
    auto engine = std::unique_ptr<EngineState>(new (std::nothrow) EngineState);
    std::string error;
    if (!engine || !prepareEngine(*engine, module, error)) return -1;
    startPlayback(*engine);
    const SongClock& clock = engine->clock;
    const int songLength = engine->arrangement.songLength;
    const int positions = count < songLength ? count : songLength;
    for (int p = 0; p < positions; ++p) starts[p] = ~uint64_t(0);
    for (uint64_t f = 0; f < kDefaultMaxPassFrames && clock.songPlaying != 0; ++f) {
        if (clock.frameInRow == 0 && clock.currentRow == 0 && clock.currentPosition < positions &&
            starts[clock.currentPosition] == ~uint64_t(0))
            starts[clock.currentPosition] = f;
        if (stepFrame(*engine)) break;
    }
    releaseSong(*engine);
    return positions;
}

}  // extern "C"
