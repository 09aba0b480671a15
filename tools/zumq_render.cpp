// zumq-render: renders a song offline, frame for frame as the player's render callback would
// store it, to a WAV file, raw PCM or nowhere.

#include <unistd.h>
#if defined(__x86_64__)
#include <x86intrin.h>
#endif

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/sample_run.h"
#include "engine/engine_reset.h"
#include "engine/frame_renderer.h"
#include "engine/module_store.h"
#include "engine/sequencer.h"
#include "engine/track_workers.h"
#include "host/player_host.h"
#include "library/song_player.h"
#include "module/song_trailer.h"
#include "tools/cli/command_line.h"
#include "tools/encoders/sound_encoder.h"
#include "tools/cli/program_options.h"
#include "tools/file_io/module_file.h"
#include "tools/song_input.h"
#include "tools/file_io/output_file.h"
#include "tools/file_io/render_driver.h"
#include "tools/file_io/track_selection.h"
#include "tools/file_io/wav_file.h"

namespace {

using namespace zumq;

// Besides opening the messages, this name is what programOptions() gets in parseOptions() to
// return the option rules, so changing it touches parsing as well as text.
const char kProgram[] = "zumq-render";

// Several numbers here are also enforced in code, such as --rate in parseOptions() and the exit
// codes 130 and 143 that render() computes. A changed limit has to be changed in both places.
const char kUsage[] =
    "usage: zumq-render [OPTIONS] [MODULE] [-o OUTPUT]\n"
    "Renders MODULE ('-' for standard input; the embedded song without it; a SOURCE.zsong is compiled\n"
    "first) to OUTPUT, by default MODULE with its extension replaced by .wav ('-o -' writes standard\n"
    "output). Without a length it renders the passes of the order list, stops the sequencer, renders\n"
    "the tail and ends with the master fade-out. It never overwrites MODULE or another module, nor\n"
    "writes sound to a terminal.\n"
    "  -o, --output FILE   where the sound goes ('-' for standard output)\n"
    "  --module FILE       the module, as MODULE (then a lone argument names OUTPUT)\n"
    "  --start POS         begin at order position POS (default 0)\n"
    "  --loops N           passes of the order list (default 1)\n"
    "  --frames N          render exactly N frames, the song looping (excludes --seconds, --loops)\n"
    "  --seconds S         render exactly S seconds, the song looping\n"
    "  --tail S            seconds rendered after the passes with the sequencer stopped (default 2)\n"
    "  --fade S            instead of the tail, the song plays on S seconds while the output falls\n"
    "                      linearly to silence (with --frames or --seconds: over the last S seconds)\n"
    "  --mute LIST         silence the tracks in LIST (numbers from 0, as zumq-info shows: 1,3,5-7)\n"
    "  --solo LIST         silence every track not in LIST\n"
    "  --format FORMAT     wav (default), raw (little-endian int16 stereo frames), flac, or null\n"
    "                      (render and discard)\n"
    "  --rate HZ           convert the output to HZ (8000 to 192000; the render is at 44100 Hz)\n"
    "  --stats             print frames, wall time and the realtime factor to standard error\n"
    "  --threads N         render on N threads, 1 to 256 (default: one for each core the program may\n"
    "                      run on, no more than the module's groups of voices); the output is the same\n"
    "  -h, --help, --version\n"
    "On a terminal, standard error shows a progress bar: the share of the frames rendered, 0 to 100%.\n"
    "Exit status: 0 rendered, 1 unreadable or refused module or failed write, 2 usage error,\n"
    "130 or 143 after Ctrl-C or SIGTERM (the output then holds the frames rendered so far).\n";

// Null is the one format for which run() opens no output; the frames are still rendered and
// counted, then dropped.
enum class Format { Wav, Raw, Flac, Null };

// Returns 0 where there is no x86-64 counter. The difference of two readings is then 0 as well,
// and render() takes that as the cue to leave the tsc lines out of the statistics.
uint64_t timeStampCounter() {
#if defined(__x86_64__)
    return __rdtsc();
#else
    return 0;
#endif
}

// Filled by parseOptions() and read-only afterwards: countFrames() and render() work on copies of
// the driver's lengths, so both start from the same request.
struct Options {
    std::string modulePath;  // empty: the embedded song
    std::string output;
    Format format = Format::Wav;
    int rate = kOutputRate;  // of the output; the render itself is at 44100 Hz
    int32_t startPosition = 0;
    RenderDriver driver;  // the lengths
    std::string trackList;  // of --mute or --solo
    bool solo = false;
    bool stats = false;
    int threads = 0;  // 0: as many as the cores and the module's voices can use
};

// "song.zumq" -> "song.wav" (or "song.flac"); the extension is what follows the last dot of the
// file name.
std::string defaultOutput(const std::string& modulePath, Format format) {
    // A dot counts as the start of an extension only after the last slash. In "my.dir/song" the
    // slash is at 6 and the dot at 2, so nothing is cut and the result is "my.dir/song.wav".
    const size_t slash = modulePath.rfind('/');
    const size_t dot = modulePath.rfind('.');
    const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
    return (hasExtension ? modulePath.substr(0, dot) : modulePath) + (format == Format::Flac ? ".flac" : ".wav");
}

// Adding 0.5 before the cast rounds to the nearest frame. At 44100 Hz, 2 seconds give 88200
// frames, while 0.00001 seconds give 0.441 + 0.5, which truncates to 0; --seconds and --fade
// refuse that result.
uint64_t framesOf(double seconds) { return uint64_t(seconds * kOutputRate + 0.5); }

// Turns the length options into frame counts in options.driver, plus the start position. Returns
// -1 to go on, or the exit code of a usage error. An option that is absent leaves its default in
// place.
int parseLengths(CommandLine& line, Options& options) {
    RenderDriver& driver = options.driver;
    std::string error;
    uint64_t whole = 0;
    double seconds = 0;
    if (const std::string* v = optionValue(line, "--frames")) {
        if (!parseWholeNumber(*v, "--frames", 1, 100000000000ull, whole, error)) return usageError(line, error);
        // A nonzero fixedFrames is what marks a fixed-length render for countFrames() and for the
        // fade check below, which is why a count of 0 is refused for both --frames and --seconds.
        driver.fixedFrames = whole;
    }
    if (const std::string* v = optionValue(line, "--seconds")) {
        if (!parseDecimal(*v, "--seconds", 0, 1e6, seconds, error)) return usageError(line, error);
        driver.fixedFrames = framesOf(seconds);
        if (driver.fixedFrames == 0) return usageError(line, "--seconds " + *v + " is less than one frame");
    }
    if (const std::string* v = optionValue(line, "--loops")) {
        if (!parseWholeNumber(*v, "--loops", 1, 1000, whole, error)) return usageError(line, error);
        driver.passes = whole;
    }
    if (const std::string* v = optionValue(line, "--tail")) {
        if (!parseDecimal(*v, "--tail", 0, 3600, seconds, error)) return usageError(line, error);
        // Unlike the other lengths, a tail of 0 is accepted.
        driver.tailFrames = framesOf(seconds);
    }
    if (const std::string* v = optionValue(line, "--fade")) {
        if (!parseDecimal(*v, "--fade", 0, 3600, seconds, error)) return usageError(line, error);
        driver.fadeOutFrames = framesOf(seconds);
        if (driver.fadeOutFrames == 0) return usageError(line, "--fade " + *v + " is less than one frame");
        // This needs fixedFrames, so --frames and --seconds have to be read before --fade. For
        // example, --seconds 2 with --fade 3 compares 132300 with 88200 frames and is refused.
        // Without a fixed length there is nothing to compare yet, since the passes are counted
        // later.
        if (driver.fixedFrames != 0 && driver.fadeOutFrames > driver.fixedFrames)
            return usageError(line, "--fade is longer than the render");
    }
    if (const std::string* v = optionValue(line, "--start")) {
        if (!parseWholeNumber(*v, "--start", 0, 254, whole, error)) return usageError(line, error);
        options.startPosition = int32_t(whole);
    }
    return -1;
}

// Returns -1 when the options are good, otherwise the exit code.
int parseOptions(int argc, char** argv, Options& options) {
    CommandLine line;
    line.program = kProgram;
    line.usage = kUsage;
    line.rules = programOptions(kProgram);
    const int parsed = parseCommandLine(line, argc, argv);
    // -1 means go on. A usage error still has to be printed, which usageError() does with the
    // parser's message; other codes are handed back as they are and end the program in main().
    if (parsed != -1) return parsed == kExitUsage ? usageError(line, line.error) : parsed;
    // The first group spells out its type because a nested brace list alone gives the compiler
    // nothing to deduce it from. --fade is not paired with --frames or --seconds, as a fixed
    // length may fade over its last seconds, but --tail is, because a fixed length is rendered
    // exactly.
    for (const auto& exclusive : {std::initializer_list<const char*>{"--frames", "--seconds", "--loops"},
                                  {"--tail", "--fade"}, {"--frames", "--tail"}, {"--seconds", "--tail"},
                                  {"--mute", "--solo"}}) {
        if (!excludeEachOther(line, exclusive)) return usageError(line, line.error);
    }
    const int lengths = parseLengths(line, options);
    if (lengths != -1) return lengths;

    // A copy, from which the names are taken as they find a use. Whatever is left over is reported
    // as a surplus MODULE below.
    std::vector<std::string> positionals = line.positionals;
    if (const std::string* module = optionValue(line, "--module")) {
        if (module->empty()) return usageError(line, "--module needs a file name, not an empty one");
        options.modulePath = *module;
        // The older form "--module FILE OUTPUT": with the module named, a lone argument is the output.
        if (positionals.size() == 1 && !hasOption(line, "--output")) {
            options.output = positionals[0];
            positionals.clear();
        }
    } else if (!positionals.empty()) {
        if (positionals[0].empty()) return usageError(line, "MODULE needs a file name, not an empty one");
        options.modulePath = positionals[0];
        positionals.erase(positionals.begin());
    }
    if (!positionals.empty()) return usageError(line, "more than one MODULE: '" + positionals[0] + "'");
    if (const std::string* output = optionValue(line, "--output")) {
        if (output->empty()) return usageError(line, "-o needs a file name, not an empty one");
        options.output = *output;
    }

    if (const std::string* format = optionValue(line, "--format")) {
        if (*format == "wav") options.format = Format::Wav;
        else if (*format == "raw") options.format = Format::Raw;
        else if (*format == "flac") options.format = Format::Flac;
        else if (*format == "null") options.format = Format::Null;
        else return usageError(line, "--format must be wav, raw, flac or null, not '" + *format + "'");
    }
    if (const std::string* rate = optionValue(line, "--rate")) {
        std::string error;
        uint64_t value = 0;
        if (!parseWholeNumber(*rate, "--rate", 8000, 192000, value, error)) return usageError(line, error);
        options.rate = int(value);
    }
    // "-o -" is tolerated with null and then cleared; a real file name is refused, since the user
    // would expect a file that is never written.
    if (options.format == Format::Null) {
        if (!options.output.empty() && options.output != "-")
            return usageError(line, "--format null writes nothing: leave out the output");
        options.output.clear();
    } else if (options.output.empty()) {
        // Neither the embedded song nor standard input has a file name to derive the output from,
        // so the user has to give one.
        if (options.modulePath.empty() || options.modulePath == "-")
            return usageError(line, "name the output with -o FILE ('-o -' for standard output)");
        options.output = defaultOutput(options.modulePath, options.format);
    }
    // The rules above let only one of --mute and --solo through, so both can share trackList, with
    // solo telling how to read it. The list is only stored here: checking it takes the song's
    // track count, which run() has once the player is open.
    if (const std::string* v = optionValue(line, "--mute")) options.trackList = *v;
    if (const std::string* v = optionValue(line, "--solo")) {
        options.trackList = *v;
        options.solo = true;
    }
    if ((hasOption(line, "--mute") || options.solo) && options.trackList.empty())
        return usageError(line, std::string(options.solo ? "--solo" : "--mute") + " needs a list of tracks");
    options.stats = hasOption(line, "--stats");
    if (const std::string* v = optionValue(line, "--threads")) {
        std::string error;
        uint64_t threads = 0;
        if (!parseWholeNumber(*v, "--threads", 1, kMaxRenderThreads, threads, error)) return usageError(line, error);
        // The accepted range starts at 1, so 0 keeps its meaning of "choose for me" in render().
        options.threads = int(threads);
    }
    return -1;
}

// A module refused only because of --start: the loader's message names a field and its offset,
// where the user gave an option.
void explainStartPosition(const std::vector<uint8_t>& module, int32_t startPosition, std::string& error) {
    auto scratch = std::make_unique<EngineState>();
    std::string fromStart;
    // Trying position 0 tells the two causes apart. If the module is refused there as well,
    // --start is not to blame and the loader's original message in error stays; fromStart takes
    // the second message so that it cannot overwrite the first.
    if (!prepareEngine(*scratch, module, fromStart, 0)) return;
    const int32_t positions = scratch->arrangement.songLength;
    // Positions count from 0, so an order list of 12 entries is reported as "positions 0 to 11".
    error = "--start " + std::to_string(startPosition) + " is past the end of the order list (positions 0 to " +
            std::to_string(positions - 1) + ")";
    releaseSong(*scratch);
}

// Frames the render will produce, from a scratch engine that steps only the clock and the ramps.
// A pass that does not end by itself is cut at the driver's maxPassFrames, and passCut says so.
bool countFrames(const Options& options, const std::vector<uint8_t>& module, uint64_t& frames, bool& passCut,
                 std::string& error) {
    // A fixed length is its own answer and needs no engine. passCut is not written on this path,
    // so the caller has to set it to false beforehand.
    if (options.driver.fixedFrames != 0) {
        frames = options.driver.fixedFrames;
        return true;
    }
    auto scratch = std::make_unique<EngineState>();
    if (!prepareEngine(*scratch, module, error, options.startPosition)) return false;
    startPlayback(*scratch);
    // A copy, because stepRender() advances the driver, and the options must still hold the
    // untouched request when render() reads them.
    RenderDriver driver = options.driver;
    // The condition does all the work: each round steps one frame through the callback, which
    // produces no sound, until the driver reports the end. After a stop signal the function still
    // returns true, with a count that is too small, so the caller has to check stopSignal() before
    // using it.
    while (stopSignal() == 0 && stepRender(driver, *scratch, [](EngineState& engine) {
        stepFrame(engine);
        finishFrame(engine.master);
    })) {
    }
    frames = driver.framesDone;
    releaseSong(*scratch);
    passCut = driver.passCut;
    return true;
}

// Draws the bar on one terminal line by returning to its start. shown holds the last percentage
// drawn, and its -1 makes the first update draw even at 0%.
struct Progress {
    bool enabled = false;
    uint64_t total = 0;
    int shown = -1;
    void update(uint64_t done) {
        // A total of 0 would divide by zero below.
        if (!enabled || total == 0) return;
        const int percent = int(done * 100 / total);
        // Redrawing only when the whole percentage changes keeps a long render from writing to the
        // terminal after each chunk.
        if (percent == shown) return;
        shown = percent;
        const int width = 40, filled = percent * width / 100;
        // The precision prints the first filled characters of the 40 hashes, and the empty string
        // padded to the rest keeps the bracket in place: 25% gives 10 hashes and 30 spaces.
        std::fprintf(stderr, "\r[%.*s%*s] %3d%%", filled, "########################################",
                     width - filled, "", percent);
        if (done == total) std::fputc('\n', stderr);
    }
    void interrupted() {
        // Ends the bar's line so that the next message starts on its own. A bar that never
        // appeared or that reached 100% needs no newline, as update() has already ended the full
        // one.
        if (enabled && shown >= 0 && shown < 100) std::fputc('\n', stderr);
    }
};

int fail(const std::string& message) {
    std::fprintf(stderr, "%s: %s\n", kProgram, message.c_str());
    return kExitFailure;
}

// The render driver's lengths as the library's repeat settings: a fixed length, or passes with
// the tail and master fade or with the output fade.
RepeatSettings repeatOf(const RenderDriver& lengths) {
    RepeatSettings repeat;
    repeat.fixedFrames = lengths.fixedFrames;
    repeat.passes = lengths.passes;
    // A nonzero fade length alone selects the ending: --fade 0.5 gives 22050 frames and thus
    // ZUMQ_END_FADE. parseLengths() refuses fades that round to 0 frames, so a requested fade
    // cannot turn into a tail here.
    repeat.ending = lengths.fadeOutFrames != 0 ? ZUMQ_END_FADE : ZUMQ_END_TAIL;
    repeat.tailFrames = lengths.tailFrames;
    repeat.fadeFrames = lengths.fadeOutFrames;
    return repeat;
}

// Null would come out as Wav, but render() asks only when it has a stream to encode to, and run()
// opens none for Null.
SoundFormat soundFormat(Format format) {
    return format == Format::Flac ? SoundFormat::Flac : format == Format::Raw ? SoundFormat::Raw : SoundFormat::Wav;
}

// Renders the whole song in chunks through the encoder, settles what becomes of the output file,
// and returns the exit code. totalFrames comes from countFrames() and serves the encoder and the
// progress bar; the loop itself ends when the player runs out of frames. The player stays the
// caller's to close.
int render(const Options& options, const std::string& title, SongPlayer& player, uint64_t totalFrames,
           OutputFile& output) {
    const bool wav = options.format == Format::Wav;
    std::FILE* out = output.stream;
    SoundEncoder encoder;
    if (out) {
        std::string error;
        if (!openSoundEncoder(encoder, soundFormat(options.format), options.rate, out, totalFrames, title,
                              output.wavHeader, error)) {
            closeSoundEncoder(encoder);
            discardOutputFile(output, false);
            return fail(error);
        }
    }
    bool writeFailed = encoder.failed;
    Progress progress;
    progress.enabled = isatty(STDERR_FILENO) != 0;
    progress.total = totalFrames;

    const auto started = std::chrono::steady_clock::now();
    const uint64_t ticksStarted = timeStampCounter();
    // The settings have to be in the player before applyRepeatSettings() acts on them, and both
    // steps must precede the first chunk.
    player.repeat = repeatOf(options.driver);
    applyRepeatSettings(player);
    // A reference, so framesDone below is the player's running count and not a snapshot.
    const RenderDriver& driver = player.driver;
    player.workers = std::make_unique<TrackWorkers>();
    startTrackWorkers(*player.workers,
                      options.threads != 0 ? options.threads : defaultRenderThreads(*player.engine));
    constexpr size_t kChunkFrames = 4096;
    // Two int16 samples for each stereo frame: 8192 samples for a chunk of 4096 frames. The buffer
    // is reused, so each chunk must be encoded before the next one is rendered.
    std::vector<int16_t> samples(2 * kChunkFrames);
    // A stop signal ends the render between chunks of 4096 frames.
    while (!writeFailed && stopSignal() == 0) {
        FrameOutput into;
        into.s16 = samples.data();
        const size_t frames = renderSongFrames(player, into, kChunkFrames, false);
        if (out) writeFailed = !encodeFrames(encoder, samples.data(), frames);
        progress.update(driver.framesDone);
        // A short chunk marks the end of the song. If the length is an exact multiple, such as
        // 8192 frames, the two full chunks do not end the loop; a third call that comes back short
        // does.
        if (frames < kChunkFrames) break;
    }
    const int threads = renderThreads(*player.workers);
    // Read once, so that the decisions below agree with each other even if a signal arrives while
    // the output is being finished.
    const int signal = stopSignal();
    std::string error;
    // A complete render's output, or a FLAC stream cut short by a signal, ends as its encoder ends it.
    const bool finish = out && !writeFailed && (signal == 0 || options.format == Format::Flac);
    // The encoder is finished before the file is closed, since ending the stream may still write
    // to it; a failure here also skips the close below.
    if (finish) writeFailed = !finishSoundEncoder(encoder);
    if (out && !writeFailed && (signal == 0 || options.format == Format::Flac) && !closeOutputFile(output, error))
        writeFailed = true;
    closeSoundEncoder(encoder);
    if (writeFailed) {
        const int reason = errno;
        // closeOutputFile() may already have given a message of its own, which is kept; the
        // general one built from errno is for failed writes.
        if (error.empty()) error = "write error on " + output.name + ": " + std::strerror(reason);
        discardOutputFile(output, wav);
        // A reader that has read enough (`| head`) is no failure worth a message; the status is
        // that of a program the closed pipe ended, as shells expect.
#if defined(SIGPIPE)
        if (output.standardOutput && reason == EPIPE) return 128 + SIGPIPE;
#endif
        return fail(error);
    }
    // Reached only when the writes succeeded, so what was rendered before the signal is kept
    // rather than discarded.
    if (signal != 0) {
        progress.interrupted();
        // A FLAC stream was ended by its encoder; a WAV or raw frames are cut to whole frames.
        if (output.stream && options.format != Format::Flac) keepWavWhole(output, wav);
        std::fprintf(stderr, "%s: stopped by signal %d after %llu frames\n", kProgram, signal,
                     (unsigned long long)driver.framesDone);
        // The shell's convention for a program ended by a signal: 130 for SIGINT (2) and 143 for
        // SIGTERM (15).
        return 128 + signal;
    }
    // Both clocks are read after the encoder is finished and the file closed, so the figures cover
    // starting the threads, rendering, encoding and writing, not the mixing alone.
    const uint64_t ticks = timeStampCounter() - ticksStarted;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (options.stats) {
        // framesDone counts frames at the render's own rate, so --rate does not change the audio
        // length. 441000 frames are 10 s of audio; rendered in 0.5 s, they give a realtime factor
        // of 20.
        const double audio = double(driver.framesDone) / kOutputRate;
        std::fprintf(stderr, "frames: %llu\naudio: %.3f s\nwall: %.3f s\nrealtime factor: %.2f\n",
                     (unsigned long long)driver.framesDone, audio, wall, wall > 0 ? audio / wall : 0.0);
        // The time stamp counter over the same stretch, and its rate measured by it.
        if (ticks != 0)
            std::fprintf(stderr, "tsc ticks: %llu\ntsc rate: %.0f MHz\n", (unsigned long long)ticks,
                         wall > 0 ? double(ticks) / wall / 1e6 : 0.0);
        std::fprintf(stderr, "simd: %s\nthreads: %d\n", simdPathName(), threads);
    }
    return kExitDone;
}

// Reads the song, counts its frames, opens the player and checks the track list before it opens
// the output. Keep that order: a bad module, start position or track list is then refused before
// the output file is touched.
int run(const Options& options) {
    const std::string name = moduleName(options.modulePath);
    std::vector<uint8_t> module;
    std::string error;
    std::vector<std::string> songFiles;  // an output never replaces what the song was made from
    if (!readSongInput(options.modulePath, module, error, &songFiles)) return fail(error);
    uint64_t totalFrames = 0;
    bool passCut = false;
    if (!countFrames(options, module, totalFrames, passCut, error)) {
        // With the default start the loader's message already fits; only a given --start can be
        // the cause that needs rewording.
        if (options.startPosition != 0) explainStartPosition(module, options.startPosition, error);
        return fail(name + ": " + error);
    }
    if (passCut)
        std::fprintf(stderr,
                     "zumq-render: the song does not end by itself (a pattern loop without an exit?); rendering "
                     "its first %llu s, then the tail (give --frames or --seconds for another length)\n",
                     (unsigned long long)(kDefaultMaxPassFrames / kOutputRate));
    // An interrupted count is incomplete, so it must not reach the encoder or the progress bar as
    // the total.
    if (stopSignal() != 0) return 128 + stopSignal();
    // The WAV carries the song's title where the module keeps one.
    const std::string title = findSongTrailer(module.data(), module.size()).title;
    // The RIFF size field does not count the chunk's own first 8 bytes, its tag and the field
    // itself. The header is built with the title because its length depends on it.
    const uint64_t riffBytesBeforeData = wavHeader(0, title).size() - 8;
    if (options.format == Format::Wav && totalFrames > (0xFFFFFFFFull - riffBytesBeforeData) / kBytesPerFrame)
        return fail(std::to_string(totalFrames) + " frames do not fit in a WAV file");

    int code = 0;
    // The counting engine was a scratch one and has been released, so the player prepares the
    // module afresh from the same start position. From here on, each way out has to close the
    // player.
    std::unique_ptr<SongPlayer> player = openSongPlayer(module.data(), module.size(), code, error, options.startPosition);
    if (!player) {
        if (options.startPosition != 0) explainStartPosition(module, options.startPosition, error);
        return fail(name + ": " + error);
    }
    TrackSelection selection;
    if (!parseTrackSelection(options.trackList, player->engine->arrangement.trackCount, options.solo, selection, error)) {
        closeSongPlayer(*player);
        return fail(name + ": " + error);
    }
    // This only fills in the requested state; applyTrackControls() then puts it into effect,
    // before the first frame is rendered.
    for (int t = 0; t < kMaxTracks; ++t) player->controls.muted[t] = selection.silenced[t];
    applyTrackControls(*player);

    OutputFile output;
    // The module's identity and songFiles, the files the song was read from, go along so that an
    // output naming one of them can be refused.
    if (options.format != Format::Null &&
        !openOutputFile(output, options.output, identityOf(options.modulePath), error, songFiles)) {
        closeSongPlayer(*player);
        // Opening a FIFO waits for its reader; a stop signal ends the wait, which is no failure.
        if (const int signal = stopSignal()) {
            std::fprintf(stderr, "%s: stopped by signal %d while opening %s (a FIFO waits for its reader)\n", kProgram,
                         signal, options.output.c_str());
            return 128 + signal;
        }
        return fail(error);
    }
    code = render(options, title, *player, totalFrames, output);
    closeSongPlayer(*player);
    return code;
}

}  // namespace

int main(int argc, char** argv) {
    // Comes before the options are parsed, so a refused SIMD choice ends the program with the
    // usage status, even for --help.
    if (!selectSimdPathFromEnvironment(argv[0])) return 2;
    Options options;
    const int parsed = parseOptions(argc, argv, options);
    // 0 is an exit code too, so the test is for any value from 0 up; only -1 goes on to render.
    if (parsed >= 0) return parsed;
    // A stop signal ends the render between chunks with what it has written; a closed pipe and a
    // file grown past its size limit are failed writes, reported as such.
    catchStopSignals();
#if defined(SIGXFSZ)
    // By default this signal would end the process in the middle of a write. Ignored, the write
    // fails with an error instead, and render() can discard the output and report it.
    std::signal(SIGXFSZ, SIG_IGN);
#endif
    return run(options);
}
