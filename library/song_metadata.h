#pragma once
// SongMetadata: the texts a module carries (title, artist, comment, ...) under their keys.
//
// Today's module format carries none; readSongMetadata is where a reader of such texts plugs in
// (for example a trailer after the module's last field, which the loader already accepts as bytes
// it does not read). Whatever it stores is what zumq_song_metadata returns; "format" is always
// there.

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
