/*
 * The replaced song is rendered into a scratch buffer and added, ever more quietly, onto what the
 * new song has just put in the region. framesLeft carries the fade from one call to the next, and
 * its reaching 0 ends the mixing and sets ringOutDone.
 */
#include "audio/ring_out.h"

#include "audio/audio_device.h"
#include "audio/output_ring.h"
#include "audio/render_region.h"
#include "base/byte_order.h"

namespace zumq {

void startRingOut(AudioDevice& device, SongPlayer& old) {
    old.engine->clock.songPlaying = 0;
    device.ringOut.song = &old;
    device.ringOut.framesLeft = kRingOutFrames;
    device.ringOutDone = 0;
}

int ringingOut(const AudioDevice& device) { return device.ringOutDone.load() == 0 ? 1 : 0; }

void mixRingOut(AudioDevice& device, uint8_t* region, uint32_t bytes) {
    RingOut& ring = device.ringOut;
    if (ring.framesLeft == 0) return;
    const uint32_t frames = bytes / kFrameBytes;
    // Capped so that the level stays at 1 or above: with 100 frames left and a region of 512, 100
    // are mixed and the rest stays untouched.
    const uint32_t mixed = frames < uint32_t(ring.framesLeft) ? frames : uint32_t(ring.framesLeft);
    uint8_t* tail = device.ringOutScratch.data();
    renderRegion(*ring.song, tail, mixed * kFrameBytes);
    // The first frame of a ring-out has level 44100, full volume; after 22050 frames a sample of
    // 1000 adds 500.
    for (uint32_t f = 0; f < mixed; ++f) {
        // The level, in 1/kRingOutFrames steps, for the frame's place in the ring-out.
        const int64_t level = ring.framesLeft - int64_t(f);
        for (uint32_t c = 0; c < 2; ++c) {
            uint8_t* at = region + (f * 2 + c) * 2;
            const int64_t old = int16_t(loadU16(tail + (f * 2 + c) * 2));
            int64_t sum = int16_t(loadU16(at)) + old * level / kRingOutFrames;
            sum = sum > 32767 ? 32767 : sum < -32768 ? -32768 : sum;
            storeU16(at, uint16_t(int16_t(sum)));
        }
    }
    ring.framesLeft -= int32_t(mixed);
    if (ring.framesLeft == 0) device.ringOutDone = 1;
}

}  // namespace zumq
