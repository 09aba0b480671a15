// The audio device on Windows: DirectSound plays one looping secondary buffer and reports its play
// cursor; the feeder locks the stretch behind the cursor, renders into it and unlocks it.
#include <windows.h>
#include <mmreg.h>
#include <dsound.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "audio/audio_device.h"
#include "audio/output_ring.h"
#include "audio/output_watch.h"

namespace zumq {

// Longer than the mixers hold: Windows' takes 10 ms periods, Wine's a few of its own over the
// sound server's buffer.
constexpr int32_t kMixerHoldMs = 200;

namespace {

const char* resultName(HRESULT result) {
    switch (result) {
        case DSERR_NODRIVER: return "DSERR_NODRIVER";
        case DSERR_ALLOCATED: return "DSERR_ALLOCATED";
        case DSERR_BADFORMAT: return "DSERR_BADFORMAT";
        case DSERR_OUTOFMEMORY: return "DSERR_OUTOFMEMORY";
        case DSERR_INVALIDPARAM: return "DSERR_INVALIDPARAM";
        case DSERR_PRIOLEVELNEEDED: return "DSERR_PRIOLEVELNEEDED";
        default: return nullptr;
    }
}

// One line: which call failed, what it means for the player, and the result.
int noteFailure(AudioDevice& device, const char* call, const char* meaning, HRESULT result) {
    char code[16];
    const char* name = resultName(result);
    if (name == nullptr) {
        std::snprintf(code, sizeof code, "0x%08lx", static_cast<unsigned long>(result));
        name = code;
    }
    std::snprintf(device.failure, sizeof device.failure, "cannot open the audio output: %s (%s failed with %s)",
                  meaning, call, name);
    return 0;
}

// The cooperative level belongs to a window; a console program without one (started detached, or
// under a console host that has none) gives the desktop's.
HWND ownerWindow() {
    HWND window = GetConsoleWindow();
    return window != nullptr ? window : GetDesktopWindow();
}

// A new buffer's contents are not defined: it starts as silence, so that the first lap plays none
// of whatever the memory held.
void zeroBuffer(IDirectSoundBuffer* buffer, DWORD bytes) {
    void* region1 = nullptr;
    void* region2 = nullptr;
    DWORD length1 = 0, length2 = 0;
    if (buffer->Lock(0, bytes, &region1, &length1, &region2, &length2, 0) != DS_OK) return;
    if (length1 != 0) std::memset(region1, 0, length1);
    if (length2 != 0) std::memset(region2, 0, length2);
    buffer->Unlock(region1, length1, region2, length2);
}

}  // namespace

int openAudioDevice(AudioDevice& device, SongPlayer& song, RenderCallback callback) {
    device.callback = callback;
    device.song = &song;
    const HRESULT created = DirectSoundCreate(nullptr, &device.directSound, nullptr);
    if (created != DS_OK) {
        device.directSound = nullptr;
        return noteFailure(device, "DirectSoundCreate", "no default sound device", created);
    }
    // Priority, not exclusive: since DirectX 8 the two behave alike, and priority is what lets
    // the buffer keep its own format.
    const HRESULT level = device.directSound->SetCooperativeLevel(ownerWindow(), DSSCL_PRIORITY);
    if (level != DS_OK) {
        return noteFailure(device, "SetCooperativeLevel", "the device refused the console window", level);
    }
    return createOutputBuffer(device, device.latencyMs);
}

int createOutputBuffer(AudioDevice& device, int32_t ms) {
    device.bufferBytes = outputBufferBytes(ms);
    device.song->engine->output.bufferBytes = device.bufferBytes;
    device.playedBytes = 0;
    device.refilledBytes = 0;
    device.lastPlayCursor = 0;
    device.underruns = 0;
    device.ringOutScratch.assign(size_t(device.bufferBytes), 0);

    WAVEFORMATEX format{};
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = 2;
    format.nSamplesPerSec = kOutputRate;
    format.nAvgBytesPerSec = kOutputRate * kFrameBytes;
    format.nBlockAlign = kFrameBytes;
    format.wBitsPerSample = 16;
    format.cbSize = 0;
    DSBUFFERDESC description{};
    description.dwSize = sizeof(DSBUFFERDESC);
    description.dwFlags = DSBCAPS_GLOBALFOCUS;
    description.dwBufferBytes = DWORD(device.bufferBytes);
    description.dwReserved = 0;
    description.lpwfxFormat = &format;
    description.guid3DAlgorithm = GUID{};
    const HRESULT created = device.directSound->CreateSoundBuffer(&description, &device.soundBuffer, nullptr);
    if (created != DS_OK) {
        device.soundBuffer = nullptr;
        return noteFailure(device, "CreateSoundBuffer", "no 44100 Hz 16-bit stereo buffer", created);
    }
    zeroBuffer(device.soundBuffer, DWORD(device.bufferBytes));
    // The play cursor is the frame being played; it is read once a feeder pass.
    startHeardClock(device.heard, 0, kHandOverSlackFrames);
    startFeeder(device.feeder, device);
    device.soundBuffer->Play(0, 0, DSBPLAY_LOOPING);
    return 1;
}

// Disable rendering, stop the buffer, end the feeder, release the buffer.
void closeAudioDevice(AudioDevice& device) {
    disableRendering(device);
    // The play cursor is where the mixer (Windows', or Wine's over its sound server) takes the
    // buffer, not where the speaker is: what it has taken but not yet played would be dropped by
    // a stop at once, the fade-out with it. The buffer plays silence for a while first.
    if (device.soundBuffer != nullptr && feederRunning(device.feeder) != 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(kMixerHoldMs));
    if (device.soundBuffer != nullptr) device.soundBuffer->Stop();
    stopFeeder(device.feeder);
    if (device.soundBuffer != nullptr) {
        device.soundBuffer->Release();
        device.soundBuffer = nullptr;
    }
}

// A buffer that no longer plays is stopped and left to the process's end, with the device.
void abandonAudioDevice(AudioDevice& device) {
    disableRendering(device);
    if (device.soundBuffer != nullptr) device.soundBuffer->Stop();
    stopFeeder(device.feeder);
}

int audioDeviceAbandoned(const AudioDevice& device) {
    return device.soundBuffer != nullptr && feederRunning(device.feeder) == 0 ? 1 : 0;
}

void shutdownAudioDevice(AudioDevice& device) {
    closeAudioDevice(device);
    if (device.directSound != nullptr) {
        device.directSound->Release();
        device.directSound = nullptr;
    }
}

int outputBufferOpen(const AudioDevice& device) { return device.soundBuffer != nullptr ? 1 : 0; }

// DirectSound reports the cursor as an offset in the buffer; the bytes played are the refill's
// end plus the cursor's movement since the pass that made it. A cursor that cannot be read, or
// reads outside the buffer, counts as not moved.
uint64_t readPlayPosition(AudioDevice& device) {
    const uint64_t refilled = device.refilledBytes.load(std::memory_order_relaxed);
    DWORD cursor = 0;
    if (device.soundBuffer->GetCurrentPosition(&cursor, nullptr) != DS_OK || cursor >= DWORD(device.bufferBytes)) {
        return refilled;
    }
    const uint32_t length = uint32_t(device.bufferBytes);
    const uint32_t moved = (uint32_t(cursor) + length - device.lastPlayCursor) % length;
    device.playedBytes.store(refilled + moved);
    noteHandOver(device.heard, int64_t((refilled + moved) / kFrameBytes), steadyNowNs());
    return refilled + moved;
}

int lockRegions(AudioDevice& device, const RingRegions& regions, LockedRegions& locked) {
    void* region1 = nullptr;
    void* region2 = nullptr;
    DWORD length1 = 0, length2 = 0;
    if (device.soundBuffer->Lock(regions.start1, regions.length1 + regions.length2, &region1, &length1, &region2,
                                 &length2, 0) != DS_OK) {
        return 0;
    }
    locked.region1 = static_cast<uint8_t*>(region1);
    locked.length1 = uint32_t(length1);
    locked.region2 = static_cast<uint8_t*>(region2);
    locked.length2 = region2 != nullptr ? uint32_t(length2) : 0;
    return 1;
}

void unlockRegions(AudioDevice& device, const LockedRegions& locked) {
    device.soundBuffer->Unlock(locked.region1, locked.length1, locked.region2, locked.length2);
}

void takeFeederPriority(FeederThread& feeder) {
    feeder.realtimePriority = SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL) != 0 ? 1 : 0;
}

int libraryReportsLost(const AudioDevice& device) {
    if (device.soundBuffer == nullptr) return 0;
    DWORD status = 0;
    if (device.soundBuffer->GetStatus(&status) != DS_OK) return 0;
    return (status & DSBSTATUS_BUFFERLOST) != 0 ? 1 : 0;
}

}  // namespace zumq
