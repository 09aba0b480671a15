/*
 * Gathers a module's texts into a list of key and text pairs, and finds one by searching the list
 * in order.
 */
#include "library/song_metadata.h"

#include "module/song_trailer.h"

namespace zumq {

namespace {

void addText(SongMetadata& metadata, std::string key, const std::string& text) {
    // An empty text gets no entry, so looking up its key gives null rather than an empty string.
    if (!text.empty()) metadata.texts.emplace_back(std::move(key), text);
}

}  // namespace

void readSongMetadata(const std::vector<uint8_t>& module, SongMetadata& metadata) {
    metadata.texts.clear();
    metadata.texts.emplace_back("format", "zumq module");
    const SongTrailer trailer = findSongTrailer(module.data(), module.size());
    addText(metadata, "title", trailer.title);
    addText(metadata, "author", trailer.author);
    for (size_t t = 0; t < trailer.trackNames.size(); ++t)
        addText(metadata, "track." + std::to_string(t), trailer.trackNames[t]);
    for (size_t i = 0; i < trailer.instrumentNames.size(); ++i)
        addText(metadata, "instrument." + std::to_string(i), trailer.instrumentNames[i]);
}

const char* metadataText(const SongMetadata& metadata, const char* key) {
    if (key == nullptr) return nullptr;
    // The pointer returned is into metadata's own string and is lost when readSongMetadata clears
    // the list.
    for (const auto& [name, text] : metadata.texts)
        if (name == key) return text.c_str();
    return nullptr;
}

}  // namespace zumq
