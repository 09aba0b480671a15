// The calls of the library's C interface that the web player uses, over the engine directly,
// until the library itself builds for WebAssembly.

#include "web/zumq_subset.h"

#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "engine/engine_reset.h"
#include "engine/frame_renderer.h"
#include "engine/module_store.h"
#include "engine/sequencer.h"
#include "tools/file_io/render_driver.h"
#include "web/song_engine.h"

using namespace zumq;

// Implements the player's C calls by keeping one engine per song handle. Opening copies the
// module, prepares the engine from it and starts playback; each render call then advances that
// engine and compares its clock with the last reported row to fill the single event slot. Position
// and row queries read the same clock, so they describe the state after the latest block. The pass
// length is measured on a second engine built from the kept module copy, which leaves the playing
// one untouched.
struct zumq_song {
    std::vector<uint8_t> module;
    std::unique_ptr<EngineState> engine;
    uint64_t frame = 0;
    uint64_t passFrames = 0;  // 0: not yet found
    // No row matches -1, so a first block ending at position 0, row 0 already reports an event.
    int32_t lastPosition = -1, lastRow = -1;
    zumq_event event{};
    size_t eventCount = 0;
};

EngineState& songEngine(zumq_song* song) { return *song->engine; }

extern "C" {

zumq_song* zumq_song_open(const void* data, size_t size, char* error, size_t error_size) {
    auto song = std::unique_ptr<zumq_song>(new (std::nothrow) zumq_song);
    if (song) song->engine.reset(new (std::nothrow) EngineState);
    std::string message = "out of memory";
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    if (song) song->module.assign(bytes, bytes + size);
    // The tests run left to right, so a failed allocation stops before the engine is dereferenced
    // and leaves "out of memory" as the message.
    if (!song || !song->engine || !prepareEngine(*song->engine, song->module, message)) {
        if (error != nullptr && error_size > 0) {
            std::strncpy(error, message.c_str(), error_size - 1);
            // strncpy adds no terminator when the message fills the space it is given.
            error[error_size - 1] = '\0';
        }
        return nullptr;
    }
    startPlayback(*song->engine);
    return song.release();
}

void zumq_song_close(zumq_song* song) {
    if (song == nullptr) return;
    releaseSong(*song->engine);
    delete song;
}

namespace {
struct S16Sink {
    int16_t* out;
};
// Runs once per frame and moves the sink on by two samples, so the caller's buffer must hold 2 *
// count values: 256 frames need 512.
void storeS16(void* context, const MasterBus& master) {
    S16Sink& sink = *static_cast<S16Sink*>(context);
    *sink.out++ = int16_t(master.outLeft);
    *sink.out++ = int16_t(master.outRight);
}
}  // namespace

size_t zumq_song_render_s16(zumq_song* song, int16_t* frames, size_t count) {
    if (song == nullptr || frames == nullptr) return 0;
    S16Sink sink{frames};
    renderBlock(*song->engine, uint32_t(count), storeS16, &sink);
    song->frame += count;
    const SongClock& clock = song->engine->clock;
    song->eventCount = 0;
    // The clock is compared only after the whole block: one that runs through rows 3, 4 and 5
    // reports just row 5, with frame offset 0.
    if (clock.currentPosition != song->lastPosition || clock.currentRow != song->lastRow) {
        song->lastPosition = clock.currentPosition;
        song->lastRow = clock.currentRow;
        song->event = {0, ZUMQ_EVENT_ROW, clock.currentPosition, clock.currentRow};
        song->eventCount = 1;
    }
    return count;
}

size_t zumq_song_events(const zumq_song* song, const zumq_event** events) {
    *events = &song->event;
    return song->eventCount;
}

int zumq_song_pass_frames(zumq_song* song, uint64_t* frames) {
    if (song->passFrames == 0) {
        // A scratch engine steps only the clock and the output ramps, as zumq-render counts.
        auto scratch = std::make_unique<EngineState>();
        std::string error;
        if (!prepareEngine(*scratch, song->module, error)) return ZUMQ_ERROR_ENDLESS;
        startPlayback(*scratch);
        RenderDriver driver;
        driver.tailFrames = 0;
        while (driver.passesDone == 0 && !driver.passCut)
            stepRender(driver, *scratch, [](EngineState& engine) {
                stepFrame(engine);
                finishFrame(engine.master);
            });
        releaseSong(*scratch);
        // ~0 remembers a cut pass, so later calls return the error without stepping again. A
        // failed preparation stores nothing and is retried.
        song->passFrames = driver.passCut ? ~uint64_t(0) : driver.framesDone;
    }
    if (song->passFrames == ~uint64_t(0)) return ZUMQ_ERROR_ENDLESS;
    *frames = song->passFrames;
    return ZUMQ_OK;
}

uint64_t zumq_song_frame(const zumq_song* song) { return song->frame; }
int zumq_song_position(const zumq_song* song) { return song->engine->clock.currentPosition; }
int zumq_song_row(const zumq_song* song) { return song->engine->clock.currentRow; }
int zumq_song_track_count(const zumq_song* song) { return song->engine->arrangement.trackCount; }
int zumq_song_order_count(const zumq_song* song) { return song->engine->arrangement.songLength; }

}  // extern "C"
