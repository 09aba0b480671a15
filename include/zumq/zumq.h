/*
 * zumq.h - the C interface of libzumq, the zumq song engine as a library.
 *
 * libzumq plays zumq modules exactly as the zumq player and zumq-render play them: interleaved
 * stereo at a fixed 44100 frames per second, bit for bit the same whatever the sizes of the
 * render calls. Lengths and positions are exact frame counts taken from the module's own clock.
 *
 * THE CONTRACT
 *  - No global mutable state. Every call works on the song it is given, or on nothing.
 *  - One song is used by one thread at a time; different songs may be used on different threads
 *    at the same time without any locking. Calls that only read a song (marked "reads") may run
 *    concurrently with each other on the same song, never with a call that changes it.
 *  - No thread is started unless the caller asks for render threads
 *    (zumq_song_set_render_threads), which are meant for offline rendering.
 *  - The render calls (zumq_song_render_s16, zumq_song_render_f32) never allocate memory, take a
 *    lock or do I/O when the song has no render threads: they are safe on a real-time audio
 *    thread. zumq_song_open, the seeks, the length queries and zumq_song_close may allocate and
 *    take time: call them elsewhere. Calls marked "real-time safe" never allocate, lock or block.
 *  - Every thread of the process carries about 640 KB of thread-local scratch for the engine's
 *    mix (holding nothing between calls, so songs may take turns on a thread); a host that
 *    loads the library with dlopen gets it on each thread's first render call, which may then
 *    allocate once. glibc takes the block from each new thread's stack, so a thread created
 *    with a stack smaller than about 1 MB may fail to start.
 *  - Nothing is ever printed. Errors are returned as stable numeric codes (enum zumq_error) and,
 *    where a text helps, written into a buffer the caller passes.
 *  - Memory: one song holds the engine's mutable state (about 12 MB: the reverb's and echo's
 *    delay lines and the tracks' chorus lines are most of it), a copy of the module's bytes, its
 *    pattern block and decoded samples; zumq_song_memory tells the total. The wave tables and the
 *    filter coefficients (2 MB) are computed once per process, on the first open, and shared by
 *    every song.
 *
 * Usable from C (C99 and later) and C++. Link with `pkg-config --cflags --libs zumq`, or in CMake
 * with find_package(zumq) and the target zumq::zumq (zumq::zumq_static for the static library).
 * The manual page zumq(3) says the same at more length.
 */
#ifndef ZUMQ_ZUMQ_H
#define ZUMQ_ZUMQ_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The interface's version (SemVer): a new MAJOR breaks callers and moves the soname
 * (libzumq.so.MAJOR); a new MINOR only adds. */
#define ZUMQ_VERSION_MAJOR 1
#define ZUMQ_VERSION_MINOR 0
#define ZUMQ_VERSION_PATCH 0
#define ZUMQ_VERSION_STRING "1.0.0"
/* MAJOR * 10000 + MINOR * 100 + PATCH, as zumq_version() returns it. */
#define ZUMQ_VERSION (ZUMQ_VERSION_MAJOR * 10000 + ZUMQ_VERSION_MINOR * 100 + ZUMQ_VERSION_PATCH)

/* The one output rate, in frames per second. */
#define ZUMQ_OUTPUT_RATE 44100

#if defined(_WIN32) || !defined(__GNUC__)
#define ZUMQ_API
#else
#define ZUMQ_API __attribute__((visibility("default")))
#endif

/* A playing song: the module, the engine that renders it and where it stands. Opaque. */
typedef struct zumq_song zumq_song;

/* Stable error codes; their numbers never change. */
enum zumq_error {
    ZUMQ_OK = 0,
    ZUMQ_ERROR_ARGUMENT = 1,       /* a null song or buffer, a track or position out of range */
    ZUMQ_ERROR_NOT_A_MODULE = 2,   /* the bytes do not begin with the module magic "ZUMQ" */
    ZUMQ_ERROR_REFUSED = 3,        /* the loader refused the module; the text names field and offset */
    ZUMQ_ERROR_OUT_OF_MEMORY = 4,
    ZUMQ_ERROR_ENDLESS = 5,        /* a pass of the song never ends (a pattern loop without an exit) */
    ZUMQ_ERROR_NOT_REACHED = 6,    /* a seek target the song never reaches (past its end, or an
                                      order position and row it never plays) */
    ZUMQ_ERROR_THREADS = 7         /* render threads could not be started */
};

/* The library's version at run time, as ZUMQ_VERSION encodes it. Real-time safe; any thread. */
ZUMQ_API int zumq_version(void);
/* The same as text, "MAJOR.MINOR.PATCH"; a static string. Real-time safe; any thread. */
ZUMQ_API const char *zumq_version_string(void);
/* A short constant English name of an error code ("refused module", ...); "unknown error" for
 * any other number. Real-time safe; any thread. */
ZUMQ_API const char *zumq_error_text(int code);
/* The output rate, 44100 frames per second, for the host's resampler. Real-time safe. */
ZUMQ_API int zumq_output_rate(void);

/* ---- opening and closing ------------------------------------------------------------------ */

/* Loads a module from memory. The bytes are copied: the caller may free them once the call
 * returns. The song starts at order position 0, row 0, frame 0, looping forever.
 * On refusal it returns NULL and, when error is not NULL and error_size > 0, writes the loader's
 * one-line message (naming the field and its byte offset), cut to error_size - 1 characters and
 * always terminated. Allocates; any thread. */
ZUMQ_API zumq_song *zumq_song_open(const void *data, size_t size, char *error, size_t error_size);
/* As zumq_song_open, and stores the error code (ZUMQ_OK on success) in *code when code is not
 * NULL. */
ZUMQ_API zumq_song *zumq_song_open_ex(const void *data, size_t size, int *code, char *error, size_t error_size);
/* A new song of the same module at frame 0 with the default settings, sharing the module's bytes,
 * its patterns and its decoded samples with song (which stay until the last song of the module is
 * closed): about 12 MB of engine state instead of a whole open, and no decoding. song is only
 * read, and may render on another thread meanwhile. NULL with the code in *code (when code is not
 * NULL) when memory runs out or song is NULL. Allocates. */
ZUMQ_API zumq_song *zumq_song_clone(const zumq_song *song, int *code);
/* Frees the song and everything it holds, and joins its render threads. NULL is allowed. */
ZUMQ_API void zumq_song_close(zumq_song *song);

/* ---- rendering ---------------------------------------------------------------------------- */

/* Renders up to count frames of interleaved stereo (left, right) 16-bit samples into frames
 * (2 * count values) and returns the frames written. Fewer than count only when the song has
 * ended (see zumq_song_set_repeat); 0 after the end, and for a NULL song or buffer. With the
 * defaults (looping forever, every track at its own gain, master gain 1) the frames are exactly
 * those of `zumq-render --frames N --format raw` of the same module, whatever the sizes of the
 * calls. Real-time safe unless the song has render threads. */
ZUMQ_API size_t zumq_song_render_s16(zumq_song *song, int16_t *frames, size_t count);
/* The same sound as zumq_song_render_s16 as floats: each 16-bit value divided by 32768 (then
 * multiplied by the master gain, without clipping). Real-time safe unless the song has render
 * threads. */
ZUMQ_API size_t zumq_song_render_f32(zumq_song *song, float *frames, size_t count);

/* ---- repeats and the end ----------------------------------------------------------------- */

/* How the song ends after its passes (a pass runs until the order list wraps to position 0; a
 * stop command in the song ends the last pass early). */
enum zumq_ending {
    ZUMQ_END_CUT = 0,   /* the last frame of the last pass is the last frame rendered */
    ZUMQ_END_TAIL = 1,  /* as zumq-render ends: the sequencer stops, the voices and effects ring
                           for the tail (default 2 s), then the master fade takes the sound to 0 */
    ZUMQ_END_FADE = 2   /* as zumq-render --fade: the song plays on for the fade length while
                           the output falls linearly to silence */
};
#define ZUMQ_REPEAT_FOREVER 0

/* Sets the passes to play: ZUMQ_REPEAT_FOREVER (the default) loops the order list with no end;
 * n >= 1 plays n passes, then the ending. The end is signalled by a render call that returns
 * fewer frames than asked for. Takes effect from the current frame on (passes already played
 * count). ZUMQ_ERROR_ARGUMENT for a negative passes or an unknown ending. Real-time safe. */
ZUMQ_API int zumq_song_set_repeat(zumq_song *song, int passes, int ending);
/* The lengths of the endings, in frames: the tail of ZUMQ_END_TAIL (default 88200, 0 allowed)
 * and the fade of ZUMQ_END_FADE (default 88200, at least 1). Real-time safe. */
ZUMQ_API int zumq_song_set_ending_lengths(zumq_song *song, uint64_t tail_frames, uint64_t fade_frames);
/* Passes of the order list completed so far (reads). Real-time safe. */
ZUMQ_API uint64_t zumq_song_pass(const zumq_song *song);
/* 1 while frames remain to be rendered, 0 once the song has ended (reads). Real-time safe. */
ZUMQ_API int zumq_song_playing(const zumq_song *song);

/* ---- exact lengths ----------------------------------------------------------------------- */

/* Exact lengths in frames, found from the module's own clock by stepping a scratch copy of the
 * sequencer (no sound is rendered; about 20 ms a minute of song on first use, cached after).
 * The song is not changed. Allocates on first use. Each returns ZUMQ_OK and stores the length,
 * ZUMQ_ERROR_ENDLESS when a pass does not end within 10 minutes, or the timing does not repeat
 * within 64 passes.
 *  - pass: the first pass, frame 0 up to the wrap to position 0 (or a stop command);
 *  - intro: frame 0 up to the loop point, the first pass end after which the passes repeat
 *    their timing (0 when they repeat from the start; the first pass's length when the song
 *    stops itself);
 *  - loop: from the loop point until the timing repeats: one pass, or several when the song's
 *    tempo commands make passes differ in turn (0 when the song stops itself instead of looping).
 * With looping forever, frame intro + k * loop is the start of a pass for every k >= 0. */
ZUMQ_API int zumq_song_pass_frames(zumq_song *song, uint64_t *frames);
ZUMQ_API int zumq_song_intro_frames(zumq_song *song, uint64_t *frames);
ZUMQ_API int zumq_song_loop_frames(zumq_song *song, uint64_t *frames);
/* The frames a whole render makes with the current repeat and ending settings, from frame 0
 * (ZUMQ_ERROR_ENDLESS when looping forever or a pass never ends). */
ZUMQ_API int zumq_song_total_frames(zumq_song *song, uint64_t *frames);

/* ---- seeking ----------------------------------------------------------------------------- */

/* Moves to frame number frame (from the start of the song): afterwards the song renders exactly
 * the frames that playing from the start through frame - 1 would have rendered next. A seek
 * forward renders the frames in between without storing them; a seek backward starts again from
 * the start (or from the latest checkpoint before frame, see zumq_song_set_checkpoints). Costs
 * about as long as rendering the frames skipped (docs/library.md has measurements), on the
 * song's render threads when it has some (zumq_song_set_render_threads). Track mutes and
 * volumes apply to the skipped frames as they stand. ZUMQ_ERROR_NOT_REACHED (the song then at
 * its end) when the song ends before frame. Allocates; not real-time safe. */
ZUMQ_API int zumq_song_seek_frame(zumq_song *song, uint64_t frame);
/* Moves to the first frame of order position position, row row, as first reached playing from
 * the start. ZUMQ_ERROR_ARGUMENT for a position outside the order list or a row outside its
 * pattern; ZUMQ_ERROR_NOT_REACHED (the song unchanged) when the first pass never plays it (it
 * stops before, or a pattern loop skips it). Not real-time safe. */
ZUMQ_API int zumq_song_seek_order(zumq_song *song, int position, int row);
/* Keeps a snapshot of the whole song state every interval frames (0, the default: none), at
 * most max_count of them, so that seeks backward start from the latest snapshot before their
 * target. Each snapshot costs the engine's mutable state (see zumq_song_memory). Snapshots are
 * taken only by the seeks, never by the render calls. */
ZUMQ_API int zumq_song_set_checkpoints(zumq_song *song, uint64_t interval, size_t max_count);

/* ---- where the song stands (each reads; real-time safe) ---------------------------------- */

ZUMQ_API uint64_t zumq_song_frame(const zumq_song *song);   /* frames rendered or skipped */
ZUMQ_API int zumq_song_position(const zumq_song *song);     /* order position, 0.. */
ZUMQ_API int zumq_song_row(const zumq_song *song);          /* row in the pattern, 0.. */
ZUMQ_API int zumq_song_tick(const zumq_song *song);         /* tick in the row, 0..6 */
ZUMQ_API int zumq_song_tempo(const zumq_song *song);        /* beats per minute */
ZUMQ_API int zumq_song_rows_per_beat(const zumq_song *song);
ZUMQ_API int zumq_song_sounding_voices(const zumq_song *song); /* voices playing or releasing */
ZUMQ_API int zumq_song_track_count(const zumq_song *song);
ZUMQ_API int zumq_song_order_count(const zumq_song *song);  /* entries in the order list */
/* The pattern at an order position, and the rows of a pattern; -1 out of range. */
ZUMQ_API int zumq_song_order_pattern(const zumq_song *song, int position);
ZUMQ_API int zumq_song_pattern_rows(const zumq_song *song, int pattern);
/* Bytes the song holds: the engine record, the module's copy, patterns, samples, snapshots (the
 * parts it shares with its clones counted in each). */
ZUMQ_API size_t zumq_song_memory(const zumq_song *song);

/* ---- events of the last render call ------------------------------------------------------ */

enum zumq_event_kind {
    ZUMQ_EVENT_ROW = 1,    /* a row began */
    ZUMQ_EVENT_ORDER = 2,  /* a row 0 began: a new order position */
    ZUMQ_EVENT_PASS = 3    /* a pass ended after this many frames: the frame is the loop point */
};
typedef struct zumq_event {
    uint32_t frame;   /* offset in the frames of the last render call */
    int32_t kind;     /* enum zumq_event_kind */
    int32_t position; /* the order position and row that begin (ROW, ORDER), or the passes
                         completed (PASS, in position; row 0) */
    int32_t row;
} zumq_event;

/* The events of the last render call in frame order: a ROW event for every row that began in
 * it, and also an ORDER event before it when the row is a row 0, and a PASS event where a pass
 * ended. Stores a pointer to them in *events and returns their count; the pointer is valid until
 * the next render, seek or close. At most ZUMQ_MAX_EVENTS are kept (a row lasts at least 7
 * frames, so calls of up to 8192 frames keep all); zumq_song_events_lost counts the rest.
 * Reads; real-time safe. */
#define ZUMQ_MAX_EVENTS 4096
ZUMQ_API size_t zumq_song_events(const zumq_song *song, const zumq_event **events);
ZUMQ_API size_t zumq_song_events_lost(const zumq_song *song);

/* ---- control (each real-time safe; takes effect from the next frame rendered) ------------ */

/* Silences a track (muted != 0) or gives it back. ZUMQ_ERROR_ARGUMENT for a track outside
 * 0..track count - 1. Timing and every other track stay exactly as they were. */
ZUMQ_API int zumq_song_set_track_mute(zumq_song *song, int track, int muted);
/* While any track is soloed, only soloed tracks sound. */
ZUMQ_API int zumq_song_set_track_solo(zumq_song *song, int track, int soloed);
/* Multiplies the track's own gain by volume (finite, 0..16; default 1). */
ZUMQ_API int zumq_song_set_track_volume(zumq_song *song, int track, float volume);
/* A gain applied after the bit-exact output stage, so the song cannot override it: the 16-bit
 * output is scaled, rounded to nearest and clipped to -32768..32767; the float output is
 * scaled only. Finite, 0..16; default 1 (the output untouched). */
ZUMQ_API int zumq_song_set_master_gain(zumq_song *song, float gain);

/* ---- metadata ---------------------------------------------------------------------------- */

/* The text the module carries under key, or NULL when it carries none. Keys: "title",
 * "author", "track.N" and "instrument.N" (the names zumq-build stores in the module's names
 * trailer), and "format", always "zumq module". Reads; the string lives as long as the song. */
ZUMQ_API const char *zumq_song_metadata(const zumq_song *song, const char *key);

/* ---- render threads (offline rendering) -------------------------------------------------- */

/* Renders the tracks on threads threads (the caller's included; 1, the default, starts none).
 * The output is the same for every count. With more than one, the render calls wake and wait
 * for the threads: not for a real-time thread. ZUMQ_ERROR_THREADS when they cannot start.
 * Allocates; not real-time safe. */
ZUMQ_API int zumq_song_set_render_threads(zumq_song *song, int threads);

#ifdef __cplusplus
}
#endif

#endif /* ZUMQ_ZUMQ_H */
