/*
 * Checks one channel's stored samples and turns them into 16-bit buffers. skipSampleData tests a
 * record and moves the cursor past it without allocating; readSampleData runs that same test
 * before it allocates, then fills the buffer. doubleSampleRate works on a finished half-rate
 * buffer and leaves that one for the caller to free.
 */
#include "module/sample_data.h"

#include <cstddef>
#include <new>

#include "base/byte_order.h"
#include "module/instrument.h"
#include "module/packed_sample.h"

namespace zumq {

int skipSampleData(ModuleReader& reader, uint32_t frames, uint8_t sampleEncoding) {
    const size_t at = readerOffset(reader);
    int32_t packedSize = 0;
    if (!readI32(reader, packedSize, "packedSize")) return 0;
    // Raw: frames 16-bit little-endian samples.
    if (packedSize == -1) return readBytes(reader, nullptr, size_t(frames) * 2, "raw sample data");
    const size_t left = bytesLeft(reader);
    if (packedSize < 0 || size_t(packedSize) > left)
        return refuse(reader, at, "packedSize of %s is %d (allowed -1, or 0..%zu: the bytes left)", reader.scope,
                      packedSize, left);
    // With frames 0 any size within the bytes left passes, even 0, since no sample is asked of the
    // stream.
    if (sampleEncoding == 7 && frames > 0 && packedSize < kMinSoundingPackedBytes)
        return refuse(reader, at,
                      "packedSize of %s is %d, too short for a stream of any of its %u frames (a stream that "
                      "yields a sample has at least %d bytes)",
                      reader.scope, packedSize, frames, kMinSoundingPackedBytes);
    return readBytes(reader, nullptr, size_t(packedSize), "packed sample data");
}

int16_t* readSampleData(ModuleReader& reader, uint32_t frames, uint8_t sampleEncoding) {
    const size_t at = readerOffset(reader);
    // Kept before skipSampleData moves the cursor, so that the size word and the data after it can
    // be found again.
    const uint8_t* record = reader.cursor;
    if (!skipSampleData(reader, frames, sampleEncoding)) return nullptr;
    const int32_t packedSize = loadI32(record);
    const uint8_t* data = record + 4;

    int16_t* buffer = new (std::nothrow) int16_t[size_t(frames) + kSampleGuardFrames]();
    if (!buffer) {
        refuse(reader, at, "out of memory for the samples of %s", reader.scope);
        return nullptr;
    }
    if (packedSize == -1) {
        for (uint32_t u = 0; u < frames; ++u) buffer[u] = loadI16(data + 2 * size_t(u));
    } else if (sampleEncoding == 7) {
        decodePackedSample(data, packedSize, buffer, frames);
    }  // the packed bytes of any other encoding are skipped: the buffer stays silent
    return buffer;
}

int16_t* doubleSampleRate(const int16_t* halfRate, uint32_t n, int8_t loopMode, int32_t loopStart) {
    const size_t samples = 2 * size_t(n) + kSampleGuardFrames;
    int16_t* output = new (std::nothrow) int16_t[samples]();
    if (!output) return nullptr;
    // loopStart counts output-rate samples, so it is held against the doubled buffer, not against
    // n.
    const int loopInside = loopStart >= 0 && size_t(loopStart) < samples;
    for (uint32_t u = 0; u < n; ++u) {
        const int32_t a = halfRate[u];
        int32_t b = a;
        if (u + 1 < n)
            b = halfRate[u + 1];
        else if (loopMode != 0 && loopInside)
            b = output[loopStart];  // read before output[2u] is written
        output[2 * size_t(u)] = int16_t(a);
        // Done in 32 bits, as b - a can reach 65535. With a = 5 and b = 2 the halved step is -1,
        // giving 4.
        output[2 * size_t(u) + 1] = int16_t(a + (b - a) / 2);
    }
    return output;
}

}  // namespace zumq
