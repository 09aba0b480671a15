// The zumq player: plays the song it carries until Escape, showing the order position and row
// that are being heard.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "audio/audio_device.h"
#include "audio/output_watch.h"
#include "engine/engine_reset.h"
#include "engine/module_store.h"
#include "host/playback.h"
#include "host/player_host.h"
#include "host/terminal.h"
#include "song/embedded_song.h"

namespace zumq {
namespace {

Terminal* playingTerminal = nullptr;

// The device went away under the song: nothing will play the fade-out, and closing the library
// may wait for its stopped thread, so the player says so and ends here.
void outputGone(const char* reason) {
    std::fprintf(stderr, "zumq: %s\n", reason);
    if (playingTerminal != nullptr) restoreTerminal(*playingTerminal);
    std::_Exit(kExitFailed);
}

int playEmbeddedSong(Terminal& terminal) {
    AudioDevice& device = theAudioDevice();
    EngineState& engine = theEngine();
    if (initialiseOutput(device, engine, kPlayerLatencyMs) == 0) {
        std::fprintf(stderr, "zumq: %s\n", device.failure);
        return kExitFailed;
    }

    // The renderer rests while the song is loaded and started, so that these changes never
    // overlap a frame; the first frame rendered afterwards is the song's first.
    disableRendering(device);
    ModuleError error;
    if (loadSongModule(engine, embeddedSongData(), embeddedSongSize(), 0, &error) == 0) {
        shutdownAudioDevice(device);
        std::fprintf(stderr, "zumq: cannot load the song: %s\n", error.message);
        return kExitFailed;
    }
    startPlayback(engine);
    enableRendering(device);
    playingTerminal = &terminal;
    OutputWatchdog watchdog;
    startWatchdog(watchdog, device, outputGone);

    runConsoleLoop(terminal, engine, stdout);

    // A stalled output plays neither the fade-out nor the rest of the buffer, and its library
    // thread cannot be waited for: the player then ends without them.
    fadeOutAndWait(engine, watchdog.takingSound);
    const bool playedOut = watchdog.takingSound.load() == 1 && waitForPlayOut(device) == 1;
    stopWatchdog(watchdog);
    if (playedOut) {
        shutdownAudioDevice(device);
    } else {
        abandonAudioDevice(device);
    }
    releaseSong(engine);
    return exitCodeAfterPlaying();
}

}  // namespace
}  // namespace zumq

namespace {

constexpr const char* kUsage =
    "usage: zumq\n"
    "Plays the song it carries, showing the order position and row being heard, until Escape.\n";
constexpr const char* kExitStatusHelp =
    "Exit status: 0 played, 1 the audio output could not be opened or went away,\n"
    "2 usage error, 128 + N after stop signal N.\n";

}  // namespace

int main(int argc, char** argv) {
    // The player takes no arguments; a request for help gets the usage, anything else an error.
    if (argc > 1) {
        const bool help = std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0;
        if (!help) std::fprintf(stderr, "zumq: unknown argument '%s'\n", argv[1]);
        std::FILE* out = help ? stdout : stderr;
        std::fputs(kUsage, out);
        std::fputs(zumq::platformHelp(), out);
        std::fputs(kExitStatusHelp, out);
        return help ? 0 : 2;
    }
    zumq::catchStopSignals();
    // The keyboard is taken before the audio library opens anything of its own.
    zumq::Terminal terminal;
    zumq::takeKeyboard(terminal);
    zumq::followJobControl(terminal);
    const int code = zumq::playEmbeddedSong(terminal);
    zumq::releaseKeyboard(terminal);
    // The library of a stalled output is left as it is, its thread stuck in a write or wait: the
    // normal exit would flush the library's own streams and wait for that write.
    if (zumq::audioDeviceAbandoned(zumq::theAudioDevice()) != 0) {
        std::fflush(stdout);
        std::fflush(stderr);
        std::_Exit(code);
    }
    return code;
}
