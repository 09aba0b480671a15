#include "synth/wave_tables.h"

#include "base/numeric.h"

namespace zumq {

namespace {

constexpr float kTimeStep = 2.2675736545352265e-05f;     // 1/44100 in single precision
constexpr double kTimeLimit = 1.9999886621317273;        // compared in double
constexpr double kTwoPi = 6.283185307179586;
constexpr float kPinkScale = 6.208817349140361e-10f;     // 8/3 * 2^-32 in single precision
constexpr float kDegree = 0.01745319925248623f;          // 0.0174532

int16_t low16(int64_t v) { return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint64_t>(v))); }

// The classic 0..32767 generator, seeded with 1, so that the white-noise table is the same on
// every platform: state = state * 214013 + 2531011, r = (state >> 16) & 0x7FFF.
struct WhiteNoiseSource {
    uint32_t state = 1;
    int32_t next() {
        state = state * 214013u + 2531011u;
        return static_cast<int32_t>((state >> 16) & 0x7FFF);
    }
};

// Voss-McCartney pink noise with seven rows and one white term.
struct PinkNoiseSource {
    int32_t rows[7] = {};
    uint32_t sum = 0;
    uint32_t seed = 0x12345678u;

    static int trailingZeros(int32_t i) {
        const int32_t k = i & 63;
        if (k == 0) return 6;
        int count = 0;
        for (int32_t v = k; (v & 1) == 0; v >>= 1) ++count;
        return count;
    }

    int16_t next(int32_t i) {
        const int k = trailingZeros(i);
        seed = seed * 1664525u + 1013904223u;
        const uint32_t newRow = seed >> 3;
        sum = sum + newRow - static_cast<uint32_t>(rows[k]);
        rows[k] = static_cast<int32_t>(newRow);
        seed = seed * 1103515245u + 12345u;
        const uint32_t white = seed >> 3;
        const uint32_t total = sum + white;
        return low16(roundToInt64((double(total) * double(kPinkScale) - 1.0 - 0.25) * 16384.0));
    }
};

}  // namespace

const WaveTables& sharedWaveTables() {
    static const WaveTables* const built = [] {
        auto* tables = new WaveTables;
        buildWaveTables(*tables);
        return tables;
    }();
    return *built;
}

void buildWaveTables(WaveTables& tables) {
    WhiteNoiseSource white;
    PinkNoiseSource pink;
    float t = 0.0f;
    int32_t i = 0;
    // The time variable is accumulated in single precision, so the loop makes 88273 entries.
    do {
        const float twiceT = fmodF(roundToFloat(2.0 * double(t)), 64.0f);
        tables.sawTable[i] = low16(roundToInt64(double(twiceT) * 32767.0));
        const float sine = sinF(roundToFloat(double(t) * kTwoPi));
        tables.sineTable[i] = low16(roundToInt64(double(sine) * 32767.0));
        tables.whiteNoiseTable[i] = static_cast<int16_t>(white.next() - 16384);
        tables.pinkNoiseTable[i] = pink.next(i);
        t = roundToFloat(double(t) + double(kTimeStep));
        ++i;
    } while (double(t) < kTimeLimit && i < kWaveTableRoom);
    tables.waveTableLength = i;

    for (int k = 0; k < 360; ++k) tables.degreeSineTable[k] = sinF(roundToFloat(double(k) * double(kDegree)));
}

}  // namespace zumq
