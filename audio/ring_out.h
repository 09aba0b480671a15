#pragma once
// RingOut: the song version that a reload has replaced, heard on until it has died away. Its
// sequencer is stopped, so it starts nothing new, and it renders on beside the new one:
// the notes it was sounding, its echo and reverb tails. Its level falls evenly to 0 over
// kRingOutFrames, so that notes held without end (nothing will release them now) leave too.

#include <cstdint>

#include "library/song_player.h"

namespace zumq {

struct AudioDevice;

// A second, as long as the echo's longest delay; within it the tails of most songs fall silent.
constexpr int32_t kRingOutFrames = 44100;

struct RingOut {
    SongPlayer* song = nullptr;     // set by the main thread while rendering is held
    int32_t framesLeft = 0;         // the feeder's count down; 0: nothing rings
};

// While rendering is held: old rings out from the next frame on, in place of whatever rang before.
void startRingOut(AudioDevice& device, SongPlayer& old);
// 1 while the song of the latest ring-out is still rendered. Once 0, the feeder has left it,
// and it may be released.
int ringingOut(const AudioDevice& device);
// The feeder: adds the ringing song's next frames into a region the new version has filled,
// each 16-bit sample clipped to its range.
void mixRingOut(AudioDevice& device, uint8_t* region, uint32_t bytes);

}  // namespace zumq
