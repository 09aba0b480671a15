// Fuzz target of the encoder path: any 16-bit signal, any setting. libwavpack codes it, and the
// path itself checks that the player's decoder gives exactly libwavpack's samples (apart from the
// -32768 clip); a channel the path refuses must be one it documents as refused.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tools/packed_encoder/packed_encoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    zumq::PackedEncoderSettings settings;
    settings.mode = zumq::PackedEncoderMode(data[0] % 5);
    settings.extraLevel = 1 + (data[0] / 5) % 6;
    settings.bitsPerSample = 2.0f + float(data[1] % 61) / 10.0f;  // 2.0 .. 8.0

    std::vector<int16_t> pcm((size - 2) / 2);
    for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = int16_t(uint16_t(data[2 + 2 * i] | (data[3 + 2 * i] << 8)));
    const uint32_t frames = uint32_t(pcm.size());

    zumq::PackedEncoding encoding;
    std::string error;
    const int ok = zumq::encodePackedChannel(pcm.data(), frames, settings, encoding, error);
    const bool refusable = frames == 0 || (frames == 1 && pcm[0] != 0 && pcm[0] != -1);
    if (!ok && !refusable) {
        std::fprintf(stderr, "refused: %s\n", error.c_str());
        std::abort();
    }
    return 0;
}
