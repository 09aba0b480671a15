/*
 * Builds values from shifted bytes, so the host's byte order never matters; signed, float and
 * 64-bit forms go through the unsigned ones, and no length is checked.
 */
#pragma once
// Little-endian field access on byte buffers, without unaligned or aliasing tricks.

#include <bit>
#include <cstdint>
#include <cstring>

namespace zumq {

inline uint16_t loadU16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
inline uint32_t loadU32(const uint8_t* p) {
    // Each byte is widened before its shift: as a plain int, p[3] << 24 would reach the sign bit
    // from 0x80 up.
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline uint64_t loadU64(const uint8_t* p) { return uint64_t(loadU32(p)) | (uint64_t(loadU32(p + 4)) << 32); }
inline int16_t loadI16(const uint8_t* p) { return static_cast<int16_t>(loadU16(p)); }
inline int32_t loadI32(const uint8_t* p) { return static_cast<int32_t>(loadU32(p)); }
inline float loadF32(const uint8_t* p) { return std::bit_cast<float>(loadU32(p)); }

inline void storeU16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
inline void storeU32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
inline void storeU64(uint8_t* p, uint64_t v) {
    storeU32(p, uint32_t(v));
    storeU32(p + 4, uint32_t(v >> 32));
}
// Stores the bit pattern, not a converted number: 1.0f becomes 00 00 80 3F.
inline void storeF32(uint8_t* p, float v) { storeU32(p, std::bit_cast<uint32_t>(v)); }

}  // namespace zumq
