/*
 * Supplies module bytes from a file or the embedded song, creates engines that release their song
 * on destruction, and readies an engine by building its wave tables and loading a module.
 */
#include "tools/lib/module_file.h"

#include <cstdio>

#include "host/player_host.h"
#include "module/song_module.h"
#include "song/embedded_song.h"
#include "synth/wave_tables.h"
#include "tools/lib/bounded_file.h"

namespace zumq {

int readModuleBytes(const std::string& path, std::vector<uint8_t>& bytes, std::string& error) {
    // "-" has no special meaning here and is passed on as a path.
    if (!path.empty()) return readFileBounded(path, kMaxModuleBytes, bytes, error);
    bytes.assign(embeddedSongData(), embeddedSongData() + embeddedSongSize());
    return 1;
}

void ToolEngineRelease::operator()(EngineState* engine) const {
    releaseSong(*engine);
    delete engine;
}

ToolEngine makeToolEngine() { return ToolEngine(new EngineState()); }

// On failure the loader's message is passed on, and the wave tables have already been rebuilt.
int prepareEngine(EngineState& engine, const std::vector<uint8_t>& module, std::string& error) {
    buildWaveTables(engine.waveTables);
    ModuleError loadError;
    if (!loadSongModule(engine, module.data(), module.size(), 0, &loadError)) {
        error = loadError.message;
        return 0;
    }
    return 1;
}

}  // namespace zumq
