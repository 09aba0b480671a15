#include "host/song_reload.h"

#include <string>

namespace zumq {

int loadNextVersion(PlayerSongs& songs, const std::vector<uint8_t>& module, std::string& error) {
    int code = 0;
    std::unique_ptr<SongPlayer> next = openSongPlayer(module.data(), module.size(), code, error);
    if (!next) return 0;
    songs.next = std::move(next);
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

void switchToNextVersion(PlayerSongs& songs, AudioDevice& device) {
    std::unique_ptr<SongPlayer> dropped = std::move(songs.ringing);
    holdRendering(device);
    continueSongTime(*songs.next->engine, *songs.live->engine);
    // A track thread goes on with the new version; the old one rings out on the feeder alone.
    songs.next->workers = std::move(songs.live->workers);
    startRingOut(device, *songs.live);
    songs.ringing = std::move(songs.live);
    songs.live = std::move(songs.next);
    device.song = songs.live.get();
    releaseRendering(device);
    if (dropped) closeSongPlayer(*dropped);
}

void releaseRungOut(PlayerSongs& songs, const AudioDevice& device) {
    if (!songs.ringing || ringingOut(device) == 1) return;
    closeSongPlayer(*songs.ringing);
    songs.ringing.reset();
}

void releaseSongs(PlayerSongs& songs) {
    for (std::unique_ptr<SongPlayer>* song : {&songs.live, &songs.ringing, &songs.next}) {
        if (*song) closeSongPlayer(**song);
        song->reset();
    }
}

}  // namespace zumq
