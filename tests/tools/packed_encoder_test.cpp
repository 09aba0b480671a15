/*
 * Encodes generated 16-bit signals at many rates and modes and requires the player's decoder to
 * return the same samples as libwavpack, except that -32768 must come back as -32767. Generators
 * fill a table of signals, which the main comparison crosses with a table of settings, checking
 * each stream's header before its samples. Further tests cover input whose low bits are tied
 * together, which the encoder breaks by moving one frame, input it must refuse, decode speed, and
 * the stored fuzz seeds. The signals come from fixed constants and seeds, so the same input
 * returns on every run.
 */
#include "tools/packed_encoder/packed_encoder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/byte_order.h"
#include "base/numeric.h"
#include "module/packed_sample.h"

namespace zumq {
namespace {

// The player's header flags apart from the magnitude, which the codec sets from the signal.
constexpr uint32_t kPlayerFlagsWithoutMagnitude = 0x04BC1809u & ~(31u << 18);

// Deterministic noise: the 0 .. 32767 linear congruential generator, centred.
struct Noise {
    // The seed fixes the whole sequence, and each generator starts its own Noise, so the order of
    // the tests cannot change a signal.
    uint32_t state = 1;
    int32_t next() {
        // The unsigned arithmetic wraps modulo 2^32, which the generator needs; a signed state
        // could overflow, which is undefined.
        state = state * 214013u + 2531011u;
        // Bits 16 .. 30 are kept, which gives -16384 .. 16383. From state 1 the first step gives
        // 2745024, whose upper part is 41, so the first value is -16343.
        return int32_t((state >> 16) & 0x7FFF) - 16384;
    }
};

// Limits the value after rounding, so 45000 becomes 32767 instead of wrapping to a negative
// sample. The generators rely on this and may overshoot the 16-bit range.
int16_t clamp16(double v) {
    const int32_t i = roundToInt32(v);
    return int16_t(i < -32768 ? -32768 : (i > 32767 ? 32767 : i));
}

// The frequency is in cycles per frame: 0.011 makes a period of about 91 frames. An amplitude
// above 32767 flattens the peaks at the limits, which is how the signal of amplitude 45000 reaches
// -32768.
std::vector<int16_t> sine(uint32_t frames, double amplitude, double cyclesPerFrame) {
    std::vector<int16_t> out(frames);
    for (uint32_t i = 0; i < frames; ++i) out[i] = clamp16(amplitude * sinD(6.283185307179586 * cyclesPerFrame * i));
    return out;
}

// The scale multiplies the raw range of Noise, so 1.8 gives about -29491 .. 29489 and leaves the
// clamp unused.
std::vector<int16_t> noise(uint32_t frames, double scale, uint32_t seed) {
    Noise n{seed};
    std::vector<int16_t> out(frames);
    for (uint32_t i = 0; i < frames; ++i) out[i] = clamp16(scale * n.next());
    return out;
}

// A kick-like hit: a falling pitch and a burst of noise under an exponential decay.
std::vector<int16_t> drumHit(uint32_t frames) {
    Noise n{7};
    std::vector<int16_t> out(frames);
    double phase = 0.0;
    for (uint32_t i = 0; i < frames; ++i) {
        const double t = i / 44100.0;
        // The phase is summed frame by frame, not computed as frequency times time, so the wave
        // stays continuous while the pitch falls from 200 Hz towards 50 Hz.
        phase += 6.283185307179586 * (50.0 + 150.0 * exp2D(-t * 40.0)) / 44100.0;
        const double body = 28000.0 * exp2D(-t * 12.0) * sinD(phase);
        const double click = 9000.0 * exp2D(-t * 90.0) * n.next() / 16384.0;
        // The two amplitudes could add up to 37000 near the start, so the sum needs the clamp.
        out[i] = clamp16(body + click);
    }
    return out;
}

// Integer division gives the odd frame of an odd period to the low half: a period of 5 has two
// high frames and three low ones. The period must not be 0.
std::vector<int16_t> square(uint32_t frames, uint32_t period, int16_t high, int16_t low) {
    std::vector<int16_t> out(frames);
    for (uint32_t i = 0; i < frames; ++i) out[i] = (i % period) < period / 2 ? high : low;
    return out;
}

// A sweep with noise, long enough for a few hundred requests of 256.
std::vector<int16_t> longSweep(uint32_t frames) {
    Noise n{99};
    std::vector<int16_t> out(frames);
    double phase = 0.0;
    for (uint32_t i = 0; i < frames; ++i) {
        // The frequency rises linearly with i / frames, so any length covers the same sweep: 40 Hz
        // at the start, 2040 Hz half way and just under 4040 Hz at the end.
        phase += 6.283185307179586 * (40.0 + 4000.0 * i / frames) / 44100.0;
        // The three parts stay within about 14000 + 2458 + 3000 = 19458, so this signal is not
        // clamped.
        out[i] = clamp16(14000.0 * sinD(phase) + 0.15 * n.next() + 3000.0 * sinD(i * 0.0007));
    }
    return out;
}

struct Signal {
    const char* name;
    std::vector<int16_t> pcm;
};

// The long sweep has 76877 frames, which is 300 requests of 256 and a rest of 77, so it also
// covers a partial last request. The full-scale square has tied low bits and makes the encoder
// change a frame, while silence has no magnitude at all.
std::vector<Signal> signals() {
    return {
        {"sine", sine(3000, 20000.0, 0.011)},
        {"noise", noise(3000, 1.8, 3)},
        {"drum hit", drumHit(6000)},
        {"silence", std::vector<int16_t>(2000, 0)},
        {"full-scale square", square(3000, 100, 32767, -32768)},
        {"reaching -32768", sine(3000, 45000.0, 0.004)},
        {"long sweep", longSweep(300 * 256 + 77)},
    };
}

// An extraLevel of 0 leaves the default of PackedEncoderSettings in place. The name only labels
// messages.
struct Setting {
    float bitsPerSample;
    PackedEncoderMode mode;
    int32_t extraLevel;
    const char* name;
};

// Eight rates times seven pairs of mode and level give 56 settings. The main comparison states
// that number, so a new row here must change it there too.
std::vector<Setting> settings() {
    std::vector<Setting> out;
    const float rates[] = {2.0f, 2.5f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f, 8.0f};
    for (float rate : rates) {
        out.push_back({rate, PackedEncoderMode::Fast, 0, "fast"});
        out.push_back({rate, PackedEncoderMode::Normal, 0, "normal"});
        out.push_back({rate, PackedEncoderMode::High, 0, "high"});
        out.push_back({rate, PackedEncoderMode::VeryHigh, 0, "very high"});
        out.push_back({rate, PackedEncoderMode::Extra, 1, "extra 1"});
        out.push_back({rate, PackedEncoderMode::Extra, 3, "extra 3"});
        out.push_back({rate, PackedEncoderMode::Extra, 6, "extra 6"});
    }
    return out;
}

// There is no bounds check: the caller must know that four bytes are present from this offset.
uint32_t le32(const std::vector<uint8_t>& s, size_t at) { return loadU32(s.data() + at); }

// Number of decorrelation passes: the length of the first sub-block, which holds the terms.
uint32_t passCount(const std::vector<uint8_t>& stream) {
    // The first sub-block follows the 20 header bytes, with its id in byte 20 and its length in
    // 16-bit words in byte 21. A stream too short for both, or one that begins with another
    // sub-block, counts as 0 passes.
    if (stream.size() < 22 || (stream[20] & 0x3F) != 1) return 0;
    // Each pass takes one byte. A length of 8 words means 16 passes, or 15 when bit 0x40 says that
    // the last byte is padding.
    return 2u * stream[21] - ((stream[20] & 0x40) != 0 ? 1u : 0u);
}

// ---- the differential ---------------------------------------------------------------------

TEST(PackedEncoder, PlayerDecodesEveryStreamAsLibwavpackDoes) {
    const auto start = std::chrono::steady_clock::now();
    uint32_t streams = 0;
    uint64_t samples = 0;
    uint32_t clipped = 0;
    uint32_t mostPasses = 0;
    uint32_t adjusted = 0;
    for (const Signal& signal : signals()) {
        // The count of clipped samples runs on over all signals; the difference from this value is
        // the signal's own share.
        const uint32_t clippedBefore = clipped;
        for (const Setting& setting : settings()) {
            const std::string why = std::string(signal.name) + ", " + setting.name + " at " +
                                    std::to_string(setting.bitsPerSample) + " bits per sample";
            SCOPED_TRACE(why);
            PackedEncoderSettings s;
            s.bitsPerSample = setting.bitsPerSample;
            s.mode = setting.mode;
            if (setting.extraLevel > 0) s.extraLevel = setting.extraLevel;
            PackedEncoding encoding;
            std::string error;
            const uint32_t frames = uint32_t(signal.pcm.size());
            ASSERT_EQ(encodePackedChannel(signal.pcm.data(), frames, s, encoding, error), 1) << error;

            // Our container: blockIndex 0, total = block = frames, the audio bit, nothing after
            // the bitstream.
            const std::vector<uint8_t>& stream = encoding.stream;
            // The header checks below read up to byte 19, so a shorter stream has to end the test
            // here.
            ASSERT_GE(stream.size(), 20u);
            // The first word leaves out itself and the word after it: a stream of 100 bytes stores
            // 92.
            EXPECT_EQ(le32(stream, 0), stream.size() - 8);
            EXPECT_EQ(le32(stream, 4), frames);
            EXPECT_EQ(le32(stream, 8), 0u);
            EXPECT_EQ(le32(stream, 12), frames);
            // Bits 18 .. 22 vary with the loudness of the signal, so they are masked out on both
            // sides. The remaining bits must equal 0x04801809.
            EXPECT_EQ(le32(stream, 16) & ~(31u << 18), kPlayerFlagsWithoutMagnitude);

            // Ours against libwavpack's decoding of the codec's own block, sample by sample.
            const std::vector<int16_t> ours = decodeWithPlayer(stream, frames);
            ASSERT_EQ(encoding.codecDecoded.size(), frames);
            for (uint32_t i = 0; i < frames; ++i) {
                const int32_t theirs = encoding.codecDecoded[i];
                // This is the one value on which the decoders may differ, and the player's result
                // is still fixed exactly. Counting the cases lets the end of the test prove that
                // some occurred.
                if (theirs == -32768) {
                    ASSERT_EQ(ours[i], -32767) << "frame " << i;
                    ++clipped;
                } else {
                    ASSERT_EQ(ours[i], theirs) << "frame " << i;
                }
            }
            ++streams;
            samples += frames;
            if (passCount(stream) > mostPasses) mostPasses = passCount(stream);
            if (encoding.adjustedFrame >= 0) ++adjusted;
        }
        std::printf("[ packed ] %-18s %6zu frames x %zu settings: %u samples of -32768 read as -32767\n", signal.name,
                    signal.pcm.size(), settings().size(), clipped - clippedBefore);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("[ packed ] %u streams, %llu samples compared with libwavpack; %u samples of -32768 read as "
                "-32767; up to %u decorrelation passes; %u inputs nudged out of shared low bits; %.1f s\n",
                streams, (unsigned long long)samples, clipped, mostPasses, adjusted, seconds);
    // Seven signals times 56 settings are 392 streams; a row lost from either table would
    // otherwise go unnoticed.
    EXPECT_EQ(streams, 7u * 56u);
    EXPECT_EQ(mostPasses, 16u) << "the very high and extra modes reach 16 passes";
    EXPECT_GT(clipped, 0u) << "the signal reaching -32768 exercises the clip";
}

// ---- shared low bits ------------------------------------------------------------------------

TEST(PackedEncoder, SharedLowBitsAreDetectedAndBrokenByOneFrame) {
    struct Case {
        std::vector<int16_t> pcm;
        bool shared;
        const char* why;
    };
    std::vector<int16_t> evens = sine(1000, 10000.0, 0.01);
    // Clearing bit 0 works for negative samples as well: -3 becomes -4.
    for (int16_t& v : evens) v = int16_t(v & ~1);
    std::vector<int16_t> odds = evens;
    for (int16_t& v : odds) v = int16_t(v | 1);
    std::vector<int16_t> fours = evens;
    for (int16_t& v : fours) v = int16_t(v & ~3);
    // A step of one cannot free this pair, because it gives both frames the same parity, as in 0
    // and 2 or 1 and 3. A step of two can: 2 and 3 differ in bit 0 while bit 1 no longer follows
    // it.
    std::vector<int16_t> twoFrames = {0, 3};
    const Case cases[] = {
        {evens, true, "all even"},
        {odds, true, "all odd"},
        {fours, true, "low two bits zero"},
        {square(1000, 50, 32767, -32768), true, "full-scale square: bit 1 always equals bit 0"},
        {square(1000, 50, 32767, -32767), true, "symmetric full-scale square: all odd"},
        {twoFrames, true, "0 and 3: both parities, bit 1 equal to bit 0, one of each"},
        {sine(1000, 10000.0, 0.01), false, "a plain sine"},
        {std::vector<int16_t>(500, 0), false, "silence has no magnitude to reduce"},
        {std::vector<int16_t>(500, -1), false, "-1 has no magnitude either"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const uint32_t frames = uint32_t(c.pcm.size());
        EXPECT_EQ(hasSharedLowBits(c.pcm.data(), frames), c.shared);

        // Unchanged, the codec agrees: it writes the sub-block the stream has no room for.
        std::vector<uint8_t> block;
        std::vector<uint8_t> stream;
        std::string error;
        ASSERT_EQ(encodeCodecBlock(c.pcm.data(), frames, PackedEncoderSettings{}, block, error), 1) << error;
        // The detector and the codec check each other: transcoding must fail for exactly the cases
        // in which hasSharedLowBits answers true.
        EXPECT_EQ(transcodeCodecBlock(block, stream, error), c.shared ? 0 : 1) << error;

        // Through the path, exactly one frame moves, by one (or by two for the pair 0, 3).
        PackedEncoding encoding;
        ASSERT_EQ(encodePackedChannel(c.pcm.data(), frames, PackedEncoderSettings{}, encoding, error), 1) << error;
        uint32_t changed = 0;
        for (uint32_t i = 0; i < frames; ++i) {
            // codedInput holds the samples that were really encoded, so comparing it with the
            // source finds each frame the encoder moved.
            if (encoding.codedInput[i] != c.pcm[i]) {
                ++changed;
                EXPECT_EQ(int32_t(i), encoding.adjustedFrame);
                EXPECT_LE(std::abs(encoding.codedInput[i] - c.pcm[i]), frames == 2 ? 2 : 1);
            }
        }
        EXPECT_EQ(changed, c.shared ? 1u : 0u);
    }
}

TEST(PackedEncoder, RefusesWhatItCannotPack) {
    const int16_t one[1] = {5};
    std::vector<uint8_t> stream;
    std::string error;
    // A lone frame is always all even or all odd, so moving it cannot break the shared bits. The
    // failure must leave a message and no partial stream.
    EXPECT_EQ(encodePackedSample(one, 1, PackedEncoderSettings{}, stream, error), 0);
    EXPECT_FALSE(error.empty());
    EXPECT_TRUE(stream.empty());
    EXPECT_EQ(encodePackedSample(one, 0, PackedEncoderSettings{}, stream, error), 0);
    std::vector<int16_t> tooLong(131073, 0);
    // The single 1 among zeros mixes the low bits, so the length is the only reason left to refuse
    // this input.
    tooLong[1] = 1;
    EXPECT_EQ(encodePackedSample(tooLong.data(), uint32_t(tooLong.size()), PackedEncoderSettings{}, stream, error), 0)
        << "one block holds at most 131072 frames";
    // One frame alone is no reason to refuse: zero has no magnitude, so its low bits do not
    // matter.
    const int16_t zero[1] = {0};
    EXPECT_EQ(encodePackedSample(zero, 1, PackedEncoderSettings{}, stream, error), 1) << error;
    std::vector<uint8_t> notBlock(40, 0);
    EXPECT_EQ(transcodeCodecBlock(notBlock, stream, error), 0);
}

// ---- decode speed -------------------------------------------------------------------------

TEST(PackedEncoder, DecodeSpeed) {
    // This is the largest length one block can hold.
    const std::vector<int16_t> pcm = longSweep(131072);
    PackedEncoderSettings s;
    s.bitsPerSample = 4.0f;
    s.mode = PackedEncoderMode::VeryHigh;
    std::vector<uint8_t> stream;
    std::string error;
    ASSERT_EQ(encodePackedSample(pcm.data(), uint32_t(pcm.size()), s, stream, error), 1) << error;
    std::vector<int16_t> out(pcm.size());
    const int32_t rounds = 8;
    const auto start = std::chrono::steady_clock::now();
    // Each round decodes the whole stream again into the same buffer, 1048576 samples over the
    // eight rounds. The speed is only printed, so a slow machine cannot fail the test.
    for (int32_t r = 0; r < rounds; ++r) decodePackedSample(stream.data(), int32_t(stream.size()), out.data(), uint32_t(out.size()));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("[ packed ] decode speed: %.1f million samples per second (%u passes, 4 bits per sample)\n",
                rounds * double(out.size()) / seconds / 1e6, passCount(stream));
}

// ---- fuzz seeds ---------------------------------------------------------------------------

// Small encoder-made streams seed the decoder's fuzz target. With ZUMQ_WRITE_FUZZ_SEEDS set the
// test rewrites them; otherwise it checks that each committed seed decodes without muting.
TEST(PackedEncoder, FuzzSeeds) {
    struct Seed {
        const char* name;
        std::vector<int16_t> pcm;
        float bitsPerSample;
        PackedEncoderMode mode;
    };
    const Seed seeds[] = {
        {"sine_fast_3bps", sine(600, 12000.0, 0.02), 3.0f, PackedEncoderMode::Fast},
        {"drum_high_2bps", drumHit(700), 2.0f, PackedEncoderMode::High},
        {"noise_veryhigh_5bps", noise(300, 1.0, 11), 5.0f, PackedEncoderMode::VeryHigh},
        {"square_extra_4bps", square(520, 40, 32767, -32768), 4.0f, PackedEncoderMode::Extra},
        {"silence_normal_2bps", std::vector<int16_t>(300, 0), 2.0f, PackedEncoderMode::Normal},
    };
    // Only the presence of the variable counts, so setting it to an empty value also rewrites the
    // seeds.
    const bool write = std::getenv("ZUMQ_WRITE_FUZZ_SEEDS") != nullptr;
    const std::string directory = std::string(ZUMQ_SOURCE_DIR) + "/fuzz/corpus/packed_sample/";
    for (const Seed& seed : seeds) {
        SCOPED_TRACE(seed.name);
        PackedEncoderSettings s;
        s.bitsPerSample = seed.bitsPerSample;
        s.mode = seed.mode;
        std::vector<uint8_t> stream;
        std::string error;
        // The signal is encoded in both modes, but when checking, the new bytes are not compared
        // with the stored ones. The stored seed only has to decode in full.
        ASSERT_EQ(encodePackedSample(seed.pcm.data(), uint32_t(seed.pcm.size()), s, stream, error), 1) << error;
        const std::string path = directory + seed.name;
        if (write) {
            std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(stream.data()), std::streamsize(stream.size()));
            continue;
        }
        std::ifstream file(path, std::ios::binary);
        ASSERT_TRUE(file.good()) << path;
        // The extra parentheses keep this from being parsed as a function declaration.
        const std::vector<uint8_t> stored((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        PackedDecoder decoder;
        ASSERT_EQ(openDecoder(decoder, stored.data(), int32_t(stored.size())), 1);
        int32_t buffer[256];
        // Requests are decoded until none is left, and the buffer is overwritten each time because
        // only the decoder's final state matters.
        while (decodeRequest(decoder, buffer) != 0) {
        }
        EXPECT_EQ(decoder.muted, 0);
        // The decoder must have reached the last frame; stopping early without muting would pass
        // the check above.
        EXPECT_EQ(decoder.sampleIndex, seed.pcm.size());
    }
}

}  // namespace
}  // namespace zumq
