#pragma once
// AudioDevice: the player's sound output. One looping buffer of six latencies of 16-bit stereo
// frames at 44100 Hz; the sound library plays it and moves the play cursor, and the FeederThread
// refills the stretch the cursor has left behind, so that a frame written now is heard one buffer
// later. On Linux the buffer is ours and SDL's audio callback copies frames out of it
// (audio_device.cpp); on Windows it is a looping DirectSound buffer (dsound_device.cpp). The
// hand-over with the main thread and the feeder's passes are the same on both.

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "audio/feeder_thread.h"
#include "audio/heard_clock.h"
#include "audio/output_ring.h"
#include "audio/render_region.h"
#include "audio/ring_out.h"
#include "library/song_player.h"

#if defined(_WIN32)
struct IDirectSound;
struct IDirectSoundBuffer;
#endif

namespace zumq {

constexpr int32_t kPlayerLatencyMs = 20;
// Frames SDL asks for per callback, about 46 ms. SDL's PulseAudio driver also asks the server for
// this much latency (its target buffer length), and with the 10 ms of 441 frames a busy machine
// made the server play silence in between; 46 ms holds with every core busy and the player at
// normal priority. Two callbacks in a row (a server that has just started, or resumed, asks for a
// whole buffer at once) still fit in the looping buffer at 20 ms latency: 2 x 2048 < 5292.
constexpr int32_t kLibraryBufferFrames = 2048;
// Three feeder periods: how long the library's callback waits for a late feeder.
constexpr int32_t kLateFeederWaitMs = 30;

struct AudioDevice {
    // Settings
    int32_t latencyMs = 0;
    int32_t bufferBytes = 0;
    RenderCallback callback = nullptr;
    SongPlayer* song = nullptr;  // rendered by the feeder: the library's song, its engine the player's

    // The looping buffer; empty when closed (SDL: on Windows DirectSound holds the buffer)
    std::vector<uint8_t> ring;
    // The play cursor, unwrapped: bytes the library has taken since open (its ring offset is
    // playedBytes % bufferBytes). Advanced by the library's callback; on Windows by the feeder,
    // from the cursor DirectSound reports.
    std::atomic<uint64_t> playedBytes{0};
    // How far the feeder's refills reach, unwrapped: the play cursor it saw at its latest pass.
    // The bytes for play positions below refilledBytes + bufferBytes are ready; the library's
    // callback stays short of that end, so the stretch a pass refills is below a whole buffer.
    std::atomic<uint64_t> refilledBytes{0};
    uint32_t lastPlayCursor = 0;  // feeder only: ring offset where the next region starts
    std::atomic<int32_t> underruns{0};  // library calls answered with silence, the feeder behind
    int32_t libraryFrames = 0;  // frames the library takes at a time (SDL's block), 0 on Windows
    HeardClock heard;           // the row being heard, for the console line
    // The song version a reload replaced, rendered on beside the new one until it dies away.
    RingOut ringOut;
    std::atomic<int32_t> ringOutDone{1};     // written by the feeder once it has left the engine
    std::vector<uint8_t> ringOutScratch;     // a buffer's length, for its frames

    // Hand-over with the main thread
    std::atomic<int32_t> renderingEnabled{0};  // written by the main thread
    std::atomic<int32_t> silentPassDone{0};    // written by the feeder
    std::atomic<int32_t> renderingHeld{0};     // written by the main thread
    std::atomic<int32_t> heldPassDone{0};      // written by the feeder

    FeederThread feeder;

    // The library's side
#if defined(_WIN32)
    IDirectSound* directSound = nullptr;
    IDirectSoundBuffer* soundBuffer = nullptr;  // the looping buffer; null when closed
#else
    uint32_t libraryDevice = 0;  // SDL_AudioDeviceID; 0 when closed
    int32_t libraryStarted = 0;  // the audio subsystem is initialised
#endif
    std::string deviceName;      // the output to open, as listOutputDevices names it; empty: the default
    int32_t unknownName = 0;     // deviceName is no output's name
    char failure[400] = {};      // why open failed, for the one line the player prints
};

// Opens the output SDL_AUDIODRIVER names, or else the first of SDL's drivers that plays sound;
// on Windows the default DirectSound device.
int openAudioDevice(AudioDevice& device, SongPlayer& song, RenderCallback callback);
#if !defined(_WIN32)
int openWithDriver(AudioDevice& device, const char* driver);  // nullptr: the one SDL_AUDIODRIVER names
#endif
#if defined(_WIN32)
int createOutputBuffer(AudioDevice& device, int32_t ms);
#else
// libraryName: SDL's name of the output to open; empty: the default one.
int createOutputBuffer(AudioDevice& device, int32_t ms, const std::string& libraryName);
#endif
void enableRendering(AudioDevice& device);
void disableRendering(AudioDevice& device);
void waitForFeeder(AudioDevice& device);
// Holds the feeder without a gap in the sound: its passes leave the stretch behind the cursor
// for later, so the engine can be read or changed between two frames while the looping buffer
// plays on. Returns once no pass is rendering; a hold must last well under a buffer (120 ms).
void holdRendering(AudioDevice& device);
void releaseRendering(AudioDevice& device);
// Waits until the library has played everything rendered up to now (about one buffer, 120 ms
// at 20 ms latency) and returns 1; gives up after four buffers and half a second if the
// library stops taking frames, and returns 0. Without it, closing would cut off the last
// buffer of sound, the fade-out included.
int waitForPlayOut(AudioDevice& device);
void closeAudioDevice(AudioDevice& device);
// Leaves a library that has stopped taking frames without closing it (see the definition).
void abandonAudioDevice(AudioDevice& device);
int audioDeviceAbandoned(const AudioDevice& device);
void shutdownAudioDevice(AudioDevice& device);
void resetByteCount(AudioDevice& device);
int32_t bytesDelivered(const AudioDevice& device);

#if !defined(_WIN32)
// The library's callback: copies bytes out of the ring at the play cursor and advances it.
// When the feeder has fallen behind and the bytes are not refilled yet, it waits up to
// kLateFeederWaitMs for the running feeder's next pass, then gives silence and leaves the
// cursor where it is: the ring is never read where the feeder may be writing, and the stretch
// behind the cursor stays shorter than the buffer.
void pullFrames(AudioDevice& device, uint8_t* stream, uint32_t bytes);
inline uint32_t playCursor(const AudioDevice& device) {
    return uint32_t(device.playedBytes.load() % uint64_t(device.bufferBytes));
}
#endif

// The sound library's side of a feeder pass, implemented once per platform.
struct LockedRegions {
    uint8_t* region1 = nullptr;
    uint32_t length1 = 0;
    uint8_t* region2 = nullptr;
    uint32_t length2 = 0;
};
// 1 while the looping buffer exists.
int outputBufferOpen(const AudioDevice& device);
// The play cursor, unwrapped: the bytes played since the buffer was created.
uint64_t readPlayPosition(AudioDevice& device);
// Hands out the stretch for writing, as one region or two when it wraps; 0 when the library
// refuses it, and nothing may then be written.
int lockRegions(AudioDevice& device, const RingRegions& regions, LockedRegions& locked);
void unlockRegions(AudioDevice& device, const LockedRegions& locked);
// Asked by the feeder of itself as it starts: real-time priority, or what the system grants
// instead, noted in the feeder's fields (the library's thread asks the same on its first call). A
// refusal is no fault: the looping buffer is long enough for a thread of normal priority among
// programs of normal priority.
void takeFeederPriority(FeederThread& feeder);

AudioDevice& theAudioDevice();

#if !defined(_WIN32)
// The output devices of the driver SDL_AUDIODRIVER names, or else of the first of SDL's drivers
// that plays sound, one line each: SDL's description and, through a PulseAudio server, a tab and
// the server's name of each sink with that description; either names it in
// AudioDevice::deviceName. Returns 1 with the driver's name and its devices (none, when the
// driver lists none), or 0 with the reason in failure.
int listOutputDevices(std::string& driver, std::vector<std::string>& names, std::string& failure);
#endif

// Opens the device with renderRegion and enables rendering. Returns 1 on
// success; on failure the device is left closed, its failure text set, and 0 is returned.
int initialiseOutput(AudioDevice& device, SongPlayer& song, int32_t latencyMs);

}  // namespace zumq
