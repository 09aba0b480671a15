#pragma once
// Echo: two feedback delay lines whose outputs are crossed.

#include <cstdint>

#include "base/float_range.h"
#include "base/output_rate.h"

namespace zumq {

constexpr int32_t kEchoLineRoom = 131072;
// A feedback of magnitude above 1 grows every pass round the line until it pins the output.
constexpr FloatRange kEchoFeedbackRange{-1.0f, 1.0f};
constexpr int32_t kMaxEchoDelay = kOutputRate;  // a delay of at most one second

struct Echo {
    int32_t echoDelayLeft = 0, echoDelayRight = 0;  // frames, 0..kMaxEchoDelay
    float echoFeedbackLeft = 0.0f, echoFeedbackRight = 0.0f;
    int32_t unreadWord = 0;  // stored by the module, never read

    float echoLineLeft[kEchoLineRoom] = {};
    float echoLineRight[kEchoLineRoom] = {};
    int32_t echoWriteLeft = 0, echoWriteRight = 0;
    int32_t echoReadLeft = 0, echoReadRight = 0;
};

void resetEcho(Echo& echo);

}  // namespace zumq

namespace zumq {
struct MasterBus;
void processEcho(Echo& echo, MasterBus& master);
}  // namespace zumq
