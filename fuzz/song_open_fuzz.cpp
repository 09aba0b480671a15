// Fuzz target of the loader through libzumq's C interface, as an embedding program reaches it:
// the input is a module for zumq_song_open; a song it opens is rendered in calls of uneven sizes
// in both formats, seeked back and rendered again, its queries read, and closed.
//
// What counts as a finding, besides the sanitizers' reports: a refusal without a code and a
// one-line message naming an offset inside the input, an opened song whose render returns short
// while it loops, a seek back that renders other bytes than the first time, or a 16-bit sample
// of -32768 (the output stage clips to +/-32767).

#include <zumq/zumq.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr size_t kFrames = 3000;
const size_t kCallSizes[] = {1, 700, 64, 4096};

void check(bool holds) {
    if (!holds) std::abort();
}

void checkRefusal(int code, const char* error, size_t size) {
    check(code == ZUMQ_ERROR_NOT_A_MODULE || code == ZUMQ_ERROR_REFUSED || code == ZUMQ_ERROR_OUT_OF_MEMORY);
    check(error[0] != 0 && std::strchr(error, '\n') == nullptr);
    if (code != ZUMQ_ERROR_REFUSED) return;
    const char* at = std::strstr(error, " at offset ");
    check(at != nullptr);
    check(std::strtoull(at + std::strlen(" at offset "), nullptr, 10) <= size);
}

// kFrames frames from the song's current frame, in calls of the sizes in turn.
std::vector<int16_t> render(zumq_song* song) {
    std::vector<int16_t> out(2 * kFrames);
    std::vector<float> floats(2 * 4096);
    size_t done = 0;
    for (size_t k = 0; done < kFrames; ++k) {
        size_t n = kCallSizes[k % 4];
        if (n > kFrames - done) n = kFrames - done;
        if (k % 2 == 0) {
            check(zumq_song_render_s16(song, out.data() + 2 * done, n) == n);
        } else {
            check(zumq_song_render_f32(song, floats.data(), n) == n);
            for (size_t i = 0; i < 2 * n; ++i) out[2 * done + i] = int16_t(floats[i] * 32768.0f);
        }
        const zumq_event* events = nullptr;
        check(zumq_song_events(song, &events) <= ZUMQ_MAX_EVENTS);
        done += n;
    }
    for (int16_t sample : out) check(sample != -32768);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A block of exactly the input's size, so that a read past the module's end is caught.
    std::vector<uint8_t> module(data, data + size);
    char error[256] = "";
    int code = -1;
    zumq_song* song = zumq_song_open_ex(module.data(), module.size(), &code, error, sizeof error);
    if (song == nullptr) {
        checkRefusal(code, error, size);
        return 0;
    }
    check(code == ZUMQ_OK);
    const std::vector<int16_t> first = render(song);
    check(zumq_song_seek_frame(song, 0) == ZUMQ_OK);
    check(render(song) == first);
    (void)zumq_song_position(song), (void)zumq_song_row(song), (void)zumq_song_sounding_voices(song);
    (void)zumq_song_metadata(song, "title");
    zumq_song_close(song);
    return 0;
}
