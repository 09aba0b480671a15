#include "base/usable_cores.h"

#if defined(_WIN32)
#include <windows.h>

#include <bit>
#include <cstdint>
#include <thread>
#elif !defined(ZUMQ_NO_THREADS)
#include <sched.h>

#include <thread>
#endif

namespace zumq {

#if defined(ZUMQ_NO_THREADS)

// A build without threads renders on the calling thread alone.
int usableCoreCount() { return 1; }

#else

namespace {

// Where the mask cannot be read: the machine's count, or one core when even that is unknown.
int machineCoreCount() {
    const unsigned cores = std::thread::hardware_concurrency();
    return cores > 0 ? int(cores) : 1;
}

}  // namespace

#if defined(_WIN32)

// The mask covers the process's processor group, 64 cores at most.
int usableCoreCount() {
    DWORD_PTR process = 0, system = 0;
    if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system) || process == 0) return machineCoreCount();
    return std::popcount(uint64_t(process));
}

#else

int usableCoreCount() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return machineCoreCount();
    const int count = CPU_COUNT(&set);
    return count > 0 ? count : 1;
}

#endif
#endif

}  // namespace zumq
