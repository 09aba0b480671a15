#include "tools/file_io/wav_file.h"

#include <cstring>

#include "base/byte_order.h"
#include "tools/file_io/bounded_file.h"

namespace zumq {

namespace {

// "LIST" "INFO" with the title as "INAM", NUL-terminated and padded to an even length; nothing
// without a title.
std::vector<uint8_t> infoChunk(const std::string& title) {
    if (title.empty()) return {};
    const uint32_t nameBytes = uint32_t(title.size() + 1);
    const uint32_t padded = nameBytes + (nameBytes & 1);
    std::vector<uint8_t> chunk(20 + padded, 0);
    uint8_t* p = chunk.data();
    std::memcpy(p, "LIST", 4);
    storeU32(p + 4, 12 + padded);
    std::memcpy(p + 8, "INFOINAM", 8);
    storeU32(p + 16, nameBytes);
    std::memcpy(p + 20, title.data(), title.size());
    return chunk;
}

}  // namespace

std::vector<uint8_t> wavHeader(uint32_t frames, const std::string& title) {
    const std::vector<uint8_t> info = infoChunk(title);
    std::vector<uint8_t> h(44 + info.size());
    const uint32_t afterRiffSize = uint32_t(h.size() - 8);  // the RIFF size of an empty data chunk
    const bool unknown = frames == kUnknownWavLength;
    const uint32_t dataBytes = unknown ? 0xFFFFFFFFu - afterRiffSize : frames * kBytesPerFrame;
    uint8_t* p = h.data();
    std::memcpy(p, "RIFF", 4);
    storeU32(p + 4, unknown ? 0xFFFFFFFFu : afterRiffSize + dataBytes);
    std::memcpy(p + 8, "WAVEfmt ", 8);
    storeU32(p + 16, 16);                          // fmt chunk size
    storeU16(p + 20, 1);                           // PCM
    storeU16(p + 22, 2);                           // channels
    storeU32(p + 24, kOutputRate);
    storeU32(p + 28, kOutputRate * kBytesPerFrame);  // bytes per second
    storeU16(p + 32, kBytesPerFrame);              // block align
    storeU16(p + 34, 16);                          // bits per sample
    if (!info.empty()) std::memcpy(p + 36, info.data(), info.size());  // an empty vector may hold no block
    std::memcpy(p + 36 + info.size(), "data", 4);
    storeU32(p + 40 + info.size(), dataBytes);
    return h;
}

size_t wavHeaderBytes(const uint8_t* start, size_t size) {
    if (size < 12 || std::memcmp(start, "RIFF", 4) != 0 || std::memcmp(start + 8, "WAVE", 4) != 0) return 0;
    for (size_t at = 12; at + 8 <= size;) {
        if (std::memcmp(start + at, "data", 4) == 0) return at + 8;
        const uint64_t body = loadU32(start + at + 4);
        at += 8 + body + (body & 1);
    }
    return 0;
}

void setWavFrames(uint8_t* header, size_t headerBytes, uint32_t frames) {
    const uint32_t dataBytes = frames * kBytesPerFrame;
    storeU32(header + 4, uint32_t(headerBytes - 8) + dataBytes);
    storeU32(header + headerBytes - 4, dataBytes);
}

void storeFrame(uint8_t* out, int32_t left, int32_t right) {
    storeU16(out, static_cast<uint16_t>(left));
    storeU16(out + 2, static_cast<uint16_t>(right));
}

namespace {

std::string describeFormat(uint16_t format, uint16_t bits, uint16_t channels, uint32_t rate) {
    const std::string kind = format == 1        ? "PCM"
                             : format == 3      ? "floating-point"
                             : format == 0xFFFE ? "extensible-format"
                                                : "format " + std::to_string(format);
    return std::to_string(bits) + "-bit " + kind + ", " + std::to_string(channels) + " channel" +
           (channels == 1 ? "" : "s") + ", " + std::to_string(rate) + " Hz";
}

}  // namespace

int readWavFile(const std::string& path, WavFrames& out, std::string& error) {
    std::vector<uint8_t> content;
    std::string reason;
    if (!readFileBounded(path, kMaxWavFileBytes, content, reason, FileKinds::RegularOnly)) {
        error = "cannot read '" + path + "': " + reason.substr(path.size() + 2);
        return 0;
    }
    const std::string name = "'" + path + "'";
    const uint8_t* bytes = content.data();
    const size_t size = content.size();
    if (size < 12 || std::memcmp(bytes, "RIFF", 4) != 0 || std::memcmp(bytes + 8, "WAVE", 4) != 0) {
        error = name + " is not a WAV file";
        return 0;
    }
    int channels = 0;
    bool formatSeen = false;
    for (size_t at = 12; at + 8 <= size;) {
        const char* id = reinterpret_cast<const char*>(bytes + at);
        const uint32_t chunkSize = loadU32(bytes + at + 4);
        const size_t body = at + 8;
        const bool isData = std::memcmp(id, "data", 4) == 0;
        if (chunkSize > size - body) {
            // Streaming writers leave the size unwritten (0xFFFFFFFF) or a recording was cut short.
            error = name + ": its " + (isData ? "data" : "'" + std::string(id, 4) + "'") + " chunk claims " +
                    std::to_string(chunkSize) + " bytes, but the file holds " + std::to_string(size - body) +
                    " after its header (a file cut short, or written as a stream whose length was never filled in)";
            return 0;
        }
        if (std::memcmp(id, "fmt ", 4) == 0 && chunkSize >= 16) {
            const uint16_t format = loadU16(bytes + body);
            channels = loadU16(bytes + body + 2);
            const uint32_t rate = loadU32(bytes + body + 4);
            const uint16_t bits = loadU16(bytes + body + 14);
            if (format != 1 || bits != 16 || (channels != 1 && channels != 2) || rate != uint32_t(kOutputRate)) {
                error = name + " must be 16-bit PCM, mono or stereo, at 44100 Hz; it is " +
                        describeFormat(format, bits, uint16_t(channels), rate);
                return 0;
            }
            formatSeen = true;
        } else if (isData && !formatSeen) {
            error = name + ": its data chunk comes before the 'fmt ' chunk that says what the data is";
            return 0;
        } else if (isData) {
            const size_t frames = chunkSize / (2 * channels);
            if (frames == 0 && size > body) {
                error = name + ": its data chunk claims 0 bytes, but the file holds " + std::to_string(size - body) +
                        " after its header (written as a stream whose length was never filled in?)";
                return 0;
            }
            if (frames == 0) {
                error = name + " holds no frames";
                return 0;
            }
            out = WavFrames();
            out.left.resize(frames);
            if (channels == 2) out.right.resize(frames);
            for (size_t i = 0; i < frames; ++i) {
                out.left[i] = static_cast<int16_t>(loadU16(bytes + body + i * 2 * channels));
                if (channels == 2) out.right[i] = static_cast<int16_t>(loadU16(bytes + body + i * 4 + 2));
            }
            return 1;
        }
        at = body + chunkSize + (chunkSize & 1);
    }
    error = name + (formatSeen ? " has no data chunk" : " has no 'fmt ' chunk");
    return 0;
}

}  // namespace zumq
