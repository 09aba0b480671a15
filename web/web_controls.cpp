// The web player's own calls beside the library's: the embedded song, memory for the JavaScript
// side, and what the console player's keys do (the fade-out of Escape, pause and resume, the
// move to another order position), each through the engine's master fade and clock as the
// console player drives them.

#include <zumq/zumq.h>

#include <cstdlib>

#include "engine/sequencer.h"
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

}  // extern "C"
