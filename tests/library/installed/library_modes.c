/* Built against the installed libzumq by tests/library/installed_library_test.sh:
 *   library_modes MODULE MODE OUT.raw
 * renders MODULE as MODE says into OUT.raw, for the test to compare with zumq-render, and checks
 * what the render itself shows:
 *   loops    two passes and the ending without a tail (zumq-render --loops 2 --tail 0); the render
 *            is as long as zumq_song_total_frames says, its first pass as zumq_song_pass_frames,
 *            and every pass ends intro + k * loop frames in;
 *   mute     60000 frames, track 1 muted (zumq-render --frames 60000 --mute 1);
 *   solo     60000 frames, track 0 soloed (zumq-render --frames 60000 --solo 0);
 *   threads  60000 frames by each of two songs on two threads at once, which must agree. */
#include <zumq/zumq.h>

#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

enum { kFrames = 60000, kCall = 1000 };

static unsigned char module[64 << 20];
static size_t module_size;

struct render {
    zumq_song *song;
    int16_t *out;
    size_t frames;  /* rendered */
    size_t pass_ends[64];
    size_t passes;
};

/* Renders until the song ends or limit frames, noting where passes end. */
static void *render_song(void *context) {
    struct render *r = context;
    const size_t limit = r->frames;
    r->frames = 0;
    while (r->frames < limit) {
        const size_t ask = limit - r->frames < kCall ? limit - r->frames : kCall;
        const size_t got = zumq_song_render_s16(r->song, r->out + 2 * r->frames, ask);
        const zumq_event *events = NULL;
        const size_t n = zumq_song_events(r->song, &events);
        for (size_t k = 0; k < n; ++k)
            if (events[k].kind == ZUMQ_EVENT_PASS && r->passes < 64) r->pass_ends[r->passes++] = r->frames + events[k].frame;
        r->frames += got;
        if (got < ask) break;
    }
    return NULL;
}

static zumq_song *open_song(void) {
    char error[256];
    zumq_song *song = zumq_song_open(module, module_size, error, sizeof error);
    if (!song) {
        fprintf(stderr, "library_modes: %s\n", error);
        exit(1);
    }
    return song;
}

static int fail(const char *what) {
    fprintf(stderr, "library_modes: %s\n", what);
    return 1;
}

int main(int argc, char **argv) {
    if (argc != 4) return 2;
    FILE *file = fopen(argv[1], "rb");
    module_size = file ? fread(module, 1, sizeof module, file) : 0;
    if (file) fclose(file);
    const char *mode = argv[2];
    struct render a = {open_song(), NULL, kFrames, {0}, 0};
    if (strcmp(mode, "loops") == 0) {
        uint64_t total = 0, pass = 0, intro = 0, loop = 0;
        zumq_song_set_repeat(a.song, 2, ZUMQ_END_TAIL);
        zumq_song_set_ending_lengths(a.song, 0, 1);
        if (zumq_song_total_frames(a.song, &total) != ZUMQ_OK || zumq_song_pass_frames(a.song, &pass) != ZUMQ_OK ||
            zumq_song_intro_frames(a.song, &intro) != ZUMQ_OK || zumq_song_loop_frames(a.song, &loop) != ZUMQ_OK ||
            loop == 0)
            return fail("the lengths of a looping song are known");
        a.frames = (size_t)total + 1000;
        a.out = malloc(a.frames * 4);
        render_song(&a);
        if (a.frames != total) return fail("the render ends after zumq_song_total_frames frames");
        if (a.passes != 2 || a.pass_ends[0] != pass) return fail("two passes end, the first after its length");
        for (size_t k = 0; k < a.passes; ++k)
            if (a.pass_ends[k] >= intro && (a.pass_ends[k] - intro) % loop != 0) return fail("passes end on the loop");
    } else {
        a.out = malloc(kFrames * 4);
        if (strcmp(mode, "mute") == 0) zumq_song_set_track_mute(a.song, 1, 1);
        if (strcmp(mode, "solo") == 0) zumq_song_set_track_solo(a.song, 0, 1);
        if (strcmp(mode, "threads") == 0) {
            struct render b = {open_song(), malloc(kFrames * 4), kFrames, {0}, 0};
            pthread_t thread;
            pthread_create(&thread, NULL, render_song, &b);
            render_song(&a);
            pthread_join(thread, NULL);
            const int same = b.frames == a.frames && memcmp(a.out, b.out, a.frames * 4) == 0;
            zumq_song_close(b.song);
            free(b.out);
            if (!same) return fail("two songs on two threads render the same frames");
        } else {
            render_song(&a);
        }
    }
    FILE *out = fopen(argv[3], "wb");
    if (!out || fwrite(a.out, 4, a.frames, out) != a.frames || fclose(out) != 0) return fail("the output is written");
    zumq_song_close(a.song);
    free(a.out);
    return 0;
}
