#include "library/song_metadata.h"

#include <cstring>

#include "base/byte_order.h"
#include "module/song_trailer.h"

namespace zumq {

namespace {

constexpr size_t kTrailerHeaderBytes = 8;  // "ZQNM" and the entries' length

// Where the names' trailer begins: the trailer ends the file, so it is the "ZQNM" whose length
// word reaches exactly to the end. size when there is none.
size_t trailerStart(const std::vector<uint8_t>& module) {
    const size_t size = module.size();
    for (size_t at = size >= kTrailerHeaderBytes ? size - kTrailerHeaderBytes + 1 : 0; at-- > 0;) {
        if (std::memcmp(module.data() + at, "ZQNM", 4) != 0) continue;
        if (at + kTrailerHeaderBytes + loadU32(module.data() + at + 4) == size) return at;
    }
    return size;
}

void addText(SongMetadata& metadata, std::string key, const std::string& text) {
    if (!text.empty()) metadata.texts.emplace_back(std::move(key), text);
}

}  // namespace

void readSongMetadata(const std::vector<uint8_t>& module, SongMetadata& metadata) {
    metadata.texts.clear();
    metadata.texts.emplace_back("format", "zumq module");
    SongTrailer trailer;
    std::string unread;
    if (!readSongTrailer(module.data(), module.size(), trailerStart(module), trailer, unread)) return;
    addText(metadata, "title", trailer.title);
    addText(metadata, "author", trailer.author);
    for (size_t t = 0; t < trailer.trackNames.size(); ++t)
        addText(metadata, "track." + std::to_string(t), trailer.trackNames[t]);
    for (size_t i = 0; i < trailer.instrumentNames.size(); ++i)
        addText(metadata, "instrument." + std::to_string(i), trailer.instrumentNames[i]);
}

const char* metadataText(const SongMetadata& metadata, const char* key) {
    if (key == nullptr) return nullptr;
    for (const auto& [name, text] : metadata.texts)
        if (name == key) return text.c_str();
    return nullptr;
}

}  // namespace zumq
