/* Built against the installed libzumq by tests/library/installed_library_test.sh:
 *   library_check MODULE FRAMES OUT.raw   renders FRAMES frames in calls of uneven sizes
 * and checks, on the way, what a C program sees of the interface: the version, a refused
 * module's code and message, a seek that equals playing through. Exit 0 when all hold. */
#include <zumq/zumq.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int failures;

static void check(int holds, const char *what) {
    if (!holds) {
        fprintf(stderr, "library_check: %s\n", what);
        ++failures;
    }
}

int main(int argc, char **argv) {
    if (argc != 4) return 2;
    FILE *file = fopen(argv[1], "rb");
    static unsigned char module[64 << 20];
    const size_t size = file ? fread(module, 1, sizeof module, file) : 0;
    if (file) fclose(file);
    const size_t frames = (size_t)strtoull(argv[2], NULL, 10);

    check(zumq_version() == ZUMQ_VERSION, "the run-time version is the header's");
    check(zumq_output_rate() == 44100, "the output rate is 44100");
    char error[256];
    int code = -1;
    check(zumq_song_open_ex(module, size / 2, &code, error, sizeof error) == NULL && code == ZUMQ_ERROR_REFUSED &&
              strstr(error, " at offset ") != NULL,
          "half a module is refused with the loader's message");

    zumq_song *song = zumq_song_open(module, size, error, sizeof error);
    if (!song) {
        fprintf(stderr, "library_check: %s\n", error);
        return 1;
    }
    int16_t *all = malloc(frames * 4);
    size_t done = 0, call = 1;
    while (done < frames) {
        size_t ask = call % 4099 + 1;
        if (ask > frames - done) ask = frames - done;
        check(zumq_song_render_s16(song, all + 2 * done, ask) == ask, "a looping song never ends");
        done += ask;
        call = call * 7 + 3;
    }
    FILE *out = fopen(argv[3], "wb");
    check(out && fwrite(all, 4, frames, out) == frames && fclose(out) == 0, "the output is written");

    /* Back to the middle: the same frames as playing through. */
    int16_t again[2 * 1000];
    check(zumq_song_seek_frame(song, frames / 2) == ZUMQ_OK, "the seek succeeds");
    check(zumq_song_render_s16(song, again, 1000) == 1000 && frames / 2 + 1000 <= frames &&
              memcmp(again, all + 2 * (frames / 2), sizeof again) == 0,
          "a seek backward gives the frames of playing through");
    zumq_song_close(song);
    free(all);
    return failures == 0 ? 0 : 1;
}
