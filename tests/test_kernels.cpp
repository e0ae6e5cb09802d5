// The kernel variant choice: the scalar reference is always there, the best
// variant is the fastest one that runs here, each build carries exactly the
// variants of its architecture (none but scalar under HALVO_FORCE_SCALAR), and
// every family's table array has an entry for each of them.
#include "scene/color_kernels.h"
#include "scene/image_mean.h"
#include "scene/kernels.h"
#include "scene/stability_kernels.h"

#include <gtest/gtest.h>

#include <initializer_list>

using halvo::kernel_isa;

TEST(KernelIsa, BestIsTheFastestAvailable) {
    EXPECT_TRUE(halvo::kernel_isa_available(kernel_isa::scalar));
    const kernel_isa best = halvo::kernel_isa_best();
    EXPECT_TRUE(halvo::kernel_isa_available(best)) << halvo::kernel_isa_name(best);
    EXPECT_EQ(halvo::kernel_isa_best(), best);  // the cached answer is the same
    kernel_isa want = kernel_isa::scalar;
    if (halvo::kernel_isa_available(kernel_isa::sse2)) want = kernel_isa::sse2;
    if (halvo::kernel_isa_available(kernel_isa::avx2)) want = kernel_isa::avx2;
    if (halvo::kernel_isa_available(kernel_isa::neon)) want = kernel_isa::neon;
    EXPECT_EQ(best, want) << halvo::kernel_isa_name(best);
}

TEST(KernelIsa, EachArchitectureCarriesItsVariants) {
#if defined(HALVO_FORCE_SCALAR)
    EXPECT_EQ(halvo::kernel_isa_best(), kernel_isa::scalar);
    for (kernel_isa isa : {kernel_isa::sse2, kernel_isa::avx2, kernel_isa::neon})
        EXPECT_FALSE(halvo::kernel_isa_available(isa)) << halvo::kernel_isa_name(isa);
#elif defined(__aarch64__)
    // NEON is part of the AArch64 baseline: every phone and qemu-aarch64 run it.
    EXPECT_TRUE(halvo::kernel_isa_available(kernel_isa::neon));
    EXPECT_EQ(halvo::kernel_isa_best(), kernel_isa::neon);
    EXPECT_FALSE(halvo::kernel_isa_available(kernel_isa::sse2));
    EXPECT_FALSE(halvo::kernel_isa_available(kernel_isa::avx2));
#elif defined(__x86_64__)
    EXPECT_TRUE(halvo::kernel_isa_available(kernel_isa::sse2));
    EXPECT_EQ(halvo::kernel_isa_available(kernel_isa::avx2), __builtin_cpu_supports("avx2") != 0);
    EXPECT_FALSE(halvo::kernel_isa_available(kernel_isa::neon));
#else
    GTEST_SKIP() << "no fast kernel variants on this architecture";
#endif
}

// A variant that runs here has a table of its own in every family (a
// missing entry in a table array would quietly give the scalar one); a
// variant that does not run here gives the scalar table.
TEST(KernelIsa, EveryFamilyHasATablePerRunnableVariant) {
    const halvo::color_kernels *color_scalar = &halvo::color_kernels_for(kernel_isa::scalar);
    const halvo::stability_kernels *stability_scalar = &halvo::stability_kernels_for(kernel_isa::scalar);
    const halvo::luma_sum_kernels *luma_scalar = &halvo::luma_sum_kernels_for(kernel_isa::scalar);
    EXPECT_EQ(luma_scalar->sum, &halvo::luma_sum_reference);
    for (kernel_isa isa : halvo::all_kernel_isas) {
        if (isa == kernel_isa::scalar) continue;
        const bool runs = halvo::kernel_isa_available(isa);
        EXPECT_EQ(&halvo::color_kernels_for(isa) != color_scalar, runs) << halvo::kernel_isa_name(isa);
        EXPECT_EQ(&halvo::stability_kernels_for(isa) != stability_scalar, runs) << halvo::kernel_isa_name(isa);
        EXPECT_EQ(&halvo::luma_sum_kernels_for(isa) != luma_scalar, runs) << halvo::kernel_isa_name(isa);
    }
    // Out of range gives the scalar table too.
    EXPECT_EQ(&halvo::color_kernels_for(kernel_isa::count), color_scalar);
}
