#pragma once
// CoreTimes: the system's count of processor time, all of it and the part spent idle, on the
// cores this process may run on (Linux: /proc/stat's line of each core in the affinity mask;
// Windows: GetSystemTimes, which counts the whole machine). Two readings say how many cores'
// worth went unused between them: the player's measure of an idle core.

#include <cstdint>

namespace zumq {

struct CoreTimes {
    uint64_t idle = 0;   // in the system's own units
    uint64_t total = 0;
    int32_t cores = 0;   // the cores counted; 0: the counters could not be read
};

CoreTimes readCoreTimes();

// The cores' worth that were idle between before and after, each core at most wholly; 0 when
// either reading failed or no time passed.
double idleCoresBetween(const CoreTimes& before, const CoreTimes& after);

}  // namespace zumq
