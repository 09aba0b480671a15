#pragma once
// MasterBus: the frame's buses, the master volume, the two output ramps and the frame's result.

#include <atomic>
#include <cstdint>

#include "base/float_range.h"

namespace zumq {

// The module's masterVolume, a gain like the track gains.
constexpr FloatRange kMasterVolumeRange{-kMaxSettingGain, kMaxSettingGain};  // a gain, which may invert

struct MasterBus {
    // Buses in 16-bit scale, rewritten every frame
    float mixLeft = 0.0f, mixRight = 0.0f;
    float reverbBusLeft = 0.0f, reverbBusRight = 0.0f;
    float echoBusLeft = 0.0f, echoBusRight = 0.0f;

    float masterVolume = 0.0f;
    float songVolumeLevel = 0.0f, songVolumeTarget = 0.0f;
    // The master fade is shared with the main thread, which sets the target and polls the level.
    std::atomic<float> masterFadeLevel{0.0f};
    std::atomic<float> masterFadeTarget{0.0f};

    int32_t outLeft = 0, outRight = 0;  // -32767..32767
};

}  // namespace zumq
