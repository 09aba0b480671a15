#pragma once
// TrackEqualiser: a track's three-band equaliser, two four-pole low-passes and a delayed input.

namespace zumq {

constexpr float kEqualiserPoleBias = 2.3283064365386963e-10f;  // 2^-32, keeps the poles out of subnormals

struct TrackEqualiser {
    float lowSplit = 0.0f;
    float lowPole0[2] = {}, lowPole1[2] = {}, lowPole2[2] = {}, lowPole3[2] = {};
    float highSplit = 0.0f;
    float highPole0[2] = {}, highPole1[2] = {}, highPole2[2] = {}, highPole3[2] = {};
    float history1[2] = {}, history2[2] = {}, history3[2] = {};  // history1 the newest
    float lowGain = 1.0f, midGain = 1.0f, highGain = 1.0f;
};

}  // namespace zumq
