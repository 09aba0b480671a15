/*
 * Gives the song's bytes as a start pointer and the distance between two C-linkage symbols.
 */
#include "song/embedded_song.h"

extern "C" const uint8_t zumqEmbeddedSongBegin[];
extern "C" const uint8_t zumqEmbeddedSongEnd[];

namespace zumq {

const uint8_t* embeddedSongData() { return zumqEmbeddedSongBegin; }
size_t embeddedSongSize() { return size_t(zumqEmbeddedSongEnd - zumqEmbeddedSongBegin); }

}  // namespace zumq
