#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "module/module_writer.h"
#include "module/sample_data.h"
#include "module/song_module.h"
#include "tests/module/module_fixture.h"
#include "tools/packed_encoder/packed_encoder.h"

namespace zumq {
namespace {

// Doubling: output[2u] = a, output[2u + 1] = a + (b - a) / 2 truncated toward zero, b the next
// stored frame, or for the last frame the already written output[loopStart] (looped) or a.
struct DoublingCase {
    std::vector<int16_t> source;
    int8_t loopMode;
    int32_t loopStart;
    std::vector<int16_t> expected;  // 2n samples; the 4 guard samples after them are 0
    const char* why;
};

TEST(DoubleSampleRate, InterpolatesHalfwayAndTreatsTheLastFrameByLoop) {
    const DoublingCase cases[] = {
        {{100, 201, -300, 7}, 0, 0, {100, 150, 201, -49, -300, -147, 7, 7},
         "201 -> -300: (-501) / 2 = -250 toward zero gives -49, not -50; one-shot end repeats 7"},
        {{100, 201, -300, 7}, 1, 2, {100, 150, 201, -49, -300, -147, 7, 104},
         "looped: the last frame leans toward output[2] = 201: 7 + 194 / 2"},
        {{100, 201, -300, 7}, 1, 0, {100, 150, 201, -49, -300, -147, 7, 53},
         "looped from 0: 7 + 93 / 2 = 7 + 46"},
        {{100, 201, -300, 7}, 1, 6, {100, 150, 201, -49, -300, -147, 7, 4},
         "loopStart 2u of the last frame: b is read before output[6] is written, so 0: 7 + (-7) / 2"},
        {{32767, -32768}, 0, 0, {32767, 0, -32768, -32768}, "full-scale step: -65535 / 2 = -32767 in 32 bits"},
        {{-5}, 0, 0, {-5, -5}, "one frame"},
        {{}, 1, 0, {}, "no frames: only the guard samples"},
    };
    for (const DoublingCase& c : cases) {
        SCOPED_TRACE(c.why);
        const uint32_t n = uint32_t(c.source.size());
        std::unique_ptr<int16_t[]> out(doubleSampleRate(c.source.data(), n, c.loopMode, c.loopStart));
        ASSERT_NE(out, nullptr);
        for (uint32_t i = 0; i < 2 * n; ++i) EXPECT_EQ(out[i], c.expected[i]) << "sample " << i;
        for (uint32_t i = 2 * n; i < 2 * n + 4; ++i) EXPECT_EQ(out[i], 0) << "guard " << i;
    }
}

using SampleDataTest = ModuleFixture;

// A half-rate stereo slot with an odd frameCount: 9 frames store 4, which double to 8; both
// channels lean their last frame toward output[loopStart].
TEST_F(SampleDataTest, HalfRateStereoSlotIsDoubledWithItsLoop) {
    ModuleDescription module;
    InstrumentDescription& instrument = addInstrument(module);
    instrument.sampleEncoding = 0;
    SlotDescription& slot = addSlot(instrument, 0, {100, 201, -300, 7});
    slot.frameCount = 9;
    slot.loopMode = 1;
    slot.loopStart = 2;
    slot.loopEnd = 9;
    slot.channelCount = 2;
    slot.right.pcm = {-1, -2, -3, -4};
    ASSERT_EQ(load(writeSongModule(module)), 1) << error.message;

    const SampleSlot& loaded = engine->instruments[0].slots[0];
    EXPECT_EQ(loaded.frameCount, 9) << "the field keeps the odd count; the buffer holds 8 frames";
    const int16_t left[12] = {100, 150, 201, -49, -300, -147, 7, 104, 0, 0, 0, 0};
    // -1 -> -2: -1 + (-1) / 2 = -1; last: -4 + (-2 - -4) / 2 = -3
    const int16_t right[12] = {-1, -1, -2, -2, -3, -3, -4, -3, 0, 0, 0, 0};
    for (int i = 0; i < 12; ++i) {
        EXPECT_EQ(loaded.sampleLeft[i], left[i]) << i;
        EXPECT_EQ(loaded.sampleRight[i], right[i]) << i;
    }
}

// Data with a size word other than -1 is decoded only for encoding 7; every other encoding skips
// the bytes and leaves a silent buffer of the slot's length. The slot after it proves the cursor
// moved past exactly the stored bytes.
struct SkippedCase {
    uint8_t sampleEncoding;
    std::vector<uint8_t> packed;
    int32_t frameCount;
    uint32_t bufferSamples;  // at the output rate, guard included
    const char* why;
};

TEST_F(SampleDataTest, SkippedEncodingsGiveSilentBuffersOfTheRightLength) {
    const SkippedCase cases[] = {
        {0, {1, 2, 3, 4, 5}, 10, 14, "half rate: 5 stored frames, doubled to 10, plus 4"},
        {3, {9, 9, 9}, 6, 10, "full rate: 6 frames plus 4"},
        {5, {}, 3, 6, "an unknown encoding, empty data, odd count: 1 stored frame doubled to 2, plus 4"},
    };
    for (const SkippedCase& c : cases) {
        SCOPED_TRACE(c.why);
        ModuleDescription module;
        InstrumentDescription& instrument = addInstrument(module);
        instrument.sampleEncoding = c.sampleEncoding;
        SlotDescription& skipped = addSlot(instrument, 0, {});
        skipped.left.packed = c.packed;
        skipped.frameCount = c.frameCount;
        SlotDescription& next = addSlot(instrument, 1, {1234, 1234});
        next.baseNote = 77;
        next.frameCount = c.sampleEncoding == 3 ? 2 : 4;
        engine = SongEngine(new EngineState());
        ASSERT_EQ(load(writeSongModule(module)), 1) << error.message;

        const SampleSlot& silent = engine->instruments[0].slots[0];
        EXPECT_EQ(silent.frameCount, c.frameCount);
        for (uint32_t i = 0; i < c.bufferSamples; ++i) EXPECT_EQ(silent.sampleLeft[i], 0) << i;
        const SampleSlot& after = engine->instruments[0].slots[1];
        EXPECT_EQ(after.baseNote, 77);
        EXPECT_EQ(after.sampleLeft[0], 1234);
    }
}

// Encoding 7: the stored stream holds frameCount / 2 samples; the loader decodes them and doubles
// the rate like raw half-rate data, so every even output sample is a decoded sample.
TEST_F(SampleDataTest, PackedSlotIsDecodedAtHalfRateAndDoubled) {
    std::vector<int16_t> pcm(600);
    for (size_t u = 0; u < pcm.size(); ++u) pcm[u] = int16_t(int32_t(u % 50) * 500 - 12001);
    std::vector<uint8_t> stream;
    std::string message;
    ASSERT_EQ(encodePackedSample(pcm.data(), uint32_t(pcm.size()), PackedEncoderSettings{}, stream, message), 1)
        << message;
    const std::vector<int16_t> decoded = decodeWithPlayer(stream, uint32_t(pcm.size()));

    ModuleDescription module;
    InstrumentDescription& instrument = addInstrument(module);
    instrument.sampleEncoding = 7;
    SlotDescription& slot = addSlot(instrument, 0, {});
    slot.left.packed = stream;
    slot.frameCount = 1201;  // odd: 600 stored frames
    ASSERT_EQ(load(writeSongModule(module)), 1) << error.message;

    const int16_t* loaded = engine->instruments[0].slots[0].sampleLeft;
    int nonzero = 0;
    for (size_t u = 0; u < decoded.size(); ++u) {
        ASSERT_EQ(loaded[2 * u], decoded[u]) << "frame " << u;
        nonzero += decoded[u] != 0;
    }
    EXPECT_GT(nonzero, 500) << "the stream decodes to sound, not to silence";
    for (int i = 1200; i < 1204; ++i) EXPECT_EQ(loaded[i], 0) << "guard " << i;
}

}  // namespace
}  // namespace zumq
