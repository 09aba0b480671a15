#include "module/packed_sample.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace zumq {
namespace {

constexpr uint32_t kPlayerFlags = 0x04BC1809;  // 16-bit, hybrid, first and last block, magnitude 15
constexpr int16_t kUntouched = 0x5A5A;

// Bits least significant first within each byte, as the decoder reads them.
struct BitWriter {
    std::vector<uint8_t> bytes;
    uint32_t count = 0;

    BitWriter& bit(uint32_t b) {
        if (count % 8 == 0) bytes.push_back(0);
        if (b != 0) bytes.back() |= uint8_t(1u << (count % 8));
        ++count;
        return *this;
    }
    BitWriter& bits(uint64_t value, int32_t n) {
        for (int32_t i = 0; i < n; ++i) bit((value >> i) & 1);
        return *this;
    }
    BitWriter& ones(int32_t n) { return bits(~uint64_t(0), n); }
    // Pads with 1-bits to a whole number of 16-bit words, as the encoder does.
    std::vector<uint8_t> finish() {
        while (count % 16 != 0) bit(1);
        return bytes;
    }
};

std::vector<uint8_t> le16(std::initializer_list<int32_t> words) {
    std::vector<uint8_t> out;
    for (int32_t w : words) {
        out.push_back(uint8_t(w));
        out.push_back(uint8_t(w >> 8));
    }
    return out;
}

// A packed stream: header, then sub-blocks with the odd-size and large bits set from the length.
struct StreamBuilder {
    std::vector<uint8_t> bytes;

    explicit StreamBuilder(uint32_t samples, uint32_t flags = kPlayerFlags, uint32_t index = 0) : bytes(20, 0) {
        put32(4, samples);
        put32(8, index);
        put32(12, samples);
        put32(16, flags);
    }
    void put32(size_t at, uint32_t v) {
        for (int32_t i = 0; i < 4; ++i) bytes[at + i] = uint8_t(v >> (8 * i));
    }
    StreamBuilder& totalSamples(uint32_t v) {
        put32(4, v);
        return *this;
    }
    StreamBuilder& add(uint32_t id, const std::vector<uint8_t>& payload) {
        const size_t words = (payload.size() + 1) / 2;
        const bool large = words > 255;
        bytes.push_back(uint8_t(id | (payload.size() % 2 != 0 ? 0x40 : 0) | (large ? 0x80 : 0)));
        bytes.push_back(uint8_t(words));
        if (large) {
            bytes.push_back(uint8_t(words >> 8));
            bytes.push_back(uint8_t(words >> 16));
        }
        bytes.insert(bytes.end(), payload.begin(), payload.end());
        if (payload.size() % 2 != 0) bytes.push_back(0);
        return *this;
    }
    StreamBuilder& raw(const std::vector<uint8_t>& tail) {
        bytes.insert(bytes.end(), tail.begin(), tail.end());
        return *this;
    }
    std::vector<uint8_t> build() const {
        std::vector<uint8_t> out = bytes;
        const uint32_t size = uint32_t(out.size() - 8);
        for (int32_t i = 0; i < 4; ++i) out[i] = uint8_t(size >> (8 * i));
        return out;
    }
};

std::vector<int16_t> decode(const std::vector<uint8_t>& stream, uint32_t frames, int16_t fill = 0) {
    std::vector<int16_t> out(frames, fill);
    decodePackedSample(stream.data(), int32_t(stream.size()), out.data(), frames);
    return out;
}

// Medians of 128 (g = 9): 2048 is 8 octaves, exp2s(2048) = 256 >> 1.
const std::vector<uint8_t> kMedians128 = le16({2048, 2048, 2048});
// slowLevel 0 and an accumulator of 300 << 16: d = 0 - 300 <= -256, so the limit is 0 and
// every value is read whole with readCode.
const std::vector<uint8_t> kExactLevels = le16({0, 300});

// Two residuals read whole: 5 (count 0, readCode(8) = 5, sign 0), then with holdingZero set
// -4 (median[0] has fallen to 126, so readCode(7) = 3, sign 1).
std::vector<uint8_t> twoResidualBits() {
    BitWriter w;
    w.bit(0).bits(5, 3).bit(0);      // count 0; c = 5 < extras 7; sign +
    w.bits(1, 2).bit(1).bit(1);      // c = 1 >= extras 0 -> 2 * 1 + 1 = 3; sign -
    return w.finish();
}

// One pass of term 1, delta 2, weight byte 64 (restoreWeight 516), history A[0] = 128.
// Over residuals 5, -4: 70 = ((516 * 128 + 512) >> 10) + 5, weight 518;
// 31 = ((518 * 70 + 512) >> 10) - 4.
StreamBuilder termOneStream() {
    StreamBuilder s(2);
    s.add(1, {uint8_t((1 + 5) | (2 << 5))}).add(2, {64}).add(3, le16({2048})).add(4, kMedians128);
    s.add(5, kExactLevels).add(6, twoResidualBits());
    return s;
}

// ---- support functions ----------------------------------------------------------------------

TEST(PackedSupport, Exp2sValues) {
    struct Case {
        int32_t x;
        int32_t expected;
        const char* why;
    };
    const Case cases[] = {
        {0, 0, "256 >> 9"},
        {255, 0, "(255 + 256) >> 9"},
        {256, 1, "256 >> 8"},
        {512, 2, "256 >> 7"},
        {2560, 512, "e = 10 > 9 shifts left"},
        {-256, -1, "odd function"},
        {2048 + 128, 181, "(106 + 256) >> 1: table entry 128 is round(256 * sqrt 2) - 256"},
        {256 * 40, 0, "2^39 keeps only its low 32 bits"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(exp2s(c.x), c.expected);
    }
}

TEST(PackedSupport, Log2sValues) {
    struct Case {
        uint32_t v;
        int32_t expected;
        const char* why;
    };
    const Case cases[] = {
        {0, 0, "no bits"},
        {1, 256, "one bit, fraction of 256 & 255 = 0"},
        {256, 2304, "9 bits, fraction 0"},
        {32767, 4096, "32767 + 63 = 32830 has 16 bits; 32830 >> 7 = 256, fraction entry 0"},
        {5, 850, "3 bits; (5 << 6) & 255 = 64, round(256 * log2 1.25) = 82"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(log2s(c.v), c.expected);
    }
}

TEST(PackedSupport, RestoreWeightAndBitCount) {
    EXPECT_EQ(restoreWeight(127), 1024) << "1016 + (1080 >> 7)";
    EXPECT_EQ(restoreWeight(64), 516) << "512 + (576 >> 7)";
    EXPECT_EQ(restoreWeight(1), 8) << "8 + (72 >> 7)";
    EXPECT_EQ(restoreWeight(-128), -1024) << "negative weights are not rounded up";
    EXPECT_EQ(restoreWeight(0), 0);
    EXPECT_EQ(bitCount(0), 0u);
    EXPECT_EQ(bitCount(255), 8u);
    EXPECT_EQ(bitCount(256), 9u);
    EXPECT_EQ(bitCount(65536), 17u);
    EXPECT_EQ(bitCount(0x00FFFFFFu), 24u);
    EXPECT_EQ(bitCount(0xFFFFFFFFu), 32u);
}

TEST(PackedSupport, TableEntries) {
    const PackedTables& t = packedTables();
    EXPECT_EQ(t.bitLength[0], 0);
    EXPECT_EQ(t.bitLength[1], 1);
    EXPECT_EQ(t.bitLength[128], 8);
    EXPECT_EQ(t.trailingOnes[0], 0);
    EXPECT_EQ(t.trailingOnes[0xFB], 2);
    EXPECT_EQ(t.trailingOnes[0x7F], 7);
    EXPECT_EQ(t.trailingOnes[0xFF], 8);
    EXPECT_EQ(t.log2Fraction[0], 0);
    EXPECT_EQ(t.log2Fraction[1], 1) << "256 * log2(257/256) = 1.44";
    EXPECT_EQ(t.log2Fraction[128], 150) << "256 * log2 1.5 = 149.75";
    EXPECT_EQ(t.log2Fraction[255], 255) << "256 * log2(511/256) = 255.28";
    EXPECT_EQ(t.exp2Fraction[0], 0);
    EXPECT_EQ(t.exp2Fraction[1], 1) << "256 * 2^(1/256) = 256.69";
    EXPECT_EQ(t.exp2Fraction[128], 106) << "256 * sqrt 2 = 362.04";
    EXPECT_EQ(t.exp2Fraction[255], 255) << "256 * 2^(255/256) = 511.31";
}

TEST(PackedSupport, ReadCodeTakesTheFewestBits) {
    struct Case {
        uint32_t maxCode;
        uint8_t byte;
        uint32_t expected;
        int32_t bitsTaken;
        const char* why;
    };
    const Case cases[] = {
        {0, 0xFF, 0, 0, "one possible value: no bits"},
        {1, 0xFE, 0, 1, "exactly one bit (0)"},
        {1, 0x01, 1, 1, "exactly one bit (1)"},
        {2, 0x00, 0, 1, "extras 1: c = 0 stays short"},
        {2, 0x03, 2, 2, "c = 1 >= extras: 2 * 1 - 1 + 1"},
        {5, 0x01, 1, 2, "extras 2: c = 1 in two bits"},
        {5, 0x03, 4, 3, "c = 3: 2 * 3 - 2 + 0"},
        {5, 0x07, 5, 3, "c = 3: 2 * 3 - 2 + 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const uint8_t data[1] = {c.byte};
        PackedBitReader reader;
        openBitReader(reader, data, data + 1);
        EXPECT_EQ(readCode(reader, c.maxCode), c.expected);
        const int32_t taken = reader.next == data ? 0 : 8 - reader.unreadBits;
        EXPECT_EQ(taken, c.bitsTaken);
    }
}

TEST(PackedSupport, BitsPastThePayloadReadAsOnes) {
    const uint8_t data[1] = {0x00};
    PackedBitReader reader;
    openBitReader(reader, data, data + 1);
    for (int32_t i = 0; i < 8; ++i) EXPECT_EQ(takeBit(reader), 0u);
    EXPECT_EQ(peekByte(reader), 0xFFu);
    for (int32_t i = 0; i < 20; ++i) EXPECT_EQ(takeBit(reader), 1u);
    EXPECT_EQ(reader.next, data + 1) << "never reads past the payload";
}

// ---- whole streams --------------------------------------------------------------------------

TEST(PackedStream, HandBuiltStreamDecodesByTheRules) {
    EXPECT_EQ(decode(termOneStream().build(), 2), (std::vector<int16_t>{70, 31}));
}

TEST(PackedStream, InvalidStreamsProduceNoSamples) {
    const std::vector<uint8_t> bits = twoResidualBits();
    auto base = [&](uint32_t flags = kPlayerFlags, uint32_t samples = 2) {
        StreamBuilder s(samples, flags);
        s.add(1, {0x06}).add(2, {64}).add(3, le16({2048})).add(4, kMedians128).add(5, kExactLevels);
        return s;
    };
    struct Case {
        std::vector<uint8_t> stream;
        const char* why;
    };
    const Case cases[] = {
        {StreamBuilder(base()).add(7, {0, 0}).add(6, bits).build(), "unlisted id 7"},
        {StreamBuilder(base()).add(0x21, {0, 0}).add(6, bits).build(), "unlisted id 33"},
        {StreamBuilder(2).add(1, {uint8_t(9 + 5)}).add(6, bits).build(), "term 9"},
        {StreamBuilder(2).add(1, {uint8_t(0 + 5)}).add(6, bits).build(), "term 0"},
        {StreamBuilder(2).add(1, {uint8_t(-4 + 5)}).add(6, bits).build(), "term -4"},
        {StreamBuilder(2).add(1, std::vector<uint8_t>(17, 0x06)).add(6, bits).build(), "17 passes"},
        {StreamBuilder(2).add(1, {0x06}).add(2, {1, 2}).add(6, bits).build(), "more weights than passes"},
        {StreamBuilder(2).add(1, {0x06}).add(3, le16({1, 2})).add(6, bits).build(), "term 1 takes one history"},
        {StreamBuilder(2).add(1, {uint8_t(17 + 5)}).add(3, le16({1})).add(6, bits).build(),
         "term 17 takes two histories"},
        {StreamBuilder(2).add(4, le16({1, 2})).add(6, bits).build(), "medians need 6 bytes"},
        {StreamBuilder(2).add(5, {0, 0, 0, 0, 0}).add(6, bits).build(), "levels of 5 bytes"},
        {StreamBuilder(2).add(5, le16({0, 0, 0, 0})).add(6, bits).build(), "levels of 8 bytes"},
        {StreamBuilder(base()).add(32, std::vector<uint8_t>(514, 0)).add(6, bits).build(),
         "514-byte payload outside the bitstream"},
        {base().build(), "no bitstream"},
        {StreamBuilder(base()).raw({0x46, 0x00}).add(6, bits).build(), "odd size with length 0"},
        {base(kPlayerFlags & ~0x800u).add(6, bits).build(), "bit 11 clear"},
        {base(kPlayerFlags, 0).add(6, bits).build(), "blockSamples 0"},
        {StreamBuilder(base()).raw({0x20, 0x10, 0, 0}).build(), "metadata claiming 32 bytes where 2 remain"},
        {std::vector<uint8_t>(19, 0), "shorter than the header"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(decode(c.stream, 2, kUntouched), (std::vector<int16_t>{kUntouched, kUntouched}));
    }
    EXPECT_EQ(decode(StreamBuilder(base()).add(32, std::vector<uint8_t>(512, 0)).add(6, bits).build(), 2),
              (std::vector<int16_t>{70, 31}))
        << "512 bytes are still allowed";
    EXPECT_EQ(decode(base().add(6, bits).raw({0x07, 0x01, 0, 0}).build(), 2), (std::vector<int16_t>{70, 31}))
        << "nothing after the bitstream is read";
}

// One pass of term 17 with weight 1024 and histories 128, 128 predicts 128 for every zero
// residual. The bitstream is a single zero run of 256 (9 ones, a 0, then 8 bits of 0 under the
// implied leading 1), so the first request is 256 samples of 128; the second needs a ones count
// and finds only the 1-bits past the end: an entropy stop.
StreamBuilder zeroRunStream(uint32_t samples) {
    StreamBuilder s(samples);
    s.add(1, {uint8_t(17 + 5)}).add(2, {127}).add(3, le16({2048, 2048}));
    BitWriter w;
    w.ones(9).bit(0).bits(0, 8);
    s.add(6, w.finish());
    return s;
}

TEST(PackedStream, TruncatedBitstreamMutesFromTheFailingRequest) {
    const std::vector<int16_t> out = decode(zeroRunStream(600).build(), 600, kUntouched);
    for (uint32_t i = 0; i < 600; ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(out[i], i < 256 ? 128 : 0);
    }
}

TEST(PackedStream, BitstreamCutByTheStreamEndReadsAsOnes) {
    // The bitstream claims 40 bytes; the stream holds 4 of them.
    std::vector<uint8_t> stream = zeroRunStream(600).build();
    stream[stream.size() - 5] = 20;
    const std::vector<int16_t> out = decode(stream, 600, kUntouched);
    for (uint32_t i = 0; i < 600; ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(out[i], i < 256 ? 128 : 0);
    }
}

TEST(PackedStream, WritesOnlyTheOutput) {
    struct Case {
        std::vector<uint8_t> stream;
        uint32_t frames;
        std::vector<int16_t> expected;
        const char* why;
    };
    const Case cases[] = {
        {termOneStream().build(), 1, {70}, "two samples into one frame"},
        {zeroRunStream(600).build(), 3, {128, 128, 128}, "600 samples into three frames"},
        {zeroRunStream(0xFFFFFF00u).build(), 2, {128, 128}, "a block of 2^32 - 256 samples ends with the output"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        std::vector<int16_t> out(c.frames + 16, kUntouched);
        decodePackedSample(c.stream.data(), int32_t(c.stream.size()), out.data(), c.frames);
        EXPECT_EQ(std::vector<int16_t>(out.begin(), out.begin() + c.frames), c.expected);
        for (uint32_t i = c.frames; i < out.size(); ++i) EXPECT_EQ(out[i], kUntouched) << "guard " << i;
    }
}

TEST(PackedStream, TotalSamplesEndsTheStream) {
    // Ends after the first request although the block holds 600 samples.
    const std::vector<int16_t> out = decode(zeroRunStream(600).totalSamples(256).build(), 600, kUntouched);
    EXPECT_EQ(out[255], 128);
    EXPECT_EQ(out[256], kUntouched);
}

TEST(PackedStream, ZeroLevelsGiveAFirstErrorLimitOfOne) {
    // Medians 128 skip the zero runs; the count is 0; the limit exp2s(0 + 256) = 1 then splits
    // the range 0 .. 8 at 4 (bit 1 -> 4 .. 8), at 6 (bit 0 -> 4 .. 5) and stops at 5; sign 0.
    BitWriter w;
    w.bit(0).bit(1).bit(0).bit(0);
    const std::vector<uint8_t> bits = w.finish();
    struct Case {
        std::vector<uint8_t> stream;
        const char* why;
    };
    const Case cases[] = {
        {StreamBuilder(1).add(4, kMedians128).add(5, {0, 0, 0, 0}).add(6, bits).build(), "id 5 of zeros"},
        {StreamBuilder(1).add(4, kMedians128).add(6, bits).build(), "no id 5: level and rate start at 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        PackedDecoder decoder;
        ASSERT_EQ(openDecoder(decoder, c.stream.data(), int32_t(c.stream.size())), 1);
        EXPECT_EQ(decoder.entropy.slowLevel, 0u);
        int32_t residual = -1;
        ASSERT_EQ(decodeResidual(decoder, residual), 1);
        EXPECT_EQ(decoder.entropy.errorLimit, 1u);
        EXPECT_EQ(residual, 5);
        EXPECT_EQ(decoder.bits.unreadBits, 4) << "four bits of the first byte used";
    }
}

TEST(PackedStream, ClipsToPlusMinus32767BeforeTheShift) {
    // Medians 2^19 (exp2s(5120)) give g = 32769: count 0 spans 0 .. 32768 and readCode(32768)
    // takes 15 bits c and, as c = 32767 reaches extras, one more: 32767 + that bit.
    auto stream = [](uint32_t lastBit, uint32_t sign, uint32_t shift) {
        BitWriter w;
        w.bit(0).ones(15).bit(lastBit).bit(sign);
        return StreamBuilder(1, kPlayerFlags | (shift << 13))
            .add(4, le16({5120, 5120, 5120}))
            .add(5, kExactLevels)
            .add(6, w.finish())
            .build();
    };
    struct Case {
        std::vector<uint8_t> stream;
        int16_t expected;
        const char* why;
    };
    const Case cases[] = {
        {stream(0, 1, 0), -32767, "~32767 = -32768 clips to -32767"},
        {stream(1, 0, 0), 32767, "32768 clips to 32767"},
        {stream(0, 0, 0), 32767, "32767 passes"},
        {stream(0, 1, 4), -32768, "shift 4: below -32767 >> 4 = -2048, so -2048 << 4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(decode(c.stream, 1), std::vector<int16_t>{c.expected});
    }
}

// Medians 240 (g = 16) and a ones count of 2^28 - 1 put the range at
// low = 16 + 16 + (2^28 - 3) * 16 = 2^32 - 16 and high = low + 15 = 2^32 - 1. Taken as plain
// 32-bit values, (high + low + 1) >> 1 wraps below low, and the 1-bits past the end of the
// bitstream would move low down to 0 and hold it there with high - low = 2^32 - 1 for ever.
// Kept to 31 bits the range is 2^31 - 16 .. 2^31 - 1, the bisection ends at 2^31 - 1, the
// sign bit (1) makes it -2^31 and the overflow check mutes the request.
std::vector<uint8_t> wrappingRangeStream(uint32_t samples) {
    BitWriter w;
    w.ones(16).bit(0);                      // escape: 16 ones, then a count
    w.ones(29).bit(0).bits((1u << 28) - 18, 28);  // 2^28 + 2^28 - 18 = 2^29 - 18; + 16 = 2^29 - 2
    return StreamBuilder(samples).add(4, le16({2280, 2280, 2280})).add(6, w.finish()).build();
}

TEST(PackedStream, WrappingRangeEndsPromptly) {
    const std::vector<uint8_t> stream = wrappingRangeStream(0xFFFFFF00u);
    PackedDecoder decoder;
    ASSERT_EQ(openDecoder(decoder, stream.data(), int32_t(stream.size())), 1);
    ASSERT_EQ(decoder.entropy.median[0], 240u) << "exp2s(2280) = 480 >> 1";
    int32_t residual = 0;
    ASSERT_EQ(decodeResidual(decoder, residual), 1);
    EXPECT_EQ(residual, INT32_MIN);

    const auto start = std::chrono::steady_clock::now();
    const std::vector<int16_t> out = decode(stream, 100000, kUntouched);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(seconds, 2.0);
    for (uint32_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], 0) << i;
}

// ---- regressions --------------------------------------------------------------------------

std::vector<uint8_t> readRegression(const char* name) {
    const std::string path = std::string(ZUMQ_SOURCE_DIR) + "/fuzz/regressions/packed_sample/" + name;
    std::ifstream file(path, std::ios::binary);
    EXPECT_TRUE(file.good()) << path;
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

TEST(PackedRegression, Files) {
    struct Case {
        const char* name;
        uint32_t frames;
        std::vector<int16_t> expected;
        const char* why;
    };
    const Case cases[] = {
        // The range of wrappingRangeStream in a 1000-sample block (bitstream stored large): taken as
        // plain 32-bit values it kept the bisection running for ever on the 1-bits past the end.
        // Kept to 31 bits it ends; the value -2^31 then mutes every request, written as zeros.
        {"bisection_range_wraps", 1000, std::vector<int16_t>(1000, 0), "error-limit bisection over a wrapped range"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const std::vector<uint8_t> stream = readRegression(c.name);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(decode(stream, c.frames, kUntouched), c.expected);
        EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 2.0);
    }
}

}  // namespace
}  // namespace zumq
