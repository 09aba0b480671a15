#pragma once
// SongTrailer: the names an author gave a song (its title and author, the names of its tracks
// and instruments), stored after the module's last field. The loader reads nothing past that
// field, so a module with a trailer plays in every player that reads the format, and a module
// without one is what it always was.
//
// Layout, little-endian, from the end of the module to the end of the file:
//   entries, each:  uint8 kind (1 title, 2 author, 3 track name, 4 instrument name)
//                   uint8 index (the track or instrument; 0 for the title and the author)
//                   uint8 length, then that many bytes of UTF-8 text without control characters
//   uint32 entryBytes        the bytes of the entries
//   "ZQNM"                   magic: the last four bytes of the file
// An index appears once per kind. A trailer that breaks any of these rules is not read at all.
// The magic and the count at the end let a program find the names without reading the module.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zumq {

constexpr size_t kMaxTrailerText = 255;  // bytes of one name

struct SongTrailer {
    std::string title;
    std::string author;
    std::vector<std::string> trackNames;       // by track; an empty name is not stored
    std::vector<std::string> instrumentNames;  // by instrument number
};

inline bool isEmpty(const SongTrailer& trailer) {
    auto allEmpty = [](const std::vector<std::string>& names) {
        for (const std::string& name : names)
            if (!name.empty()) return false;
        return true;
    };
    return trailer.title.empty() && trailer.author.empty() && allEmpty(trailer.trackNames) &&
           allEmpty(trailer.instrumentNames);
}

// Whether text can be stored as a name: at most kMaxTrailerText bytes of well-formed UTF-8 with no
// control characters (so that a name printed on a terminal is only text).
bool isStorableName(const std::string& text);

// The trailer's bytes, to be appended after the module; empty for a trailer without names. Every
// name must be storable, and there are at most 256 tracks and instruments.
std::vector<uint8_t> writeSongTrailer(const SongTrailer& trailer);

// Reads the trailer from the bytes after the module's last field (bytes + moduleBytes .. size).
// Returns 1 with the names (an empty trailer when there are no trailing bytes), or 0 with what is
// wrong and its offset in the file when trailing bytes are there but are not a trailer.
int readSongTrailer(const uint8_t* bytes, size_t size, size_t moduleBytes, SongTrailer& trailer, std::string& error);

// The names of a file that ends in a trailer, found from its end; an empty trailer when it does
// not end in one or the trailer breaks a rule.
SongTrailer findSongTrailer(const uint8_t* bytes, size_t size);

}  // namespace zumq
