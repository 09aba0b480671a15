// Fuzz target of the packed sample decoder. The input is the stream itself; the output is a heap
// block of exactly the frames decoded, so a write past it is caught, and the stream is copied to
// a block of exactly its size, so a read past packedSize is caught too.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/byte_order.h"
#include "module/packed_sample.h"

namespace {

constexpr uint32_t kFrames = 2048;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const int32_t streamSize = int32_t(size > 0x7FFFFFFF ? 0x7FFFFFFF : size);
    std::vector<uint8_t> packed(data, data + streamSize);
    const uint8_t* stream = packed.empty() ? nullptr : packed.data();

    std::vector<int16_t> out(kFrames, 0);
    zumq::decodePackedSample(stream, streamSize, out.data(), kFrames);

    // Without a shift the clip keeps every sample within -32767 .. 32767.
    if (streamSize >= 20) {
        const uint32_t flags = zumq::loadU32(data + 16);
        if (((flags >> 13) & 31) == 0) {
            for (int16_t v : out) {
                if (v == -32768) std::abort();
            }
        }
    }

    // A shorter output holds the same first samples: the output length only cuts decoding short.
    const uint32_t shortFrames = 1 + uint32_t(size % 600);
    std::vector<int16_t> shorter(shortFrames, 0);
    zumq::decodePackedSample(stream, streamSize, shorter.data(), shortFrames);
    if (std::memcmp(out.data(), shorter.data(), shortFrames * sizeof(int16_t)) != 0) std::abort();
    return 0;
}
