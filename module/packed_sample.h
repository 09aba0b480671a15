#pragma once
// Decoder of packed sample streams: one block of mono 16-bit audio coded with adaptive
// decorrelation passes and a median-driven entropy coder whose precision follows a per-sample
// error limit. The stream is a 20-byte header, metadata sub-blocks and the bitstream.
//
// Untrusted input: the decoder never reads outside [packed, packed + packedSize), never writes
// outside out[0 .. frames), allocates nothing and ends in time bounded by frames and packedSize.
// A bitstream sub-block claiming more bytes than the stream holds is cut at the stream's end (the
// missing bytes read as 0xFF, as past any bitstream); any other sub-block doing so makes the
// stream invalid. The value range of a residual keeps 31 bits with its top at or above its
// bottom, which only a corrupt count can change, so the error-limit bisection always ends.

#include <cstdint>

namespace zumq {

// A stream that yields any sample has its 20-byte header and a bitstream sub-block (id byte, length
// byte) of at least 2 payload bytes: a shorter one decodes to silence. Beyond that the format sets
// no useful bound on the samples a byte can carry: a zero run of 2^32 - 1 samples takes 64 bits of
// bitstream, and a decorrelation pass can repeat its history for ever.
constexpr int32_t kMinSoundingPackedBytes = 24;

// Fixed tables of the coder, each built from its rule at start-up.
struct PackedTables {
    uint8_t bitLength[256] = {};     // significant bits of i (0 for 0)
    uint8_t log2Fraction[256] = {};  // nearest integer to 256 * log2(1 + i / 256)
    uint8_t exp2Fraction[256] = {};  // (nearest integer to 256 * 2^(i / 256)) - 256
    uint8_t trailingOnes[256] = {};  // 1-bits at the low end of i (8 for 255)
};

const PackedTables& packedTables();

// Number of significant bits of v (0 for 0).
uint32_t bitCount(uint32_t v);

// 2^(x / 256) in 1/256-octave units, scaled so that exp2s(256) = 1; odd in x. Results wider
// than 32 bits keep their low 32 bits.
int32_t exp2s(int32_t x);

// Inverse of exp2s on unsigned values: 256 * bits + fraction, log2s(1) = 256.
int32_t log2s(uint32_t v);

// A stored weight byte back to the 1/1024 scale: 127 -> 1024.
int32_t restoreWeight(int8_t stored);

// Bit string read least significant bit first from each byte; bytes past the end read as 0xFF.
struct PackedBitReader {
    const uint8_t* next = nullptr;  // next byte to load
    const uint8_t* end = nullptr;   // end of the payload (pad byte included)
    uint32_t shiftRegister = 0;     // unread bits, the next one lowest
    int32_t unreadBits = 0;         // 0 .. 15
};

void openBitReader(PackedBitReader& reader, const uint8_t* begin, const uint8_t* end);
uint32_t takeBit(PackedBitReader& reader);
uint32_t peekByte(PackedBitReader& reader);  // next 8 bits, not consumed
void skipBits(PackedBitReader& reader, int32_t count);  // count <= unreadBits

// A value 0 .. maxCode in the fewest bits: maxCode 0 reads nothing, maxCode 1 exactly one bit.
uint32_t readCode(PackedBitReader& reader, uint32_t maxCode);

// One decorrelation pass.
struct DecorrelationPass {
    int16_t term = 0;      // 17, 18, 1 .. 8, -1 .. -3
    int16_t delta = 0;     // weight step, 0 .. 7
    int16_t weightA = 0;   // 1/1024 scale
    int16_t weightB = 0;   // not used by mono passes
    int32_t historyA[8] = {};
    int32_t historyB[8] = {};
};

// Entropy coder state; everything unsigned 32-bit and wrapping.
struct PackedEntropy {
    uint32_t median[3] = {};
    uint32_t slowLevel = 0;
    uint32_t errorLimit = 0;
    uint32_t bitrateStep = 0;
    uint32_t bitrateAccumulator = 0;
    uint32_t holdingOne = 0;
    uint32_t holdingZero = 0;
    uint32_t zerosLeft = 0;
};

// Decoder state of one stream, cleared by open.
struct PackedDecoder {
    static constexpr int32_t kMaxPasses = 16;
    static constexpr uint32_t kRequestSamples = 256;

    // header
    uint32_t totalSamples = 0;
    uint32_t blockIndex = 0;
    uint32_t blockSamples = 0;
    uint32_t flags = 0;

    // metadata
    int32_t passCount = 0;
    DecorrelationPass passes[kMaxPasses] = {};
    PackedEntropy entropy = {};
    PackedBitReader bits = {};
    int32_t hasBitstream = 0;

    // progress
    uint32_t sampleIndex = 0;
    int32_t muted = 0;
    int32_t ended = 0;
};

// Reads the header and the sub-blocks up to the bitstream. Returns 0 for an invalid stream,
// which decodes to nothing.
int openDecoder(PackedDecoder& decoder, const uint8_t* packed, int32_t packedSize);

// Entropy-decodes one residual. Returns 0 on an entropy stop (the bitstream is unusable).
int decodeResidual(PackedDecoder& decoder, int32_t& residual);

// Decodes the next request of up to 256 samples into buffer (clipped, shifted, as int32).
// Returns the number of samples, 0 once the stream has ended.
uint32_t decodeRequest(PackedDecoder& decoder, int32_t* buffer);

// Decodes one packed stream into out, writing at most frames samples; positions where no sample
// is produced keep their contents (the loader passes a zero-filled buffer).
void decodePackedSample(const uint8_t* packed, int32_t packedSize, int16_t* out, uint32_t frames);

}  // namespace zumq
