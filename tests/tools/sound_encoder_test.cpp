// zumq-render's outputs after the engine: FLAC, and other rates than 44100 Hz.
#include <gtest/gtest.h>

#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "base/byte_order.h"
#include "tests/support/tool_run.h"
#include "tools/encoders/sound_encoder.h"

namespace zumq {
namespace {

// A second of a 1 kHz tone at 44100 Hz, left and right apart.
std::vector<int16_t> tone() {
    std::vector<int16_t> samples(2 * 44100);
    for (size_t f = 0; f < 44100; ++f) {
        samples[2 * f] = int16_t(std::lround(12000.0 * std::sin(6.283185307179586 * 1000.0 * double(f) / 44100.0)));
        samples[2 * f + 1] = int16_t(-samples[2 * f] / 2);
    }
    return samples;
}

// Encodes samples in blocks of uneven sizes into path.
bool encode(const std::string& path, SoundFormat format, int rate, const std::vector<int16_t>& samples,
            std::string& error) {
    std::FILE* out = std::fopen(path.c_str(), "wb");
    SoundEncoder encoder;
    std::vector<uint8_t> header;
    if (!openSoundEncoder(encoder, format, rate, out, samples.size() / 2, "A tone", header, error)) {
        std::fclose(out);
        return false;
    }
    for (size_t f = 0, k = 0; f < samples.size() / 2; ++k) {
        const size_t n = std::min<size_t>(size_t(1000 + 3571 * (k % 3)), samples.size() / 2 - f);
        encodeFrames(encoder, samples.data() + 2 * f, n);
        f += n;
    }
    const bool finished = finishSoundEncoder(encoder);
    return std::fclose(out) == 0 && finished;
}

TEST(SoundEncoder, FlacHoldsTheFramesExactlyAndTheTitle) {
    ScratchFolder scratch;
    const std::vector<int16_t> samples = tone();
    std::string error;
    ASSERT_TRUE(encode(scratch / "tone.flac", SoundFormat::Flac, 44100, samples, error)) << error;
    SF_INFO info{};
    SNDFILE* file = sf_open((scratch / "tone.flac").c_str(), SFM_READ, &info);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(info.format & SF_FORMAT_TYPEMASK, SF_FORMAT_FLAC);
    EXPECT_EQ(info.samplerate, 44100);
    ASSERT_EQ(info.frames, 44100);
    std::vector<int16_t> back(samples.size());
    EXPECT_EQ(sf_readf_short(file, back.data(), info.frames), info.frames);
    EXPECT_EQ(back, samples);
    const char* title = sf_get_string(file, SF_STR_TITLE);
    EXPECT_STREQ(title, "A tone");
    sf_close(file);
}

// At 48000 Hz a second is 48000 frames (the header says so), and a 1 kHz tone keeps 48 frames a
// period; the conversion gives the same bytes every time.
TEST(SoundEncoder, AnotherRateIsConvertedAfterTheRender) {
    ScratchFolder scratch;
    const std::vector<int16_t> samples = tone();
    std::string error;
    ASSERT_TRUE(encode(scratch / "a.wav", SoundFormat::Wav, 48000, samples, error)) << error;
    ASSERT_TRUE(encode(scratch / "b.wav", SoundFormat::Wav, 48000, samples, error)) << error;
    const std::vector<uint8_t> wav = readFileData(scratch / "a.wav");
    EXPECT_EQ(wav, readFileData(scratch / "b.wav"));
    // The header with the title's chunk: "A tone" and its NUL padded to 8 bytes, 20 + 8 more.
    const size_t data = 44 + 28;
    ASSERT_EQ(wav.size(), data + 4u * 48000u);
    EXPECT_EQ(loadU32(wav.data() + 24), 48000u);
    EXPECT_EQ(loadU32(wav.data() + data - 4), 4u * 48000u);
    int crossings = 0, first = -1, last = -1;
    for (int f = 1000; f < 47000; ++f)
        if (loadI16(wav.data() + data + 4 * f) < 0 && loadI16(wav.data() + data + 4 * (f + 1)) >= 0) {
            first = first < 0 ? f : first;
            last = f;
            ++crossings;
        }
    ASSERT_GT(crossings, 900);
    EXPECT_NEAR(double(last - first) / (crossings - 1), 48.0, 0.01);
    EXPECT_EQ(convertedFrames(7136892, 48000), 7768046u) << "the nearest frame count";
}

TEST(SoundEncoder, FlacGoesOnlyWhereItCanSeek) {
    int pipe[2];
    ASSERT_EQ(::pipe(pipe), 0);
    std::FILE* out = fdopen(pipe[1], "wb");
    SoundEncoder encoder;
    std::vector<uint8_t> header;
    std::string error;
    EXPECT_EQ(openSoundEncoder(encoder, SoundFormat::Flac, 44100, out, 100, "", header, error), 0);
    EXPECT_EQ(error, "FLAC is written to a file it can seek in: name one with -o");
    closeSoundEncoder(encoder);
    std::fclose(out);
    close(pipe[0]);
}

// Through the program: FLAC holds the render's frames exactly, --rate gives the nearest frame
// count at the rate, FLAC to a pipe and a rate out of range are refused.
TEST(SoundEncoder, ZumqRenderWritesFlacAndOtherRates) {
    ScratchFolder scratch;
    const std::string render = program("zumq-render") + " --frames 30000 ";
    ASSERT_EQ(runCommand(scratch, render + "--format raw -o " + scratch / "song.raw").status, 0);
    ASSERT_EQ(runCommand(scratch, render + "--format flac -o " + scratch / "song.flac").status, 0);
    SF_INFO info{};
    SNDFILE* file = sf_open((scratch / "song.flac").c_str(), SFM_READ, &info);
    ASSERT_NE(file, nullptr);
    std::vector<int16_t> decoded(size_t(info.frames) * 2);
    sf_readf_short(file, decoded.data(), info.frames);
    EXPECT_STREQ(sf_get_string(file, SF_STR_TITLE), "Harbour Lights");
    sf_close(file);
    const std::vector<uint8_t> raw = readFileData(scratch / "song.raw");
    ASSERT_EQ(raw.size(), 4u * 30000u);
    ASSERT_EQ(decoded.size(), 2u * 30000u);
    for (size_t i = 0; i < decoded.size(); ++i) ASSERT_EQ(decoded[i], loadI16(raw.data() + 2 * i)) << i;

    // 30000 x 48000 / 44100 = 32653.06: 32653 frames.
    ASSERT_EQ(runCommand(scratch, render + "--rate 48000 --format raw -o " + scratch / "song48.raw").status, 0);
    EXPECT_EQ(readFileData(scratch / "song48.raw").size(), 4u * 32653u);

    const ToolRun piped = runCommand(scratch, render + "--format flac -o - | cat > /dev/null");
    EXPECT_EQ(piped.err, "zumq-render: FLAC is written to a file it can seek in: name one with -o\n");
    // A stop signal ends the FLAC stream as a complete one, also on standard output that is a file.
    // (The signal comes once the stream has grown, however slow the machine is.)
    const std::string flac = scratch / "stopped.flac";
    const ToolRun stopped = runCommand(
        scratch, program("zumq-render") + " --format flac --loops 3 -o - > " + flac + " & p=$!; for i in $(seq 300); do " +
                     "[ $(stat -c %s " + flac + ") -gt 100000 ] && break; sleep 0.1; done; kill -INT $p; wait $p");
    EXPECT_EQ(stopped.status, 130) << stopped.err;
    SF_INFO cut{};
    SNDFILE* stream = sf_open(flac.c_str(), SFM_READ, &cut);
    ASSERT_NE(stream, nullptr) << sf_strerror(nullptr);
    EXPECT_GT(cut.frames, 0);
    std::vector<int16_t> all(size_t(cut.frames) * 2);
    EXPECT_EQ(sf_readf_short(stream, all.data(), cut.frames), cut.frames) << "every frame it announces decodes";
    sf_close(stream);

    const ToolRun slow = runCommand(scratch, render + "--rate 7999 -o " + scratch / "x.wav");
    EXPECT_EQ(slow.status, 2);
    EXPECT_TRUE(contains(slow.err, "--rate needs a whole number from 8000 to 192000, not '7999'")) << slow.err;
}

}  // namespace
}  // namespace zumq
