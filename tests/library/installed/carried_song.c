/* A program that carries its song: the C source zumq-build --c-array song wrote, linked in. */
#include <zumq/zumq.h>

#include <stdio.h>

extern const unsigned char song[];
extern const size_t song_size;

int main(void) {
    char error[256];
    zumq_song *opened = zumq_song_open(song, song_size, error, sizeof error);
    if (!opened) {
        fprintf(stderr, "carried_song: %s\n", error);
        return 1;
    }
    int16_t frames[2 * 1024];
    const int ok = zumq_song_render_s16(opened, frames, 1024) == 1024 && zumq_song_track_count(opened) == 12;
    fwrite(frames, 4, 1024, stdout);
    zumq_song_close(opened);
    return ok ? 0 : 1;
}
