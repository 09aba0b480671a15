#pragma once
// A test suite that builds the wave tables once for all its tests (they take a while to build).

#include <gtest/gtest.h>

#include "synth/wave_tables.h"

namespace zumq {

class WaveTablesSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        tables = new WaveTables;
        buildWaveTables(*tables);
    }
    static void TearDownTestSuite() {
        delete tables;
        tables = nullptr;
    }
    static inline WaveTables* tables = nullptr;
};

}  // namespace zumq
