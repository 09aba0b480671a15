// The zumq player: plays the song it carries (or a module file, or a song source it compiles)
// until Escape, showing the order position and row that are being heard. With --watch it
// follows the song source and plays each version that compiles from where the last one was.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "audio/audio_device.h"
#include "audio/output_watch.h"
#include "host/play_controls.h"
#include "host/playback.h"
#include "host/player_host.h"
#include "host/player_track_thread.h"
#include "host/song_reload.h"
#include "host/status_line.h"
#include "host/terminal.h"
#include "library/song_player.h"
#include "module/song_module.h"
#include "module/song_trailer.h"
#include "song/embedded_song.h"
#include "tools/cli/command_line.h"
#include "tools/cli/program_options.h"
#include "tools/file_io/module_file.h"
#include "tools/song_input.h"
#if ZUMQ_PLAYS_SONG_SOURCES
#include "tools/song_compiler/song_watch.h"
#endif

namespace zumq {
namespace {

constexpr const char* kUsageStart =
    "usage: zumq [OPTIONS] [MODULE | SOURCE.zsong]\n"
    "Plays the song it carries, the module MODULE, or the song source SOURCE.zsong (compiled first),\n"
    "showing the order position and row being heard, until Escape.\n"
    "  --watch      follow SOURCE.zsong (or MODULE): when it or a file it includes changes, compile\n"
    "               (read) it again and play on from the song time reached; an error keeps the old\n"
    "               song playing, or at the start waits for a good save\n"
    "  --device NAME   play on the output device NAME, as --list-devices names it (either name)\n"
    "  --list-devices  print the audio driver's output devices, one a line: the description and,\n"
    "                  through a PulseAudio server, a tab and the server's name of the sink\n"
    "  -h, --help, --version\n"
    "Keys: Escape or q ends the song with a short fade; space pauses and resumes; the left and\n"
    "right arrows move to the start of the previous and next order position; + and - turn the\n"
    "volume up and down in tenths of full.\n";
constexpr const char* kExitStatusHelp =
    "Exit status: 0 played, 1 the song could not be read or compiled, or the audio output could\n"
    "not be opened or went away, 2 usage error, 128 + N after stop signal N.\n";

// What to play: the embedded song (path empty), a module file, or a song source.
struct SongChoice {
    std::string device;  // empty: the default output
    std::string path;
    bool source = false;
    bool watch = false;
    bool awaitingSave = false;  // watched, and not yet compiled or loadable
#if ZUMQ_PLAYS_SONG_SOURCES
    SongWatch watcher;
#endif
    std::vector<uint8_t> bytes;  // the module of a file or a compiled source
};

// The loader's whole check, before the audio output is opened: a module it refuses is the user's
// error, and is said as such whether or not a sound server is there.
bool moduleIsPlayable(const std::vector<uint8_t>& bytes, std::string& error) {
    std::unique_ptr<ModuleContents> contents(new (std::nothrow) ModuleContents);
    if (!contents) {
        error = "out of memory for reading the module";
        return false;
    }
    ModuleError refusal;
    if (readSongModule(*contents, bytes.data(), bytes.size(), &refusal) == 0) {
        error = refusal.message;
        return false;
    }
    releaseModuleContents(*contents);
    return true;
}

#if !defined(_WIN32)
int listDevices() {
    std::string driver, failure;
    std::vector<std::string> names;
    if (!listOutputDevices(driver, names, failure)) {
        std::fprintf(stderr, "zumq: cannot list the audio outputs: %s\n", failure.c_str());
        return kExitFailed;
    }
    if (names.empty()) {
        std::fprintf(stderr, "zumq: the audio driver %s lists no output device\n", driver.c_str());
        return kExitFailed;
    }
    for (const std::string& name : names) writeText(stdout, name + "\n");
    return finishOutput(stdout, "zumq", "standard output");
}
#endif

#if ZUMQ_PLAYS_SONG_SOURCES
// Compiles a source (reads a module) and checks it as the loader would; 0 with the one line to
// say, without "zumq: ".
bool readWatchedSong(SongChoice& choice, std::string& error) {
    if (!choice.watcher.compile(choice.bytes, error)) return false;
    if (moduleIsPlayable(choice.bytes, error)) return true;
    error = moduleName(choice.path) + ": " + error;
    return false;
}

// --watch given a song with an error: the player waits, the keyboard taken, for a save that
// mends it, as it keeps playing the old song while one is playing. Escape, q or a stop signal
// ends the wait. Returns -1 once the song is good, otherwise the exit code.
int awaitGoodSave(Terminal& terminal, SongChoice& choice) {
    for (int polls = 1; stopSignal() == 0 && escapePressed(terminal) == 0; ++polls) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kConsolePeriodMs));
        if (polls % 10 != 0) continue;
        std::vector<uint8_t> bytes;
        std::string error;
        const int compiled = choice.watcher.pollCompile(bytes, error);
        if (compiled < 0) continue;
        if (compiled == 1 && moduleIsPlayable(bytes, error)) {
            choice.bytes.swap(bytes);
            return -1;
        }
        if (compiled == 1) error = moduleName(choice.path) + ": " + error;
        std::fprintf(stderr, "zumq: %s\n", error.c_str());
    }
    return exitCodeAfterPlaying();
}
#endif

// Returns -1 when the song is chosen, otherwise the exit code.
int chooseSong(int argc, char** argv, SongChoice& choice) {
    CommandLine line;
    line.program = "zumq";
    const std::string usage = std::string(kUsageStart) + platformHelp() + kExitStatusHelp;
    line.usage = usage.c_str();
    line.rules = programOptions(line.program);
    const int parsed = parseCommandLine(line, argc, argv);
    if (parsed != -1) return parsed == kExitUsage ? usageError(line, line.error) : parsed;
    if (hasOption(line, "--list-devices")) {
        if (line.given.size() > 1 || !line.positionals.empty())
            return usageError(line, "--list-devices takes nothing else");
#if defined(_WIN32)
        return usageError(line, "--list-devices needs SDL's drivers, which the Windows build has not");
#else
        return listDevices();
#endif
    }
    if (const std::string* device = optionValue(line, "--device")) {
        if (device->empty()) return usageError(line, "--device needs a device name, not an empty one");
        choice.device = *device;
    }
    if (line.positionals.size() > 1) return usageError(line, "more than one song: '" + line.positionals[1] + "'");
    choice.watch = hasOption(line, "--watch");
    if (line.positionals.empty()) {
        if (choice.watch) return usageError(line, "--watch needs a SOURCE.zsong or MODULE to follow");
        return -1;
    }
    choice.path = line.positionals[0];
    if (choice.path.empty()) return usageError(line, "MODULE needs a file name, not an empty one");
    choice.source = choice.watch || isSongSourcePath(choice.path);
    std::string error;
    if (choice.source) {
#if ZUMQ_PLAYS_SONG_SOURCES
        choice.watcher.source = choice.path;
        if (readWatchedSong(choice, error)) return -1;
        std::fprintf(stderr, "zumq: %s\n", error.c_str());
        // Followed, a song with an error is waited on until a save mends it.
        choice.awaitingSave = choice.watch;
        return choice.watch ? -1 : kExitFailed;
#else
        std::fprintf(stderr, "zumq: %s: this build has no song compiler: compile it with zumq-build\n",
                     choice.path.c_str());
        return kExitFailed;
#endif
    } else if (!readModuleBytes(choice.path, choice.bytes, error)) {
        std::fprintf(stderr, "zumq: %s\n", error.c_str());
        return kExitFailed;
    }
    if (!moduleIsPlayable(choice.bytes, error)) {
        std::fprintf(stderr, "zumq: %s: %s\n", moduleName(choice.path).c_str(), error.c_str());
        return kExitFailed;
    }
    return -1;
}

Terminal* playingTerminal = nullptr;

// The device went away under the song: nothing will play the fade-out, and closing the library
// may wait for its stopped thread, so the player says so and ends here.
void outputGone(const char* reason) {
    std::fprintf(stderr, "zumq: %s\n", reason);
    if (playingTerminal != nullptr) restoreTerminal(*playingTerminal);
    std::_Exit(kExitFailed);
}

// A new version of a watched source (or module): it plays on from the song time reached, as a
// continuation (host/song_reload.h); an error leaves the old song playing.
#if ZUMQ_PLAYS_SONG_SOURCES
void reloadIfChanged(SongChoice& choice, PlayerSongs& songs, AudioDevice& device, SongTimes& times) {
    releaseRungOut(songs, device);
    // The compile runs beside the console loop, which goes on answering keys and signals.
    std::vector<uint8_t> module;
    std::string error;
    const int compiled = choice.watcher.pollCompile(module, error);
    if (compiled < 0) return;
    if (!compiled) {
        std::fprintf(stderr, "\rzumq: %s\n", error.c_str());
        return;
    }
    std::string refusal;
    if (!moduleIsPlayable(module, refusal) || loadNextVersion(songs, module, refusal) == 0) {
        std::fprintf(stderr, "\rzumq: %s: %s\n", choice.path.c_str(), refusal.c_str());
        return;
    }
    times = songTimesOf(*songs.next->engine);
    switchToNextVersion(songs, device);
    choice.bytes.swap(module);
    std::fprintf(stderr, "\rzumq: %s: %s and playing\n", choice.path.c_str(),
                 isSongSourcePath(choice.path) ? "compiled" : "read");
}
#endif

// The keys read since the last console line: space pauses or resumes, the arrows move to the
// previous or next order position of the one being heard, + and - step the volume.
void actOnKeys(Terminal& terminal, PlayControls& controls, AudioDevice& device, EngineState& engine) {
    const KeyPresses keys = takeKeyPresses(terminal);
    for (int32_t k = 0; k < keys.louder; ++k) changeVolume(controls, engine, 1);
    for (int32_t k = 0; k < keys.softer; ++k) changeVolume(controls, engine, -1);
    movePositions(controls, engine, device, keys.next - keys.previous);
    if (keys.pause % 2 == 1) {
        if (controls.paused) resume(controls, engine, device);
        else pause(controls, engine, device);
    }
}

int playSong(Terminal& terminal, SongChoice& choice) {
    // The song is the library's, opened and started before the output: the first frame the
    // feeder renders is the song's first.
    PlayerSongs songs;
    const bool embedded = choice.path.empty();
    const uint8_t* module = embedded ? embeddedSongData() : choice.bytes.data();
    const size_t size = embedded ? embeddedSongSize() : choice.bytes.size();
    int code = 0;
    std::string error;
    songs.live = openSongPlayer(module, size, code, error);
    if (!songs.live) {
        if (embedded) std::fprintf(stderr, "zumq: cannot load the song: %s\n", error.c_str());
        else std::fprintf(stderr, "zumq: %s: %s\n", moduleName(choice.path).c_str(), error.c_str());
        return kExitFailed;
    }
    EngineState& engine = *songs.live->engine;
    const SongTimes loadedTimes = songTimesOf(engine);
    AudioDevice& device = theAudioDevice();
    device.deviceName = choice.device;
    if (initialiseOutput(device, *songs.live, kPlayerLatencyMs) == 0) {
        std::fprintf(stderr, "zumq: %s\n", device.failure);
        releaseSongs(songs);
        return kExitFailed;
    }
    playingTerminal = &terminal;
    PlayerTrackThread trackThread;
    startTrackThread(trackThread, *songs.live, device);
    OutputWatchdog watchdog;
    startWatchdog(watchdog, device, outputGone);

    // The watched files are looked at ten times a second, and not while the song is paused.
    PlayControls controls;
    int linesToNextLook = 10;
    // Where there is room (a song of the user's own), the line says more.
    SongTimes times = loadedTimes;
    std::function<std::string(const HeardPlace&)> statusOf;
    if (!embedded || choice.watch) {
        const int32_t width = terminalWidth(STDOUT_FILENO);
        statusOf = [&, width](const HeardPlace& heard) {
            StatusLine status;
            status.position = heard.position;
            status.row = heard.row;
            status.seconds = secondsAt(times, heard.position, heard.row);
            status.lengthSeconds = passSeconds(times);
            status.paused = controls.paused;
            if (controls.volumeChangedAtNs >= 0 && steadyNowNs() - controls.volumeChangedAtNs < kVolumeShownMs * 1000000LL)
                status.volumeTenths = controls.volumeStep;
            status.title = findSongTrailer(choice.bytes.data(), choice.bytes.size()).title;
            return statusText(status, width);
        };
    }
    runConsoleLoop(terminal, engine, device.heard, stdout, [&] {
        actOnKeys(terminal, controls, device, *songs.live->engine);
        reviewTrackThread(trackThread, *songs.live, device, steadyNowNs());
        if (!choice.watch || controls.paused || --linesToNextLook > 0) return;
        linesToNextLook = 10;
#if ZUMQ_PLAYS_SONG_SOURCES
        reloadIfChanged(choice, songs, device, times);
#endif
    }, statusOf);

    // A stalled output plays neither the fade-out nor the rest of the buffer, and its library
    // thread cannot be waited for: the player then ends without them.
    fadeOutAndWait(*songs.live->engine, watchdog.takingSound);
    const bool playedOut = watchdog.takingSound.load() == 1 && waitForPlayOut(device) == 1;
    stopWatchdog(watchdog);
    if (playedOut) {
        shutdownAudioDevice(device);
    } else {
        abandonAudioDevice(device);
    }
    releaseSongs(songs);
    stopTrackThread(trackThread);
    return exitCodeAfterPlaying();
}

}  // namespace
}  // namespace zumq

int main(int argc, char** argv) {
    // Without arguments: the embedded song, exactly as the player has always played it.
    zumq::SongChoice choice;
    if (argc > 1) {
        const int chosen = zumq::chooseSong(argc, argv, choice);
        if (chosen >= 0) return chosen;
    }
    zumq::catchStopSignals();
    // The keyboard is taken before the audio library opens anything of its own.
    zumq::Terminal terminal;
    zumq::takeKeyboard(terminal);
    zumq::followJobControl(terminal);
    int code = -1;
#if ZUMQ_PLAYS_SONG_SOURCES
    if (choice.awaitingSave) code = zumq::awaitGoodSave(terminal, choice);
#endif
    if (code < 0) code = zumq::playSong(terminal, choice);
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
