#pragma once

#include <atomic>
#include <cstdint>

namespace zumq {

// A thread sleeps until a shared count moves on; another thread moves it and wakes the sleepers.
// On Linux these are the standard atomic wait and notify (a futex). The MinGW runtime's own atomic
// wait lost wake-ups under Wine and its threads hung, so on Windows they are the system's
// WaitOnAddress and WakeByAddress, looked up at run time so that the programs import nothing but
// KERNEL32; where the system has neither (before Windows 8), threadWakeAvailable says so.

bool threadWakeAvailable();
// Returns once count no longer holds seen (with acquire order); a wake-up before that is waited out.
void waitWhileEqual(const std::atomic<uint32_t>& count, uint32_t seen);
// As waitWhileEqual, but first looks again and again for up to spinMicros microseconds, yielding
// the core between looks, before the thread goes to sleep: for a thread that has nothing to do
// until count moves. A yield that comes back late means that another thread wanted the core and
// had it meanwhile; the thread then sleeps at once, so that its spin never keeps a thread that
// has work from a core.
void waitWhileEqualAfterSpin(const std::atomic<uint32_t>& count, uint32_t seen, int spinMicros);
// As waitWhileEqualAfterSpin, but the looks keep the core (a pause between them, no yield): for a
// short wait on work that running threads are doing, where a yield on a core that another
// program keeps busy would lose the core for that program's whole time slice. The thread sleeps
// after spinMicros, or at once when the system has taken the core from it meanwhile.
void waitWhileEqualAfterPause(const std::atomic<uint32_t>& count, uint32_t seen, int spinMicros);
void wakeOneWaiter(std::atomic<uint32_t>& count);
void wakeAllWaiters(std::atomic<uint32_t>& count);

}  // namespace zumq
