// The C interface against zumq-render: the same bytes whatever the call sizes, the passes and
// endings, mutes and solos, seeks that equal playing through, lengths and events, refusals.

#include <zumq/zumq.h>

#include <gtest/gtest.h>
#include <malloc.h>

#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench/fixtures/random_module.h"
#include "song/embedded_song.h"
#include "tests/support/sanitizer_runtime.h"
#include "tests/support/tool_run.h"

namespace {

using namespace zumq;

std::vector<uint8_t> embeddedModule() {
    return std::vector<uint8_t>(embeddedSongData(), embeddedSongData() + embeddedSongSize());
}

// Lets a unique_ptr give the song back through the library that made it. The pointer skips the
// call when it holds null, so a Song from a refused open needs no special care.
struct SongClose {
    void operator()(zumq_song* song) const { zumq_song_close(song); }
};
using Song = std::unique_ptr<zumq_song, SongClose>;

// Some tests pass a temporary vector, which is gone before the song renders, so they rely on the
// library keeping its own copy of the module. A refusal is reported here with the loader's
// message, but the empty Song is still returned, since gtest's ASSERT macros need a function
// returning void.
Song openSong(const std::vector<uint8_t>& module) {
    char error[256] = "";
    Song song(zumq_song_open(module.data(), module.size(), error, sizeof error));
    EXPECT_TRUE(song) << error;
    return song;
}

// Renders count frames in calls of the sizes given in turn; stops at a short return.
std::vector<int16_t> renderInCalls(zumq_song* song, size_t count, const std::vector<size_t>& sizes) {
    // Two samples, left and right, make a frame, so sizes and offsets into the buffer are twice
    // the frame counts.
    std::vector<int16_t> out(2 * count);
    size_t done = 0;
    for (size_t k = 0; done < count; ++k) {
        // The sizes are used round and round: {7, 4097, 333, 1} asks for 4438 frames a round. The
        // last call is trimmed to what is left, so a size of 100000 for 60000 frames becomes one
        // call of 60000. The list must not be empty, and must hold a size above 0 for the loop to
        // advance.
        const size_t ask = std::min(sizes[k % sizes.size()], count - done);
        const size_t got = zumq_song_render_s16(song, out.data() + 2 * done, ask);
        done += got;
        // An ended song returns 0 frames from then on, so without this break the loop would never
        // reach count.
        if (got < ask) break;
    }
    // Trimming to the frames really rendered lets callers read the song's length off the size of
    // the result, and makes a comparison fail when the song ends early or late.
    out.resize(2 * done);
    return out;
}

// zumq-render's raw output of module with the arguments given.
std::vector<int16_t> zumqRender(const std::vector<uint8_t>& module, const std::vector<std::string>& arguments) {
    ScratchFolder scratch;
    writeFileData(scratch / "song.zumq", module);
    // The caller's options go after the fixed ones. Both files live in the scratch folder, so the
    // output has to be read back before this function returns.
    std::vector<std::string> argv = {scratch / "song.zumq", "--format", "raw", "-o", scratch / "out.raw"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const ToolRun run = runTool(scratch, "zumq-render", argv);
    EXPECT_EQ(run.status, 0) << run.err;
    const std::vector<uint8_t> bytes = readFileData(scratch / "out.raw");
    std::vector<int16_t> samples(bytes.size() / 2);
    // The raw file holds 16-bit samples, copied as they are in the machine's byte order. An empty
    // vector may have a null data pointer, which memcpy must not be given even for 0 bytes; hence
    // the check.
    if (!samples.empty()) std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
}

// Random modules of the bit-identity harness: short songs with every feature. Their tempo
// commands make the first pass shorter than the loop (4, 11), or not (37); 17 stops itself.
const uint64_t kSeeds[] = {4, 11, 17, 37};
// The seeds without 17: a song that stops itself reports a loop of 0 frames, and the tests using
// this list take remainders by the loop or expect a second pass.
const uint64_t kLoopingSeeds[] = {4, 11, 37};
constexpr uint64_t kStoppingSeed = 17;

TEST(LibraryRender, EveryCallSizeGivesZumqRenderBytes) {
    // One frame a call, a mix of odd sizes, and a size above the 60000 frames asked for, which
    // renders them all in one call. Each split starts on a freshly opened song, so nothing carries
    // over from the one before. State kept wrongly across a call boundary would show as a
    // difference between the splits.
    const std::vector<std::vector<size_t>> splits = {{4096}, {1}, {7, 4097, 333, 1}, {100000}};
    std::vector<std::vector<uint8_t>> modules = {embeddedModule()};
    for (uint64_t seed : kSeeds) modules.push_back(randomModuleBytes(seed));
    for (const auto& module : modules) {
        const size_t frames = 60000;
        const std::vector<int16_t> expected = zumqRender(module, {"--frames", std::to_string(frames)});
        ASSERT_EQ(expected.size(), 2 * frames);
        for (const auto& sizes : splits) {
            Song song = openSong(module);
            EXPECT_EQ(renderInCalls(song.get(), frames, sizes), expected) << "first call size " << sizes[0];
            // The song's position counts frames, not samples: 60000 here, while the vector holds
            // 120000 values.
            EXPECT_EQ(zumq_song_frame(song.get()), frames);
        }
    }
}

TEST(LibraryRender, FloatsAreTheSamplesOver32768) {
    const std::vector<uint8_t> module = randomModuleBytes(kSeeds[0]);
    Song ints = openSong(module), floats = openSong(module);
    std::vector<int16_t> s16(2 * 5000);
    std::vector<float> f32(2 * 5000);
    ASSERT_EQ(zumq_song_render_s16(ints.get(), s16.data(), 5000), 5000u);
    ASSERT_EQ(zumq_song_render_f32(floats.get(), f32.data(), 5000), 5000u);
    // Exact equality is fair here: a float holds every 16-bit integer, and dividing by a power of
    // two loses nothing. So 16384 gives exactly 0.5 and -32768 exactly -1. Two songs are needed
    // because rendering moves a song forward.
    for (size_t i = 0; i < s16.size(); ++i) ASSERT_EQ(f32[i], float(s16[i]) / 32768.0f) << i;
}

TEST(LibraryRender, MasterGainScalesTheFinishedOutput) {
    const std::vector<uint8_t> module = embeddedModule();
    Song plain = openSong(module), halved = openSong(module);
    ASSERT_EQ(zumq_song_set_master_gain(halved.get(), 0.5f), ZUMQ_OK);
    // The refused value must also leave the gain at 0.5, which the comparison below would show.
    EXPECT_EQ(zumq_song_set_master_gain(halved.get(), NAN), ZUMQ_ERROR_ARGUMENT);
    const std::vector<int16_t> a = renderInCalls(plain.get(), 200000, {4096});
    const std::vector<int16_t> b = renderInCalls(halved.get(), 200000, {4096});
    ASSERT_EQ(a.size(), b.size());
    // Scaled samples are rounded to the nearest integer, halves to the even one in the default
    // rounding mode: 3 becomes 1.5 and then 2, 5 becomes 2.5 and also 2. A plain cast would give 1
    // for the 3.
    for (size_t i = 0; i < a.size(); ++i) ASSERT_EQ(b[i], int16_t(std::nearbyint(a[i] * 0.5f))) << i;
}

TEST(LibraryRender, RefusalsGiveCodesAndTheLoadersMessage) {
    char error[256];
    int code = -1;
    const std::vector<uint8_t> text = {'R', 'I', 'F', 'F', 0, 0};
    EXPECT_EQ(zumq_song_open_ex(text.data(), text.size(), &code, error, sizeof error), nullptr);
    EXPECT_EQ(code, ZUMQ_ERROR_NOT_A_MODULE);
    EXPECT_STREQ(error, "not a zumq module: the first four bytes are not \"ZUMQ\"");

    std::vector<uint8_t> cut = embeddedModule();
    // The first four bytes survive the cut, so the loader gets past the check for a module and
    // refuses the contents instead. That is why the code differs from the one for the text above,
    // and why the message names an offset.
    cut.resize(cut.size() / 2);
    EXPECT_EQ(zumq_song_open_ex(cut.data(), cut.size(), &code, error, sizeof error), nullptr);
    EXPECT_EQ(code, ZUMQ_ERROR_REFUSED);
    EXPECT_NE(std::strstr(error, " at offset "), nullptr) << error;

    // A message longer than the buffer is cut but still terminated: 7 characters and the closing
    // zero fill the 8 bytes.
    char tiny[8];
    EXPECT_EQ(zumq_song_open(cut.data(), cut.size(), tiny, sizeof tiny), nullptr);
    EXPECT_EQ(std::strlen(tiny), 7u);
    // A null pointer with a length is a wrong argument, while null with length 0 counts as an
    // empty file, which cannot begin with the four bytes. Both calls also pass no message buffer,
    // which is allowed.
    EXPECT_EQ(zumq_song_open_ex(nullptr, 10, &code, nullptr, 0), nullptr);
    EXPECT_EQ(code, ZUMQ_ERROR_ARGUMENT);
    EXPECT_EQ(zumq_song_open_ex(nullptr, 0, &code, nullptr, 0), nullptr);
    EXPECT_EQ(code, ZUMQ_ERROR_NOT_A_MODULE);
    EXPECT_STREQ(zumq_error_text(ZUMQ_ERROR_REFUSED), "refused module");
    EXPECT_STREQ(zumq_error_text(99), "unknown error");
}

TEST(LibraryRender, VersionAndRate) {
    // The macros are compiled into this test and the functions answer from the linked library, so
    // a header and a library of different versions fail here.
    EXPECT_EQ(zumq_version(), ZUMQ_VERSION);
    EXPECT_STREQ(zumq_version_string(), ZUMQ_VERSION_STRING);
    EXPECT_EQ(zumq_output_rate(), 44100);
}

// The passes and their endings against zumq-render's: the render ends with a short return.
TEST(LibraryRender, PassesAndEndingsMatchZumqRender) {
    struct Case {
        int passes;
        int ending;
        std::vector<std::string> arguments;
    };
    const Case cases[] = {
        {1, ZUMQ_END_TAIL, {}},
        {2, ZUMQ_END_TAIL, {"--loops", "2", "--tail", "0.5"}},
        {3, ZUMQ_END_FADE, {"--loops", "3", "--fade", "1"}},
    };
    for (uint64_t seed : {uint64_t(4), kStoppingSeed}) {
        const std::vector<uint8_t> module = randomModuleBytes(seed);
        for (const Case& c : cases) {
            const std::vector<int16_t> expected = zumqRender(module, c.arguments);
            Song song = openSong(module);
            ASSERT_EQ(zumq_song_set_repeat(song.get(), c.passes, c.ending), ZUMQ_OK);
            // The lengths are in frames at 44100 a second: 22050 is the half second of --tail 0.5,
            // and 44100 the one second of --fade 1. The case without options expects zumq-render
            // to play one pass with a tail of 88200 frames, two seconds.
            ASSERT_EQ(zumq_song_set_ending_lengths(song.get(), c.passes == 2 ? 22050 : 88200, 44100), ZUMQ_OK);
            uint64_t total = 0;
            ASSERT_EQ(zumq_song_total_frames(song.get(), &total), ZUMQ_OK);
            EXPECT_EQ(2 * total, expected.size());
            // Asking for 1000 frames beyond the end makes an ending that runs on show up as a
            // longer result; a correct one stops at the short return.
            EXPECT_EQ(renderInCalls(song.get(), expected.size() / 2 + 1000, {999, 4096}), expected)
                << "seed " << seed << ", " << c.passes << " passes";
            EXPECT_EQ(zumq_song_playing(song.get()), 0);
            int16_t frame[2];
            // Once ended, the song stays ended: a further call gives no frames.
            EXPECT_EQ(zumq_song_render_s16(song.get(), frame, 1), 0u);
        }
    }
}

// A cut ending stops at the last pass's end; the lengths are those of the passes, and every
// pass event falls on intro + k * loop.
TEST(LibraryRender, LengthsAreThePassEndsOfAFullRender) {
    for (uint64_t seed : kLoopingSeeds) {
        const std::vector<uint8_t> module = randomModuleBytes(seed);
        Song song = openSong(module);
        uint64_t pass = 0, intro = 0, loop = 0;
        ASSERT_EQ(zumq_song_pass_frames(song.get(), &pass), ZUMQ_OK);
        ASSERT_EQ(zumq_song_intro_frames(song.get(), &intro), ZUMQ_OK);
        ASSERT_EQ(zumq_song_loop_frames(song.get(), &loop), ZUMQ_OK);
        ASSERT_GT(loop, 0u);
        // Forever: the pass events of one long call.
        std::vector<uint64_t> passEnds;
        std::vector<int16_t> buffer(2 * 4096);
        uint64_t frame = 0;
        // By default the song repeats without end, so full returns are asserted and the loop stops
        // on the passes seen, not on a length. An event's frame counts from the start of the call
        // that produced it, so the frames of the earlier calls are added; the list is read after
        // each render, before the next one.
        while (passEnds.size() < 5) {
            ASSERT_EQ(zumq_song_render_s16(song.get(), buffer.data(), 4096), 4096u);
            const zumq_event* events = nullptr;
            const size_t n = zumq_song_events(song.get(), &events);
            for (size_t k = 0; k < n; ++k)
                if (events[k].kind == ZUMQ_EVENT_PASS) passEnds.push_back(frame + events[k].frame);
            frame += 4096;
        }
        EXPECT_EQ(passEnds[0], pass) << "seed " << seed;
        for (size_t k = 0; k < passEnds.size(); ++k) {
            // A pass ending before the loop begins has no place on the loop's grid, and the
            // unsigned subtraction below would wrap around for it.
            if (passEnds[k] < intro) continue;
            EXPECT_EQ((passEnds[k] - intro) % loop, 0u) << "seed " << seed << " pass " << k;
        }
        EXPECT_EQ(zumq_song_pass(song.get()), passEnds.size());
        // Cut after two passes: exactly the frames of those passes.
        Song cut = openSong(module);
        ASSERT_EQ(zumq_song_set_repeat(cut.get(), 2, ZUMQ_END_CUT), ZUMQ_OK);
        uint64_t total = 0;
        ASSERT_EQ(zumq_song_total_frames(cut.get(), &total), ZUMQ_OK);
        // Two passes take the time to the second pass end, not twice the first pass, because tempo
        // commands can make the first pass differ from the loop.
        EXPECT_EQ(total, passEnds[1]);
        EXPECT_EQ(renderInCalls(cut.get(), total + 10, {777}).size(), 2 * total);
    }
}

// Passes set while the song plays count those already played: asked for two passes in the
// middle of the second, the song ends at the second pass's end.
TEST(LibraryRender, ARepeatSetWhilePlayingEndsAtThatPass) {
    const std::vector<uint8_t> module = randomModuleBytes(kLoopingSeeds[0]);
    Song song = openSong(module);
    uint64_t pass = 0, intro = 0, loop = 0;
    ASSERT_EQ(zumq_song_pass_frames(song.get(), &pass), ZUMQ_OK);
    ASSERT_EQ(zumq_song_intro_frames(song.get(), &intro), ZUMQ_OK);
    ASSERT_EQ(zumq_song_loop_frames(song.get(), &loop), ZUMQ_OK);
    ASSERT_EQ(intro, pass);  // seed 4: the second pass is the loop
    // Half a loop into the second pass. With a loop of 1000 frames, 500 are left to play; the
    // render below asks for a whole loop and must come back with just those 500.
    const size_t before = size_t(pass + loop / 2);
    ASSERT_EQ(renderInCalls(song.get(), before, {4096}).size(), 2 * before);
    EXPECT_EQ(zumq_song_pass(song.get()), 1u);
    ASSERT_EQ(zumq_song_set_repeat(song.get(), 2, ZUMQ_END_CUT), ZUMQ_OK);
    EXPECT_EQ(renderInCalls(song.get(), size_t(loop), {1000}).size(), 2 * size_t(pass + loop - before));
    EXPECT_EQ(zumq_song_frame(song.get()), pass + loop);
    EXPECT_EQ(zumq_song_pass(song.get()), 2u);
    EXPECT_EQ(zumq_song_playing(song.get()), 0);
}

// A song that stops itself: one pass, no loop; looping forever it rings on after the stop.
TEST(LibraryRender, ASongThatStopsHasNoLoop) {
    Song song = openSong(randomModuleBytes(kStoppingSeed));
    // The loop starts at 1 so that the 0 expected below can only come from the call.
    uint64_t pass = 0, intro = 0, loop = 1;
    ASSERT_EQ(zumq_song_pass_frames(song.get(), &pass), ZUMQ_OK);
    ASSERT_EQ(zumq_song_intro_frames(song.get(), &intro), ZUMQ_OK);
    ASSERT_EQ(zumq_song_loop_frames(song.get(), &loop), ZUMQ_OK);
    EXPECT_EQ(intro, pass);
    EXPECT_EQ(loop, 0u);
    // Three times the pass is asked for and delivered in full, two samples a frame, hence 6 *
    // pass. The stop ends the single pass, but with no repeat count set the song still counts as
    // playing.
    EXPECT_EQ(renderInCalls(song.get(), 3 * pass, {4096}).size(), 6 * pass);
    EXPECT_EQ(zumq_song_pass(song.get()), 1u);
    EXPECT_EQ(zumq_song_playing(song.get()), 1);
}

TEST(LibraryRender, SeeksGiveTheBytesOfPlayingThrough) {
    const std::vector<uint8_t> module = embeddedModule();
    const size_t frames = 400000;
    Song straight = openSong(module);
    // The reference is long enough for every seek: the farthest target, 333333, and its 20000
    // frames end at 353333.
    const std::vector<int16_t> all = renderInCalls(straight.get(), frames, {4096});
    for (bool checkpoints : {false, true}) {
        Song song = openSong(module);
        if (checkpoints) {
            ASSERT_EQ(zumq_song_set_checkpoints(song.get(), 100000, 8), ZUMQ_OK);
        }
        // Forward, backward, to the same frame, back to 0, forward again.
        for (uint64_t target : {250000u, 100003u, 100003u, 0u, 333333u, 50000u}) {
            // Each round plays 20000 frames after its seek, so the song stands at 0, 270000,
            // 120003, 120003, 20000 and 353333 when the six seeks are made. The second seek to
            // 100003 therefore goes back over frames just played.
            ASSERT_EQ(zumq_song_seek_frame(song.get(), target), ZUMQ_OK);
            EXPECT_EQ(zumq_song_frame(song.get()), target);
            const std::vector<int16_t> got = renderInCalls(song.get(), 20000, {1000});
            EXPECT_TRUE(std::equal(got.begin(), got.end(), all.begin() + 2 * target))
                << "seek to " << target << (checkpoints ? " from checkpoints" : "");
        }
    }
}

TEST(LibraryRender, SeekToAnOrderPositionIsWhereItsRowBegins) {
    const std::vector<uint8_t> module = embeddedModule();
    Song straight = openSong(module);
    std::vector<int16_t> buffer(2 * 8192);
    // Where position 1 and position 2, row 5 begin in a straight render, from the events.
    uint64_t frame = 0, position1 = 0, position2row5 = 0;
    // A 0 stands for not found yet, which works because row 5 of position 2 cannot begin at frame
    // 0. Position 1 comes earlier in the song, so it is known by the time the loop ends.
    while (position2row5 == 0) {
        ASSERT_EQ(zumq_song_render_s16(straight.get(), buffer.data(), 8192), 8192u);
        const zumq_event* events = nullptr;
        const size_t n = zumq_song_events(straight.get(), &events);
        for (size_t k = 0; k < n; ++k) {
            if (events[k].kind == ZUMQ_EVENT_ORDER && events[k].position == 1) {
                position1 = frame + events[k].frame;
            } else if (events[k].kind == ZUMQ_EVENT_ROW && events[k].position == 2 && events[k].row == 5) {
                position2row5 = frame + events[k].frame;
            }
        }
        frame += 8192;
    }
    // The embedded song: 64-row patterns of 5513 frames a row at its start.
    EXPECT_EQ(position1, 64u * 5513u);
    Song song = openSong(module);
    ASSERT_EQ(zumq_song_seek_order(song.get(), 2, 5), ZUMQ_OK);
    EXPECT_EQ(zumq_song_frame(song.get()), position2row5);
    EXPECT_EQ(zumq_song_position(song.get()), 2);
    EXPECT_EQ(zumq_song_row(song.get()), 5);
    ASSERT_EQ(zumq_song_seek_order(song.get(), 1, 0), ZUMQ_OK);
    EXPECT_EQ(zumq_song_frame(song.get()), position1);
    // The song has 20 order positions, so 99 is out of range; the pattern at position 0 has rows 0
    // to 63, so row 64 is one too many.
    EXPECT_EQ(zumq_song_seek_order(song.get(), 99, 0), ZUMQ_ERROR_ARGUMENT);
    EXPECT_EQ(zumq_song_seek_order(song.get(), 0, 64), ZUMQ_ERROR_ARGUMENT);
}

TEST(LibraryRender, RowEventsComeOneRowLengthApart) {
    Song song = openSong(embeddedModule());
    std::vector<int16_t> buffer(2 * 30000);
    // At 120 beats a minute and 4 rows a beat a row lasts 5512.5 frames, here 5513. Row 5 begins
    // at 27565 and row 6 would begin at 33078, so 30000 frames hold six rows. The order event
    // comes before the row event of the same frame.
    ASSERT_EQ(zumq_song_render_s16(song.get(), buffer.data(), 30000), 30000u);
    const zumq_event* events = nullptr;
    ASSERT_EQ(zumq_song_events(song.get(), &events), 7u);  // order 0, then rows 0..5
    EXPECT_EQ(events[0].kind, ZUMQ_EVENT_ORDER);
    for (int r = 0; r < 6; ++r) {
        EXPECT_EQ(events[1 + r].kind, ZUMQ_EVENT_ROW);
        EXPECT_EQ(events[1 + r].row, r);
        EXPECT_EQ(events[1 + r].frame, uint32_t(r * 5513));
    }
    EXPECT_EQ(zumq_song_events_lost(song.get()), 0u);
    EXPECT_EQ(zumq_song_tempo(song.get()), 120);
    EXPECT_EQ(zumq_song_rows_per_beat(song.get()), 4);
    EXPECT_GT(zumq_song_sounding_voices(song.get()), 0);
}

TEST(LibraryRender, MuteAndSoloMatchZumqRender) {
    const std::vector<uint8_t> module = embeddedModule();
    const std::string frames = "150000";
    {
        Song song = openSong(module);
        ASSERT_EQ(zumq_song_set_track_mute(song.get(), 1, 1), ZUMQ_OK);
        ASSERT_EQ(zumq_song_set_track_mute(song.get(), 3, 1), ZUMQ_OK);
        EXPECT_EQ(renderInCalls(song.get(), 150000, {4000}), zumqRender(module, {"--frames", frames, "--mute", "1,3"}));
    }
    {
        Song song = openSong(module);
        ASSERT_EQ(zumq_song_set_track_solo(song.get(), 2, 1), ZUMQ_OK);
        ASSERT_EQ(zumq_song_set_track_solo(song.get(), 5, 1), ZUMQ_OK);
        EXPECT_EQ(renderInCalls(song.get(), 150000, {4000}), zumqRender(module, {"--frames", frames, "--solo", "2,5"}));
    }
    Song song = openSong(module);
    // Tracks are numbered from 0, here and in zumq-render's options, so 12 is the first number
    // past the end.
    EXPECT_EQ(zumq_song_set_track_mute(song.get(), 12, 1), ZUMQ_ERROR_ARGUMENT);  // 12 tracks
    EXPECT_EQ(zumq_song_set_track_volume(song.get(), 0, -1.0f), ZUMQ_ERROR_ARGUMENT);
    // A volume of 1 and a mute taken back leave the song as it is.
    ASSERT_EQ(zumq_song_set_track_volume(song.get(), 0, 1.0f), ZUMQ_OK);
    ASSERT_EQ(zumq_song_set_track_mute(song.get(), 0, 1), ZUMQ_OK);
    ASSERT_EQ(zumq_song_set_track_mute(song.get(), 0, 0), ZUMQ_OK);
    EXPECT_EQ(renderInCalls(song.get(), 50000, {4096}), zumqRender(module, {"--frames", "50000"}));
}

TEST(LibraryRender, TwoSongsOnTwoThreadsRenderAsAlone) {
    const std::vector<uint8_t> module = embeddedModule();
    const std::vector<int16_t> expected = zumqRender(module, {"--frames", "200000"});
    std::vector<int16_t> outputs[2];
    std::thread threads[2];
    for (int k = 0; k < 2; ++k) {
        // Each thread opens its own song and writes its own element of outputs; only the module is
        // shared, and it is just read. The results are compared after both joins. The different
        // call sizes keep the two songs from running in step.
        threads[k] = std::thread([&, k] {
            Song song = openSong(module);
            outputs[k] = renderInCalls(song.get(), 200000, {k == 0 ? size_t(512) : size_t(3000)});
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(outputs[0], expected);
    EXPECT_EQ(outputs[1], expected);
}

TEST(LibraryRender, RenderThreadsGiveTheSameBytes) {
    const std::vector<uint8_t> module = embeddedModule();
    Song one = openSong(module), four = openSong(module);
    ASSERT_EQ(zumq_song_set_render_threads(four.get(), 4), ZUMQ_OK);
    EXPECT_EQ(renderInCalls(four.get(), 100000, {4096}), renderInCalls(one.get(), 100000, {4096}));
}

TEST(LibraryRender, QueriesAndMetadata) {
    Song song = openSong(embeddedModule());
    EXPECT_EQ(zumq_song_track_count(song.get()), 12);
    EXPECT_EQ(zumq_song_order_count(song.get()), 20);
    EXPECT_EQ(zumq_song_order_pattern(song.get(), 7), 8);
    EXPECT_EQ(zumq_song_pattern_rows(song.get(), 10), 32);
    // Positions run from 0 to 19, so 20 is the first past the end and gives -1 rather than a
    // pattern number.
    EXPECT_EQ(zumq_song_order_pattern(song.get(), 20), -1);
    EXPECT_STREQ(zumq_song_metadata(song.get(), "format"), "zumq module");
    EXPECT_STREQ(zumq_song_metadata(song.get(), "title"), "Harbour Lights");
    EXPECT_EQ(zumq_song_metadata(song.get(), "comment"), nullptr);
    EXPECT_EQ(zumq_song_metadata(song.get(), nullptr), nullptr);
    uint64_t pass = 0;
    ASSERT_EQ(zumq_song_pass_frames(song.get(), &pass), ZUMQ_OK);
    // That is about 161.8 seconds at 44100 frames a second.
    EXPECT_EQ(pass, 7136892u);  // zumq-info's pass of the embedded song
}

// The memory a song reports is what opening it takes from the allocator (the engine record, the
// module's copy, patterns, samples), within 5 %; render threads add what they take (the tracks'
// runs and each worker's scratch); a checkpoint adds one engine record. A first song opened before
// counting takes what the process sets up once.
TEST(LibraryRender, ASongHoldsTheMemoryItReports) {
    if (ZUMQ_SANITIZER_RUNTIME) GTEST_SKIP() << "the sanitizers' allocators keep their own books";
    const std::vector<uint8_t> module = embeddedModule();
    const auto heapBytes = [] {
        const struct mallinfo2 info = mallinfo2();
        // glibc counts large blocks that it maps directly in hblkhd and not in uordblks, so the
        // sum is needed to see a song's big buffers. The first song stays open to the end of the
        // test, so that its release cannot lower a later reading.
        return double(info.uordblks + info.hblkhd);
    };
    Song first = openSong(module);
    const double before = heapBytes();
    Song song = openSong(module);
    const double taken = heapBytes() - before;
    const double reported = double(zumq_song_memory(song.get()));
    EXPECT_NEAR(taken, reported, reported * 0.05);
    std::printf("one song of the embedded module: %.1f MB reported, %.1f MB taken from the heap\n",
                reported / 1e6, taken / 1e6);
    const double beforeThreads = heapBytes();
    ASSERT_EQ(zumq_song_set_render_threads(song.get(), 4), ZUMQ_OK);
    const double threadsTaken = heapBytes() - beforeThreads;
    const double withThreads = double(zumq_song_memory(song.get()));
    // The tolerance is 5 % of the threads' share alone; measured against the whole song it would
    // hide an error in that much smaller figure.
    EXPECT_NEAR(threadsTaken, withThreads - reported, (withThreads - reported) * 0.05);
    std::printf("with 4 render threads: %.2f MB more reported, %.2f MB more taken from the heap\n",
                (withThreads - reported) / 1e6, threadsTaken / 1e6);
    ASSERT_EQ(zumq_song_set_checkpoints(song.get(), 44100, 1), ZUMQ_OK);
    EXPECT_GT(double(zumq_song_memory(song.get())), withThreads + 11e6);
}

// A clone plays the module from its start with the default settings, whatever its source has
// done, and outlives it; it takes the engine state alone from the heap, not the module again.
TEST(LibraryRender, AClonePlaysTheModuleAgainAndSharesItsData) {
    const std::vector<uint8_t> module = embeddedModule();
    const std::vector<int16_t> expected = zumqRender(module, {"--frames", "50000"});
    Song source = openSong(module);
    // The mute and the 30000 frames played give the source a state of its own; a clone that took
    // over either would differ from the plain render from the start.
    ASSERT_EQ(zumq_song_set_track_mute(source.get(), 0, 1), ZUMQ_OK);
    ASSERT_EQ(renderInCalls(source.get(), 30000, {4096}).size(), 60000u);
    int code = -1;
    Song warm(zumq_song_clone(source.get(), &code));  // what the process sets up once
    const auto heapBytes = [] {
        const struct mallinfo2 info = mallinfo2();
        return double(info.uordblks + info.hblkhd);
    };
    const double before = heapBytes();
    Song clone(zumq_song_clone(source.get(), &code));
    const double taken = heapBytes() - before;
    ASSERT_TRUE(clone);
    EXPECT_EQ(code, ZUMQ_OK);
    if (!ZUMQ_SANITIZER_RUNTIME) {
        EXPECT_LT(taken, 12.5e6);
        std::printf("a clone of the embedded song: %.1f MB taken from the heap\n", taken / 1e6);
    }
    // The source and the other clone are closed before the clone plays, so the shared module data
    // must live as long as the last song using it.
    source.reset();
    warm.reset();
    EXPECT_EQ(renderInCalls(clone.get(), 50000, {3000}), expected);
    EXPECT_EQ(zumq_song_clone(nullptr, &code), nullptr);
    EXPECT_EQ(code, ZUMQ_ERROR_ARGUMENT);
}

// Every call takes a null song without harm: an error code, 0, -1 or null.
TEST(LibraryRender, EveryCallTakesANullSong) {
    uint64_t frames = 0;
    int16_t s16[2];
    float f32[2];
    const zumq_event* events = nullptr;
    EXPECT_EQ(zumq_song_render_s16(nullptr, s16, 1), 0u);
    EXPECT_EQ(zumq_song_render_f32(nullptr, f32, 1), 0u);
    // All fourteen calls run while the list is built, before the loop checks the first code. A
    // failure therefore shows the wrong code but not which call gave it.
    for (int code : {zumq_song_set_repeat(nullptr, 1, ZUMQ_END_CUT), zumq_song_set_ending_lengths(nullptr, 1, 1),
                     zumq_song_pass_frames(nullptr, &frames), zumq_song_intro_frames(nullptr, &frames),
                     zumq_song_loop_frames(nullptr, &frames), zumq_song_total_frames(nullptr, &frames),
                     zumq_song_seek_frame(nullptr, 0), zumq_song_seek_order(nullptr, 0, 0),
                     zumq_song_set_checkpoints(nullptr, 1, 1), zumq_song_set_track_mute(nullptr, 0, 1),
                     zumq_song_set_track_solo(nullptr, 0, 1), zumq_song_set_track_volume(nullptr, 0, 1.0f),
                     zumq_song_set_master_gain(nullptr, 1.0f), zumq_song_set_render_threads(nullptr, 2)})
        EXPECT_EQ(code, ZUMQ_ERROR_ARGUMENT);
    EXPECT_EQ(zumq_song_pass(nullptr) + zumq_song_frame(nullptr) + zumq_song_memory(nullptr) +
                  zumq_song_events(nullptr, &events) + zumq_song_events_lost(nullptr),
              0u);
    EXPECT_EQ(zumq_song_playing(nullptr) + zumq_song_position(nullptr) + zumq_song_row(nullptr) +
                  zumq_song_tick(nullptr) + zumq_song_tempo(nullptr) + zumq_song_rows_per_beat(nullptr) +
                  zumq_song_sounding_voices(nullptr) + zumq_song_track_count(nullptr) + zumq_song_order_count(nullptr),
              0);
    EXPECT_EQ(zumq_song_order_pattern(nullptr, 0), -1);
    EXPECT_EQ(zumq_song_pattern_rows(nullptr, 0), -1);
    EXPECT_EQ(zumq_song_metadata(nullptr, "title"), nullptr);
    zumq_song_close(nullptr);
    // And a real song refuses the null buffers and the lengths' null outputs.
    Song song = openSong(randomModuleBytes(kLoopingSeeds[0]));
    EXPECT_EQ(zumq_song_render_s16(song.get(), nullptr, 10), 0u);
    EXPECT_EQ(zumq_song_pass_frames(song.get(), nullptr), ZUMQ_ERROR_ARGUMENT);
    EXPECT_EQ(zumq_song_set_repeat(song.get(), -1, ZUMQ_END_CUT), ZUMQ_ERROR_ARGUMENT);
    EXPECT_EQ(zumq_song_set_repeat(song.get(), 1, 3), ZUMQ_ERROR_ARGUMENT);
    EXPECT_EQ(zumq_song_set_render_threads(song.get(), 0), ZUMQ_ERROR_ARGUMENT);
    // The refused calls, the render into a null buffer among them, must not have moved the song
    // from its start.
    EXPECT_EQ(zumq_song_frame(song.get()), 0u);
}

}  // namespace
