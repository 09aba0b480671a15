#pragma once
// SoundEncoder: what zumq-render does with the engine's 44100 Hz frames on their way out. They
// are written as they are (WAV, raw), or encoded as FLAC (libsndfile), and, for video and games
// that mix at another rate, first converted to it with libsoxr at its highest quality. The render
// itself stays at 44100 Hz, so its frames, and a 44100 Hz output, are the same bytes as ever.
// The Windows build, which has neither library, writes WAV and raw frames at 44100 Hz only.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

struct sf_private_tag;  // libsndfile's stream (SNDFILE)
struct soxr;         // libsoxr's converter

namespace zumq {

enum class SoundFormat { Wav, Raw, Flac };

struct SoundEncoder {
    SoundFormat format = SoundFormat::Wav;
    int rate = 44100;             // of the frames written
    std::FILE* out = nullptr;
    uint64_t framesPromised = 0;  // what the WAV header says: the converted length of the render
    uint64_t framesWritten = 0;
    soxr* converter = nullptr;    // only for another rate
    sf_private_tag* flac = nullptr;
    std::vector<double> in, converted;  // interleaved stereo, -1..1
    std::vector<int16_t> samples;
    std::vector<uint8_t> bytes;
    bool failed = false;          // a write did not reach the output
};

// The frames at rate that frames frames at 44100 Hz become (the converter gives the nearest).
uint64_t convertedFrames(uint64_t frames, int rate);

// Starts the output: for a WAV, its header for framesIn frames at 44100 Hz, which is also kept in
// header (see OutputFile::wavHeader); for FLAC, the stream with the song's title. Returns 1, or 0
// with error (also for FLAC or another rate in a build without the libraries).
int openSoundEncoder(SoundEncoder& encoder, SoundFormat format, int rate, std::FILE* out, uint64_t framesIn,
                     const std::string& title, std::vector<uint8_t>& header, std::string& error);
// Passes on frames frames of interleaved 16-bit stereo at 44100 Hz; false once a write has failed.
bool encodeFrames(SoundEncoder& encoder, const int16_t* samples, size_t frames);
// Ends the output: what the converter still holds, the WAV's frames made exactly as many as its
// header says, the FLAC stream closed. False when a write failed.
bool finishSoundEncoder(SoundEncoder& encoder);
// Frees the converter and the FLAC stream without writing more (after a failed write).
void closeSoundEncoder(SoundEncoder& encoder);

}  // namespace zumq
