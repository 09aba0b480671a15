#pragma once
// The frame renderer: one output frame from the tracks, the echo, the reverb and the master
// section.

#include "engine/engine_state.h"

namespace zumq {

// Clears the mix and reverb buses, steps the sequencer, then renders and chains every track.
void renderTracks(EngineState& engine);

void renderFrame(EngineState& engine);

// Renders frames frames exactly as as many renderFrame calls would, in runs between song-clock
// events: each track's voices over the run, then its chain (on one thread a track whose lone
// synth voice defers its output sections to the lone-voice pool chains once the pool has run),
// then the buses frame by frame in track order. sink(context, master) sees every frame's master
// section.
// With workers, the tracks of the longer runs render on them too (engine/track_workers.h).
using FrameSink = void (*)(void* context, const MasterBus& master);
struct TrackWorkers;
void renderBlock(EngineState& engine, uint32_t frames, FrameSink sink, void* context,
                 TrackWorkers* workers = nullptr);

// One frame's step of the song-volume ramp or the master fade toward its target.
float stepOutputRamp(float level, float target);

// The master section: master volume, song-volume ramp, master fade, clip and 16-bit rounding.
void finishFrame(MasterBus& master);

// Maps a clipped output value to 16 bits; NaN becomes 0 and the infinities +/-32767.
int32_t toOutputSample(float x);

}  // namespace zumq
