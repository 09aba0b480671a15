#include "host/idle_cores.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <sched.h>

#include <cstdio>
#include <cstring>
#endif

namespace zumq {

#if defined(_WIN32)

namespace {

uint64_t ticksOf(const FILETIME& time) { return uint64_t(time.dwHighDateTime) << 32 | time.dwLowDateTime; }

}  // namespace

// The kernel's time includes the idle time; the counters are the machine's, over all its cores.
CoreTimes readCoreTimes() {
    CoreTimes times;
    FILETIME idle{}, kernel{}, user{};
    if (!GetSystemTimes(&idle, &kernel, &user)) return times;
    times.idle = ticksOf(idle);
    times.total = ticksOf(kernel) + ticksOf(user);
    times.cores = int32_t(GetActiveProcessorCount(ALL_PROCESSOR_GROUPS));
    return times;
}

#else

namespace {

// The cores of /proc/stat in the affinity mask, or every core it lists with a null mask.
CoreTimes readStatLines(const cpu_set_t* usable) {
    CoreTimes times;
    std::FILE* stat = std::fopen("/proc/stat", "r");
    if (stat == nullptr) return times;
    char line[512];
    while (std::fgets(line, sizeof line, stat) != nullptr) {
        unsigned core = 0;
        unsigned long long t[8] = {};
        if (std::strncmp(line, "cpu", 3) != 0 || line[3] < '0' || line[3] > '9') continue;
        if (std::sscanf(line + 3, "%u %llu %llu %llu %llu %llu %llu %llu %llu", &core, &t[0], &t[1], &t[2], &t[3],
                        &t[4], &t[5], &t[6], &t[7]) != 9)
            continue;
        if (usable != nullptr && (core >= CPU_SETSIZE || !CPU_ISSET(core, usable))) continue;
        times.idle += t[3] + t[4];
        for (unsigned long long part : t) times.total += part;
        times.cores += 1;
    }
    std::fclose(stat);
    return times;
}

}  // namespace

// A line "cpuN user nice system idle iowait irq softirq steal guest guest_nice" a core, in clock
// ticks; a core waiting for I/O is idle too, and the guest times are inside the user times. A
// container whose /proc/stat numbers its cores apart from the mask (none of them in it) is
// counted whole.
CoreTimes readCoreTimes() {
    cpu_set_t usable;
    CPU_ZERO(&usable);
    if (sched_getaffinity(0, sizeof usable, &usable) != 0) return readStatLines(nullptr);
    const CoreTimes inMask = readStatLines(&usable);
    return inMask.cores != 0 ? inMask : readStatLines(nullptr);
}

#endif

double idleCoresBetween(const CoreTimes& before, const CoreTimes& after) {
    if (before.cores == 0 || after.cores != before.cores || after.total <= before.total || after.idle < before.idle)
        return 0.0;
    const double share = double(after.idle - before.idle) / double(after.total - before.total);
    return (share < 1.0 ? share : 1.0) * after.cores;
}

}  // namespace zumq
