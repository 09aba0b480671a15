#include "tools/file_io/module_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "engine/module_store.h"
#include "song/embedded_song.h"
#include "synth/wave_tables.h"

namespace zumq {

int readFileBytes(const std::string& path, std::vector<uint8_t>& bytes, std::string& error) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) {
        error = path + ": " + std::strerror(errno);
        return 0;
    }
    bytes.clear();
    uint8_t chunk[65536];
    size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) bytes.insert(bytes.end(), chunk, chunk + got);
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) {
        error = path + ": read error";
        return 0;
    }
    return 1;
}

int readModuleBytes(const std::string& path, std::vector<uint8_t>& bytes, std::string& error) {
    if (!path.empty()) return readFileBytes(path, bytes, error);
    bytes.assign(embeddedSongData(), embeddedSongData() + embeddedSongSize());
    return 1;
}

}  // namespace zumq
