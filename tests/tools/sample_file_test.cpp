// Samples read from the sound files people have: every form of WAV, AIFF and FLAC, other rates
// converted to 44100 Hz, loops and root notes from the file's instrument data.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "base/byte_order.h"
#include "tests/support/tool_run.h"
#include "tools/file_io/wav_file.h"
#include "tools/song_compiler/sample_file.h"
#include "tools/song_compiler/song_compiler.h"

namespace zumq {
namespace {

void writeBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream file(path, std::ios::binary);
    file.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// A 16-bit stereo WAV of the given frames, as zumq-render writes one.
std::vector<uint8_t> stereoWav(const std::vector<std::array<int16_t, 2>>& frames) {
    std::vector<uint8_t> bytes = wavHeader(uint32_t(frames.size()));
    bytes.resize(44 + frames.size() * kBytesPerFrame);
    for (size_t i = 0; i < frames.size(); ++i) storeFrame(bytes.data() + 44 + i * kBytesPerFrame, frames[i][0], frames[i][1]);
    return bytes;
}

TEST(SampleFile, SixteenBitFramesAreReadFrameByFrame) {
    ScratchFolder scratch;
    const std::string path = scratch / "stereo.wav";
    writeBytes(path, stereoWav({{0, -1}, {32767, -32768}, {1234, -4321}}));
    SampleData data;
    std::string error;
    ASSERT_EQ(readSampleFile(path, data, error), 1) << error;
    EXPECT_EQ(data.left, (std::vector<int16_t>{0, 32767, 1234}));
    EXPECT_EQ(data.right, (std::vector<int16_t>{-1, -32768, -4321}));
    EXPECT_EQ(data.loopStart, -1) << "no instrument data: no loop";
    EXPECT_EQ(data.pitchHz, 0.0) << "no instrument data: no root note";
    EXPECT_EQ(readSampleFile(path + ".none", data, error), 0);
    EXPECT_EQ(error, "cannot read '" + path + ".none': No such file or directory");
}

// The same 16-bit sound converted by sox into each form reads back as the same frames (8 bits, made
// without dither, as the nearest of their 256 steps).
TEST(SampleFile, EveryFormOfTheSameSoundReadsTheSameFrames) {
    ScratchFolder scratch;
    std::vector<std::array<int16_t, 2>> frames;
    for (int i = 0; i < 2000; ++i) frames.push_back({int16_t((i * 331) % 60000 - 30000), int16_t(i * 7 - 9000)});
    const std::string source = scratch / "source.wav";
    writeBytes(source, stereoWav(frames));
    const struct {
        const char* name;
        const char* soxOptions;
        bool eightBits;
    } kForms[] = {
        {"pcm24.wav", "-b 24", false},  // sox writes more than 16 bits with the extensible header
        {"pcm32.wav", "-b 32", false},
        {"float.wav", "-e floating-point -b 32", false},
        {"pcm8.wav", "-D -b 8", true},
        {"sound.aiff", "", false},
        {"sound.flac", "", false},
    };
    for (const auto& form : kForms) {
        SCOPED_TRACE(form.name);
        const std::string path = scratch / form.name;
        ASSERT_EQ(runCommand(scratch, "sox " + source + " " + form.soxOptions + " " + path).status, 0);
        SampleData data;
        std::string error;
        ASSERT_EQ(readSampleFile(path, data, error), 1) << error;
        ASSERT_EQ(data.left.size(), frames.size());
        ASSERT_EQ(data.right.size(), frames.size());
        const int tolerance = form.eightBits ? 128 : 0;  // 8 bits keep the nearest multiple of 256
        for (size_t i = 0; i < frames.size(); ++i) {
            ASSERT_LE(std::abs(data.left[i] - frames[i][0]), tolerance) << i;
            ASSERT_LE(std::abs(data.right[i] - frames[i][1]), tolerance) << i;
        }
    }
}

// The extensible header around 16-bit PCM: a 40-byte fmt chunk of tag 0xFFFE whose sub-format is
// PCM's GUID.
TEST(SampleFile, AnExtensibleSixteenBitFileIsRead) {
    ScratchFolder scratch;
    const std::vector<uint8_t> plain = stereoWav({{100, -100}, {2000, -2000}});
    std::vector<uint8_t> bytes(plain.begin(), plain.begin() + 12);
    bytes.insert(bytes.end(), {'f', 'm', 't', ' ', 40, 0, 0, 0, 0xFE, 0xFF});
    bytes.insert(bytes.end(), plain.begin() + 22, plain.begin() + 36);  // channels .. bits per sample
    bytes.insert(bytes.end(), {22, 0, 16, 0, 3, 0, 0, 0,                  // extension size, valid bits, speakers
                               1, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71});
    bytes.insert(bytes.end(), plain.begin() + 36, plain.end());
    storeU32(bytes.data() + 4, uint32_t(bytes.size() - 8));
    const std::string path = scratch / "extensible.wav";
    writeBytes(path, bytes);
    SampleData data;
    std::string error;
    ASSERT_EQ(readSampleFile(path, data, error), 1) << error;
    EXPECT_EQ(data.left, (std::vector<int16_t>{100, 2000}));
    EXPECT_EQ(data.right, (std::vector<int16_t>{-100, -2000}));
}

// A WAV's smpl chunk: MIDI unity note 69 (A4, 440 Hz: the engine's A-4, note 81) and a forward
// loop over frames 100 to 199, the last frame counted, which the slot plays as 100 .. 200.
TEST(SampleFile, TheLoopAndRootNoteOfASmplChunkAreKept) {
    ScratchFolder scratch;
    std::vector<uint8_t> bytes = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0,
                                  1,   0,   1,   0,   0x44, 0xAC, 0, 0, 0x88, 0x58, 1, 0, 2, 0, 16, 0};
    std::vector<uint8_t> smpl(60, 0);
    storeU32(smpl.data() + 12, 69);   // MIDI unity note
    storeU32(smpl.data() + 28, 1);    // one loop
    storeU32(smpl.data() + 44, 100);  // its start
    storeU32(smpl.data() + 48, 199);  // its last frame
    bytes.insert(bytes.end(), {'s', 'm', 'p', 'l', 60, 0, 0, 0});
    bytes.insert(bytes.end(), smpl.begin(), smpl.end());
    bytes.insert(bytes.end(), {'d', 'a', 't', 'a', 0xD0, 0x07, 0, 0});  // 1000 frames
    bytes.resize(bytes.size() + 2000, 0x11);
    storeU32(bytes.data() + 4, uint32_t(bytes.size() - 8));
    const std::string path = scratch / "looped.wav";
    writeBytes(path, bytes);
    SampleData data;
    std::string error;
    ASSERT_EQ(readSampleFile(path, data, error), 1) << error;
    EXPECT_EQ(data.left.size(), 1000u);
    EXPECT_EQ(data.loopStart, 100);
    EXPECT_EQ(data.loopEnd, 200);
    EXPECT_NEAR(48.0 + 12.0 * std::log2(data.pitchHz / kNote48Hz), 81.0, 1e-9) << "the pitch of the engine's A-4";
}

// 48 kHz and 96 kHz files come out at 44100 Hz: the length scaled, a 1 kHz tone still at 1 kHz
// (its rising zero crossings 44.1 frames apart), and the same frames at every build.
TEST(SampleFile, OtherRatesAreConvertedTo44100Hz) {
    ScratchFolder scratch;
    for (const int rate : {48000, 96000}) {
        SCOPED_TRACE(rate);
        const std::string path = scratch / ("tone" + std::to_string(rate) + ".wav");
        ASSERT_EQ(runCommand(scratch, "sox -n -r " + std::to_string(rate) + " -b 16 -c 1 " + path +
                                          " synth 1 sine 1000 vol 0.5").status, 0);
        SampleData data, again;
        std::string error;
        ASSERT_EQ(readSampleFile(path, data, error), 1) << error;
        ASSERT_EQ(readSampleFile(path, again, error), 1) << error;
        EXPECT_EQ(data.left, again.left);
        EXPECT_NEAR(double(data.left.size()), 44100.0, 2.0);
        int crossings = 0, first = -1, last = -1;
        for (size_t i = 2000; i + 1 < data.left.size() - 2000; ++i)
            if (data.left[i] < 0 && data.left[i + 1] >= 0) {
                if (first < 0) first = int(i);
                last = int(i);
                ++crossings;
            }
        ASSERT_GT(crossings, 100);
        EXPECT_NEAR(double(last - first) / (crossings - 1), 44.1, 0.01);
    }
}

}  // namespace
}  // namespace zumq
