#pragma once
// The calls of the library's C interface that the web player uses, as the library will declare
// them (web/song_shim.cpp stands in for it until then).

#include <stddef.h>
#include <stdint.h>

extern "C" {

typedef struct zumq_song zumq_song;
enum { ZUMQ_OK = 0, ZUMQ_ERROR_ENDLESS = 5 };
enum { ZUMQ_EVENT_ROW = 1 };
typedef struct zumq_event {
    uint32_t frame;
    int32_t kind;
    int32_t position;
    int32_t row;
} zumq_event;

zumq_song* zumq_song_open(const void* data, size_t size, char* error, size_t error_size);
void zumq_song_close(zumq_song* song);
size_t zumq_song_render_s16(zumq_song* song, int16_t* frames, size_t count);
size_t zumq_song_events(const zumq_song* song, const zumq_event** events);
int zumq_song_pass_frames(zumq_song* song, uint64_t* frames);
uint64_t zumq_song_frame(const zumq_song* song);
int zumq_song_position(const zumq_song* song);
int zumq_song_row(const zumq_song* song);
int zumq_song_track_count(const zumq_song* song);
int zumq_song_order_count(const zumq_song* song);
}
