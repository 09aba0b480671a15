// zumq-render: renders a song offline, frame for frame as the player's render callback would
// store it, to a WAV file, raw PCM or nowhere.

#include <unistd.h>
#if defined(__x86_64__)
#include <x86intrin.h>
#endif

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/sample_run.h"
#include "engine/engine_reset.h"
#include "engine/frame_renderer.h"
#include "engine/module_store.h"
#include "engine/sequencer.h"
#include "engine/track_workers.h"
#include "tools/file_io/module_file.h"
#include "tools/file_io/render_driver.h"
#include "tools/file_io/wav_file.h"

namespace {

using namespace zumq;

const char kUsage[] =
    "usage: zumq-render [--module FILE] [--frames N | --seconds S] [--tail S] [--format wav|raw|null]\n"
    "                   [--threads N] [--stats] OUTPUT\n"
    "Renders the embedded song (or FILE) to OUTPUT ('-' for standard output). Without --frames or\n"
    "--seconds it renders one pass of the order list, stops the sequencer, renders --tail seconds\n"
    "(default 2) and ends with the master fade-out.\n"
    "  --format   wav (default), raw (interleaved little-endian int16 stereo) or null (discard)\n"
    "  --threads  threads that render tracks side by side (default: one per core); the output is the\n"
    "             same for every count\n"
    "  --stats    print frames, wall time and the realtime factor to standard error\n";

enum class Format { Wav, Raw, Null };

uint64_t timeStampCounter() {
#if defined(__x86_64__)
    return __rdtsc();
#else
    return 0;
#endif
}

struct Options {
    std::string modulePath;
    uint64_t fixedFrames = 0;
    double tailSeconds = 2.0;
    Format format = Format::Wav;
    bool stats = false;
    int threads = 0;  // 0: one per core
    std::string output;
};

int usageError(const char* message) {
    std::fprintf(stderr, "zumq-render: %s\n%s", message, kUsage);
    return 2;
}

bool parseCount(const char* text, double limit, double& value) {
    char* end = nullptr;
    value = std::strtod(text, &end);
    return end != text && *end == '\0' && value >= 0 && value <= limit;
}

// Returns -1 when the options are good, otherwise the exit code.
int parseOptions(int argc, char** argv, Options& options) {
    bool haveLength = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        double value = 0;
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (arg == "--stats") {
            options.stats = true;
        } else if (arg == "--module" && hasValue) {
            options.modulePath = argv[++i];
        } else if ((arg == "--frames" || arg == "--seconds") && hasValue) {
            if (haveLength) return usageError("give only one of --frames and --seconds");
            const bool frames = arg == "--frames";
            if (!parseCount(argv[++i], frames ? 1e11 : 1e6, value) || value == 0)
                return usageError(("bad value for " + arg).c_str());
            options.fixedFrames = frames ? uint64_t(value) : uint64_t(value * kOutputRate + 0.5);
            if (options.fixedFrames == 0) return usageError(("bad value for " + arg).c_str());
            haveLength = true;
        } else if (arg == "--threads" && hasValue) {
            if (!parseCount(argv[++i], 256, value) || value < 1 || value != double(int(value)))
                return usageError("bad value for --threads (a whole number from 1 to 256)");
            options.threads = int(value);
        } else if (arg == "--tail" && hasValue) {
            if (!parseCount(argv[++i], 3600, value)) return usageError("bad value for --tail");
            options.tailSeconds = value;
        } else if (arg == "--format" && hasValue) {
            const std::string format = argv[++i];
            if (format == "wav") options.format = Format::Wav;
            else if (format == "raw") options.format = Format::Raw;
            else if (format == "null") options.format = Format::Null;
            else return usageError("--format must be wav, raw or null");
        } else if (arg.size() > 1 && arg[0] == '-' && arg != "-") {
            return usageError(("unknown or incomplete option " + arg).c_str());
        } else if (options.output.empty()) {
            options.output = arg;
        } else {
            return usageError("more than one OUTPUT");
        }
    }
    if (options.output.empty()) return usageError("no OUTPUT given");
    return -1;
}

RenderDriver makeDriver(const Options& options) {
    RenderDriver driver;
    driver.fixedFrames = options.fixedFrames;
    driver.tailFrames = uint64_t(options.tailSeconds * kOutputRate + 0.5);
    return driver;
}

// Frames the render will produce, from a scratch engine that steps only the clock and the ramps.
int countFrames(const Options& options, const std::vector<uint8_t>& module, uint64_t& frames, std::string& error) {
    if (options.fixedFrames != 0) {
        frames = options.fixedFrames;
        return 1;
    }
    auto scratch = std::make_unique<EngineState>();
    if (!prepareEngine(*scratch, module, error)) return 0;
    startPlayback(*scratch);
    RenderDriver driver = makeDriver(options);
    while (stepRender(driver, *scratch, [](EngineState& engine) {
        stepFrame(engine);
        finishFrame(engine.master);
    })) {
    }
    frames = driver.framesDone;
    return 1;
}

struct Progress {
    bool enabled = false;
    uint64_t total = 0;
    int shown = -1;
    void update(uint64_t done) {
        if (!enabled || total == 0) return;
        const int percent = int(done * 100 / total);
        if (percent == shown) return;
        shown = percent;
        const int width = 40, filled = percent * width / 100;
        std::fprintf(stderr, "\r[%.*s%*s] %3d%%", filled, "########################################",
                     width - filled, "", percent);
        if (done == total) std::fputc('\n', stderr);
    }
};

int run(const Options& options) {
    std::vector<uint8_t> module;
    std::string error;
    uint64_t totalFrames = 0;
    if (!readModuleBytes(options.modulePath, module, error) || !countFrames(options, module, totalFrames, error)) {
        std::fprintf(stderr, "zumq-render: %s\n", error.c_str());
        return 1;
    }
    if (options.format == Format::Wav && totalFrames > (0xFFFFFFFFull - 36) / kBytesPerFrame) {
        std::fprintf(stderr, "zumq-render: %llu frames do not fit in a WAV file\n", (unsigned long long)totalFrames);
        return 1;
    }

    auto engine = std::make_unique<EngineState>();
    if (!prepareEngine(*engine, module, error)) {
        std::fprintf(stderr, "zumq-render: %s\n", error.c_str());
        return 1;
    }

    std::FILE* out = nullptr;
    if (options.format != Format::Null) {
        out = options.output == "-" ? stdout : std::fopen(options.output.c_str(), "wb");
        if (!out) {
            std::fprintf(stderr, "zumq-render: %s: %s\n", options.output.c_str(), std::strerror(errno));
            return 1;
        }
    }
    bool writeFailed = false;
    if (options.format == Format::Wav) {
        const std::vector<uint8_t> header = wavHeader(uint32_t(totalFrames));
        writeFailed = std::fwrite(header.data(), 1, header.size(), out) != header.size();
    }

    Progress progress;
    progress.enabled = isatty(STDERR_FILENO) != 0;
    progress.total = totalFrames;

    const auto started = std::chrono::steady_clock::now();
    const uint64_t ticksStarted = timeStampCounter();
    startPlayback(*engine);
    RenderDriver driver = makeDriver(options);
    constexpr size_t kChunkFrames = 4096;
    std::vector<uint8_t> chunk(2 * kChunkFrames * kBytesPerFrame);
    // Blocks of at most 4096 frames fill the chunk; it is written when the next might not fit.
    struct Sink {
        uint8_t* chunk;
        size_t inChunk;
    } sink{chunk.data(), 0};
    const auto store = [](void* context, const MasterBus& master) {
        Sink& to = *static_cast<Sink*>(context);
        storeFrame(to.chunk + to.inChunk * kBytesPerFrame, master.outLeft, master.outRight);
        ++to.inChunk;
    };
    TrackWorkers workers;
    startTrackWorkers(workers, options.threads != 0 ? options.threads : int(std::thread::hardware_concurrency()));
    while (!writeFailed && stepRenderBlock(driver, *engine, store, &sink, &workers)) {
        if (sink.inChunk + kChunkFrames > 2 * kChunkFrames || driver.phase == RenderPhase::Done) {
            if (out) writeFailed = std::fwrite(chunk.data(), kBytesPerFrame, sink.inChunk, out) != sink.inChunk;
            sink.inChunk = 0;
            progress.update(driver.framesDone);
        }
    }
    const int threads = renderThreads(workers);
    stopTrackWorkers(workers);
    if (out && !writeFailed) writeFailed = std::fflush(out) != 0;
    if (out && out != stdout && std::fclose(out) != 0) writeFailed = true;
    if (writeFailed) {
        std::fprintf(stderr, "zumq-render: write error on %s\n", options.output.c_str());
        return 1;
    }
    const uint64_t ticks = timeStampCounter() - ticksStarted;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (options.stats) {
        const double audio = double(driver.framesDone) / kOutputRate;
        std::fprintf(stderr, "frames: %llu\naudio: %.3f s\nwall: %.3f s\nrealtime factor: %.2f\n",
                     (unsigned long long)driver.framesDone, audio, wall, wall > 0 ? audio / wall : 0.0);
        // The time stamp counter over the same stretch, and its rate measured by it.
        if (ticks != 0)
            std::fprintf(stderr, "tsc ticks: %llu\ntsc rate: %.0f MHz\n", (unsigned long long)ticks,
                         wall > 0 ? double(ticks) / wall / 1e6 : 0.0);
        std::fprintf(stderr, "simd: %s\nthreads: %d\n", simdPathName(), threads);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (!selectSimdPathFromEnvironment(argv[0])) return 2;
    Options options;
    const int parsed = parseOptions(argc, argv, options);
    if (parsed >= 0) return parsed;
    return run(options);
}
