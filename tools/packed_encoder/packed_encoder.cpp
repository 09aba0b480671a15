/*
 * Turns one 16-bit mono channel into the player's packed stream: libwavpack makes a single hybrid
 * block, whose header and sub-blocks are then rewritten in the player's form. encodePackedChannel
 * runs the chain in a fixed order: break shared low bits, encode, decode with the library,
 * transcode, decode with the player and compare. PackedEncoding carries the results from stage to
 * stage, and a failing stage ends the chain with 0 and a message. The library reads and writes
 * through callbacks over memory.
 */
#include "tools/packed_encoder/packed_encoder.h"

#include <wavpack/wavpack.h>

#include <cstdio>
#include <cstring>

#include "base/byte_order.h"
#include "module/packed_sample.h"

namespace zumq {

namespace {

// A codec block starts with a 32-byte header, the player's stream with 20 bytes: five 32-bit words
// for size, total samples, block index, block samples and flags.
constexpr uint32_t kCodecHeaderBytes = 32;
constexpr uint32_t kStreamHeaderBytes = 20;
constexpr uint32_t kMinBlockSamples = 16;
constexpr uint32_t kMaxBlockSamples = 131072;

// Header flags the player's stream keeps: sample size, hybrid, block position, shift, magnitude
// and rate code. The others describe sub-blocks the stream does not carry or modes it implies.
constexpr uint32_t kKeptFlags = BYTES_STORED | HYBRID_FLAG | INITIAL_BLOCK | FINAL_BLOCK | SHIFT_MASK | MAG_MASK |
                                SRATE_MASK;

// The arguments arrive as long long, so a pattern must use the ll length in its conversions and
// have at most three of them. Text beyond 255 characters is cut off.
std::string format(const char* pattern, long long a, long long b = 0, long long c = 0) {
    char text[256];
    std::snprintf(text, sizeof text, pattern, a, b, c);
    return text;
}

// ---- codec output and input over memory -------------------------------------------------------

struct BlockSink {
    // Holds one entry per write callback, which lets encodeCodecBlock check that the library wrote
    // exactly one block.
    std::vector<std::vector<uint8_t>> blocks;
};

int collectBlock(void* id, void* data, int32_t bcount) {
    BlockSink& sink = *static_cast<BlockSink*>(id);
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    sink.blocks.emplace_back(bytes, bytes + bcount);
    return 1;
}

// A read cursor over bytes it does not own; they must outlive the codec context. The callbacks
// keep position at or below size, so the remaining count cannot wrap.
struct MemorySource {
    const uint8_t* data = nullptr;
    uint32_t size = 0;
    uint32_t position = 0;
};

int32_t sourceRead(void* id, void* data, int32_t bcount) {
    MemorySource& source = *static_cast<MemorySource*>(id);
    const uint32_t left = source.size - source.position;
    // A request past the end is shortened and a negative one reads nothing: with size 100 and
    // position 90, asking for 32 bytes gives 10.
    const uint32_t count = bcount < 0 ? 0u : (uint32_t(bcount) < left ? uint32_t(bcount) : left);
    std::memcpy(data, source.data + source.position, count);
    source.position += count;
    return int32_t(count);
}

uint32_t sourcePosition(void* id) { return static_cast<MemorySource*>(id)->position; }

int sourceSeekAbsolute(void* id, uint32_t position) {
    MemorySource& source = *static_cast<MemorySource*>(id);
    if (position > source.size) return -1;
    source.position = position;
    return 0;
}

int sourceSeekRelative(void* id, int32_t delta, int mode) {
    MemorySource& source = *static_cast<MemorySource*>(id);
    // The base stays 0 for a seek from the start. The sum is formed in 64 bits so that a target
    // outside the data is refused before it is narrowed, leaving position as it was; the end
    // itself is a valid target.
    int64_t base = 0;
    if (mode == SEEK_CUR) base = source.position;
    if (mode == SEEK_END) base = source.size;
    const int64_t target = base + delta;
    if (target < 0 || target > int64_t(source.size)) return -1;
    source.position = uint32_t(target);
    return 0;
}

// Steps back over the byte just read. The data is const and c is not stored, so c has to be that
// same byte.
int sourcePushBack(void* id, int c) {
    MemorySource& source = *static_cast<MemorySource*>(id);
    if (source.position == 0) return EOF;
    source.position -= 1;
    return c;
}

uint32_t sourceLength(void* id) { return static_cast<MemorySource*>(id)->size; }
int sourceCanSeek(void*) { return 1; }
int32_t sourceWrite(void*, void*, int32_t) { return 0; }

// ---- shared low bits --------------------------------------------------------------------------

int32_t flipped(int32_t value, int32_t bit) { return int32_t(int16_t(uint16_t(uint32_t(value) ^ uint32_t(bit)))); }

// Frame and bit to flip so that the low bits are no longer shared, or frame -1 when no single
// flip can do it. All even: flip the lowest bit of a multiple of 4 (it becomes 1 mod 4), or of
// any frame when every value is 2 mod 4. All odd: the same from 3 mod 4. Bit 1 equal to bit 0
// everywhere with both parities: flip the lowest bit in a parity class with two or more members,
// or else bit 1, which keeps the parities.
void chooseAdjustment(const std::vector<int16_t>& pcm, int32_t& frame, int32_t& bit) {
    frame = -1;
    bit = 1;
    uint32_t evens = 0;
    uint32_t odds = 0;
    for (int16_t v : pcm) ((v & 1) != 0 ? odds : evens) += 1;
    const int32_t count = int32_t(pcm.size());
    if (count < 2) return;
    if (odds == 0 || evens == 0) {
        // With {2, 4, 6} the 4 becomes 5, odd with bit 1 clear; with {1, 3, 5} the 3 becomes 2,
        // even with bit 1 set. Without such a value frame 0 serves: {2, 6} becomes {3, 6}, where
        // the 6 already has differing low bits.
        const int32_t wanted = odds == 0 ? 0 : 3;
        frame = 0;
        for (int32_t i = 0; i < count; ++i) {
            if ((pcm[i] & 3) == wanted) {
                frame = i;
                break;
            }
        }
        return;
    }
    // Here every value is 0 or 3 mod 4. A class with two members keeps its parity present after
    // one flip: {0, 4, 3} becomes {1, 4, 3}.
    const int32_t parity = evens >= 2 ? 0 : (odds >= 2 ? 1 : -1);
    // One value of each parity is left, so flipping bit 0 would lose a parity. Bit 1 is flipped
    // instead: {0, 3} becomes {2, 3}.
    if (parity < 0) {
        frame = 0;
        bit = 2;
        return;
    }
    for (int32_t i = 0; i < count; ++i) {
        if ((pcm[i] & 1) == parity) {
            frame = i;
            return;
        }
    }
}

}  // namespace

bool hasSharedLowBits(const int16_t* pcm, uint32_t frames) {
    // The codec's scan: it gives up as soon as some value is odd, some even, and some has bit 1
    // different from bit 0; and a signal of only 0 and -1 has no magnitude to reduce.
    uint32_t magnitude = 0;
    // Bit 0 of orBits tells that some value is odd, a clear bit 0 of andBits that some value is
    // even, and bit 1 of xorBits that some value has differing low bits. For 5 the XOR with all
    // ones sets bit 1; for 7 it leaves it clear.
    uint32_t orBits = 0;
    uint32_t andBits = ~0u;
    uint32_t xorBits = 0;
    for (uint32_t i = 0; i < frames; ++i) {
        const int32_t v = pcm[i];
        magnitude |= uint32_t(v < 0 ? ~v : v);
        xorBits |= uint32_t(v) ^ (0u - (uint32_t(v) & 1));
        andBits &= uint32_t(v);
        orBits |= uint32_t(v);
        if ((orBits & 1) != 0 && (andBits & 1) == 0 && (xorBits & 2) != 0) return false;
    }
    return magnitude != 0;
}

// Reports no failure itself: the buffer starts as zeros, and the comparison in firstMismatch is
// what checks the result.
std::vector<int16_t> decodeWithPlayer(const std::vector<uint8_t>& stream, uint32_t frames) {
    std::vector<int16_t> out(frames, 0);
    decodePackedSample(stream.data(), int32_t(stream.size()), out.data(), frames);
    return out;
}

int64_t firstMismatch(const std::vector<int16_t>& player, const std::vector<int32_t>& codec) {
    if (player.size() != codec.size()) return int64_t(player.size() < codec.size() ? player.size() : codec.size());
    for (size_t i = 0; i < player.size(); ++i) {
        // The player's counterpart of -32768 is -32767, so that one difference does not count as a
        // mismatch.
        const int32_t expected = codec[i] == -32768 ? -32767 : codec[i];
        if (player[i] != expected) return int64_t(i);
    }
    return -1;
}

int encodeCodecBlock(const int16_t* pcm, uint32_t frames, const PackedEncoderSettings& settings,
                     std::vector<uint8_t>& block, std::string& error) {
    block.clear();
    // The library takes custom block lengths of 16 .. 131072 samples; a shorter channel still
    // fills one block, as the block length is only an upper bound.
    if (frames == 0 || frames > kMaxBlockSamples) {
        error = format("a packed channel holds 1 .. %lld frames, not %lld", kMaxBlockSamples, frames);
        return 0;
    }
    BlockSink sink;
    WavpackContext* context = WavpackOpenFileOutput(collectBlock, &sink, nullptr);
    if (context == nullptr) {
        error = "libwavpack could not open an encoder";
        return 0;
    }

    WavpackConfig config;
    std::memset(&config, 0, sizeof config);
    // The value is in bits per sample, as the flags below do not ask for kilobits per second.
    config.bitrate = settings.bitsPerSample;
    config.bits_per_sample = 16;
    config.bytes_per_sample = 2;
    config.num_channels = 1;
    config.channel_mask = 4;
    config.sample_rate = 44100;
    config.block_samples = int32_t(frames < kMinBlockSamples ? kMinBlockSamples : frames);
    // Hybrid with noise shaping switched off explicitly: shaping would let the library split the
    // block and needs nothing from the decoder, so it only gets in the way here.
    config.flags = CONFIG_HYBRID_FLAG | CONFIG_SHAPE_OVERRIDE;
    config.shaping_weight = 0.0f;
    switch (settings.mode) {
        case PackedEncoderMode::Fast: config.flags |= CONFIG_FAST_FLAG; break;
        case PackedEncoderMode::Normal: break;
        case PackedEncoderMode::High: config.flags |= CONFIG_HIGH_FLAG; break;
        case PackedEncoderMode::VeryHigh: config.flags |= CONFIG_HIGH_FLAG | CONFIG_VERY_HIGH_FLAG; break;
        case PackedEncoderMode::Extra:
            config.flags |= CONFIG_HIGH_FLAG | CONFIG_VERY_HIGH_FLAG | CONFIG_EXTRA_MODE;
            config.xmode = settings.extraLevel;
            break;
    }

    std::vector<int32_t> samples(pcm, pcm + frames);
    // The calls must run in this order, and the first failure skips the rest. Flushing makes the
    // library write out samples it still holds, so the sink is complete only afterwards.
    int ok = WavpackSetConfiguration(context, &config, frames) && WavpackPackInit(context) &&
             WavpackPackSamples(context, samples.data(), frames) && WavpackFlushSamples(context);
    // The message is fetched before the context is closed, because closing frees it.
    if (!ok) error = std::string("libwavpack: ") + WavpackGetErrorMessage(context);
    WavpackCloseFile(context);
    if (!ok) return 0;
    // The stream format made here describes one block for the whole channel, so a split result
    // cannot be used.
    if (sink.blocks.size() != 1) {
        error = format("libwavpack wrote %lld blocks, one was asked for", (long long)sink.blocks.size());
        return 0;
    }
    block = std::move(sink.blocks[0]);
    return 1;
}

int decodeCodecBlock(const std::vector<uint8_t>& block, std::vector<int32_t>& samples, std::string& error) {
    samples.clear();
    if (block.size() < kCodecHeaderBytes) {
        error = "codec block shorter than its header";
        return 0;
    }
    MemorySource source;
    source.data = block.data();
    source.size = uint32_t(block.size());
    WavpackStreamReader reader = {sourceRead,    sourcePosition, sourceSeekAbsolute, sourceSeekRelative,
                                  sourcePushBack, sourceLength,   sourceCanSeek,      sourceWrite};
    char message[128] = {};
    // The context reads through source, which points into block, so both must stay in place until
    // WavpackCloseFile. No correction data is given, so this decodes the lossy signal.
    WavpackContext* context = WavpackOpenFileInputEx(&reader, &source, nullptr, message, 0, 0);
    if (context == nullptr) {
        error = std::string("libwavpack could not read the block: ") + message;
        return 0;
    }
    // Offset 20 of the header holds the block's sample count; the size check above makes this read
    // valid.
    const uint32_t frames = loadU32(block.data() + 20);
    samples.assign(frames, 0);
    const uint32_t got = WavpackUnpackSamples(context, samples.data(), frames);
    const int errors = WavpackGetNumErrors(context);
    WavpackCloseFile(context);
    if (got != frames || errors != 0) {
        error = format("libwavpack decoded %lld of %lld samples with %lld errors", got, frames, errors);
        return 0;
    }
    return 1;
}

int transcodeCodecBlock(const std::vector<uint8_t>& block, std::vector<uint8_t>& stream, std::string& error) {
    stream.clear();
    if (block.size() < kCodecHeaderBytes || std::memcmp(block.data(), "wvpk", 4) != 0) {
        error = "not a codec block";
        return 0;
    }
    const uint8_t* p = block.data();
    // The size field leaves out the first 8 bytes: a field of 1000 means a block of 1008. The
    // 64-bit sum cannot wrap.
    const uint64_t blockBytes = uint64_t(loadU32(p + 4)) + 8;
    if (blockBytes > block.size() || blockBytes < kCodecHeaderBytes) {
        error = "codec block size field out of range";
        return 0;
    }
    const uint32_t totalSamples = loadU32(p + 12);
    const uint32_t blockIndex = loadU32(p + 16);
    const uint32_t blockSamples = loadU32(p + 20);
    const uint32_t flags = loadU32(p + 24);
    // Bytes 10 and 11 are the upper bytes of the block index and the total. All four tests
    // together require one block that starts at sample 0 and covers the channel.
    if (p[10] != 0 || p[11] != 0 || blockIndex != 0 || blockSamples != totalSamples) {
        error = "the codec block is not the whole channel";
        return 0;
    }
    const uint32_t required = MONO_FLAG | HYBRID_FLAG | HYBRID_BITRATE | INITIAL_BLOCK;
    const uint32_t refused = FLOAT_DATA | INT32_DATA | FALSE_STEREO | DSD_FLAG;
    // The BYTES_STORED field holds the bytes per sample minus one, so 1 means 16-bit samples.
    if ((flags & required) != required || (flags & refused) != 0 || (flags & BYTES_STORED) != 1) {
        error = format("codec block flags 0x%08llx are not those of a 16-bit mono hybrid block", flags);
        return 0;
    }

    // The first word stays zero until the final size is known at the end.
    stream.resize(kStreamHeaderBytes, 0);
    storeU32(stream.data() + 4, totalSamples);
    storeU32(stream.data() + 8, blockIndex);
    storeU32(stream.data() + 12, blockSamples);
    storeU32(stream.data() + 16, flags & kKeptFlags);

    bool bitstream = false;
    uint64_t position = kCodecHeaderBytes;
    // Walks the sub-blocks in order and copies the needed ones in that same order. The bitstream
    // ends the walk, so whatever follows it is not carried over.
    while (position + 2 <= blockBytes && !bitstream) {
        const uint32_t id = p[position];
        uint64_t words = p[position + 1];
        position += 2;
        if ((id & ID_LARGE) != 0) {
            if (position + 2 > blockBytes) break;
            words += (uint64_t(p[position]) << 8) + (uint64_t(p[position + 1]) << 16);
            position += 2;
        }
        // Sizes count 16-bit words, and the odd flag marks a padding byte at the end: 3 words with
        // the flag are 5 payload bytes, while the position still advances by 6.
        uint64_t length = 2 * words;
        if ((id & ID_ODD_SIZE) != 0 && length > 0) length -= 1;
        if (position + 2 * words > blockBytes) {
            error = "codec sub-block runs past its block";
            return 0;
        }
        const uint8_t* payload = p + position;
        position += 2 * words;

        uint32_t ours = 0;
        switch (id & ID_UNIQUE) {
            case ID_DECORR_TERMS: ours = 1; break;
            case ID_DECORR_WEIGHTS: ours = 2; break;
            case ID_DECORR_SAMPLES: ours = 3; break;
            case ID_ENTROPY_VARS: ours = 4; break;
            case ID_HYBRID_PROFILE: ours = 5; break;
            case ID_WV_BITSTREAM: ours = 6; break;
            case ID_CONFIG_BLOCK: ours = 32; break;
            // This sub-block is why encodePackedChannel breaks shared low bits before encoding.
            case ID_INT32_INFO:
                error = "the codec removed shared low bits, which the stream cannot carry";
                return 0;
            case ID_SHAPING_WEIGHTS:
            case ID_FLOAT_INFO:
            case ID_WVC_BITSTREAM:
            case ID_WVX_BITSTREAM:
            case ID_DSD_BLOCK:
                error = format("codec sub-block 0x%02llx has no equivalent in the stream", id & ID_UNIQUE);
                return 0;
            default: continue;  // descriptive data only
        }
        const uint64_t storedWords = (length + 1) / 2;
        // Lengths go out in the same way, rounded up to words: 5 bytes become 3 words with 0x40
        // set and a zero appended. Above 255 words 0x80 adds two size bytes, so 300 words are
        // stored as 0x2C, 0x01, 0x00.
        uint32_t outId = ours | ((length & 1) != 0 ? 0x40u : 0u);
        if (storedWords > 255) outId |= 0x80;
        stream.push_back(uint8_t(outId));
        stream.push_back(uint8_t(storedWords));
        if (storedWords > 255) {
            stream.push_back(uint8_t(storedWords >> 8));
            stream.push_back(uint8_t(storedWords >> 16));
        }
        stream.insert(stream.end(), payload, payload + length);
        if ((length & 1) != 0) stream.push_back(0);
        bitstream = ours == 6;
    }
    if (!bitstream) {
        error = "the codec block has no bitstream";
        stream.clear();
        return 0;
    }
    // Like the codec's size field, this one leaves out the first 8 bytes.
    storeU32(stream.data(), uint32_t(stream.size() - 8));
    return 1;
}

int encodePackedChannel(const int16_t* pcm, uint32_t frames, const PackedEncoderSettings& settings,
                        PackedEncoding& encoding, std::string& error) {
    encoding = PackedEncoding{};
    if (frames == 0 || frames > kMaxBlockSamples) {
        error = format("a packed channel holds 1 .. %lld frames, not %lld", kMaxBlockSamples, frames);
        return 0;
    }
    encoding.codedInput.assign(pcm, pcm + frames);
    // One changed frame is enough to stop the library from removing low bits. Its index and former
    // value are recorded in the encoding, and the second test confirms that the flip worked.
    if (hasSharedLowBits(encoding.codedInput.data(), frames)) {
        int32_t frame = -1;
        int32_t bit = 1;
        chooseAdjustment(encoding.codedInput, frame, bit);
        if (frame < 0) {
            error = "a single nonzero frame cannot be packed (its low bits are always shared)";
            return 0;
        }
        encoding.adjustedFrame = frame;
        encoding.adjustedFrom = encoding.codedInput[frame];
        encoding.codedInput[frame] = int16_t(flipped(encoding.codedInput[frame], bit));
        if (hasSharedLowBits(encoding.codedInput.data(), frames)) {
            error = "could not break the shared low bits";
            return 0;
        }
    }
    if (!encodeCodecBlock(encoding.codedInput.data(), frames, settings, encoding.codecBlock, error)) return 0;
    if (!decodeCodecBlock(encoding.codecBlock, encoding.codecDecoded, error)) return 0;
    if (!transcodeCodecBlock(encoding.codecBlock, encoding.stream, error)) return 0;
    // The coding is lossy, so the player's output is compared with the library's decoding of the
    // same block and not with the input. A stream that the player decodes differently is refused
    // here.
    const std::vector<int16_t> ours = decodeWithPlayer(encoding.stream, frames);
    const int64_t mismatch = firstMismatch(ours, encoding.codecDecoded);
    if (mismatch >= 0) {
        error = format("the stream decodes to %lld at frame %lld where libwavpack gives %lld", ours[mismatch],
                       mismatch, encoding.codecDecoded[mismatch]);
        return 0;
    }
    return 1;
}

int encodePackedSample(const int16_t* pcm, uint32_t frames, const PackedEncoderSettings& settings,
                       std::vector<uint8_t>& stream, std::string& error) {
    // The intermediate results stay in this local object; the caller receives a verified stream or
    // an empty one.
    PackedEncoding encoding;
    if (!encodePackedChannel(pcm, frames, settings, encoding, error)) {
        stream.clear();
        return 0;
    }
    stream = std::move(encoding.stream);
    return 1;
}

}  // namespace zumq
