#pragma once
// WaveTables: the oscillator wave tables and the LFOs' degree sine table, filled once at start-up.

#include <cstdint>

namespace zumq {

constexpr int32_t kWaveTableRoom = 88276;    // three spare entries behind the last filled one
constexpr int32_t kWaveTableLength = 88273;  // entries generated; the synth loops over these

struct WaveTables {
    int16_t sawTable[kWaveTableRoom] = {};
    int16_t sineTable[kWaveTableRoom] = {};
    int16_t whiteNoiseTable[kWaveTableRoom] = {};
    int16_t pinkNoiseTable[kWaveTableRoom] = {};
    float degreeSineTable[360] = {};
    int32_t waveTableLength = 0;
};

void buildWaveTables(WaveTables& tables);

// The one set of tables every engine reads, built on first use (thread-safe) and never changed
// after: they depend on nothing but constants.
const WaveTables& sharedWaveTables();

}  // namespace zumq
