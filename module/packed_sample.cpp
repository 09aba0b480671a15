/*
 * Turns one packed block into 16-bit samples. openDecoder reads the header and metadata sub-blocks
 * into a PackedDecoder and points its bit reader at the bitstream; decodeRequest then takes
 * residuals from decodeResidual, feeds them through runPass to add the predictions back, and
 * checks, clips and shifts the result. decodePackedSample drives both and copies the samples out.
 * The bit position, medians, signal level, weights and histories carry over from one request to
 * the next, so a stream has to be decoded in order from its start. A failed residual or an
 * overflow mutes the rest of the stream instead of reporting an error.
 */
#include "module/packed_sample.h"

#include "base/byte_order.h"
#include "base/numeric.h"

namespace zumq {

namespace {

PackedTables buildPackedTables() {
    PackedTables tables;
    for (int32_t i = 0; i < 256; ++i) {
        int32_t length = 0;
        while ((i >> length) != 0) ++length;
        // Number of significant bits: 0 gives 0, 5 gives 3 and 255 gives 8.
        tables.bitLength[i] = uint8_t(length);

        // No product lies within 0.0008 of a half, so the double-precision library functions round
        // every entry as the exact values would.
        tables.log2Fraction[i] = uint8_t(roundToInt32(256.0 * log2D(1.0 + i / 256.0)));
        // The rounded power runs from 256 to 511, so taking off 256 makes it fit a byte. exp2s
        // adds the 256 back.
        tables.exp2Fraction[i] = uint8_t(roundToInt32(256.0 * exp2D(i / 256.0)) - 256);

        int32_t ones = 0;
        while (ones < 8 && ((i >> ones) & 1) != 0) ++ones;
        // Counts the 1-bits from bit 0 upward: 0x0B (binary 1011) gives 2. decodeResidual handles
        // 0xFF before it looks here, because that run may go on into the next byte.
        tables.trailingOnes[i] = uint8_t(ones);
    }
    return tables;
}

// Stream identifiers of the metadata sub-blocks.
constexpr uint32_t kIdTerms = 1;
constexpr uint32_t kIdWeights = 2;
constexpr uint32_t kIdHistories = 3;
constexpr uint32_t kIdMedians = 4;
constexpr uint32_t kIdLevels = 5;
constexpr uint32_t kIdBitstream = 6;
constexpr uint32_t kIdConfiguration = 32;

// The id byte holds two flags above a six-bit identifier. The large flag adds two more length
// bytes; the odd flag says that the last stored byte is padding and not payload.
constexpr uint32_t kIdLarge = 0x80;
constexpr uint32_t kIdOddSize = 0x40;
constexpr uint32_t kIdMask = 0x3F;
constexpr uint32_t kMaxMetadataBytes = 512;

constexpr uint32_t kHeaderBytes = 20;
constexpr uint32_t kFlagHasAudio = 0x800;
constexpr uint32_t kShiftLsb = 13;
constexpr uint32_t kMagnitudeLsb = 18;

// The signal level loses about 1/256 of itself per sample, rounded by the offset: 1000 drops by
// (1000 + 128) >> 8 = 4. Below 128 the drop is 0, so the level stops decaying there.
constexpr uint32_t kSlowShift = 8;
constexpr uint32_t kSlowOffset = 128;
// A run of exactly this many 1-bits is an escape: a further count follows and is added to it. One
// more 1-bit makes the stream invalid.
constexpr uint32_t kLimitOnes = 16;

// 32-bit two's-complement arithmetic that wraps instead of overflowing.
int32_t wrapAdd(int32_t a, int32_t b) { return int32_t(uint32_t(a) + uint32_t(b)); }
int32_t wrapSub(int32_t a, int32_t b) { return int32_t(uint32_t(a) - uint32_t(b)); }
int32_t wrapMul(int32_t a, int32_t b) { return int32_t(uint32_t(a) * uint32_t(b)); }
int32_t wrapShiftLeft(int32_t a, uint32_t s) { return int32_t(uint32_t(a) << s); }

// ---- metadata -------------------------------------------------------------------------------

int applyTerms(PackedDecoder& decoder, const uint8_t* payload, uint32_t length) {
    // Checked before any write, since passes is a fixed array.
    if (length > uint32_t(PackedDecoder::kMaxPasses)) return 0;
    const int32_t count = int32_t(length);
    for (int32_t j = 0; j < count; ++j) {
        // The first byte belongs to the pass applied last.
        DecorrelationPass& pass = decoder.passes[count - 1 - j];
        // The low five bits hold the term plus 5 and the top three the delta: 0x57 gives term 23 -
        // 5 = 18 and delta 2. Terms 0 and 9 to 16 are refused; the limit of 8 also keeps history
        // indices inside the eight-entry ring that runPass uses.
        const int32_t term = int32_t(payload[j] & 0x1F) - 5;
        const bool valid = (term >= -3 && term <= -1) || (term >= 1 && term <= 8) || term == 17 || term == 18;
        if (!valid) return 0;
        pass.term = int16_t(term);
        pass.delta = int16_t(payload[j] >> 5);
    }
    // Weights and histories are matched to passes through this count, so the terms sub-block has
    // to come before theirs. With the count still 0, a non-empty weights or histories payload is
    // refused.
    decoder.passCount = count;
    return 1;
}

// Weights are stored last pass first, and a short list is allowed. With three passes and two
// bytes, byte 0 goes to pass 2, byte 1 to pass 1, and pass 0 keeps the weight 0 set by the
// clearing loop.
int applyWeights(PackedDecoder& decoder, const uint8_t* payload, uint32_t length) {
    if (length > uint32_t(decoder.passCount)) return 0;
    for (DecorrelationPass& pass : decoder.passes) pass.weightA = 0;
    for (uint32_t j = 0; j < length; ++j) {
        DecorrelationPass& pass = decoder.passes[decoder.passCount - 1 - int32_t(j)];
        pass.weightA = int16_t(restoreWeight(int8_t(payload[j])));
    }
    return 1;
}

// Fills the histories from 16-bit logarithmic values, last pass first. A pass with a term above 8
// or below 0 takes two values, the others take as many as their term. The payload may end between
// passes, leaving the remaining histories at zero, but not inside one: with term 18 in pass 1 and
// term 3 in pass 0, 4 or 10 bytes are accepted and 6 are refused.
int applyHistories(PackedDecoder& decoder, const uint8_t* payload, uint32_t length) {
    for (DecorrelationPass& pass : decoder.passes) {
        for (int32_t& value : pass.historyA) value = 0;
        for (int32_t& value : pass.historyB) value = 0;
    }
    uint32_t used = 0;
    auto take = [&](int32_t& destination) {
        if (length - used < 2) return false;
        destination = exp2s(loadI16(payload + used));
        used += 2;
        return true;
    };
    for (int32_t p = decoder.passCount - 1; p >= 0 && used < length; --p) {
        DecorrelationPass& pass = decoder.passes[p];
        if (pass.term > 8) {
            if (!take(pass.historyA[0]) || !take(pass.historyA[1])) return 0;
        } else if (pass.term < 0) {
            if (!take(pass.historyA[0]) || !take(pass.historyB[0])) return 0;
        } else {
            for (int32_t m = 0; m < pass.term; ++m) {
                if (!take(pass.historyA[m])) return 0;
            }
        }
    }
    // Bytes left over once the passes are filled mean that the payload does not match the terms,
    // so it is refused.
    return used == length ? 1 : 0;
}

int applyMedians(PackedDecoder& decoder, const uint8_t* payload, uint32_t length) {
    if (length != 6) return 0;
    for (int32_t j = 0; j < 3; ++j) decoder.entropy.median[j] = uint32_t(exp2s(loadU16(payload + 2 * j)));
    return 1;
}

int applyLevels(PackedDecoder& decoder, const uint8_t* payload, uint32_t length) {
    if (length != 4 && length != 6) return 0;
    PackedEntropy& entropy = decoder.entropy;
    entropy.slowLevel = uint32_t(exp2s(loadU16(payload)));
    // The accumulator is 16.16 fixed point: the stored word is its whole part, which
    // decodeResidual reads back with >> 16. The four-byte form has no step, so the accumulator
    // then stays constant.
    entropy.bitrateAccumulator = uint32_t(loadU16(payload + 2)) << 16;
    entropy.bitrateStep = length == 6 ? uint32_t(exp2s(loadI16(payload + 4))) : 0;
    return 1;
}

// ---- entropy decoding -----------------------------------------------------------------------

// A count of 1-bits ended by a 0-bit, then for counts of 2 or more that many less one bits below
// an implied leading 1. Returns 0 when 33 1-bits come in a row.
int readRunLength(PackedBitReader& reader, uint32_t& value) {
    uint32_t count = 0;
    while (count < 33 && takeBit(reader) != 0) ++count;
    // Stopping at 33 keeps the shift by count - 1 below 32. A reader past its end delivers 1-bits,
    // so a truncated run also ends here.
    if (count == 33) return 0;
    if (count < 2) {
        value = count;
        return 1;
    }
    uint32_t bits = 0;
    // The extra bits arrive lowest first. The bits 1 1 1 0 followed by 1 0 give count 3, bits 1
    // and the value 4 + 1 = 5.
    for (uint32_t b = 0; b + 1 < count; ++b) bits |= takeBit(reader) << b;
    value = (uint32_t(1) << (count - 1)) + bits;
    return 1;
}

void decaySlowLevel(PackedEntropy& entropy) {
    entropy.slowLevel -= (entropy.slowLevel + kSlowOffset) >> kSlowShift;
}

// ---- decorrelation --------------------------------------------------------------------------

int32_t applyWeight(int32_t weight, int32_t sample) {
    // Weights are in units of 1/1024, and the product is rounded: weight 512 on sample 101 gives
    // (51712 + 512) >> 10 = 51. This short form is for samples that fit 16 bits.
    if (sample == int32_t(int16_t(sample))) return wrapAdd(wrapMul(weight, sample), 512) >> 10;
    // For a wider sample the low 16 bits and the rest are multiplied separately, each scaled by
    // 1/512, to keep the products small. The final halving completes the division by 1024: sample
    // 65536 with weight 512 gives (0 + 65536 + 1) >> 1 = 32768.
    const int32_t low = wrapMul(sample & 0xFFFF, weight) >> 9;
    const int32_t high = wrapMul((sample & ~0xFFFF) >> 9, weight);
    return wrapAdd(wrapAdd(low, high), 1) >> 1;
}

// Moves the weight up when prediction and residual have the same sign, down when they differ, and
// leaves it alone when either is zero. The xor is non-negative exactly when the signs agree.
void updateWeight(int32_t& weight, int32_t delta, int32_t sample, int32_t residual) {
    if (sample == 0 || residual == 0) return;
    weight = ((sample ^ residual) >= 0) ? weight + delta : weight - delta;
}

// Works in place: values holds this pass's residuals on entry and their sums with the weighted
// predictions on return, which are the input of the next pass. The weight must be updated before
// values[i] is overwritten, because the update needs the residual.
void runPass(DecorrelationPass& pass, int32_t* values, uint32_t n) {
    int32_t weight = pass.weightA;
    const int32_t delta = pass.delta;
    int32_t* history = pass.historyA;
    if (pass.term == 17 || pass.term == 18) {
        for (uint32_t i = 0; i < n; ++i) {
            // Term 17 continues the line through the last two outputs, and term 18 goes half as
            // far. With history 10 and before it 6, they predict 14 and (30 - 6) >> 1 = 12.
            const int32_t s = pass.term == 17 ? wrapSub(wrapMul(2, history[0]), history[1])
                                              : wrapSub(wrapMul(3, history[0]), history[1]) >> 1;
            history[1] = history[0];
            history[0] = wrapAdd(applyWeight(weight, s), values[i]);
            updateWeight(weight, delta, s, values[i]);
            values[i] = history[0];
        }
    } else {
        uint32_t m = 0;
        // The history is a ring of eight, written term places ahead of where it is read. For term
        // 8 both indices are equal, so the old value has to be read before the new one is stored.
        uint32_t k = uint32_t(pass.term) & 7;
        for (uint32_t i = 0; i < n; ++i) {
            const int32_t s = history[m];
            history[k] = wrapAdd(applyWeight(weight, s), values[i]);
            updateWeight(weight, delta, s, values[i]);
            values[i] = history[k];
            m = (m + 1) & 7;
            k = (k + 1) & 7;
        }
        // The next request starts reading at slot 0 again, so the ring is turned until the next
        // value to read is there. After 13 samples m is 5, and history[5] moves to slot 0.
        if (m != 0) {
            int32_t rotated[8];
            for (uint32_t j = 0; j < 8; ++j) rotated[j] = history[(m + j) & 7];
            for (uint32_t j = 0; j < 8; ++j) history[j] = rotated[j];
        }
    }
    pass.weightA = int16_t(uint16_t(uint32_t(weight)));
}

}  // namespace

// Built on the first call and shared afterwards; the language makes that initialization happen
// once even with several threads.
const PackedTables& packedTables() {
    static const PackedTables tables = buildPackedTables();
    return tables;
}

// ---- support functions ----------------------------------------------------------------------

uint32_t bitCount(uint32_t v) {
    // Shifts the top non-zero byte down to a single table lookup: 300 gives bitLength[1] + 8 = 9,
    // and 0 gives 0.
    const uint8_t* bitLength = packedTables().bitLength;
    if (v < (uint32_t(1) << 8)) return bitLength[v];
    if (v < (uint32_t(1) << 16)) return bitLength[v >> 8] + 8u;
    if (v < (uint32_t(1) << 24)) return bitLength[v >> 16] + 16u;
    return bitLength[v >> 24] + 24u;
}

// Expands a signed logarithm with 8 fraction bits, the counterpart of log2s. The whole part acts
// as a bit count: 256 gives 1, 2304 gives 256, and 0 gives 0. A negative argument gives the
// negated result for its magnitude.
int32_t exp2s(int32_t x) {
    // Worked on the magnitude so that the most negative argument has a defined negation.
    const uint32_t magnitude = x < 0 ? 0u - uint32_t(x) : uint32_t(x);
    const uint32_t v = packedTables().exp2Fraction[magnitude & 255] + 256u;
    const uint32_t e = magnitude >> 8;
    uint32_t result;
    if (e <= 9) {
        result = v >> (9 - e);
    } else {
        // Shifting a 32-bit value by 32 or more is undefined in C++, so such exponents are given 0
        // explicitly.
        result = (e - 9) < 32 ? v << (e - 9) : 0u;  // bits above bit 31 are lost
    }
    return int32_t(x < 0 ? 0u - result : result);
}

int32_t log2s(uint32_t v) {
    const PackedTables& tables = packedTables();
    v += v >> 9;
    if (v < 256) {
        const uint32_t b = tables.bitLength[v];
        // Shifts the leading 1 up to bit 8, where the mask drops it and leaves the fraction. For
        // 3, b is 2 and the index is 384 & 255 = 128, giving 512 + 150 = 662. Zero gives 0.
        return int32_t(256 * b + tables.log2Fraction[(v << (9 - b)) & 255]);
    }
    const uint32_t b = bitCount(v);
    return int32_t(256 * b + tables.log2Fraction[(v >> (b - 9)) & 255]);
}

int32_t restoreWeight(int8_t stored) {
    int32_t w = 8 * int32_t(stored);
    // Widens positive weights slightly so that the largest stored byte reaches full scale: 127
    // gives 1016 + 8 = 1024. Negative ones need no correction, as -128 already gives -1024.
    if (w > 0) w += (w + 64) >> 7;
    return w;
}

// ---- bit reader -----------------------------------------------------------------------------

void openBitReader(PackedBitReader& reader, const uint8_t* begin, const uint8_t* end) {
    // Clears bits left from earlier use. The reader keeps both pointers, so the packed bytes must
    // stay alive as long as it is read.
    reader = PackedBitReader{};
    reader.next = begin;
    reader.end = end;
}

namespace {

void loadByte(PackedBitReader& reader) {
    uint32_t byte = 0xFF;
    if (reader.next != reader.end) byte = *reader.next++;
    // Bits are used lowest first, so a new byte goes above the unread ones. Both callers load with
    // fewer than 8 bits left, so at most 15 are held.
    reader.shiftRegister |= byte << reader.unreadBits;
    reader.unreadBits += 8;
}

}  // namespace

uint32_t takeBit(PackedBitReader& reader) {
    if (reader.unreadBits == 0) loadByte(reader);
    const uint32_t bit = reader.shiftRegister & 1;
    reader.shiftRegister >>= 1;
    reader.unreadBits -= 1;
    return bit;
}

uint32_t peekByte(PackedBitReader& reader) {
    if (reader.unreadBits < 8) loadByte(reader);
    return reader.shiftRegister & 0xFF;
}

// Does not refill, so count must not exceed the unread bits. decodeResidual calls it right after
// peekByte, which guarantees 8, and skips at most 8.
void skipBits(PackedBitReader& reader, int32_t count) {
    reader.shiftRegister >>= count;
    reader.unreadBits -= count;
}

uint32_t readCode(PackedBitReader& reader, uint32_t maxCode) {
    const uint32_t b = bitCount(maxCode);
    if (b == 0) return 0;
    // When the range is not a power of two, the smallest values take one bit less. For maxCode 4,
    // b is 3 and extras is 3: the two-bit codes 0, 1 and 2 stand for themselves, while 3 takes
    // another bit and becomes 3 or 4.
    const uint64_t extras = (uint64_t(1) << b) - maxCode - 1;
    uint64_t c = 0;
    for (uint32_t i = 0; i + 1 < b; ++i) c |= uint64_t(takeBit(reader)) << i;
    if (c >= extras) c = 2 * c - extras + takeBit(reader);
    return uint32_t(c);
}

// ---- decoder --------------------------------------------------------------------------------

int openDecoder(PackedDecoder& decoder, const uint8_t* packed, int32_t packedSize) {
    decoder = PackedDecoder{};
    if (packed == nullptr || packedSize < int32_t(kHeaderBytes)) return 0;
    const uint32_t size = uint32_t(packedSize);

    // A. 1-2: header and starting index (blockSize at offset 0 is not needed).
    decoder.totalSamples = loadU32(packed + 4);
    decoder.blockIndex = loadU32(packed + 8);
    decoder.blockSamples = loadU32(packed + 12);
    decoder.flags = loadU32(packed + 16);
    if (decoder.blockSamples != 0 && decoder.blockIndex != 0xFFFFFFFFu) decoder.sampleIndex = decoder.blockIndex;

    // A. 3: sub-blocks up to the bitstream. A sub-block whose header does not fit ends the list;
    // a metadata payload that does not fit makes the stream invalid; a bitstream that does not
    // fit is cut at the end of the stream, its missing bytes reading as 0xFF like any byte past
    // its end.
    uint32_t position = kHeaderBytes;
    // position never passes size, because each advance is checked first; otherwise this unsigned
    // difference would wrap to a huge value.
    while (size - position >= 2) {
        const uint32_t id = packed[position];
        uint32_t length = 2 * uint32_t(packed[position + 1]);
        position += 2;
        if ((id & kIdLarge) != 0) {
            if (size - position < 2) break;
            // Lengths are stored in 16-bit words, low byte first: the bytes 3, 1, 0 give 2 * 3 + 2
            // * 256 = 518 bytes.
            length += 2 * (256 * uint32_t(packed[position]) + 65536 * uint32_t(packed[position + 1]));
            position += 2;
        }
        if ((id & kIdOddSize) != 0) {
            // An odd size of zero would wrap to a huge length.
            if (length == 0) return 0;
            length -= 1;
        }
        // Payloads take up an even number of bytes, so one of 5 bytes advances the position by 6.
        // The appliers get the exact length, without the padding.
        const uint32_t stored = length + (length & 1);
        const uint32_t identifier = id & kIdMask;
        if (identifier != kIdBitstream && length > kMaxMetadataBytes) return 0;

        const uint8_t* payload = packed + position;
        if (identifier == kIdBitstream) {
            const uint32_t available = size - position;
            const uint8_t* end = payload + (stored < available ? stored : available);
            openBitReader(decoder.bits, payload, end);
            decoder.hasBitstream = 1;
            // Anything behind the bitstream is not read, so metadata takes effect only when it
            // stands before it.
            break;
        }
        if (stored > size - position) return 0;
        int applied = 0;
        switch (identifier) {
            case kIdTerms: applied = applyTerms(decoder, payload, length); break;
            case kIdWeights: applied = applyWeights(decoder, payload, length); break;
            case kIdHistories: applied = applyHistories(decoder, payload, length); break;
            case kIdMedians: applied = applyMedians(decoder, payload, length); break;
            case kIdLevels: applied = applyLevels(decoder, payload, length); break;
            case kIdConfiguration: applied = 1; break;
            default: applied = 0; break;
        }
        if (!applied) return 0;
        position += stored;
    }
    if (!decoder.hasBitstream && decoder.blockSamples != 0) return 0;
    return 1;
}

// Decodes one residual and returns 0 on an invalid code. Small values get short codes because the
// ranges follow the three running medians. The sign step uses ~mid, so 4 becomes -5 and 0 becomes
// -1, which gives zero a single code.
int decodeResidual(PackedDecoder& decoder, int32_t& residual) {
    PackedEntropy& entropy = decoder.entropy;
    PackedBitReader& bits = decoder.bits;
    const uint8_t* trailingOnes = packedTables().trailingOnes;

    // 1. Zero runs, while the signal is near silence.
    if (entropy.median[0] < 2 && entropy.holdingZero == 0 && entropy.holdingOne == 0) {
        // A run of 3 returns zero when it is read and again as the counter falls to 2 and 1. When
        // it reaches 0, control falls through to an ordinary value without reading another run
        // length.
        if (entropy.zerosLeft > 0) {
            entropy.zerosLeft -= 1;
            if (entropy.zerosLeft > 0) {
                decaySlowLevel(entropy);
                residual = 0;
                return 1;
            }
        } else {
            if (!readRunLength(bits, entropy.zerosLeft)) return 0;
            if (entropy.zerosLeft > 0) {
                decaySlowLevel(entropy);
                // Zero medians keep the run condition true for the next call and restart the
                // ranges at their narrowest.
                entropy.median[0] = entropy.median[1] = entropy.median[2] = 0;
                residual = 0;
                return 1;
            }
        }
    }

    // 2. Ones count, halved through the holding bits.
    uint32_t ones = 0;
    if (entropy.holdingZero != 0) {
        entropy.holdingZero = 0;
    } else {
        const uint32_t next8 = peekByte(bits);
        if (next8 == 0xFF) {
            skipBits(bits, 8);
            ones = 8;
            while (ones < kLimitOnes + 1 && takeBit(bits) != 0) ++ones;
            if (ones == kLimitOnes + 1) return 0;
            if (ones == kLimitOnes) {
                if (!readRunLength(bits, ones)) return 0;
                ones += kLimitOnes;
            }
        } else {
            ones = trailingOnes[next8];
            skipBits(bits, int32_t(ones) + 1);
        }
        // One count from the stream serves two values. A count of 5 gives 2 now and adds 1 to the
        // next count; a count of 4 gives 2 now and makes the next value's count 0 without reading
        // any bits for it.
        const uint32_t held = entropy.holdingOne;
        entropy.holdingOne = ones & 1;
        ones = (ones >> 1) + held;
        entropy.holdingZero = 1 - entropy.holdingOne;
    }

    // 3. Error limit from the running signal level and the bit-rate accumulator.
    entropy.bitrateAccumulator += entropy.bitrateStep;
    const int32_t d = int32_t((entropy.slowLevel + kSlowOffset) >> kSlowShift) - int32_t(entropy.bitrateAccumulator >> 16);
    // A limit of 0 selects exact decoding through readCode; a larger one lets the bisection stop
    // early. With d = 0 the limit is 1, with d = 256 it is 2.
    entropy.errorLimit = d <= -256 ? 0u : uint32_t(exp2s(d + 256));

    // 4. Range from the medians; each g is taken before its median moves.
    uint32_t* median = entropy.median;
    // The added 1 keeps each range at least one value wide. For widths 11, 21 and 41, a count of 0
    // covers 0 to 10, 1 covers 11 to 31, 2 covers 32 to 72 and 3 covers 73 to 113.
    auto g = [&](int32_t j) { return (median[j] >> 4) + 1; };
    uint32_t low;
    uint32_t high;
    if (ones == 0) {
        low = 0;
        high = g(0) - 1;
        // Medians move down in steps of 2 and up in steps of 5: 1000 becomes 984 here or 1040 in
        // the other branch. The added 126 makes the step 0 for medians below 2, so the subtraction
        // cannot wrap.
        median[0] -= ((median[0] + 126) >> 7) * 2;
    } else {
        low = g(0);
        median[0] += ((median[0] + 128) >> 7) * 5;
        if (ones == 1) {
            high = low + g(1) - 1;
            median[1] -= ((median[1] + 62) >> 6) * 2;
        } else {
            low += g(1);
            median[1] += ((median[1] + 64) >> 6) * 5;
            if (ones == 2) {
                high = low + g(2) - 1;
                median[2] -= ((median[2] + 30) >> 5) * 2;
            } else {
                low += (ones - 2) * g(2);
                high = low + g(2) - 1;
                median[2] += ((median[2] + 32) >> 5) * 5;
            }
        }
    }
    // Both bounds keep 31 bits and high stays at or above low, so the bisection below halves a
    // proper interval and ends within 31 steps. A range this wide only comes from a corrupt
    // count; every interval of a sound stream is left as it is.
    low &= 0x7FFFFFFFu;
    high &= 0x7FFFFFFFu;
    if (low > high) high = low;

    // 5. Value within the range, to the precision of the error limit.
    uint32_t mid = (high + low + 1) >> 1;
    if (entropy.errorLimit == 0) {
        mid = low + readCode(bits, high - low);
    } else {
        // A 1-bit keeps the upper part, a 0-bit the lower. For 0 to 7 with limit 1, the bits 1 0
        // narrow the range to 4 to 7, then 4 to 5, and mid ends at 5.
        while (high - low > entropy.errorLimit) {
            if (takeBit(bits) != 0) {
                low = mid;
            } else {
                high = mid - 1;
            }
            mid = (high + low + 1) >> 1;
        }
    }

    // 6. Sign.
    residual = takeBit(bits) != 0 ? int32_t(~mid) : int32_t(mid);

    // 7. Running signal level.
    entropy.slowLevel = entropy.slowLevel - ((entropy.slowLevel + kSlowOffset) >> kSlowShift) + uint32_t(log2s(mid));
    return 1;
}

// Writes up to kRequestSamples values to buffer, which must have room for them, and returns how
// many; 0 means that nothing is left.
uint32_t decodeRequest(PackedDecoder& decoder, int32_t* buffer) {
    // 1-2. End of the block, or the size of this request.
    if (decoder.ended || decoder.blockSamples == 0 || (decoder.flags & kFlagHasAudio) == 0) return 0;
    const uint32_t blockEnd = decoder.blockIndex + decoder.blockSamples;
    if (decoder.sampleIndex >= blockEnd) return 0;
    const uint32_t left = blockEnd - decoder.sampleIndex;
    const uint32_t n = left < PackedDecoder::kRequestSamples ? left : PackedDecoder::kRequestSamples;

    // 3. A muted stream yields zeros.
    if (decoder.muted) {
        for (uint32_t i = 0; i < n; ++i) buffer[i] = 0;
        // The position still advances while muted, so a damaged stream keeps its length and ends
        // at the block end.
        decoder.sampleIndex += n;
        return n;
    }

    // 4. Residuals; k counts those decoded before a stop.
    uint32_t k = 0;
    while (k < n && decodeResidual(decoder, buffer[k])) ++k;

    if (k == n) {
        // 5. Decorrelation passes, pass 0 first.
        for (int32_t p = 0; p < decoder.passCount; ++p) runPass(decoder.passes[p], buffer, n);

        // 6. Overflow check against 2 * (2^m + 2).
        const uint32_t magnitude = (decoder.flags >> kMagnitudeLsb) & 31;
        // Needs 64 bits, since a magnitude of 31 puts the bound above the 32-bit range. For 15 it
        // is 2 * (32768 + 2) = 65540.
        const int64_t bound = 2 * ((int64_t(1) << magnitude) + 2);
        for (uint32_t i = 0; i < n; ++i) {
            const int64_t value = buffer[i];
            if ((value < 0 ? -value : value) > bound) {
                k = i;
                break;
            }
        }
    }
    // 7. A stop or an overflow mutes this request and the rest of the stream. A request that
    // stopped early skips the passes: their state is never used again.
    if (k < n) {
        // Clears the whole request, including samples decoded before the stop.
        for (uint32_t i = 0; i < n; ++i) buffer[i] = 0;
        decoder.muted = 1;
    }

    // 8. Clip to -32767 .. 32767 before the shift.
    const uint32_t shift = (decoder.flags >> kShiftLsb) & 31;
    // The limits are scaled down because clipping comes before the shift. With shift 4 they are
    // -2048 and 2047, which become -32768 and 32752.
    const int32_t lower = -32767 >> shift;
    const int32_t upper = 32767 >> shift;
    for (uint32_t i = 0; i < n; ++i) {
        const int32_t value = buffer[i];
        if (value < lower) {
            buffer[i] = wrapShiftLeft(lower, shift);
        } else if (value > upper) {
            buffer[i] = wrapShiftLeft(upper, shift);
        } else {
            buffer[i] = wrapShiftLeft(value, shift);
        }
    }

    // 9-10.
    decoder.sampleIndex += n;
    if (decoder.sampleIndex == decoder.totalSamples) decoder.ended = 1;
    return n;
}

// out must have room for frames samples. It stays untouched when the stream cannot be opened, and
// the part beyond a shorter stream is not written, so the caller has to set those samples
// beforehand if it reads them.
void decodePackedSample(const uint8_t* packed, int32_t packedSize, int16_t* out, uint32_t frames) {
    PackedDecoder decoder;
    if (!openDecoder(decoder, packed, packedSize)) return;
    int32_t buffer[PackedDecoder::kRequestSamples] = {};
    // Samples past the output would never be seen, so decoding stops once it is full.
    uint32_t written = 0;
    while (written < frames) {
        const uint32_t n = decodeRequest(decoder, buffer);
        if (n == 0) break;
        // The last request may hold more samples than out has room for, so the copy is cut to what
        // remains.
        const uint32_t count = n < frames - written ? n : frames - written;
        for (uint32_t i = 0; i < count; ++i) out[written + i] = int16_t(uint16_t(uint32_t(buffer[i])));
        written += count;
    }
}

}  // namespace zumq
