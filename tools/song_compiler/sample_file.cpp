// Samples from sound files, through libsndfile and libsoxr (sample_file.h).
#include "tools/song_compiler/sample_file.h"

#include <sndfile.h>
#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "base/numeric.h"
#include "base/output_rate.h"
#include "module/song_module.h"
#include "tools/file_io/bounded_file.h"
#include "tools/song_compiler/song_compiler.h"

namespace zumq {

namespace {

// libsndfile reads the file from memory: the bytes were read with the bounds every file named in
// a song has (a regular file, at most the cap).
struct MemoryFile {
    const std::vector<uint8_t>* bytes;
    sf_count_t at = 0;
};

sf_count_t memoryLength(void* user) { return sf_count_t(static_cast<MemoryFile*>(user)->bytes->size()); }
sf_count_t memorySeek(sf_count_t offset, int whence, void* user) {
    MemoryFile& file = *static_cast<MemoryFile*>(user);
    const sf_count_t size = sf_count_t(file.bytes->size());
    const sf_count_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? file.at : size;
    file.at = std::clamp<sf_count_t>(base + offset, 0, size);
    return file.at;
}
sf_count_t memoryRead(void* out, sf_count_t count, void* user) {
    MemoryFile& file = *static_cast<MemoryFile*>(user);
    const sf_count_t n = std::min(count, sf_count_t(file.bytes->size()) - file.at);
    std::memcpy(out, file.bytes->data() + file.at, size_t(n));
    file.at += n;
    return n;
}
sf_count_t memoryWrite(const void*, sf_count_t, void*) { return 0; }
sf_count_t memoryTell(void* user) { return static_cast<MemoryFile*>(user)->at; }

int16_t toPcm(double value) {
    const int32_t v = roundToInt32(value * 32768.0);
    return int16_t(std::clamp(v, -32768, 32767));
}

void appendPcm(const double* frames, size_t count, int channels, SampleData& data) {
    for (size_t f = 0; f < count; ++f) {
        data.left.push_back(toPcm(frames[f * channels]));
        if (channels == 2) data.right.push_back(toPcm(frames[f * 2 + 1]));
    }
}

// The file's frames at 44100 Hz, read a block at a time (as doubles in -1..1: libsndfile scales
// 16-bit values by 1/32768, so those come back exactly), converted by libsoxr's very high quality
// filter when the file has another rate. Memory stays near the 16-bit result.
int readAtOutputRate(SNDFILE* file, const SF_INFO& info, SampleData& data) {
    constexpr size_t kBlock = 16384;
    const int channels = info.channels;
    const double ratio = double(kOutputRate) / info.samplerate;
    std::vector<double> in(kBlock * channels);
    std::vector<double> out((size_t(std::ceil(kBlock * ratio)) + 64) * channels);
    soxr_t resampler = nullptr;
    if (info.samplerate != kOutputRate) {
        const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT64_I, SOXR_FLOAT64_I);
        const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_VHQ, 0);
        const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);  // one thread: the same result every time
        soxr_error_t error = nullptr;
        resampler = soxr_create(double(info.samplerate), double(kOutputRate), unsigned(channels), &error, &io,
                                &quality, &runtime);
        if (!resampler) return 0;
    }
    const size_t expected = size_t(double(info.frames) * ratio) + 1;
    data.left.reserve(expected);
    if (channels == 2) data.right.reserve(expected);
    bool ok = true;
    for (;;) {
        const sf_count_t got = sf_readf_double(file, in.data(), sf_count_t(kBlock));
        if (got < 0) ok = false;
        if (!resampler) {
            if (got > 0) appendPcm(in.data(), size_t(got), channels, data);
        } else {
            // The input ends with calls of no frames, which flush what the filter holds.
            size_t done = 0;
            do {
                soxr_process(resampler, got > 0 ? in.data() : nullptr, got > 0 ? size_t(got) : 0, nullptr, out.data(),
                             out.size() / size_t(channels), &done);
                appendPcm(out.data(), done, channels, data);
            } while (got <= 0 && done > 0);
        }
        if (got <= 0) break;
    }
    if (resampler) soxr_delete(resampler);
    return ok && !data.left.empty();
}

// The first forward loop and the root note of the file's instrument data, at the output rate.
void takeInstrument(SNDFILE* file, int rate, size_t frames, SampleData& data) {
    SF_INSTRUMENT instrument{};
    if (sf_command(file, SFC_GET_INSTRUMENT, &instrument, sizeof instrument) != SF_TRUE) return;
    if (instrument.basenote > 0)  // a MIDI note: 60 is middle C, the engine's C-4 (72)
        data.pitchHz = kNote48Hz * std::exp2(double(instrument.basenote + 12 - 48) / 12.0);
    if (instrument.loop_count < 1 || instrument.loops[0].mode != SF_LOOP_FORWARD) return;
    const double scale = double(kOutputRate) / rate;
    const int64_t start = std::llround(double(instrument.loops[0].start) * scale);
    const int64_t end = std::min<int64_t>(std::llround(double(instrument.loops[0].end) * scale), int64_t(frames));
    if (0 <= start && start < end) {
        data.loopStart = int32_t(start);
        data.loopEnd = int32_t(end);
    }
}

}  // namespace

int readSampleFile(const std::string& path, SampleData& data, std::string& error) {
    std::vector<uint8_t> bytes;
    std::string reason;
    if (!readFileBounded(path, kMaxSampleFileBytes, bytes, reason, FileKinds::RegularOnly)) {
        error = "cannot read '" + path + "': " + reason.substr(path.size() + 2);
        return 0;
    }
    const std::string name = "'" + path + "'";
    MemoryFile memory{&bytes};
    SF_VIRTUAL_IO io{memoryLength, memorySeek, memoryRead, memoryWrite, memoryTell};
    SF_INFO info{};
    SNDFILE* file = sf_open_virtual(&io, SFM_READ, &info, &memory);
    if (!file) {
        error = name + " cannot be read as a sound file: " + std::string(sf_strerror(nullptr));
        return 0;
    }
    auto refuse = [&](const std::string& why) {
        sf_close(file);
        data = SampleData();
        error = name + " " + why;
        return 0;
    };
    if (info.channels != 1 && info.channels != 2)
        return refuse("has " + std::to_string(info.channels) + " channels; a sample is mono or stereo");
    if (info.samplerate < 1000 || info.samplerate > 768000)
        return refuse("has a rate of " + std::to_string(info.samplerate) + " Hz");
    data = SampleData();
    if (!readAtOutputRate(file, info, data))
        return refuse(info.frames <= 0 ? "holds no frames" : "is cut short: " + std::string(sf_strerror(file)));
    takeInstrument(file, info.samplerate, data.left.size(), data);
    sf_close(file);
    return 1;
}

}  // namespace zumq
