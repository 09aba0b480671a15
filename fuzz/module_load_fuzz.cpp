// Fuzz target of the module loader and everything a loaded module can drive: the input is a
// module; when the loader takes it, the song is started and rendered for a few thousand frames,
// then faded out as at the end of a song.
//
// What counts as a finding, besides the sanitizers' reports: a refusal without a message or with
// an offset past the input, an output sample outside -32767..32767, a mix bus that is not finite,
// or a synth voice whose amplitudes or filter state are not finite (which silences its track until
// its next note): the loader refuses every value that makes them so. The name trailer that tools
// read after a module is read too, from wherever its magic appears.
//
// The engine is one record kept across inputs (fuzz/fuzz_engine.h). A refused module changes nothing and a loaded one replaces what
// rendering reads, except the current row, which loading keeps: it is set back to 0 as in a
// player that loads once, so that every input plays from the start of its song whatever ran
// before it.

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/engine_reset.h"
#include "engine/engine_state.h"
#include "engine/frame_renderer.h"
#include "engine/module_store.h"
#include "fuzz/fuzz_engine.h"
#include "module/song_trailer.h"
#include "tests/support/finite_voices.h"

namespace {

using namespace zumq;

constexpr int32_t kSongFrames = 3000;
constexpr int32_t kFadeFrames = 400;  // the master fade reaches 0 after 334 frames
// Fewer frames for songs with many voices, so that a run spends its time on many inputs rather
// than on a few heavy renders: 3000 frames up to 32 voices, 375 for all 256.
constexpr int32_t kVoiceFrames = kSongFrames * 32;

int32_t songFrames(const EngineState& engine) {
    int32_t voices = 0;
    for (int t = 0; t < engine.arrangement.trackCount; ++t) voices += engine.tracks[t].polyphony;
    return voices <= 32 ? kSongFrames : kVoiceFrames / voices;
}

// Every 64 frames the voices too: a state gone non-finite stays so until the voice's next note.
void renderChecked(EngineState& engine, int32_t frames) {
    for (int32_t f = 0; f < frames; ++f) {
        renderFrame(engine);
        const int32_t left = engine.master.outLeft, right = engine.master.outRight;
        if (left < -32767 || left > 32767 || right < -32767 || right > 32767) std::abort();
        if (!std::isfinite(engine.master.mixLeft) || !std::isfinite(engine.master.mixRight)) std::abort();
        if (f % 64 == 63 && !finiteVoices(engine)) std::abort();
    }
}

bool namesArePrintable(const SongTrailer& trailer) {
    bool printable = isStorableName(trailer.title) && isStorableName(trailer.author);
    for (const std::string& name : trailer.trackNames) printable = printable && isStorableName(name);
    for (const std::string& name : trailer.instrumentNames) printable = printable && isStorableName(name);
    return printable;
}

// The names a tool reads after a module: found from the end of the input, and read from every
// offset up to the end as if the module ended there. A refusal must name an offset inside the
// input, and names that are read must be printable.
void checkNameTrailers(const std::vector<uint8_t>& input) {
    if (!namesArePrintable(findSongTrailer(input.data(), input.size()))) std::abort();
    for (size_t at = input.size() >= 300 ? input.size() - 300 : 0; at < input.size(); ++at) {
        SongTrailer trailer;
        std::string error;
        if (readSongTrailer(input.data(), input.size(), at, trailer, error)) {
            if (!namesArePrintable(trailer)) std::abort();
        } else if (error.empty() || std::strtoull(error.c_str() + error.rfind(' ') + 1, nullptr, 10) >= input.size()) {
            std::abort();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    EngineState& engine = fuzzEngine();
    // A block of exactly the input's size, so that a read past the module's end is caught.
    std::vector<uint8_t> module(data, data + size);

    checkNameTrailers(module);

    engine.clock.currentRow = 0;
    ModuleError error;
    if (loadSongModule(engine, module.data(), module.size(), 0, &error) == 0) {
        if (error.message[0] == 0 || std::strstr(error.message, " at offset ") == nullptr || error.offset > size)
            std::abort();
        return 0;
    }
    startPlayback(engine);
    renderChecked(engine, songFrames(engine));
    engine.master.masterFadeTarget = 0.0f;
    renderChecked(engine, kFadeFrames);
    // The feeder would now run the engine reset; the next input's start of playback runs it.
    if (engine.master.masterFadeLevel > 0.0f) std::abort();
    return 0;
}
