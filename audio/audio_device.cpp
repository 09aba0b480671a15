#include "audio/audio_device.h"

#include <SDL.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "audio/output_ring.h"
#include "audio/output_watch.h"
#include "audio/server_sinks.h"

namespace zumq {

namespace {

// How many of SDL's blocks lie between the end of the block handed over and the frame being
// heard: SDL holds the block until the server has room for it (its driver writes a block only
// as the server asks for more, and asks us for the next one once it is all written), and the
// server keeps the stream buffered about two blocks ahead of its sink. Measured on the pipe
// sinks of PulseAudio and of PipeWire's PulseAudio service, the console line then changes a
// median 3 ms before the row's first frame is read from the sink; with one block, 95 ms. SDL 2
// says nothing of the server's latency itself.
constexpr int32_t kBlocksToTheSpeaker = 3;

// Above every normal thread, well below the kernel's own real-time threads.
constexpr int kTimeCriticalPriority = 10;
// Without real-time scheduling: ahead of ordinary programs when the user's RLIMIT_NICE allows it.
constexpr int kTimeCriticalNice = -10;

struct ThreadPriority {
    int32_t realtime = 0;  // 1 when granted real-time scheduling (SCHED_FIFO, or RealtimeKit's SCHED_RR)
    int32_t nice = 0;      // without it: the nice value granted instead, or 0
};

int32_t runsRealTime() {
    const int policy = sched_getscheduler(0) & ~SCHED_RESET_ON_FORK;
    return policy == SCHED_FIFO || policy == SCHED_RR ? 1 : 0;
}

// For the calling thread: SCHED_FIFO where the system allows it without privileges (RLIMIT_RTPRIO)
// or the process has the capability, else real-time scheduling from RealtimeKit, which desktops
// run for unprivileged users; failing both, kTimeCriticalNice where RLIMIT_NICE or RealtimeKit
// allows it, unless the thread already has a lower value (SDL asks RealtimeKit for one for its
// own thread). Among busy loops of a higher priority in the player's own session, a feeder of
// normal priority came round a tenth as often as it asks to, and the library played silence.
ThreadPriority takeTimeCriticalPriority() {
    ThreadPriority granted;
    sched_param param{};
    param.sched_priority = kTimeCriticalPriority;
    const Sint64 thread = Sint64(gettid());
    if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0 ||
        (SDL_LinuxSetThreadPriorityAndPolicy(thread, SDL_THREAD_PRIORITY_TIME_CRITICAL, SCHED_FIFO) == 0 &&
         runsRealTime() == 1)) {
        granted.realtime = 1;
        return granted;
    }
    errno = 0;
    const int now = getpriority(PRIO_PROCESS, id_t(thread));
    if (errno == 0 && now <= kTimeCriticalNice) granted.nice = now;
    else if (SDL_LinuxSetThreadPriority(thread, kTimeCriticalNice) == 0) granted.nice = kTimeCriticalNice;
    return granted;
}

// The library's thread is the one that answers the sound server, and a late answer is heard at
// once as a gap; the feeder has the rest of the looping buffer in hand. So it asks for the
// feeder's priority too, on its first call (SDL starts a thread for every device it opens): SDL
// itself asks only RealtimeKit, for a nice value, and never for the real-time scheduling that the
// user's limits may allow.
void libraryCallback(void* device, Uint8* stream, int bytes) {
    thread_local bool priorityTaken = false;
    if (!priorityTaken) {
        takeTimeCriticalPriority();
        priorityTaken = true;
    }
    pullFrames(*static_cast<AudioDevice*>(device), stream, uint32_t(bytes));
}

void noteFailure(AudioDevice& device, const char* what) {
    std::snprintf(device.failure, sizeof device.failure, "%s: %s", what, SDL_GetError());
}

// Adds "driver (why)" to the list of drivers tried, as far as it fits.
void noteDriverTried(char* tried, size_t size, const char* driver, const char* why) {
    const size_t used = std::strlen(tried);
    if (used + 1 >= size) return;
    std::snprintf(tried + used, size - used, "%s%s (%s)", used == 0 ? "" : ", ", driver, why);
}

// SDL leaves these out when it picks a driver itself: one writes a file, the other discards the
// sound. Only SDL_AUDIODRIVER chooses them.
bool playsNoSound(const char* driver) { return std::strcmp(driver, "disk") == 0 || std::strcmp(driver, "dummy") == 0; }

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

// Other sound libraries that SDL loads while it probes for an output (sndio, JACK) also print their
// complaints; standard error is pointed at /dev/null while the drivers are tried, and the player
// prints the reasons SDL gathered in its one line.
struct QuietStandardError {
    int saved = -1;
    QuietStandardError() {
        std::fflush(stderr);
        saved = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
        const int nowhere = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (saved >= 0 && nowhere >= 0) dup2(nowhere, STDERR_FILENO);
        if (nowhere >= 0) ::close(nowhere);
    }
    ~QuietStandardError() {
        if (saved < 0) return;
        dup2(saved, STDERR_FILENO);
        ::close(saved);
    }
};

}  // namespace

int openAudioDevice(AudioDevice& device, SongPlayer& song, RenderCallback callback) {
    device.callback = callback;
    device.song = &song;
    quietenAlsa();
    const QuietStandardError quiet;
    if (SDL_getenv("SDL_AUDIODRIVER") != nullptr) return openWithDriver(device, nullptr);
    // SDL would try its drivers in this order too, but report only the last one's failure; each
    // is tried here in turn so that the message can say what was tried and why each failed.
    char tried[sizeof device.failure] = {};
    for (int i = 0; i < SDL_GetNumAudioDrivers(); ++i) {
        const char* driver = SDL_GetAudioDriver(i);
        if (playsNoSound(driver)) continue;
        if (openWithDriver(device, driver) == 1) return 1;
        // A name the first working driver does not know is the user's to mend.
        if (device.unknownName != 0) return 0;
        noteDriverTried(tried, sizeof tried, driver, SDL_GetError());
    }
    std::snprintf(device.failure, sizeof device.failure, "no sound server or audio device was found (tried %s)",
                  tried[0] != 0 ? tried : "no driver: SDL has none");
    return 0;
}

namespace {

// --device NAME: SDL's name for an output, or, through a PulseAudio server, the server's name
// for a sink, which the library is then told to take as its default (PULSE_SINK): descriptions
// may be alike, names never are. An unknown name is refused before anything opens.
int chooseNamedOutput(AudioDevice& device, std::string& libraryName) {
    libraryName.clear();
    if (device.deviceName.empty()) return 1;
    for (int d = 0; d < SDL_GetNumAudioDevices(0); ++d) {
        const char* name = SDL_GetAudioDeviceName(d, 0);
        if (name != nullptr && device.deviceName == name) {
            libraryName = name;
            return 1;
        }
    }
    if (std::strcmp(SDL_GetCurrentAudioDriver(), "pulseaudio") == 0) {
        for (const ServerSink& sink : listServerSinks()) {
            if (sink.name != device.deviceName) continue;
            setenv("PULSE_SINK", sink.name.c_str(), 1);
            return 1;
        }
    }
    device.unknownName = 1;
    std::snprintf(device.failure, sizeof device.failure,
                  "no audio output is named '%s' (zumq --list-devices names them)", device.deviceName.c_str());
    return 0;
}

}  // namespace

int openWithDriver(AudioDevice& device, const char* driver) {
    if (driver != nullptr) SDL_SetHint(SDL_HINT_AUDIODRIVER, driver);
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        noteFailure(device, "cannot open the audio output");
        return 0;
    }
    device.libraryStarted = 1;
    std::string libraryName;
    if (chooseNamedOutput(device, libraryName) == 1 && createOutputBuffer(device, device.latencyMs, libraryName) == 1)
        return 1;
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    device.libraryStarted = 0;
    return 0;
}

int createOutputBuffer(AudioDevice& device, int32_t ms, const std::string& libraryName) {
    device.bufferBytes = outputBufferBytes(ms);
    device.song->engine->output.bufferBytes = device.bufferBytes;
    device.ring.assign(size_t(device.bufferBytes), 0);
    device.playedBytes = 0;
    device.refilledBytes = 0;
    device.lastPlayCursor = 0;
    device.underruns = 0;
    device.ringOutScratch.assign(size_t(device.bufferBytes), 0);

    // The callback always sees exactly this format: with no changes allowed, SDL converts for a
    // device that wants another rate, width or channel count, instead of handing us its own.
    SDL_AudioSpec wanted{};
    wanted.freq = kOutputRate;
    wanted.format = AUDIO_S16LSB;
    wanted.channels = 2;
    wanted.samples = Uint16(kLibraryBufferFrames);
    wanted.callback = libraryCallback;
    wanted.userdata = &device;
    SDL_AudioSpec obtained{};
    device.libraryDevice =
        SDL_OpenAudioDevice(libraryName.empty() ? nullptr : libraryName.c_str(), 0, &wanted, &obtained, 0);
    if (device.libraryDevice == 0) {
        noteFailure(device, "cannot open the audio output");
        device.ring.clear();
        device.ring.shrink_to_fit();
        return 0;
    }
    device.libraryFrames = obtained.samples;
    startHeardClock(device.heard, kBlocksToTheSpeaker * obtained.samples, obtained.samples + kHandOverSlackFrames);
    startFeeder(device.feeder, device);
    SDL_PauseAudioDevice(device.libraryDevice, 0);
    return 1;
}

// Disable rendering, stop the library's playback, end the feeder, release the buffer.
void closeAudioDevice(AudioDevice& device) {
    disableRendering(device);
    if (device.libraryDevice != 0) SDL_PauseAudioDevice(device.libraryDevice, 1);
    stopFeeder(device.feeder);
    if (device.libraryDevice != 0) {
        SDL_CloseAudioDevice(device.libraryDevice);
        device.libraryDevice = 0;
    }
    device.ring.clear();
    device.ring.shrink_to_fit();
}

// The library's thread is stuck in a write or a wait that only the server can end, and closing
// the device would wait for that thread. The device is paused, so that the thread, should it come
// back, no longer calls pullFrames, and left open with its ring for the process's end to release.
void abandonAudioDevice(AudioDevice& device) {
    disableRendering(device);
    if (device.libraryDevice != 0) SDL_PauseAudioDevice(device.libraryDevice, 1);
    stopFeeder(device.feeder);
}

int audioDeviceAbandoned(const AudioDevice& device) {
    return device.libraryDevice != 0 && feederRunning(device.feeder) == 0 ? 1 : 0;
}

void shutdownAudioDevice(AudioDevice& device) {
    closeAudioDevice(device);
    if (device.libraryStarted != 0) {
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        device.libraryStarted = 0;
    }
}

void pullFrames(AudioDevice& device, uint8_t* stream, uint32_t bytes) {
    // Pairs with the feeder's publication, so that the bytes copied here are those it wrote.
    uint64_t refilled = device.refilledBytes.load(std::memory_order_acquire);
    const uint64_t played = device.playedBytes.load(std::memory_order_relaxed);
    // Strictly less than a whole lap ahead of the refill: a cursor a full buffer on would sit at
    // the feeder's own offset and look to it as if it had not moved.
    auto behind = [&] { return played + bytes >= refilled + uint64_t(device.bufferBytes); };
    // A block is a good part of the ring, and a feeder held up on a busy machine may not have
    // refilled behind the last two yet; its next pass is worth a short wait, since the server that
    // asked still plays what it holds, and silence would be heard at once.
    for (int32_t waited = 0; behind() && feederRunning(device.feeder) != 0 && waited < kLateFeederWaitMs; ++waited) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        refilled = device.refilledBytes.load(std::memory_order_acquire);
    }
    if (behind()) {
        std::memset(stream, 0, bytes);
        device.underruns.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    const uint8_t* source = device.ring.data();
    const uint32_t length = uint32_t(device.bufferBytes);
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
    device.playedBytes.store(played + bytes, std::memory_order_release);
    noteHandOver(device.heard, int64_t((played + bytes) / kFrameBytes), steadyNowNs());
}

int listOutputDevices(std::string& driver, std::vector<std::string>& names, std::string& failure) {
    quietenAlsa();
    const QuietStandardError quiet;
    names.clear();
    const bool named = SDL_getenv("SDL_AUDIODRIVER") != nullptr;
    for (int i = 0; i < (named ? 1 : SDL_GetNumAudioDrivers()); ++i) {
        const char* candidate = named ? nullptr : SDL_GetAudioDriver(i);
        if (candidate != nullptr && playsNoSound(candidate)) continue;
        if (candidate != nullptr) SDL_SetHint(SDL_HINT_AUDIODRIVER, candidate);
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
            failure = SDL_GetError();
            continue;
        }
        driver = SDL_GetCurrentAudioDriver();
        const std::vector<ServerSink> sinks =
            driver == "pulseaudio" ? listServerSinks() : std::vector<ServerSink>{};
        for (int d = 0; d < SDL_GetNumAudioDevices(0); ++d) {
            const char* name = SDL_GetAudioDeviceName(d, 0);
            if (name == nullptr) continue;
            // SDL's description, then the server's name of each sink that has it.
            std::string line = name;
            for (const ServerSink& sink : sinks)
                if (sink.description == name) line += "\t" + sink.name;
            names.push_back(line);
        }
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return 1;
    }
    if (failure.empty()) failure = "SDL has no driver that plays sound";
    return 0;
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

// A lowered nice value applies to the calling thread alone.
void takeFeederPriority(FeederThread& feeder) {
    const ThreadPriority granted = takeTimeCriticalPriority();
    feeder.realtimePriority = granted.realtime;
    feeder.niceValue = granted.nice;
    // A refused request leaves SDL's error text in storage of this thread's own, which SDL frees
    // only for the threads it starts itself; the feeder makes no other SDL call.
    SDL_TLSCleanup();
}

int libraryReportsLost(const AudioDevice& device) {
    if (device.libraryDevice == 0) return 0;
    return SDL_GetAudioDeviceStatus(SDL_AudioDeviceID(device.libraryDevice)) == SDL_AUDIO_STOPPED ? 1 : 0;
}

}  // namespace zumq
