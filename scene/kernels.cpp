#include "kernels.h"

#include <atomic>

namespace halvo {

bool kernel_isa_available(kernel_isa isa) {
    switch (isa) {
    case kernel_isa::scalar: return true;
#if defined(HALVO_KERNELS_X86)
    case kernel_isa::sse2: return true;  // part of the x86-64 baseline
    // The AVX2 rows use BMI1, PCLMULQDQ and POPCNT as well (every AVX2
    // processor has them; a virtual machine could hide one).
    case kernel_isa::avx2:
        return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") && __builtin_cpu_supports("pclmul") &&
               __builtin_cpu_supports("popcnt");
#endif
#if defined(HALVO_KERNELS_NEON)
    case kernel_isa::neon: return true;  // part of the AArch64 baseline
#endif
    default: return false;
    }
}

kernel_isa kernel_isa_best() {
    static std::atomic<int> cached{-1};
    int v = cached.load(std::memory_order_relaxed);
    if (v >= 0) return static_cast<kernel_isa>(v);
    kernel_isa best = kernel_isa::scalar;
    for (kernel_isa isa : all_kernel_isas)
        if (kernel_isa_available(isa)) best = isa;
    cached.store(static_cast<int>(best), std::memory_order_relaxed);
    return best;
}

uint64_t byte_sum_scalar(const uint8_t *src, int64_t n) {
    uint64_t s = 0;
    for (int64_t i = 0; i < n; ++i) s += src[i];
    return s;
}

const char *kernel_isa_name(kernel_isa isa) {
    switch (isa) {
    case kernel_isa::scalar: return "scalar";
    case kernel_isa::sse2: return "sse2";
    case kernel_isa::avx2: return "avx2";
    case kernel_isa::neon: return "neon";
    case kernel_isa::count: break;
    }
    return "unknown";
}

}  // namespace halvo
