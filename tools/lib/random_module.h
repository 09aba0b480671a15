#pragma once
// Seeded random song modules for the bit-identity checks: every track setting, filter kind and
// effect, every pattern command, every synth waveform, filter and combine mode, one-shot and
// looping, mono and stereo, full-rate, half-rate and packed slots, legato and instrument-only
// triggers, muted positions, the reverb and the echo. Every module the generator makes is one the
// loader accepts; the same seed gives the same bytes on every machine.

#include <cstdint>
#include <vector>

#include "module/module_writer.h"

namespace zumq {

// A small deterministic generator (64-bit LCG, high bits out), independent of the C library.
struct ModuleRandom {
    uint64_t state = 0;

    explicit ModuleRandom(uint64_t seed) : state(seed * 0x9E3779B97F4A7C15ull + 0x632BE59BD9B4E019ull) {}
    uint32_t next() {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return uint32_t(state >> 32);
    }
    // 0 .. n - 1 (n > 0)
    uint32_t below(uint32_t n) { return uint32_t((uint64_t(next()) * n) >> 32); }
    int32_t between(int32_t low, int32_t high) { return low + int32_t(below(uint32_t(high - low + 1))); }
    bool chance(uint32_t percent) { return below(100) < percent; }
    // A float in low .. high, on a grid of 2^-16 of the span.
    float uniform(float low, float high) {
        return float(double(low) + (double(high) - double(low)) * double(below(65536)) / 65536.0);
    }
};

// The random module of seed; packed slots only when allowPacked (they need the encoder).
ModuleDescription randomModule(uint64_t seed, bool allowPacked = true);

// The same module as bytes.
std::vector<uint8_t> randomModuleBytes(uint64_t seed, bool allowPacked = true);

}  // namespace zumq
