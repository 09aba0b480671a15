#pragma once

namespace zumq {

// The number of cores this process may run on: its affinity mask (sched_getaffinity on Linux, the
// process affinity mask on Windows), which taskset, a container or a job object may have narrowed
// below the machine's core count. At least 1.
int usableCoreCount();

}  // namespace zumq
