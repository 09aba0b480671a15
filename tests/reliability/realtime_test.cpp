// Rendering allocates nothing and takes no lock. This test binary replaces the global operator
// new and delete and, outside the sanitizer builds (whose runtimes own these symbols), the C
// library's allocation functions and the pthread lock calls, with versions that count the calls
// made while a counting window is open. Inside the window: whole feeder passes of the heaviest
// module the engine takes and of the embedded song, through the render callback, up to the
// fade-out and the engine reset that follows it.
//
// A first test proves the counters see what they must (a new, a malloc, a mutex lock), so that a
// zero below means no call and not a hook that was never reached.

#include <gtest/gtest.h>
#include <dlfcn.h>
#include <pthread.h>
#include <zumq/zumq.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <new>
#include <vector>

#include "audio/audio_device.h"
#include "audio/feeder_thread.h"
#include "audio/output_ring.h"
#include "audio/render_region.h"
#include "bench/fixtures/random_module.h"
#include "engine/module_store.h"
#include "engine/track_workers.h"
#include "song/embedded_song.h"
#include "tests/reliability/reliability_modules.h"
#include "tests/support/sanitizer_runtime.h"


namespace {

std::atomic<int> countingOpen{0};
std::atomic<long> allocations{0};
std::atomic<long> releases{0};
std::atomic<long> locks{0};

inline void noteAllocation() {
    if (countingOpen.load(std::memory_order_relaxed)) allocations.fetch_add(1, std::memory_order_relaxed);
}
inline void noteRelease(const void* p) {
    if (p != nullptr && countingOpen.load(std::memory_order_relaxed)) releases.fetch_add(1, std::memory_order_relaxed);
}
inline void noteLock() {
    if (countingOpen.load(std::memory_order_relaxed)) locks.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

#if !ZUMQ_SANITIZER_RUNTIME
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);
}
#endif

namespace {

// The allocator below the counters: the C library's own functions, so that a new is counted
// once and not again as the malloc it makes.
void* rawAllocate(std::size_t n, std::size_t alignment) {
#if ZUMQ_SANITIZER_RUNTIME
    void* p = nullptr;
    return posix_memalign(&p, alignment, n) == 0 ? p : nullptr;
#else
    return __libc_memalign(alignment, n);
#endif
}
void rawRelease(void* p) {
#if ZUMQ_SANITIZER_RUNTIME
    std::free(p);
#else
    __libc_free(p);
#endif
}

}  // namespace

// The replaced operators take their memory from the C allocator and give it back there; GCC,
// seeing both after inlining, takes free() for a mismatch with operator new.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

// --- operator new and delete, every form -----------------------------------------------------

void* operator new(std::size_t n) {
    noteAllocation();
    if (void* p = rawAllocate(n ? n : 1, alignof(std::max_align_t))) return p;
    std::abort();  // the engine is built without exceptions; running out here ends the test
}
void* operator new[](std::size_t n) { return operator new(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    noteAllocation();
    return rawAllocate(n ? n : 1, alignof(std::max_align_t));
}
void* operator new[](std::size_t n, const std::nothrow_t& tag) noexcept { return operator new(n, tag); }
void* operator new(std::size_t n, std::align_val_t a) {
    noteAllocation();
    if (void* p = rawAllocate(n ? n : 1, std::size_t(a) < sizeof(void*) ? sizeof(void*) : std::size_t(a))) return p;
    std::abort();
}
void* operator new[](std::size_t n, std::align_val_t a) { return operator new(n, a); }
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
    noteAllocation();
    return rawAllocate(n ? n : 1, std::size_t(a) < sizeof(void*) ? sizeof(void*) : std::size_t(a));
}
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t& tag) noexcept {
    return operator new(n, a, tag);
}
void operator delete(void* p) noexcept {
    noteRelease(p);
    rawRelease(p);
}
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { operator delete(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { operator delete(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { operator delete(p); }
void operator delete(void* p, std::align_val_t) noexcept { operator delete(p); }
void operator delete[](void* p, std::align_val_t) noexcept { operator delete(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { operator delete(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { operator delete(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { operator delete(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { operator delete(p); }

// --- the C library's allocator and the pthread locks (plain builds) ---------------------------

#if !ZUMQ_SANITIZER_RUNTIME
extern "C" {
void* malloc(size_t n) {
    noteAllocation();
    return __libc_malloc(n);
}
void* calloc(size_t count, size_t n) {
    noteAllocation();
    return __libc_calloc(count, n);
}
void* realloc(void* p, size_t n) {
    noteAllocation();
    return __libc_realloc(p, n);
}
void free(void* p) {
    noteRelease(p);
    __libc_free(p);
}
void* aligned_alloc(size_t alignment, size_t n) {
    noteAllocation();
    return __libc_memalign(alignment, n);
}
void* memalign(size_t alignment, size_t n) {
    noteAllocation();
    return __libc_memalign(alignment, n);
}
int posix_memalign(void** out, size_t alignment, size_t n) {
    noteAllocation();
    void* p = __libc_memalign(alignment, n);
    if (p == nullptr) return ENOMEM;
    *out = p;
    return 0;
}
}

namespace {
using MutexCall = int (*)(pthread_mutex_t*);
// The C library's own lock calls, found once before any test runs.
MutexCall libraryCall(const char* name) {
    return reinterpret_cast<MutexCall>(dlsym(RTLD_NEXT, name));
}
const MutexCall libraryLock = libraryCall("pthread_mutex_lock");
const MutexCall libraryTryLock = libraryCall("pthread_mutex_trylock");
}  // namespace

extern "C" {
int pthread_mutex_lock(pthread_mutex_t* mutex) {
    noteLock();
    return libraryLock(mutex);
}
int pthread_mutex_trylock(pthread_mutex_t* mutex) {
    noteLock();
    return libraryTryLock(mutex);
}
}
#endif

namespace zumq::reliability {
namespace {

// The values the feeder shares with the main thread and the library's callback: atomics that take
// no lock of their own (a lock-based atomic would lock inside every frame).
static_assert(std::atomic<float>::is_always_lock_free);
static_assert(std::atomic<int32_t>::is_always_lock_free);
static_assert(std::atomic<uint32_t>::is_always_lock_free);
static_assert(std::atomic<uint64_t>::is_always_lock_free);

struct Counts {
    long allocations = 0;
    long releases = 0;
    long locks = 0;
};

// Opens the counting window around f and returns what it saw.
template <typename F>
Counts counted(F&& f) {
    allocations = 0;
    releases = 0;
    locks = 0;
    countingOpen = 1;
    f();
    countingOpen = 0;
    return {allocations.load(), releases.load(), locks.load()};
}

TEST(RealTime, TheCountersSeeAllocationsAndLocks) {
    std::mutex mutex;
    const Counts seen = counted([&] {
        int* p = new int(3);
        delete p;
        std::vector<int> v(100);
        mutex.lock();
        mutex.unlock();
    });
    EXPECT_EQ(seen.allocations, 2);
    EXPECT_EQ(seen.releases, 2);
    if (!ZUMQ_SANITIZER_RUNTIME) {
        EXPECT_EQ(seen.locks, 1);
        const Counts c = counted([] { std::free(std::malloc(10)); });
        EXPECT_EQ(c.allocations, 1);
        EXPECT_EQ(c.releases, 1);
    }
}

// Feeder passes over a ring of the player's length, the play cursor moved by one period (441
// frames) per pass, as the library's callback moves it; the ring is made before counting.
struct FeederBench {
    AudioDevice device;

    explicit FeederBench(SongPlayer& song) {
        device.song = &song;
        device.callback = renderRegion;
        device.bufferBytes = outputBufferBytes(kPlayerLatencyMs);
        device.ring.assign(size_t(device.bufferBytes), 0);
        device.renderingEnabled = 1;
    }
    ~FeederBench() { device.ring.clear(); }

    // Passes until at least frames frames have been rendered.
    void run(int64_t frames) {
        constexpr uint32_t kPassBytes = 441 * 4;
        for (int64_t done = 0; done < frames; done += kPassBytes / 4) {
            device.playedBytes.fetch_add(kPassBytes);
            runFeederPass(device);
        }
    }
};

struct RenderCase {
    const char* why;
    std::vector<uint8_t> module;
    int64_t frames;  // rendered while playing, then the fade-out and the reset
    int threads = 1;  // 2: with the player's second track thread, started before counting
};

// Sanitizer builds render less: the count, not the length, is what they check.
constexpr int64_t kScale = ZUMQ_SANITIZER_RUNTIME ? 1 : 8;

TEST(RealTime, RenderingAllocatesNothingAndTakesNoLock) {
    const RenderCase cases[] = {
        {"the heaviest module: 16 tracks of 16 voices, every effect on", writeSongModule(heaviestModule()),
         2000 * kScale},
        {"the embedded song", std::vector<uint8_t>(embeddedSongData(), embeddedSongData() + embeddedSongSize()),
         20000 * kScale},
        {"the embedded song with a second track thread",
         std::vector<uint8_t>(embeddedSongData(), embeddedSongData() + embeddedSongSize()), 20000 * kScale, 2},
    };
    for (const RenderCase& c : cases) {
        SCOPED_TRACE(c.why);
        // The player's song: the library's, rendered by the feeder's passes.
        int code = 0;
        std::string error;
        std::unique_ptr<SongPlayer> song = openSongPlayer(c.module.data(), c.module.size(), code, error);
        ASSERT_TRUE(song) << error;
        EngineState* engine = song->engine.get();
        if (c.threads > 1) {
            song->workers = std::make_unique<TrackWorkers>();
            startTrackWorkers(*song->workers, c.threads);
        }
        FeederBench bench(*song);
        const Counts seen = counted([&] {
            bench.run(c.frames);
            engine->master.masterFadeTarget = 0.0f;
            bench.run(2000);  // the fade takes 334 frames; the region after it resets the engine
        });
        EXPECT_EQ(engine->resetDone.load(), 1) << "the fade-out did not end in the engine reset";
        EXPECT_EQ(seen.allocations, 0);
        EXPECT_EQ(seen.releases, 0);
        EXPECT_EQ(seen.locks, 0);
        std::printf("%s: %lld frames, %ld allocations, %ld releases, %ld locks\n", c.why,
                    static_cast<long long>(c.frames + 2000), seen.allocations, seen.releases, seen.locks);
        closeSongPlayer(*song);
    }
}

// libzumq's render calls, as a host's audio callback makes them: calls of every size in both
// formats, with the controls and queries a host uses between them, through the end of the
// passes, the tail and the fade; the song is opened and the lengths found before counting.
TEST(RealTime, LibraryRenderCallsAllocateNothingAndTakeNoLock) {
    struct LibraryCase {
        const char* why;
        std::vector<uint8_t> module;
        int passes;  // 0: looping, for frames frames
        int64_t frames;
    };
    const LibraryCase cases[] = {
        {"the heaviest module, looping", writeSongModule(heaviestModule()), 0, 2000 * kScale},
        {"the embedded song, looping", std::vector<uint8_t>(embeddedSongData(), embeddedSongData() + embeddedSongSize()),
         0, 20000 * kScale},
        {"a random module to its end, tail and fade", randomModuleBytes(4), 2, 0},
    };
    const size_t sizes[] = {1, 333, 4096, 5000, 64};
    std::vector<int16_t> s16(2 * 5000);
    std::vector<float> f32(2 * 5000);
    for (const LibraryCase& c : cases) {
        SCOPED_TRACE(c.why);
        char error[256];
        zumq_song* song = zumq_song_open(c.module.data(), c.module.size(), error, sizeof error);
        ASSERT_NE(song, nullptr) << error;
        uint64_t total = 0;
        if (c.passes != 0) {
            ASSERT_EQ(zumq_song_set_repeat(song, c.passes, ZUMQ_END_TAIL), ZUMQ_OK);
            ASSERT_EQ(zumq_song_total_frames(song, &total), ZUMQ_OK);
        }
        const uint64_t frames = c.passes != 0 ? total : uint64_t(c.frames);
        uint64_t done = 0;
        const Counts seen = counted([&] {
            for (size_t k = 0; done < frames + 100; ++k) {
                const size_t n = sizes[k % 5];
                const size_t got = k % 2 ? zumq_song_render_f32(song, f32.data(), n)
                                         : zumq_song_render_s16(song, s16.data(), n);
                done += got;
                const zumq_event* events = nullptr;
                zumq_song_events(song, &events);
                zumq_song_set_track_mute(song, 0, int(k % 3 == 0));
                zumq_song_set_master_gain(song, k % 4 == 0 ? 0.5f : 1.0f);
                (void)zumq_song_position(song), (void)zumq_song_sounding_voices(song), (void)zumq_song_pass(song);
                if (got < n) break;
            }
        });
        if (c.passes != 0) {
            EXPECT_EQ(done, total) << "the render ends with the song";
        }
        EXPECT_EQ(seen.allocations, 0);
        EXPECT_EQ(seen.releases, 0);
        EXPECT_EQ(seen.locks, 0);
        zumq_song_close(song);
    }
}

}  // namespace
}  // namespace zumq::reliability
