#pragma once
// SongMetadata: the texts a module carries under their keys: the names of the names trailer
// (module/song_trailer.h) as "title", "author", "track.N" and "instrument.N", and "format". A
// further source of texts adds its keys in readSongMetadata.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace zumq {

struct SongMetadata {
    std::vector<std::pair<std::string, std::string>> texts;
};

// Fills metadata from the module's bytes (which the loader has taken).
void readSongMetadata(const std::vector<uint8_t>& module, SongMetadata& metadata);

// The text under key, or null.
const char* metadataText(const SongMetadata& metadata, const char* key);

}  // namespace zumq
