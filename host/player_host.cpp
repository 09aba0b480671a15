#include "host/player_host.h"

#include <chrono>
#include <thread>

#include "host/console_line.h"
#include "module/song_module.h"

namespace zumq {

int exitCodeAfterPlaying() {
    const int signal = stopSignal();
    return signal == 0 ? kExitPlayed : kExitAfterSignal + signal;
}

int runConsoleLoop(Terminal& terminal, const EngineState& engine, std::FILE* out) {
    int lines = 0;
    while (stopSignal() == 0 && terminal.escapePressed() == 0) {
        printConsoleLine(out, engine.playClock.shownPosition, engine.playClock.shownRow);
        lines += 1;
        std::this_thread::sleep_for(std::chrono::milliseconds(kConsolePeriodMs));
    }
    return lines;
}

void releaseSong(EngineState& engine) {
    releaseSampleBuffers(engine);
    delete[] engine.arrangement.patternData;
    engine.arrangement.patternData = nullptr;
}

}  // namespace zumq
