#include "host/song_reload.h"

#include <cstdio>
#include <new>

#include "engine/engine_reset.h"
#include "engine/module_store.h"
#include "synth/wave_tables.h"

namespace zumq {

int loadNextVersion(PlayerEngines& engines, const std::vector<uint8_t>& module, ModuleError& error) {
    if (engines.spare == nullptr) {
        for (std::unique_ptr<EngineState>& slot : engines.owned) {
            if (slot) continue;
            slot.reset(new (std::nothrow) EngineState);
            engines.spare = slot.get();
            break;
        }
    }
    if (engines.spare == nullptr) {
        error.offset = 0;
        std::snprintf(error.message, sizeof error.message, "out of memory for a second engine");
        return 0;
    }
    if (loadSongModule(*engines.spare, module.data(), module.size(), 0, &error) == 0) return 0;
    startPlayback(*engines.spare);
    return 1;
}

void continueSongTime(EngineState& next, const EngineState& playing) {
    const SongClock& from = playing.clock;
    SongClock& to = next.clock;
    const Arrangement& song = next.arrangement;
    to.currentPosition = from.currentPosition < song.songLength ? from.currentPosition : 0;
    // The row and the frames into it (a row the new rows are shorter than ends at once). A row
    // the new pattern does not have is not begun: the next position starts.
    to.currentRow = from.currentRow;
    to.frameInRow = from.frameInRow;
    to.tickInRow = from.tickInRow;
    to.frameInTick = from.frameInTick;
    if (to.currentRow >= song.patternRows[song.orderList[to.currentPosition]]) {
        to.currentPosition = (to.currentPosition + 1) % song.songLength;
        to.currentRow = 0;
        to.frameInRow = to.tickInRow = to.frameInTick = 0;
    }
    to.songPlaying = 1;
    // The levels as they are, so that the new version neither fades in nor jumps in volume.
    next.master.masterFadeLevel = playing.master.masterFadeLevel.load();
    next.master.masterFadeTarget = playing.master.masterFadeTarget.load();
    next.master.songVolumeLevel = playing.master.songVolumeLevel;
    next.master.songVolumeTarget = playing.master.songVolumeTarget;
    next.playClock.shownPosition = playing.playClock.shownPosition.load();
    next.playClock.shownRow = playing.playClock.shownRow.load();
}

void switchToNextVersion(PlayerEngines& engines, AudioDevice& device) {
    EngineState* dropped = engines.ringing;
    holdRendering(device);
    continueSongTime(*engines.spare, *engines.live);
    startRingOut(device, *engines.live);
    engines.ringing = engines.live;
    engines.live = engines.spare;
    device.engine = engines.live;
    releaseRendering(device);
    engines.spare = dropped;
    if (dropped != nullptr) releaseSong(*dropped);
}

void releaseRungOut(PlayerEngines& engines, const AudioDevice& device) {
    if (engines.ringing == nullptr || ringingOut(device) == 1) return;
    releaseSong(*engines.ringing);
    if (engines.spare == nullptr) engines.spare = engines.ringing;
    engines.ringing = nullptr;
}

void releaseEngines(PlayerEngines& engines) {
    for (EngineState* engine : {engines.live, engines.ringing, engines.spare})
        if (engine != nullptr) releaseSong(*engine);
}

}  // namespace zumq
