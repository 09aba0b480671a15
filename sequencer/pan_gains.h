#pragma once
// The square-root pan law of the tracks.

#include "sequencer/track.h"

namespace zumq {

// panTargetLeft = sqrt(1 - trackPan), panTargetRight = sqrt(trackPan), in single precision.
void updatePanGains(Track& track);
// Current gains jump to the targets (load and reset only, never during playback).
void snapPanGains(Track& track);

}  // namespace zumq
