/*
 * Opens a module as a playing song, renders it block by block into the caller's buffer, and moves
 * it back by restart or snapshot. The parsed module is a shared, constant source, and each player
 * builds its own engine from a copy of it. To render, the driver says how many frames fit before
 * its phase may end, the block passes through a sink that applies fade and gain, and then the
 * driver is advanced. Repeat settings and track controls are kept in the player, so they must be
 * applied again whenever the driver or the engine's state is replaced.
 */
#include "library/song_player.h"

#include <cmath>
#include <cstring>
#include <new>
#include <string>

#include "base/byte_order.h"
#include "base/numeric.h"
#include "engine/engine_reset.h"
#include "engine/frame_renderer.h"
#include "engine/module_store.h"
#include "engine/sequencer.h"
#include "library/song_metadata.h"
#include "module/song_module.h"
#include "synth/wave_tables.h"

namespace zumq {

namespace {

// The longest block one step renders, as zumq-render's.
constexpr uint64_t kMaxBlockFrames = 4096;

// A fresh engine playing the source from frame 0 at order position startPosition: the store
// step of a load, from a copy of the source's contents whose pattern block and sample buffers
// the engine then points to.
int startEngine(const SharedModule& source, int32_t startPosition, PlayerEngine& engine, std::string& error) {
    ModuleError refusal;
    if (!checkStartPosition(source.contents, startPosition, &refusal)) {
        error = refusal.message;
        return ZUMQ_ERROR_REFUSED;
    }
    PlayerEngine made(new (std::nothrow) EngineState);
    std::unique_ptr<ModuleContents> contents(new (std::nothrow) ModuleContents(source.contents));
    if (!made || !contents) {
        error = "out of memory for the engine record";
        return ZUMQ_ERROR_OUT_OF_MEMORY;
    }
    storeSongModule(*made, *contents, startPosition);
    startPlayback(*made);
    // The old engine is replaced only after everything has succeeded, so a failed restart leaves
    // the player with the one it had.
    engine = std::move(made);
    return ZUMQ_OK;
}

// Where renderBlock's frames go: through the output fade and the master gain into the caller's
// buffer, or nowhere.
struct BlockSink {
    const RenderDriver* driver;
    FrameOutput output;
    float masterGain;
    size_t at;        // the frame of the call being stored
    uint64_t ahead;   // frames of the block stored so far
};

int16_t scaledSample(int32_t sample, float gain) {
    // In the default rounding mode halves go to the even number: 5 at gain 0.5 is 2.5 and becomes
    // 2.
    const float scaled = std::nearbyint(float(sample) * gain);
    // The limits are tested on the float because converting one outside the integer's range is
    // undefined; 30000 at gain 2 is stored as 32767.
    return int16_t(scaled >= 32767.0f ? 32767 : scaled <= -32768.0f ? -32768 : int32_t(scaled));
}

// At unit gain the output stage's sample as it is: its low 16 bits.
int16_t gainedSample(int32_t sample, float gain) { return gain == 1.0f ? int16_t(sample) : scaledSample(sample, gain); }

void storeBlockFrame(void* context, const MasterBus& master) {
    BlockSink& sink = *static_cast<BlockSink*>(context);
    // Counted before the fade is asked, since fadeLeft takes 1 for a block's first frame. At the
    // start of a 4-frame output fade after the passes, samples of 1000 become 750, 500, 250 and 0.
    ++sink.ahead;
    int32_t left = master.outLeft, right = master.outRight;
    uint64_t fadeFrames = 0;
    if (fadeLeft(*sink.driver, sink.driver->fixedFrames, fadeFrames, sink.ahead)) {
        left = fadeSample(left, fadeFrames, sink.driver->fadeOutFrames);
        right = fadeSample(right, fadeFrames, sink.driver->fadeOutFrames);
    }
    // Left and right are interleaved: frame 3 goes to elements 6 and 7, or to bytes 12 to 15 of
    // s16le. The frame is counted even when no buffer is set, so the song can be advanced without
    // storing anything.
    const size_t i = 2 * sink.at++;
    if (sink.output.s16) {
        sink.output.s16[i] = gainedSample(left, sink.masterGain);
        sink.output.s16[i + 1] = gainedSample(right, sink.masterGain);
    } else if (sink.output.s16le) {
        storeU16(sink.output.s16le + 2 * i, uint16_t(gainedSample(left, sink.masterGain)));
        storeU16(sink.output.s16le + 2 * i + 2, uint16_t(gainedSample(right, sink.masterGain)));
    } else if (sink.output.f32) {
        // Floats are not clamped: 16384 at gain 4 gives 2.0.
        sink.output.f32[i] = float(left) / 32768.0f * sink.masterGain;
        sink.output.f32[i + 1] = float(right) / 32768.0f * sink.masterGain;
    }
}

void logEvent(EventLog& log, uint32_t frame, int32_t kind, int32_t position, int32_t row) {
    // A full log keeps the earliest events and just counts the later ones.
    if (log.count == ZUMQ_MAX_EVENTS) {
        ++log.lost;
        return;
    }
    log.events[log.count++] = zumq_event{frame, kind, position, row};
}

// A row that begins on the next frame: a block starts there, since a row's first frame is never
// quiet.
void logRowStart(SongPlayer& player, uint32_t frame) {
    const SongClock& clock = player.engine->clock;
    if (clock.songPlaying == 0 || clock.frameInRow != 0 || player.driver.phase != RenderPhase::Pass) return;
    // The order event goes first, so a reader knows the new position before the row that begins on
    // the same frame.
    if (clock.currentRow == 0) logEvent(player.log, frame, ZUMQ_EVENT_ORDER, clock.currentPosition, 0);
    logEvent(player.log, frame, ZUMQ_EVENT_ROW, clock.currentPosition, clock.currentRow);
}

// The sample buffers of a slot: frameCount samples and the guard, one buffer a channel (a mono
// slot may read its one buffer for both).
size_t sampleBufferBytes(const SampleSlot& slot) {
    const size_t buffer = (size_t(slot.frameCount) + kSampleGuardFrames) * sizeof(int16_t);
    return (slot.sampleLeft ? buffer : 0) + (slot.sampleRight && slot.sampleRight != slot.sampleLeft ? buffer : 0);
}

}  // namespace

std::shared_ptr<const SharedModule> readSharedModule(const uint8_t* data, size_t size, int& code, std::string& error) {
    // The size is tested first so that memcmp never reads past the end of a short input.
    if (size < sizeof kModuleMagic || std::memcmp(data, kModuleMagic, sizeof kModuleMagic) != 0) {
        code = ZUMQ_ERROR_NOT_A_MODULE;
        error = "not a zumq module: the first four bytes are not \"ZUMQ\"";
        return nullptr;
    }
    std::shared_ptr<SharedModule> source(new (std::nothrow) SharedModule);
    if (!source) {
        code = ZUMQ_ERROR_OUT_OF_MEMORY;
        error = "out of memory for reading the module";
        return nullptr;
    }
    // Parsing works on this copy, so nothing kept in contents can depend on the caller's buffer.
    source->module.assign(data, data + size);
    ModuleError refusal;
    if (!readSongModule(source->contents, source->module.data(), source->module.size(), &refusal)) {
        code = ZUMQ_ERROR_REFUSED;
        error = refusal.message;
        return nullptr;
    }
    code = ZUMQ_OK;
    return source;
}

std::unique_ptr<SongPlayer> openSongPlayer(const uint8_t* data, size_t size, int& code, std::string& error,
                                           int32_t startPosition) {
    std::shared_ptr<const SharedModule> source = readSharedModule(data, size, code, error);
    if (!source) return nullptr;
    return playSharedModule(std::move(source), code, error, startPosition);
}

std::unique_ptr<SongPlayer> playSharedModule(std::shared_ptr<const SharedModule> source, int& code, std::string& error,
                                           int32_t startPosition) {
    std::unique_ptr<SongPlayer> player(new (std::nothrow) SongPlayer);
    if (player) player->log.events.reset(new (std::nothrow) zumq_event[ZUMQ_MAX_EVENTS]);
    if (!player || !player->log.events) {
        code = ZUMQ_ERROR_OUT_OF_MEMORY;
        error = "out of memory for the song";
        return nullptr;
    }
    player->source = std::move(source);
    player->startPosition = startPosition;
    code = startEngine(*player->source, startPosition, player->engine, error);
    if (code != ZUMQ_OK) return nullptr;
    for (int t = 0; t < kMaxTracks; ++t) {
        // Saved while the engine still holds the module's own gains, because applyTrackControls
        // overwrites them.
        player->controls.moduleGain[t] = player->engine->tracks[t].effects.trackGain;
        player->controls.volume[t] = 1.0f;
    }
    readSongMetadata(player->source->module, player->metadata);
    applyRepeatSettings(*player);
    return player;
}

void closeSongPlayer(SongPlayer& player) {
    // The workers are given to renderBlock along with the engine, so they are stopped before it is
    // released.
    if (player.workers) stopTrackWorkers(*player.workers);
    player.workers.reset();
    player.engine.reset();
}

// A cut ends the song as soon as its passes are over, leaving the driver's master fade unplayed.
// With passes 0 a cut does not apply, and a song that stopped itself stays in its endless tail.
bool songEnded(const SongPlayer& player) {
    const RenderPhase phase = player.driver.phase;
    return phase == RenderPhase::Done || (player.repeat.ending == ZUMQ_END_CUT && player.repeat.passes != 0 &&
                                          phase != RenderPhase::Pass);
}

size_t renderSongFrames(SongPlayer& player, FrameOutput output, size_t count, bool logEvents) {
    // Event frames are offsets within this call, so the log starts empty each time.
    if (logEvents) player.log.count = player.log.lost = 0;
    RenderDriver& driver = player.driver;
    EngineState& engine = *player.engine;
    BlockSink sink{&driver, output, player.masterGain, 0, 0};
    while (sink.at < count && !songEnded(player)) {
        if (logEvents) logRowStart(player, uint32_t(sink.at));
        const uint64_t left = count - sink.at;
        // Limiting the block to the room left keeps the sink inside the caller's buffer, so the
        // result falls short of count only when the song has ended.
        const uint64_t n = framesBeforePhaseMayEnd(driver, engine, left < kMaxBlockFrames ? left : kMaxBlockFrames);
        PassWatch watch;
        // Must come before the block: passEnded compares the position from before it with the
        // clock after it.
        watchFrame(watch, engine.clock);
        // The driver has already counted the previous block, so the fade's offset starts again
        // while sink.at runs on through the call.
        sink.ahead = 0;
        renderBlock(engine, uint32_t(n), storeBlockFrame, &sink, player.workers.get());
        const uint64_t passesBefore = driver.passesDone;
        afterRenderedFrames(driver, engine, n, passEnded(watch, engine));
        // A block never runs across a pass end, so a change here means one pass, and sink.at is
        // the frame after its last.
        if (logEvents && driver.passesDone != passesBefore)
            logEvent(player.log, uint32_t(sink.at), ZUMQ_EVENT_PASS, int32_t(driver.passesDone), 0);
    }
    return sink.at;
}

void applyRepeatSettings(SongPlayer& player) { setDriverLengths(player.driver, player.repeat); }

// Sets lengths but leaves the phase and counters alone, so it can be applied to a driver in the
// middle of a song.
void setDriverLengths(RenderDriver& driver, const RepeatSettings& repeat) {
    driver.fixedFrames = repeat.fixedFrames;
    if (repeat.fixedFrames != 0) {
        // The output fade, if any, covers the last frames.
        driver.fadeOutFrames = repeat.ending == ZUMQ_END_FADE ? repeat.fadeFrames : 0;
        // The pass and tail lengths keep their earlier values, as the driver checks fixedFrames
        // before it would use them.
        return;
    }
    if (repeat.passes == 0) {
        // Forever: passes that never end are not cut, and a song that stops itself rings on in a
        // tail without end, as the player plays it.
        driver.passes = UINT64_MAX;
        driver.maxPassFrames = UINT64_MAX;
        driver.tailFrames = UINT64_MAX;
        driver.fadeOutFrames = 0;
        return;
    }
    driver.passes = repeat.passes;
    driver.maxPassFrames = kDefaultMaxPassFrames;
    // With a tail of 0 enterRenderPhase goes straight on to the master fade. ZUMQ_END_FADE with
    // fadeFrames 0 therefore also ends in the master fade.
    driver.tailFrames = repeat.ending == ZUMQ_END_TAIL ? repeat.tailFrames : 0;
    driver.fadeOutFrames = repeat.ending == ZUMQ_END_FADE ? repeat.fadeFrames : 0;
}

void applyTrackControls(SongPlayer& player) {
    const TrackControls& controls = player.controls;
    bool anySolo = false;
    for (bool soloed : controls.soloed) anySolo = anySolo || soloed;
    for (int t = 0; t < kMaxTracks; ++t) {
        // Mute wins over solo: a track with both is silent, and its solo still silences the tracks
        // that are not soloed.
        const bool silent = controls.muted[t] || (anySolo && !controls.soloed[t]);
        // Starting from the saved gain keeps repeated calls from compounding: 0.5 at volume 0.5
        // gives 0.25 however often this runs.
        float gain = controls.moduleGain[t];
        if (controls.volume[t] != 1.0f) gain = roundToFloat(double(gain) * double(controls.volume[t]));
        player.engine->tracks[t].effects.trackGain = silent ? 0.0f : gain;
    }
}

int restartSong(SongPlayer& player) {
    std::string error;
    const int code = startEngine(*player.source, player.startPosition, player.engine, error);
    if (code != ZUMQ_OK) return code;
    // A new driver has zero counters but default lengths, and the new engine has the module's
    // gains, so both kinds of settings follow.
    player.driver = RenderDriver{};
    applyRepeatSettings(player);
    applyTrackControls(player);
    return ZUMQ_OK;
}

void takeCheckpoint(const SongPlayer& player, SongCheckpoint& checkpoint) {
    checkpoint.frame = player.driver.framesDone;
    // The caller must have allocated engineBytes at sizeof(EngineState); nothing is allocated
    // here.
    std::memcpy(checkpoint.engineBytes.get(), static_cast<const void*>(player.engine.get()), sizeof(EngineState));
    checkpoint.driver = player.driver;
}

void restoreCheckpoint(SongPlayer& player, const SongCheckpoint& checkpoint) {
    // The bytes include the record's pointers, so a checkpoint may be restored only while the
    // buffers they refer to are alive.
    std::memcpy(static_cast<void*>(player.engine.get()), checkpoint.engineBytes.get(), sizeof(EngineState));
    // The driver's counters come back; its lengths stay the caller's.
    player.driver = checkpoint.driver;
    applyRepeatSettings(player);
    // The restored record carries the gains in force when it was taken; the present mute, solo and
    // volume replace them.
    applyTrackControls(player);
}

size_t songMemory(const SongPlayer& player) {
    // The shared module is counted in full for each player, so a sum over players of one source
    // counts it repeatedly.
    size_t bytes = sizeof(SongPlayer) + sizeof(EngineState) + sizeof(zumq_event) * ZUMQ_MAX_EVENTS +
                   sizeof(SharedModule) + player.source->module.capacity();
    const EngineState& engine = *player.engine;
    bytes += size_t(engine.arrangement.patternCount) * kPatternBytes;
    for (const Instrument& instrument : engine.instruments)
        for (const SampleSlot& slot : instrument.slots)
            bytes += sampleBufferBytes(slot);
    // Checkpoints share the patterns and samples counted above, so each adds just its own record
    // and the engine's bytes.
    bytes += player.checkpoints.taken.size() * (sizeof(SongCheckpoint) + sizeof(EngineState));
    if (player.workers) bytes += trackWorkersMemory(*player.workers);
    return bytes;
}

}  // namespace zumq
