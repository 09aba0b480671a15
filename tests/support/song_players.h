#pragma once
// The library's songs that the output tests hand to the feeder, which renders every song through
// one: a song without a module, whose engine renders silence until a test loads one into it by
// hand (and releases it), or the embedded song as the player opens it.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "library/song_player.h"
#include "song/embedded_song.h"

namespace zumq {

// Plays forever, as the player's songs do.
inline std::unique_ptr<SongPlayer> songlessPlayer() {
    std::unique_ptr<SongPlayer> song(new SongPlayer);
    song->engine.reset(new EngineState);
    applyRepeatSettings(*song);
    return song;
}

inline std::unique_ptr<SongPlayer> embeddedSongPlayer() {
    int code = 0;
    std::string error;
    std::unique_ptr<SongPlayer> song = openSongPlayer(embeddedSongData(), embeddedSongSize(), code, error);
    EXPECT_TRUE(song) << error;
    return song;
}

}  // namespace zumq
