#include "library/song_metadata.h"

#include <cstring>

namespace zumq {

void readSongMetadata(const std::vector<uint8_t>& module, SongMetadata& metadata) {
    (void)module;
    metadata.texts.clear();
    metadata.texts.emplace_back("format", "zumq module");
}

const char* metadataText(const SongMetadata& metadata, const char* key) {
    if (key == nullptr) return nullptr;
    for (const auto& [name, text] : metadata.texts)
        if (name == key) return text.c_str();
    return nullptr;
}

}  // namespace zumq
