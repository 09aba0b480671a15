// zumq-workload: writes the speed workloads and the seeded random modules of the bit-identity
// checks as module files, and renders a module into the record the bit-identity check compares.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <algorithm>
#include <bit>
#include <chrono>
#include <memory>

#include "base/byte_order.h"
#include "base/sample_run.h"
#include "bench/fixtures/random_module.h"
#include "bench/fixtures/workload_modules.h"
#include "bench/fixtures/xm_writer.h"
#include "engine/engine_reset.h"
#include "engine/frame_renderer.h"
#include "engine/module_store.h"
#include "engine/track_workers.h"
#include "module/module_writer.h"
#include "tools/cli/command_line.h"
#include "tools/file_io/module_file.h"

namespace {

using namespace zumq;

const char kUsage[] =
    "usage: zumq-workload heaviest|typical|sample-only|mono-voices-4|mono-voices-16 OUT\n"
    "       zumq-workload xm CHANNELS SECONDS OUT   (held voices for another player; prints the frames)\n"
    "       zumq-workload random SEED OUT\n"
    "       zumq-workload randoms FIRST COUNT DIR   (DIR/random_<seed>.zumq for COUNT seeds)\n"
    "       zumq-workload embedded OUT              (the embedded song's module bytes)\n"
    "       zumq-workload render MODULE FRAMES OUT [--threads N]   (N threads render tracks; default 1)\n"
    "       zumq-workload voices MODULE FRAMES       (mean sounding voices per frame)\n"
    "       zumq-workload startup                    (ms for the tables and the embedded song's load)\n"
    "Render writes 12 bytes a frame, little-endian: the two output samples (int16), then the bit\n"
    "patterns of the final mix buses (float32), so that a change below the 16-bit output shows too.\n";

// Returns 1 when the file is complete and 0 after printing the reason; run turns these into exit
// codes 0 and 1.
int writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) {
        std::perror(path.c_str());
        return 0;
    }
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // Buffered bytes may reach the disk only in fclose, so its result counts too. It stands first
    // in the condition so that the file is closed even after a short write.
    if (std::fclose(file) != 0 || !ok) {
        std::fprintf(stderr, "zumq-workload: write error on %s\n", path.c_str());
        return 0;
    }
    return 1;
}

// A fresh engine holding the module file, or nullptr after saying why not.
std::unique_ptr<EngineState> engineWithModule(const std::string& modulePath) {
    std::vector<uint8_t> module;
    std::string error;
    auto engine = std::make_unique<EngineState>();
    // The engine is prepared only if the bytes could be read; whichever step fails leaves its
    // message in error.
    if (!readModuleBytes(modulePath, module, error) || !prepareEngine(*engine, module, error)) {
        std::fprintf(stderr, "zumq-workload: %s\n", error.c_str());
        return nullptr;
    }
    return engine;
}

// The module played from its start for frames frames, as the render callback would play it.
int renderRecord(const std::string& modulePath, uint64_t frames, const std::string& outPath, int threads) {
    const auto engine = engineWithModule(modulePath);
    if (!engine) return 0;
    std::FILE* out = std::fopen(outPath.c_str(), "wb");
    if (!out) {
        std::perror(outPath.c_str());
        // Once the module is loaded, each way out of this function goes through releaseSong.
        releaseSong(*engine);
        return 0;
    }
    startPlayback(*engine);
    constexpr size_t kFrameBytes = 12;
    std::vector<uint8_t> chunk;
    bool ok = true;
    // ZUMQ_FRAME_AT_A_TIME keeps the frame-at-a-time renderer, for comparisons with the blocks.
    const bool blocks = std::getenv("ZUMQ_FRAME_AT_A_TIME") == nullptr;
    // Captures nothing: the chunk arrives through context, so the block renderer and the frame
    // loop below share one record layout.
    const auto record = [](void* context, const MasterBus& master) {
        auto& bytes = *static_cast<std::vector<uint8_t>*>(context);
        uint8_t frame[kFrameBytes];
        storeU16(frame, uint16_t(master.outLeft));
        storeU16(frame + 2, uint16_t(master.outRight));
        // The bit pattern is kept rather than a rounded number, so even 0.0 and -0.0 differ in the
        // record; 1.0f is stored as 0x3F800000.
        storeU32(frame + 4, std::bit_cast<uint32_t>(master.mixLeft));
        storeU32(frame + 8, std::bit_cast<uint32_t>(master.mixRight));
        bytes.insert(bytes.end(), frame, frame + kFrameBytes);
    };
    TrackWorkers workers;
    // Only renderBlock is handed the workers; the frame-at-a-time path does not use them.
    startTrackWorkers(workers, threads);
    constexpr uint64_t kChunkFrames = 65536;
    // Room for a full chunk, 65536 * 12 = 786432 bytes. clear() keeps the capacity, so later
    // chunks append without reallocating.
    chunk.reserve(kChunkFrames * kFrameBytes);
    // 100000 frames make one chunk of 65536 and one of 34464. Zero frames skip the loop and leave
    // an empty file, which counts as success.
    for (uint64_t done = 0; done < frames && ok;) {
        const uint64_t n = std::min(kChunkFrames, frames - done);
        if (blocks) {
            renderBlock(*engine, uint32_t(n), record, &chunk, &workers);
        } else {
            for (uint64_t k = 0; k < n; ++k) {
                renderFrame(*engine);
                // The frame must be recorded before the next renderFrame call, which puts its own
                // result in the same master bus.
                record(&chunk, engine->master);
            }
        }
        done += n;
        // A short write ends the loop through ok; the cleanup below still runs and the error is
        // reported once, after fclose.
        ok = std::fwrite(chunk.data(), 1, chunk.size(), out) == chunk.size();
        chunk.clear();
    }
    // The workers render this engine's tracks, so they are stopped before its song is released.
    stopTrackWorkers(workers);
    releaseSong(*engine);
    if (std::fclose(out) != 0 || !ok) {
        std::fprintf(stderr, "zumq-workload: write error on %s\n", outPath.c_str());
        return 0;
    }
    return 1;
}

// A voice sounds in a frame when its sample part or its synth part is rendered.
int meanVoices(const std::string& modulePath, uint64_t frames) {
    const auto engine = engineWithModule(modulePath);
    if (!engine) return 0;
    startPlayback(*engine);
    uint64_t voiceFrames = 0;
    // Goes frame by frame because the voice states have to be looked at after each one.
    for (uint64_t n = 0; n < frames; ++n) {
        renderFrame(*engine);
        for (int t = 0; t < engine->arrangement.trackCount; ++t)
            for (int v = 0; v < engine->tracks[t].polyphony && v < kVoicesPerTrack; ++v) {
                const Voice& voice = engine->voices[t][v];
                // A voice still marked free counts as well when a note is pending on it.
                const bool samplePart = voice.voiceState != kVoiceFree || voice.notePending != 0;
                const bool synthPart = voice.synth.envelopes[kEnvelope1].state != kSegmentOff || voice.synth.envelopes[kEnvelope2].state != kSegmentOff;
                // Adds 1 at most, so a voice with both parts sounding counts once. Two voices
                // sounding through half of the frames give a mean of 1.000.
                voiceFrames += samplePart || synthPart;
            }
    }
    releaseSong(*engine);
    std::printf("%.3f\n", frames ? double(voiceFrames) / double(frames) : 0.0);
    return 1;
}

// The best of five starts: the wave tables built and the embedded song loaded into a fresh engine.
int startupTime() {
    std::vector<uint8_t> module;
    std::string error;
    readModuleBytes("", module, error);
    double best = 1e9;
    for (int k = 0; k < 5; ++k) {
        auto engine = std::make_unique<EngineState>();
        // The clock starts after the engine is allocated and is read again before releaseSong, so
        // neither is part of the figure.
        const auto started = std::chrono::steady_clock::now();
        if (!prepareEngine(*engine, module, error)) {
            std::fprintf(stderr, "zumq-workload: %s\n", error.c_str());
            return 0;
        }
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
        if (ms < best) best = ms;
        releaseSong(*engine);
    }
    std::printf("%.2f\n", best);
    return 1;
}

// The whole text must be a number: no digits leave end at text, and in "12x" end stops at the x.
// seed is written even when the result is false, here with 12.
bool parseSeed(const char* text, uint64_t& seed) {
    char* end = nullptr;
    seed = std::strtoull(text, &end, 10);
    return end != text && *end == '\0';
}

// Each command is matched by its argument count, name and numbers together; whatever matches none
// falls through to the usage text and exit code 2. A command that was understood but failed gives
// 1.
int run(int argc, char** argv) {
    const std::string what = argc > 1 ? argv[1] : "";
    ModuleDescription module;
    uint64_t seed = 0, count = 0;
    // Workload names are tried first; any other word goes on to the commands below.
    if (argc == 3 && workloadByName(what, module)) return writeFile(argv[2], writeSongModule(module)) ? 0 : 1;
    if (argc == 4 && what == "random" && parseSeed(argv[2], seed))
        return writeFile(argv[3], randomModuleBytes(seed)) ? 0 : 1;
    if (argc == 5 && what == "randoms" && parseSeed(argv[2], seed) && parseSeed(argv[3], count)) {
        // FIRST 10 and COUNT 3 write seeds 10, 11 and 12. The first failure stops the run and
        // leaves the files already written.
        for (uint64_t s = seed; s < seed + count; ++s)
            if (!writeFile(std::string(argv[4]) + "/random_" + std::to_string(s) + ".zumq", randomModuleBytes(s)))
                return 1;
        return 0;
    }
    if (argc == 3 && what == "embedded") {
        std::vector<uint8_t> bytes;
        std::string error;
        return readModuleBytes("", bytes, error) && writeFile(argv[2], bytes) ? 0 : 1;
    }
    // Here count holds the channels, 1 to 64, and seed the seconds, 1 to 3600.
    if (argc == 5 && what == "xm" && parseSeed(argv[2], count) && count >= 1 && count <= 64 &&
        parseSeed(argv[3], seed) && seed >= 1 && seed <= 3600) {
        // Rounds the length up to whole rows, so the song is never shorter than asked. The largest
        // product, 3600 * 44100 = 158760000, still fits an int.
        const XmVoicesModule xm{int(count), int((seed * 44100 + kXmRowFrames - 1) / kXmRowFrames)};
        if (!writeFile(argv[4], writeXmVoicesModule(xm))) return 1;
        std::printf("%llu\n", (unsigned long long)xmSongFrames(xm));
        return 0;
    }
    if (argc == 4 && what == "voices" && parseSeed(argv[3], count)) return meanVoices(argv[2], count) ? 0 : 1;
    if (argc == 2 && what == "startup") return startupTime() ? 0 : 1;
    // Stays 1 in the form with five arguments; the one with seven must bring --threads and a
    // number from 1 to 256.
    uint64_t threads = 1;
    if ((argc == 5 || (argc == 7 && std::string(argv[5]) == "--threads" && parseSeed(argv[6], threads) &&
                       threads >= 1 && threads <= 256)) &&
        what == "render" && parseSeed(argv[3], count))
        return renderRecord(argv[2], count, argv[4], int(threads)) ? 0 : 1;
    std::fputs(kUsage, stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    // The SIMD path is settled before run, so that it holds for every command; a failed selection
    // ends the program before any work.
    if (!selectSimdPathFromEnvironment(argv[0])) return 2;
    const int code = run(argc, argv);
    // The voices and start-up figures go to standard output: a write that failed is a failure.
    return finishOutput(stdout, "zumq-workload", "standard output") == kExitDone ? code : kExitFailure;
}
