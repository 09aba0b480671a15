/*
 * Builds the 44-byte header and sample frames of WAV output, and reads WAV samples back into
 * separate channel vectors. The reader loads the whole file under a cap, then walks its chunks
 * until a data chunk follows an accepted fmt chunk; other chunks are skipped.
 */
#include "tools/file_io/wav_file.h"

#include <cstring>

#include "base/byte_order.h"
#include "tools/file_io/bounded_file.h"

namespace zumq {

std::vector<uint8_t> wavHeader(uint32_t frames) {
    const bool unknown = frames == kUnknownWavLength;
    // The RIFF size counts everything after its own field, 36 header bytes plus the data. One
    // second, 44100 frames, gives 176400 data bytes and a RIFF size of 176436; for an unknown
    // length, 36 is taken off so that the sum still fits 32 bits.
    const uint32_t dataBytes = unknown ? 0xFFFFFFFFu - 36u : frames * kBytesPerFrame;
    std::vector<uint8_t> h(44);
    uint8_t* p = h.data();
    std::memcpy(p, "RIFF", 4);
    storeU32(p + 4, unknown ? 0xFFFFFFFFu : 36u + dataBytes);
    std::memcpy(p + 8, "WAVEfmt ", 8);
    storeU32(p + 16, 16);                          // fmt chunk size
    storeU16(p + 20, 1);                           // PCM
    storeU16(p + 22, 2);                           // channels
    storeU32(p + 24, kOutputRate);
    storeU32(p + 28, kOutputRate * kBytesPerFrame);  // bytes per second
    storeU16(p + 32, kBytesPerFrame);              // block align
    storeU16(p + 34, 16);                          // bits per sample
    std::memcpy(p + 36, "data", 4);
    storeU32(p + 40, dataBytes);
    return h;
}

// The casts keep the low 16 bits and do not clamp, so callers pass values already in the int16
// range; -2 is stored as FE FF.
void storeFrame(uint8_t* out, int32_t left, int32_t right) {
    storeU16(out, static_cast<uint16_t>(left));
    storeU16(out + 2, static_cast<uint16_t>(right));
}

int readWavFile(const std::string& path, WavFrames& out, std::string& error) {
    std::vector<uint8_t> content;
    std::string reason;
    if (!readFileBounded(path, kMaxWavFileBytes, content, reason)) {
        // The reason begins with the path and ": ", which are cut off because this message already
        // names the file.
        error = "cannot read '" + path + "': " + reason.substr(path.size() + 2);
        return 0;
    }
    const std::string s(content.begin(), content.end());
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(s.data());
    if (s.size() < 12 || s.compare(0, 4, "RIFF") != 0 || s.compare(8, 4, "WAVE") != 0) {
        error = "'" + path + "' is not a WAV file";
        return 0;
    }
    int channels = 0;
    bool formatSeen = false;
    for (size_t at = 12; at + 8 <= s.size();) {
        const std::string id = s.substr(at, 4);
        const uint32_t size = loadU32(bytes + at + 4);
        const size_t body = at + 8;
        // A chunk that claims more bytes than the file holds ends the search, so the sample reads
        // below stay inside the buffer.
        if (body + size > s.size()) break;
        if (id == "fmt " && size >= 16) {
            const uint16_t format = loadU16(bytes + body);
            channels = loadU16(bytes + body + 2);
            const uint32_t rate = loadU32(bytes + body + 4);
            const uint16_t bits = loadU16(bytes + body + 14);
            if (format != 1 || bits != 16 || (channels != 1 && channels != 2) || rate != uint32_t(kOutputRate)) {
                error = "'" + path + "' must be 16-bit PCM, mono or stereo, at 44100 Hz";
                return 0;
            }
            formatSeen = true;
        } else if (id == "data" && formatSeen) {
            // channels is 1 or 2 once formatSeen is set, so the divisor is never zero. Bytes short
            // of a whole frame are dropped: 10 bytes of stereo give 2 frames.
            const size_t frames = size / (2 * channels);
            out = WavFrames();
            out.left.resize(frames);
            if (channels == 2) out.right.resize(frames);
            for (size_t i = 0; i < frames; ++i) {
                out.left[i] = static_cast<int16_t>(loadU16(bytes + body + i * 2 * channels));
                if (channels == 2) out.right[i] = static_cast<int16_t>(loadU16(bytes + body + i * 4 + 2));
            }
            if (frames == 0) {
                error = "'" + path + "' holds no frames";
                return 0;
            }
            return 1;
        }
        // Chunks start on even offsets, so an odd size is followed by a pad byte: a 5-byte body at
        // 20 puts the next chunk at 26.
        at = body + size + (size & 1);
    }
    error = "'" + path + "' has no 16-bit PCM data";
    return 0;
}

}  // namespace zumq
