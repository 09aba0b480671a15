/*
 * Produces the fixed 44-byte header and single stereo frames of a WAV stream; the header comes
 * first, then the frames.
 */
#include "tools/lib/wav_file.h"

#include "base/byte_order.h"

namespace zumq {

std::vector<uint8_t> wavHeader(uint32_t frames) {
    const bool unknown = frames == kUnknownWavLength;
    // The RIFF size is the data size plus 36: 44100 frames give 176400 and 176436. The unknown
    // case subtracts 36 so that the sum is exactly 0xFFFFFFFF.
    const uint32_t dataBytes = unknown ? 0xFFFFFFFFu - 36u : frames * kBytesPerFrame;
    std::vector<uint8_t> h(44);
    uint8_t* p = h.data();
    std::memcpy(p, "RIFF", 4);
    storeU32(p + 4, unknown ? 0xFFFFFFFFu : 36u + dataBytes);
    std::memcpy(p + 8, "WAVEfmt ", 8);
    storeU32(p + 16, 16);                          // fmt chunk size
    storeU16(p + 20, 1);                           // PCM
    storeU16(p + 22, 2);                           // channels
    storeU32(p + 24, kOutputRate);
    storeU32(p + 28, kOutputRate * kBytesPerFrame);  // bytes per second
    storeU16(p + 32, kBytesPerFrame);              // block align
    storeU16(p + 34, 16);                          // bits per sample
    std::memcpy(p + 36, "data", 4);
    storeU32(p + 40, dataBytes);
    return h;
}

void storeFrame(uint8_t* out, int32_t left, int32_t right) {
    // The cast keeps the low 16 bits without clamping, so both values must already fit int16_t.
    storeU16(out, static_cast<uint16_t>(left));
    storeU16(out + 2, static_cast<uint16_t>(right));
}

}  // namespace zumq
