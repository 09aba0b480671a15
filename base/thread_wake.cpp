#include "base/thread_wake.h"

#if !defined(ZUMQ_NO_THREADS)
#include <chrono>
#include <thread>
#endif

#if defined(_WIN32)
#include <windows.h>
#endif

namespace zumq {

#if defined(_WIN32)

namespace {

using WaitOnAddressFunction = BOOL(WINAPI*)(volatile VOID*, PVOID, SIZE_T, DWORD);
using WakeByAddressFunction = VOID(WINAPI*)(PVOID);

struct AddressWait {
    WaitOnAddressFunction wait = nullptr;
    WakeByAddressFunction wakeOne = nullptr;
    WakeByAddressFunction wakeAll = nullptr;
};

// The functions live in kernelbase.dll, which every process of Windows 8 and later has loaded.
AddressWait findAddressWait() {
    AddressWait found;
    HMODULE library = GetModuleHandleW(L"kernelbase.dll");
    if (library == nullptr) return found;
    found.wait = reinterpret_cast<WaitOnAddressFunction>(
        reinterpret_cast<void*>(GetProcAddress(library, "WaitOnAddress")));
    found.wakeOne = reinterpret_cast<WakeByAddressFunction>(
        reinterpret_cast<void*>(GetProcAddress(library, "WakeByAddressSingle")));
    found.wakeAll = reinterpret_cast<WakeByAddressFunction>(
        reinterpret_cast<void*>(GetProcAddress(library, "WakeByAddressAll")));
    // All three or none, which lets threadWakeAvailable test wait alone.
    if (found.wait == nullptr || found.wakeOne == nullptr || found.wakeAll == nullptr) found = {};
    return found;
}

const AddressWait& addressWait() {
    // Initialised once, on the first call, even when several threads arrive together.
    static const AddressWait functions = findAddressWait();
    return functions;
}

// The system compares the four bytes themselves: an atomic of 32 bits is one plain word.
static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) && std::atomic<uint32_t>::is_always_lock_free);
PVOID addressOf(const std::atomic<uint32_t>& count) {
    return const_cast<PVOID>(static_cast<const volatile void*>(&count));
}

}  // namespace

bool threadWakeAvailable() { return addressWait().wait != nullptr; }

// WaitOnAddress can return with the count unchanged, hence the loop. It compares against seen
// itself: if the count goes from 5 to 6 just after the load, it returns at once instead of missing
// the wake-up.
void waitWhileEqual(const std::atomic<uint32_t>& count, uint32_t seen) {
    while (count.load(std::memory_order_acquire) == seen) addressWait().wait(addressOf(count), &seen, sizeof seen, INFINITE);
}

void wakeOneWaiter(std::atomic<uint32_t>& count) { addressWait().wakeOne(addressOf(count)); }
void wakeAllWaiters(std::atomic<uint32_t>& count) { addressWait().wakeAll(addressOf(count)); }

#elif defined(ZUMQ_NO_THREADS)

// No other thread exists to wait for or to wake.
bool threadWakeAvailable() { return false; }
void waitWhileEqual(const std::atomic<uint32_t>&, uint32_t) {}
void waitWhileEqualAfterSpin(const std::atomic<uint32_t>&, uint32_t, int) {}
void waitWhileEqualAfterPause(const std::atomic<uint32_t>&, uint32_t, int) {}
void wakeOneWaiter(std::atomic<uint32_t>&) {}
void wakeAllWaiters(std::atomic<uint32_t>&) {}

#else

bool threadWakeAvailable() { return true; }

void waitWhileEqual(const std::atomic<uint32_t>& count, uint32_t seen) { count.wait(seen, std::memory_order_acquire); }

void wakeOneWaiter(std::atomic<uint32_t>& count) { count.notify_one(); }
void wakeAllWaiters(std::atomic<uint32_t>& count) { count.notify_all(); }

#endif

#if !defined(ZUMQ_NO_THREADS)
namespace {

using Clock = std::chrono::steady_clock;

// A thread that looks again after a yield with no other thread ready, or after a pause, does so
// within a few microseconds; a longer gap means that the system ran another thread on the core
// meanwhile, for that thread's time slice, milliseconds on a loaded core.
constexpr auto kCoreGivenAway = std::chrono::microseconds(30);

void pauseBriefly() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// Looks at count again and again, with between(), for up to spinMicros microseconds, then sleeps:
// also at once when a look comes late, the core having been given away meanwhile.
template <typename Between>
void waitAfterLooks(const std::atomic<uint32_t>& count, uint32_t seen, int spinMicros, Between between) {
    auto before = Clock::now();
    const auto until = before + std::chrono::microseconds(spinMicros);
    while (count.load(std::memory_order_acquire) == seen) {
        between();
        const auto after = Clock::now();
        if (after >= until || after - before > kCoreGivenAway) return waitWhileEqual(count, seen);
        before = after;
    }
}

}  // namespace

void waitWhileEqualAfterSpin(const std::atomic<uint32_t>& count, uint32_t seen, int spinMicros) {
    waitAfterLooks(count, seen, spinMicros, [] { std::this_thread::yield(); });
}

void waitWhileEqualAfterPause(const std::atomic<uint32_t>& count, uint32_t seen, int spinMicros) {
    waitAfterLooks(count, seen, spinMicros, pauseBriefly);
}
#endif

}  // namespace zumq
