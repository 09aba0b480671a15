#pragma once
// A sample read from a sound file: WAV of any common form (8- to 32-bit PCM, float, the extensible
// header), AIFF, FLAC and the rest that libsndfile reads, mono or stereo. A file at another rate
// than the engine's is converted to 44100 Hz with libsoxr at its highest quality, once, at build
// time, so the module (and the sound) is the same at every build. The loop and the root note come
// from the file's instrument data (a WAV's smpl chunk, an AIFF's INST chunk) where it has them.

#include <cstddef>
#include <string>

#include "module/song_module.h"
#include "tools/song_compiler/sample_recipes.h"

namespace zumq {

// The largest sample file: the longest slot (kMaxSlotFrames) as 16-bit stereo, and 1 MiB for the
// header and other chunks. A file of more bytes a frame holds fewer frames.
constexpr size_t kMaxSampleFileBytes = size_t(kMaxSlotFrames) * 4 + (size_t(1) << 20);

// Reads path (at most kMaxSampleFileBytes) into data (pitchHz 0 when the file names no root note). Returns 1, or 0 with error
// naming the file and what is wrong.
int readSampleFile(const std::string& path, SampleData& data, std::string& error);

}  // namespace zumq
