#pragma once
// Echo: two feedback delay lines whose outputs are crossed.

#include <cstdint>

namespace zumq {

constexpr int32_t kEchoLineRoom = 131072;

struct Echo {
    int32_t echoDelayLeft = 0, echoDelayRight = 0;  // frames, 0..44100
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
