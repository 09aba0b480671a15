/*
 * Turns a path argument into module bytes, with "-" for standard input and an empty path for the
 * embedded song, and makes engines that release their song when destroyed.
 */
#include "tools/file_io/module_file.h"

#include <cstdio>

#include <unistd.h>

#include "engine/module_store.h"
#include "module/song_module.h"
#include "song/embedded_song.h"
#include "synth/wave_tables.h"
#include "tools/file_io/bounded_file.h"

namespace zumq {

int readModuleBytes(const std::string& path, std::vector<uint8_t>& bytes, std::string& error) {
    if (path == "-" && isatty(STDIN_FILENO)) {
        // Nobody types a module: waiting for one would look like a hang.
        error = "standard input is a terminal: give a module file, or redirect the input";
        return 0;
    }
    if (path == "-") return readDescriptorBounded(0, moduleName(path), kMaxModuleBytes, bytes, error);
    if (!path.empty()) return readFileBounded(path, kMaxModuleBytes, bytes, error);
    // Copied, so the caller gets a buffer of its own as with a file.
    bytes.assign(embeddedSongData(), embeddedSongData() + embeddedSongSize());
    return 1;
}

std::string moduleName(const std::string& path) {
    if (path.empty()) return "embedded song";
    return path == "-" ? "standard input" : path;
}

void ToolEngineRelease::operator()(EngineState* engine) const {
    // The song is released first, while the engine that refers to it still exists.
    releaseSong(*engine);
    delete engine;
}

ToolEngine makeToolEngine() { return ToolEngine(new EngineState()); }

}  // namespace zumq
