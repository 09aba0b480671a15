#include "audio/audio_device.h"

#include <SDL.h>
#include <dlfcn.h>
#include <pthread.h>
#include <sched.h>

#include <cstdio>
#include <cstring>

#include "audio/output_ring.h"
#include "audio/output_watch.h"

namespace zumq {

namespace {

// Above every normal thread, well below the kernel's own real-time threads.
constexpr int kFeederPriority = 10;

void libraryCallback(void* device, Uint8* stream, int bytes) {
    static_cast<AudioDevice*>(device)->pullFrames(stream, uint32_t(bytes));
}

void noteFailure(AudioDevice& device, const char* what) {
    std::snprintf(device.failure, sizeof device.failure, "%s: %s", what, SDL_GetError());
}

// The ALSA library prints its own complaints to standard error while SDL probes for a device,
// a dozen lines on a machine without a sound card; the reason also reaches SDL_GetError, and the
// player reports it in one line. SDL loads ALSA at run time, so its handler is set the same way;
// the library stays loaded so that the handler stays in place.
extern "C" void ignoreAlsaMessage(const char*, int, const char*, int, const char*, ...) {}
using AlsaMessageHandler = void (*)(const char*, int, const char*, int, const char*, ...);

void quietenAlsa() {
    void* alsa = dlopen("libasound.so.2", RTLD_LAZY | RTLD_LOCAL);
    if (alsa == nullptr) return;
    using SetHandler = int (*)(AlsaMessageHandler);
    const auto setHandler = reinterpret_cast<SetHandler>(dlsym(alsa, "snd_lib_error_set_handler"));
    if (setHandler != nullptr) setHandler(ignoreAlsaMessage);
}

}  // namespace

int AudioDevice::open(EngineState& engineState, RenderCallback renderCallback) {
    callback = renderCallback;
    engine = &engineState;
    quietenAlsa();
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        noteFailure(*this, "cannot open the audio output");
        return 0;
    }
    libraryStarted = 1;
    return createOutputBuffer(latencyMs);
}

int AudioDevice::createOutputBuffer(int32_t ms) {
    bufferBytes = outputBufferBytes(ms);
    engine->output.bufferBytes = bufferBytes;
    ring.assign(size_t(bufferBytes), 0);
    playedBytes = 0;
    refilledBytes = 0;
    lastPlayCursor = 0;
    underruns = 0;

    // The callback always sees exactly this format: with no changes allowed, SDL converts for a
    // device that wants another rate, width or channel count, instead of handing us its own.
    SDL_AudioSpec wanted{};
    wanted.freq = kOutputRate;
    wanted.format = AUDIO_S16LSB;
    wanted.channels = 2;
    wanted.samples = Uint16(kLibraryBufferFrames);
    wanted.callback = libraryCallback;
    wanted.userdata = this;
    SDL_AudioSpec obtained{};
    libraryDevice = SDL_OpenAudioDevice(nullptr, 0, &wanted, &obtained, 0);
    if (libraryDevice == 0) {
        noteFailure(*this, "cannot open the audio output");
        ring.clear();
        ring.shrink_to_fit();
        return 0;
    }
    feeder.start(*this);
    SDL_PauseAudioDevice(libraryDevice, 0);
    return 1;
}


// Disable rendering, stop the library's playback, end the feeder, release the buffer.
void AudioDevice::close() {
    disableRendering();
    if (libraryDevice != 0) SDL_PauseAudioDevice(libraryDevice, 1);
    feeder.stop();
    if (libraryDevice != 0) {
        SDL_CloseAudioDevice(libraryDevice);
        libraryDevice = 0;
    }
    ring.clear();
    ring.shrink_to_fit();
}

void AudioDevice::shutdown() {
    close();
    if (libraryStarted != 0) {
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        libraryStarted = 0;
    }
}


void AudioDevice::pullFrames(uint8_t* stream, uint32_t bytes) {
    // Pairs with the feeder's publication, so that the bytes copied here are those it wrote.
    const uint64_t refilled = refilledBytes.load(std::memory_order_acquire);
    const uint64_t played = playedBytes.load(std::memory_order_relaxed);
    // Strictly less than a whole lap ahead of the refill: a cursor a full buffer on would sit at
    // the feeder's own offset and look to it as if it had not moved.
    if (played + bytes >= refilled + uint64_t(bufferBytes)) {
        std::memset(stream, 0, bytes);
        underruns.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    const uint8_t* source = ring.data();
    const uint32_t length = uint32_t(bufferBytes);
    uint32_t cursor = uint32_t(played % length);
    uint32_t copied = 0;
    while (copied < bytes) {
        const uint32_t room = length - cursor;
        const uint32_t chunk = bytes - copied < room ? bytes - copied : room;
        std::memcpy(stream + copied, source + cursor, chunk);
        copied += chunk;
        cursor += chunk;
        if (cursor == length) cursor = 0;
    }
    playedBytes.store(played + bytes, std::memory_order_release);
}

int outputBufferOpen(const AudioDevice& device) { return device.ring.empty() ? 0 : 1; }

uint64_t readPlayPosition(AudioDevice& device) { return device.playedBytes.load(std::memory_order_acquire); }

int lockRegions(AudioDevice& device, const RingRegions& regions, LockedRegions& locked) {
    locked.region1 = device.ring.data() + regions.start1;
    locked.length1 = regions.length1;
    locked.region2 = device.ring.data() + regions.start2;
    locked.length2 = regions.length2;
    return 1;
}

// The feeder publishes the refill itself; the library's callback reads it one buffer later.
void unlockRegions(AudioDevice&, const LockedRegions&) {}

int raiseFeederPriority(std::thread& thread) {
    sched_param param{};
    param.sched_priority = kFeederPriority;
    return pthread_setschedparam(thread.native_handle(), SCHED_FIFO, &param) == 0 ? 1 : 0;
}

int libraryReportsLost(const AudioDevice& device) {
    if (device.libraryDevice == 0) return 0;
    return SDL_GetAudioDeviceStatus(SDL_AudioDeviceID(device.libraryDevice)) == SDL_AUDIO_STOPPED ? 1 : 0;
}

}  // namespace zumq
