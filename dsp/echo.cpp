#include "dsp/echo.h"

#include "dsp/master_bus.h"

namespace zumq {

void resetEcho(Echo& echo) {
    echo.echoReadLeft = 44100 - echo.echoDelayLeft;
    echo.echoWriteLeft = echo.echoWriteRight = 44100;
    echo.echoReadRight = 44100 - echo.echoDelayRight;
    for (int32_t i = 0; i < kEchoLineRoom; ++i) echo.echoLineLeft[i] = echo.echoLineRight[i] = 0.0f;
}

void processEcho(Echo&, MasterBus&) {}

}  // namespace zumq
