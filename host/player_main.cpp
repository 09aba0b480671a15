// The zumq player: plays the song it carries until Escape, showing the order position and row
// that are being heard.
#include <unistd.h>

#include <cstdio>

#include "audio/audio_device.h"
#include "host/playback.h"
#include "host/player_host.h"
#include "host/terminal.h"
#include "module/song_module.h"
#include "song/embedded_song.h"

namespace zumq {
namespace {

int playEmbeddedSong(Terminal& terminal) {
    AudioDevice& device = theAudioDevice();
    EngineState& engine = theEngine();
    if (initialiseOutput(device, engine, kPlayerLatencyMs) == 0) {
        std::fprintf(stderr, "zumq: %s\n", device.failure);
        return kExitFailed;
    }

    // The renderer rests while the song is loaded and started, so that these changes never
    // overlap a frame; the first frame rendered afterwards is the song's first.
    device.disableRendering();
    ModuleError error;
    if (loadSongModule(engine, embeddedSongData(), embeddedSongSize(), 0, &error) == 0) {
        device.shutdown();
        std::fprintf(stderr, "zumq: cannot load the song: %s\n", error.message);
        return kExitFailed;
    }
    startPlayback(engine);
    device.enableRendering();

    runConsoleLoop(terminal, engine, stdout);

    fadeOutAndWait(engine, device.renderingEnabled);
    device.waitForPlayOut();
    device.shutdown();
    releaseSong(engine);
    return exitCodeAfterPlaying();
}

}  // namespace
}  // namespace zumq

int main() {
    zumq::catchStopSignals();
    zumq::Terminal terminal;
    terminal.enterKeyMode(STDIN_FILENO);
    const int code = zumq::playEmbeddedSong(terminal);
    terminal.restore();
    return code;
}
