#pragma once
// PlayerTrackThread: a second thread for the song's tracks while the machine has an idle core
// and the song is heavy enough to want it. With it the feeder renders each run's voice groups
// together with the thread, which takes only the groups it is awake in time for: a pass never
// waits for it when it is not running, only for a group it has begun, and the frames are the
// same with it or without (engine/track_workers.h).
// It is used while the process may run on two cores or more, at least kIdleCoresToUse cores'
// worth went unused over the latest second (host/idle_cores.h), and the feeder spent
// kHeavyFeederShare of that second or more in its passes; it is set aside below
// kIdleCoresToDrop, since on a busy machine a thread that loses its core in a group would hold
// the pass up, or below kLightFeederShare, since for a light song it only adds processor time.
// ZUMQ_PLAYER_TRACK_THREAD=0 never uses it, =1 always does.

#include <cstdint>
#include <memory>

#include "audio/audio_device.h"
#include "engine/track_workers.h"
#include "host/idle_cores.h"
#include "library/song_player.h"

namespace zumq {

constexpr double kIdleCoresToUse = 1.5;
constexpr double kIdleCoresToDrop = 1.0;
// A song that renders at 5 times real time or slower on the feeder alone. Measured on SDL's dummy
// driver (FeederTiming, 8 s, two rounds, a loaded machine): the heaviest workload keeps the
// feeder 28-35 % busy, its median pass 12-17 ms and the worst 29-43 ms of the 120 ms buffer; with
// the thread 7.5-9 ms and 15-18 ms, the feeder then about 16 % busy, above the light mark. The
// typical workload (9 %, median 3.5 ms, 2.1-2.3 ms with the thread) and the embedded song (2 %,
// 0.6 ms, 0.55 ms) stay on the feeder alone: for them the thread only adds processor time (a
// third more of the embedded song's player share).
constexpr double kHeavyFeederShare = 0.20;
constexpr double kLightFeederShare = 0.10;
constexpr int64_t kTrackThreadLookNs = 1000000000;  // a look at the load every second
// How long the thread looks for the next run before it sleeps. A pass renders its runs back to
// back and then nothing for 10 ms: a spin of 100 us bridges the runs of a pass, and the default
// 500 us only burns the core after it. Measured with the embedded song (FeederTiming, 10 s, three
// rounds): the median pass 0.64 ms on the feeder alone, 0.55 ms with the thread at either spin,
// 0.69 ms without a spin (each run then waits for a wake-up); the process's processor time 1.7 %,
// 3.6 % at 500 us, 2.9 % at 100 us.
constexpr int kPlayerWorkerSpinMicros = 100;

enum class TrackThreadChoice { WhenIdle, Never, Always };

struct PlayerTrackThread {
    TrackThreadChoice choice = TrackThreadChoice::WhenIdle;
    // The thread while the song does not render with it; the live song's workers while it does.
    std::unique_ptr<TrackWorkers> setAside;
    bool inUse = false;
    CoreTimes lastLook;
    int64_t lastLookNs = 0;
};

// The choice ZUMQ_PLAYER_TRACK_THREAD makes.
TrackThreadChoice trackThreadChoice();
// Whether the thread should be in use after a look that found idleCores cores' worth unused and
// the feeder busy for feederShare of the time since the look before.
bool trackThreadWanted(bool inUse, double idleCores, double feederShare);

// At the start of playback: the choice, the first look at the load, and the thread in use at
// once where the choice says always.
void startTrackThread(PlayerTrackThread& thread, SongPlayer& live, AudioDevice& device);
// From the console loop: once a second, the thread taken into use or set aside as the load says.
void reviewTrackThread(PlayerTrackThread& thread, SongPlayer& live, AudioDevice& device, int64_t nowNs);
// Once no song renders any more: ends the thread set aside (the live song's ends with it).
void stopTrackThread(PlayerTrackThread& thread);

}  // namespace zumq
