#pragma once
// The one output rate: every frame count, delay and table in the player is at 44100 frames per
// second.

#include <cstdint>

namespace zumq {

constexpr int32_t kOutputRate = 44100;

}  // namespace zumq
