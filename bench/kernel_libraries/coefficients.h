#pragma once
// The interpolator's constants as the kernels use them, from the engine's own definition.

#include "base/interpolator.h"

namespace kernels {
namespace k = zumq::interpolator;
constexpr double kTwo31 = 2147483648.0;
}  // namespace kernels
