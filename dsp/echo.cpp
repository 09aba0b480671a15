#include "dsp/echo.h"

#include "base/numeric.h"
#include "dsp/master_bus.h"

namespace zumq {

namespace {

// The indexes cycle through the 44101 slots 44100..88200; a read index starts delay slots below
// that range and reads never-written zero slots until it reaches it.
constexpr int32_t kCycleStart = kMaxEchoDelay;
constexpr int32_t kCycleEnd = 88200;

int32_t stepSlot(int32_t index) {
    const int32_t next = index + 1;
    return next > kCycleEnd ? kCycleStart : next;
}

// A delay outside 0..44100 would start the read index outside the line; such slots read as the
// never-written zeros they stand for.
float readSlot(const float* line, int32_t index) {
    return index >= 0 && index < kEchoLineRoom ? line[index] : 0.0f;
}

}  // namespace

void resetEcho(Echo& echo) {
    echo.echoReadLeft = kCycleStart - echo.echoDelayLeft;
    echo.echoWriteLeft = echo.echoWriteRight = kCycleStart;
    echo.echoReadRight = kCycleStart - echo.echoDelayRight;
    for (int32_t i = 0; i < kEchoLineRoom; ++i) echo.echoLineLeft[i] = echo.echoLineRight[i] = 0.0f;
}

// Two feedback lines, crossed at the output: the left bus is heard on the right after
// echoDelayLeft frames and recirculates every echoDelayLeft + 1 frames.
void processEcho(Echo& echo, MasterBus& master) {
    // 1. Write indexes
    echo.echoWriteLeft = stepSlot(echo.echoWriteLeft);
    echo.echoWriteRight = stepSlot(echo.echoWriteRight);

    // 2., 3. Feedback plus the send, each line from its own read index
    echo.echoLineLeft[echo.echoWriteLeft] = roundToFloat(
        double(readSlot(echo.echoLineLeft, echo.echoReadLeft)) * double(echo.echoFeedbackLeft) + double(master.echoBusLeft));
    echo.echoReadLeft += 1;
    echo.echoLineRight[echo.echoWriteRight] = roundToFloat(
        double(readSlot(echo.echoLineRight, echo.echoReadRight)) * double(echo.echoFeedbackRight) +
        double(master.echoBusRight));

    // 4. Read indexes
    if (echo.echoReadLeft > kCycleEnd) echo.echoReadLeft = kCycleStart;
    echo.echoReadRight = stepSlot(echo.echoReadRight);

    // 5. Crossed output, read at the advanced indexes
    master.mixLeft = roundToFloat(double(master.mixLeft) + double(readSlot(echo.echoLineRight, echo.echoReadRight)));
    master.mixRight = roundToFloat(double(master.mixRight) + double(readSlot(echo.echoLineLeft, echo.echoReadLeft)));
}

}  // namespace zumq
