/*
 * Splits a track's pan into two target gains whose squares add up to about 1; a snap copies the
 * targets last computed, so they must be updated first.
 */
#include "sequencer/pan_gains.h"

#include "base/numeric.h"

namespace zumq {

void updatePanGains(Track& track) {
    track.effects.panTargetLeft = sqrtF(roundToFloat(1.0 - double(track.trackPan)));
    track.effects.panTargetRight = sqrtF(track.trackPan);
}

void snapPanGains(Track& track) {
    track.effects.panGainLeft = track.effects.panTargetLeft;
    track.effects.panGainRight = track.effects.panTargetRight;
}

}  // namespace zumq
