#pragma once
// Bit-pattern approximations of 2^x, log2 and powers. They set the tuning of every note and the
// shape of the filter tables, so their exact bits are part of the sound.

namespace zumq {

float fastExp2(float x);
float fastLog2(float a);
float fastPow(float a, float b);

}  // namespace zumq
