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
// the core to any other thread that is ready meanwhile, before the thread goes to sleep.
void waitWhileEqualAfterSpin(const std::atomic<uint32_t>& count, uint32_t seen, int spinMicros);
void wakeOneWaiter(std::atomic<uint32_t>& count);
void wakeAllWaiters(std::atomic<uint32_t>& count);

}  // namespace zumq
