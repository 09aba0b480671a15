/* Plays a zumq module through SDL2 with libzumq: one pass, its tail and the fade, or SECONDS.
 *   cc sdl_player.c $(pkg-config --cflags --libs zumq sdl2) -o sdl_player
 *   ./sdl_player song.zumq [SECONDS] */
#include <SDL.h>
#include <zumq/zumq.h>

#include <stdio.h>
#include <stdlib.h>

static SDL_atomic_t ended;

/* SDL's audio thread: libzumq renders without allocating, locking or blocking. */
static void fill(void *song, Uint8 *stream, int bytes) {
    const size_t frames = (size_t)bytes / 4;
    const size_t got = zumq_song_render_s16(song, (int16_t *)stream, frames);
    if (got < frames) {
        SDL_memset(stream + got * 4, 0, (frames - got) * 4);
        SDL_AtomicSet(&ended, 1);
    }
}

static void *read_file(const char *path, size_t *size) {
    FILE *file = fopen(path, "rb");
    void *bytes = NULL;
    long length = -1;
    if (file && fseek(file, 0, SEEK_END) == 0 && (length = ftell(file)) >= 0 && fseek(file, 0, SEEK_SET) == 0 &&
        (bytes = malloc(length ? (size_t)length : 1)) && fread(bytes, 1, (size_t)length, file) == (size_t)length) {
        *size = (size_t)length;
    } else {
        free(bytes);
        bytes = NULL;
    }
    if (file) fclose(file);
    return bytes;
}

int main(int argc, char **argv) {
    char error[256];
    size_t size = 0;
    void *bytes = argc >= 2 ? read_file(argv[1], &size) : NULL;
    if (!bytes) {
        fprintf(stderr, "usage: sdl_player MODULE [SECONDS] (a readable module file)\n");
        return 2;
    }
    zumq_song *song = zumq_song_open(bytes, size, error, sizeof error);
    free(bytes); /* the song keeps a copy */
    if (!song) {
        fprintf(stderr, "sdl_player: %s: %s\n", argv[1], error);
        return 1;
    }
    zumq_song_set_repeat(song, 1, ZUMQ_END_TAIL);
    SDL_AudioSpec want = {0}, have;
    want.freq = zumq_output_rate();
    want.format = AUDIO_S16SYS;
    want.channels = 2;
    want.samples = 1024;
    want.callback = fill;
    want.userdata = song;
    SDL_AudioDeviceID device = 0;
    if (SDL_Init(SDL_INIT_AUDIO) != 0 || (device = SDL_OpenAudioDevice(NULL, 0, &want, &have, 0)) == 0) {
        fprintf(stderr, "sdl_player: no audio output: %s\n", SDL_GetError());
        zumq_song_close(song);
        return 1;
    }
    const Uint32 limit = argc >= 3 ? (Uint32)(atof(argv[2]) * 1000) : 0xFFFFFFFFu;
    const Uint32 start = SDL_GetTicks();
    SDL_PauseAudioDevice(device, 0);
    while (!SDL_AtomicGet(&ended) && SDL_GetTicks() - start < limit) SDL_Delay(10);
    SDL_CloseAudioDevice(device); /* waits for the callback, so the song is free to close */
    SDL_Quit();
    zumq_song_close(song);
    return 0;
}
