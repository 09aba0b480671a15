// The render's frames on their way out (sound_encoder.h).
#include "tools/encoders/sound_encoder.h"

#include <unistd.h>
#if ZUMQ_HAS_ENCODERS
#include <sndfile.h>
#include <soxr.h>
#endif

#include <algorithm>
#include <cmath>

#include "base/numeric.h"
#include "base/output_rate.h"
#include "tools/file_io/wav_file.h"

namespace zumq {

namespace {

// Full scale 1.0 becomes 32768, one past the largest 16-bit value, and the clamp makes it 32767;
// -1.0 gives exactly -32768. Filter overshoot beyond full scale stops at the same limits instead
// of wrapping round.
int16_t toSample(double value) { return int16_t(std::clamp(roundToInt32(value * 32768.0), -32768, 32767)); }

// Direct, converted and padding frames all pass through here, so the WAV limit, the count and the
// failure flag are kept in one place.
bool writeSamples(SoundEncoder& encoder, const int16_t* samples, size_t frames) {
    if (encoder.format == SoundFormat::Wav)  // never past what the header says
        frames = size_t(std::min<uint64_t>(frames, encoder.framesPromised - encoder.framesWritten));
    // A failure is final: later calls write nothing and keep returning false. Zero frames are a
    // success unless something failed before.
    if (encoder.failed || frames == 0) return !encoder.failed;
    if (encoder.format == SoundFormat::Flac) {
#if ZUMQ_HAS_ENCODERS
        encoder.failed = sf_writef_short(encoder.flac, samples, sf_count_t(frames)) != sf_count_t(frames);
#endif
    } else {
        encoder.bytes.resize(frames * kBytesPerFrame);
        for (size_t f = 0; f < frames; ++f)
            storeFrame(encoder.bytes.data() + f * kBytesPerFrame, samples[2 * f], samples[2 * f + 1]);
        encoder.failed = std::fwrite(encoder.bytes.data(), kBytesPerFrame, frames, encoder.out) != frames;
    }
    encoder.framesWritten += frames;
    return !encoder.failed;
}

// The converter's output of frames frames in encoder.converted, as 16-bit frames, written.
bool writeConverted(SoundEncoder& encoder, size_t frames) {
    encoder.samples.resize(2 * frames);
    for (size_t i = 0; i < 2 * frames; ++i) encoder.samples[i] = toSample(encoder.converted[i]);
    return writeSamples(encoder, encoder.samples.data(), frames);
}

// The FLAC writer works on the descriptor under encoder.out, so what the stream has buffered is
// flushed first and the position is tested with a seek that moves nothing.
int openFlac(SoundEncoder& encoder, const std::string& title, std::string& error) {
#if !ZUMQ_HAS_ENCODERS
    (void)encoder, (void)title;
    error = "this build writes no FLAC: write a WAV and convert it";
    return 0;
#else
    std::fflush(encoder.out);
    const int fd = fileno(encoder.out);
    if (lseek(fd, 0, SEEK_CUR) < 0) {
        // The FLAC writer goes back to the stream's start to write its length there.
        error = "FLAC is written to a file it can seek in: name one with -o";
        return 0;
    }
    SF_INFO info{};
    info.samplerate = encoder.rate;
    info.channels = 2;
    info.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
    // SF_FALSE leaves the descriptor open when the FLAC stream is closed, so it still belongs to
    // encoder.out.
    encoder.flac = sf_open_fd(fd, SFM_WRITE, &info, SF_FALSE);
    if (!encoder.flac) {
        error = std::string("cannot start the FLAC stream: ") + sf_strerror(nullptr);
        return 0;
    }
    // Set before the first frames, since FLAC keeps its metadata ahead of the audio.
    if (!title.empty()) sf_set_string(encoder.flac, SF_STR_TITLE, title.c_str());
    return 1;
#endif
}

// The converter to rate, with libsoxr's very high quality filter on one thread (the same bytes
// every time).
int openConverter(SoundEncoder& encoder, int rate, std::string& error) {
#if !ZUMQ_HAS_ENCODERS
    (void)encoder;
    error = "this build renders at 44100 Hz only, not " + std::to_string(rate);
    return 0;
#else
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT64_I, SOXR_FLOAT64_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_VHQ, 0);
    const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    soxr_error_t why = nullptr;
    // Both sides are interleaved stereo doubles, matching the layout of in and converted.
    encoder.converter = soxr_create(double(kOutputRate), double(rate), 2, &why, &io, &quality, &runtime);
    if (!encoder.converter) {
        error = "cannot convert to " + std::to_string(rate) + " Hz: " + (why ? why : "");
        return 0;
    }
    return 1;
#endif
}

// Runs frames frames of encoder.in through the converter into encoder.converted, which has room
// for room frames (no input: what the filter still holds); the frames it gave.
size_t convert(SoundEncoder& encoder, size_t frames, size_t room) {
#if ZUMQ_HAS_ENCODERS
    size_t done = 0;
    // A null input tells libsoxr that the input has ended, so it gives out what it holds. Lengths
    // count frames, not single values, hence buffers of twice the size.
    soxr_process(encoder.converter, frames ? encoder.in.data() : nullptr, frames, nullptr, encoder.converted.data(),
                 room, &done);
    return done;
#else
    (void)encoder, (void)frames, (void)room;
    return 0;
#endif
}

}  // namespace

uint64_t convertedFrames(uint64_t frames, int rate) {
    // At 48000 Hz, 1000 frames become 1088.4, rounded to 1088. An unchanged rate returns the count
    // without passing through a double.
    return rate == kOutputRate ? frames : uint64_t(std::llround(double(frames) * rate / kOutputRate));
}

int openSoundEncoder(SoundEncoder& encoder, SoundFormat format, int rate, std::FILE* out, uint64_t framesIn,
                     const std::string& title, std::vector<uint8_t>& header, std::string& error) {
    // This forgets old pointers without freeing them, so an encoder still holding a converter or
    // FLAC stream has to be closed first.
    encoder = SoundEncoder();
    encoder.format = format;
    encoder.rate = rate;
    encoder.out = out;
    encoder.framesPromised = convertedFrames(framesIn, rate);
    // The converter comes first; if openFlac then fails, it stays in the encoder until
    // closeSoundEncoder frees it.
    if (rate != kOutputRate && !openConverter(encoder, rate, error)) return 0;
    if (format == SoundFormat::Flac) return openFlac(encoder, title, error);
    if (format == SoundFormat::Wav) {
        header = wavHeader(uint32_t(encoder.framesPromised), title, rate);
        // A header that could not be written still returns 1: the failed flag makes the next
        // encodeFrames and finishSoundEncoder return false.
        encoder.failed = std::fwrite(header.data(), 1, header.size(), out) != header.size();
    }
    return 1;
}

bool encodeFrames(SoundEncoder& encoder, const int16_t* samples, size_t frames) {
    if (!encoder.converter) return writeSamples(encoder, samples, frames);
    encoder.in.resize(2 * frames);
    for (size_t i = 0; i < 2 * frames; ++i) encoder.in[i] = samples[i] / 32768.0;
    // The room is the converted length rounded up, plus 64 frames for output the filter held back
    // from earlier calls: 441 frames to 48000 Hz give 480 + 64 = 544.
    const size_t room = size_t(std::ceil(double(frames) * encoder.rate / kOutputRate)) + 64;
    encoder.converted.resize(2 * room);
    return writeConverted(encoder, convert(encoder, frames, room));
}

// The order matters: the converter is drained first, then a short WAV is padded, and only then are
// the stream and converter closed.
bool finishSoundEncoder(SoundEncoder& encoder) {
    if (encoder.converter) {
        encoder.converted.resize(2 * 4096);
        size_t done = 0;
        do {  // calls of no input flush what the filter holds
            done = convert(encoder, 0, 4096);
            writeConverted(encoder, done);
        } while (done > 0 && !encoder.failed);
    }
    // A WAV holds what its header says: the converter gives the nearest length, and this makes it so.
    if (encoder.format == SoundFormat::Wav && encoder.framesWritten < encoder.framesPromised) {
        // The missing end is silence: with 1088 frames promised and 1086 written, two zero frames
        // follow.
        encoder.samples.assign(2 * (encoder.framesPromised - encoder.framesWritten), 0);
        writeSamples(encoder, encoder.samples.data(), encoder.framesPromised - encoder.framesWritten);
    }
#if ZUMQ_HAS_ENCODERS
    if (encoder.flac && sf_close(encoder.flac) != 0) encoder.failed = true;
    // Cleared so that closeSoundEncoder below does not close the stream a second time.
    encoder.flac = nullptr;
#endif
    closeSoundEncoder(encoder);
    return !encoder.failed;
}

// Clearing the pointers makes a second call harmless. The output FILE is left open for its owner.
void closeSoundEncoder(SoundEncoder& encoder) {
#if ZUMQ_HAS_ENCODERS
    if (encoder.flac) sf_close(encoder.flac);
    if (encoder.converter) soxr_delete(encoder.converter);
#endif
    encoder.flac = nullptr;
    encoder.converter = nullptr;
}

}  // namespace zumq
