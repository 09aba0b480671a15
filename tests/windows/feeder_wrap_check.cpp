// zumq-feeder-check: plays a counting ramp through the real DirectSound device for two seconds,
// with the player's feeder, at a latency of 25 ms. Its buffer (26448 bytes) is no whole number
// of a sound server's 10 ms periods, so the play cursor wraps inside passes and the feeder hands
// out two regions: a capture of the output must show the ramp unbroken, frame after frame.
// Prints the passes that wrapped with two non-empty regions; exit 1 when the device cannot be
// opened.
#include <windows.h>

#include <cstdio>

#include "audio/audio_device.h"
#include "base/byte_order.h"

namespace {

using namespace zumq;

constexpr int32_t kCheckLatencyMs = 25;
constexpr DWORD kRampMs = 2000;

uint32_t rampFrame = 0;
int32_t calls = 0;
int32_t wrappedPasses = 0;

// Frame n (from 1) holds the low 16 bits of n on the left and the high 16 bits on the right.
void rampRegion(SongPlayer&, uint8_t* region, uint32_t bytes) {
    // The feeder calls twice a pass, the second time for the head of the buffer after a wrap.
    if (calls % 2 == 1 && bytes != 0) wrappedPasses += 1;
    calls += 1;
    for (uint32_t at = 0; at + kFrameBytes <= bytes; at += kFrameBytes) {
        rampFrame += 1;
        storeU16(region + at, uint16_t(rampFrame & 0xFFFF));
        storeU16(region + at + 2, uint16_t(rampFrame >> 16));
    }
}

}  // namespace

int main() {
    AudioDevice& device = theAudioDevice();
    device.latencyMs = kCheckLatencyMs;
    // A song without a module: the ramp stands in for its frames.
    SongPlayer song;
    song.engine.reset(new EngineState);
    if (openAudioDevice(device, song, rampRegion) == 0) {
        std::fprintf(stderr, "zumq-feeder-check: %s\n", device.failure);
        shutdownAudioDevice(device);
        return 1;
    }
    enableRendering(device);
    Sleep(kRampMs);
    disableRendering(device);
    // The last of the ramp plays out within one buffer; silence follows.
    Sleep(DWORD(4 * device.bufferBytes / (kFrameBytes * kOutputRate / 1000)));
    shutdownAudioDevice(device);
    std::printf("frames %u, passes with two regions %d\n", rampFrame, wrappedPasses);
    return 0;
}
