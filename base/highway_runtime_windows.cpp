// The few run-time pieces of Highway's dynamic dispatch, for the Windows build: Debian packages
// Highway's library for Linux only, while its headers, which hold the kernels themselves, serve
// any compiler. The kernels call through HWY_DYNAMIC_DISPATCH, which asks for the targets this
// processor and its operating system run (SupportedTargets) and keeps the choice in one record
// (GetChosenTarget); HWY_ASSERT and HWY_ABORT end in Abort.
#include <cpuid.h>

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include <hwy/base.h>
#include <hwy/targets.h>

namespace hwy {
namespace {

struct CpuidRegisters {
    uint32_t eax = 0, ebx = 0, ecx = 0, edx = 0;
};

CpuidRegisters cpuid(uint32_t leaf, uint32_t subleaf = 0) {
    CpuidRegisters r;
    __cpuid_count(leaf, subleaf, r.eax, r.ebx, r.ecx, r.edx);
    return r;
}

bool has(uint32_t reg, int bit) { return (reg >> bit & 1u) != 0; }

// The register states the operating system saves on a thread switch (XCR0). xgetbv is written
// out: its intrinsic needs the whole file compiled for XSAVE.
uint64_t savedStates() {
    uint32_t low = 0, high = 0;
    __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    return uint64_t(high) << 32 | low;
}

// Each target needs every instruction-set extension its code is compiled with (the target
// strings of hwy/ops/set_macros-inl.h), the lower targets' too, and for the wider registers the
// operating system's saving of them. AVX2 also asks for LZCNT, which every processor with AVX2
// has; a processor that had AVX2 without it would keep to SSE4.
int64_t detectTargets() {
    int64_t targets = HWY_SCALAR | HWY_EMU128 | HWY_STATIC_TARGET;
    const uint32_t maxLeaf = cpuid(0).eax;
    if (maxLeaf < 1) return targets;
    const CpuidRegisters l1 = cpuid(1);
    const bool ssse3 = has(l1.edx, 25) && has(l1.edx, 26) && has(l1.ecx, 0) && has(l1.ecx, 9);
    if (!ssse3) return targets;
    targets |= HWY_SSSE3;
    const bool sse4 = has(l1.ecx, 19) && has(l1.ecx, 20) && has(l1.ecx, 1) && has(l1.ecx, 25);  // + PCLMUL, AES
    if (!sse4) return targets;
    targets |= HWY_SSE4;

    if (maxLeaf < 7 || !has(l1.ecx, 27)) return targets;  // no leaf 7, or no XGETBV (OSXSAVE)
    const CpuidRegisters l7 = cpuid(7);
    const bool lzcnt = cpuid(0x80000000u).eax >= 0x80000001u && has(cpuid(0x80000001u).ecx, 5);
    const uint64_t states = savedStates();
    const bool ymmSaved = (states & 0x6) == 0x6;  // XMM and the upper halves of YMM
    const bool avx2 = ymmSaved && has(l1.ecx, 28) && has(l1.ecx, 29) && has(l1.ecx, 12) && has(l7.ebx, 5) &&
                      has(l7.ebx, 3) && has(l7.ebx, 8) && lzcnt;  // AVX F16C FMA AVX2 BMI BMI2 LZCNT
    if (!avx2) return targets;
    targets |= HWY_AVX2;
    const bool zmmSaved = (states & 0xE0) == 0xE0;  // the mask registers and both parts of ZMM
    const bool avx3 = zmmSaved && has(l7.ebx, 16) && has(l7.ebx, 17) && has(l7.ebx, 30) && has(l7.ebx, 31);  // F DQ BW VL
    if (avx3) targets |= HWY_AVX3;
    return targets;
}

std::atomic<int64_t> disabledTargets{0};
std::atomic<int64_t> targetsForTest{0};  // 0: what the machine has

}  // namespace

ChosenTarget& GetChosenTarget() {
    static ChosenTarget chosen;
    return chosen;
}

int64_t SupportedTargets() {
    static const int64_t detected = detectTargets();
    const int64_t forTest = targetsForTest.load();
    int64_t targets = (forTest != 0 ? forTest : detected) & ~disabledTargets.load();
    if (targets == 0) targets = HWY_STATIC_TARGET;  // there is always one target to call
    GetChosenTarget().Update(targets);
    return targets;
}

void DisableTargets(int64_t disabled) {
    disabledTargets.store(disabled & ~int64_t(HWY_STATIC_TARGET));
    SupportedTargets();
}

void SetSupportedTargetsForTest(int64_t targets) {
    targetsForTest.store(targets);
    SupportedTargets();
}

void Abort(const char* file, int line, const char* format, ...) {
    std::fprintf(stderr, "%s:%d: ", file, line);
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fputc('\n', stderr);
    std::abort();
}

}  // namespace hwy
