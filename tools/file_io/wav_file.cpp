/*
 * Builds and patches WAV headers in memory, without touching a file. The data chunk's tag and size
 * come last, after any title chunk, so the data size is the header's final four bytes.
 * wavHeaderBytes finds that end in bytes read back, and setWavFrames relies on its result to
 * update both sizes in place.
 */
#include "tools/file_io/wav_file.h"

#include <cstring>

#include "base/byte_order.h"

namespace zumq {

namespace {

// "LIST" "INFO" with the title as "INAM", NUL-terminated and padded to an even length; nothing
// without a title.
std::vector<uint8_t> infoChunk(const std::string& title) {
    if (title.empty()) return {};
    const uint32_t nameBytes = uint32_t(title.size() + 1);
    // The size field keeps the unpadded length: "Song" gives nameBytes 5, padded 6 and a 26-byte
    // chunk.
    const uint32_t padded = nameBytes + (nameBytes & 1);
    std::vector<uint8_t> chunk(20 + padded, 0);
    uint8_t* p = chunk.data();
    std::memcpy(p, "LIST", 4);
    storeU32(p + 4, 12 + padded);
    std::memcpy(p + 8, "INFOINAM", 8);
    storeU32(p + 16, nameBytes);
    std::memcpy(p + 20, title.data(), title.size());
    return chunk;
}

}  // namespace

std::vector<uint8_t> wavHeader(uint32_t frames, const std::string& title, int rate) {
    const std::vector<uint8_t> info = infoChunk(title);
    std::vector<uint8_t> h(44 + info.size());
    const uint32_t afterRiffSize = uint32_t(h.size() - 8);  // the RIFF size of an empty data chunk
    const bool unknown = frames == kUnknownWavLength;
    // An unknown length makes the RIFF size exactly 0xFFFFFFFF without overflowing; 100 frames
    // without a title give 400 here and 436 there.
    const uint32_t dataBytes = unknown ? 0xFFFFFFFFu - afterRiffSize : frames * kBytesPerFrame;
    uint8_t* p = h.data();
    std::memcpy(p, "RIFF", 4);
    storeU32(p + 4, unknown ? 0xFFFFFFFFu : afterRiffSize + dataBytes);
    std::memcpy(p + 8, "WAVEfmt ", 8);
    storeU32(p + 16, 16);                          // fmt chunk size
    storeU16(p + 20, 1);                           // PCM
    storeU16(p + 22, 2);                           // channels
    storeU32(p + 24, uint32_t(rate));
    storeU32(p + 28, uint32_t(rate) * kBytesPerFrame);  // bytes per second
    storeU16(p + 32, kBytesPerFrame);              // block align
    storeU16(p + 34, 16);                          // bits per sample
    if (!info.empty()) std::memcpy(p + 36, info.data(), info.size());  // an empty vector may hold no block
    std::memcpy(p + 36 + info.size(), "data", 4);
    storeU32(p + 40 + info.size(), dataBytes);
    return h;
}

size_t wavHeaderBytes(const uint8_t* start, size_t size) {
    if (size < 12 || std::memcmp(start, "RIFF", 4) != 0 || std::memcmp(start + 8, "WAVE", 4) != 0) return 0;
    for (size_t at = 12; at + 8 <= size;) {
        if (std::memcmp(start + at, "data", 4) == 0) return at + 8;
        const uint64_t body = loadU32(start + at + 4);
        // Odd bodies have a pad byte to skip. With a 26-byte title chunk, at goes 12, 36, 62 and
        // the samples begin at 70.
        at += 8 + body + (body & 1);
    }
    return 0;
}

void setWavFrames(uint8_t* header, size_t headerBytes, uint32_t frames) {
    const uint32_t dataBytes = frames * kBytesPerFrame;
    storeU32(header + 4, uint32_t(headerBytes - 8) + dataBytes);
    storeU32(header + headerBytes - 4, dataBytes);
}

void storeFrame(uint8_t* out, int32_t left, int32_t right) {
    // The cast keeps only the low 16 bits, so callers must clip first: 40000 would be stored as
    // -25536.
    storeU16(out, static_cast<uint16_t>(left));
    storeU16(out + 2, static_cast<uint16_t>(right));
}

}  // namespace zumq
