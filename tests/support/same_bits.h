#pragma once
// Exact comparison of single-precision values: the bit patterns, so that -0 differs from 0 and
// a NaN equals the same NaN.

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>

namespace zumq {

inline void expectSameBits(float actual, float expected) {
    EXPECT_EQ(std::bit_cast<uint32_t>(actual), std::bit_cast<uint32_t>(expected)) << actual << " vs " << expected;
}

}  // namespace zumq
