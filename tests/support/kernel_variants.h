// The one form of the kernel variant tests: a value-parameterised fixture
// over every kernel variant this machine runs, the scalar reference
// included, each instance named by its variant (".../sse2").
//
//     class StabilityKernels : public halvo_test::kernel_variant_test {};
//     TEST_P(StabilityKernels, ...) { const auto &k = halvo::stability_kernels_for(GetParam()); ... }
//     HALVO_KERNEL_VARIANTS(StabilityKernels);
//
// A test compares what the variant gives with what the scalar reference
// gives on the same page-end buffers (guarded_buffer.h) and odd widths.
#pragma once

#include "scene/kernels.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace halvo_test {

// Every variant that this build carries and this processor runs, scalar first.
inline std::vector<halvo::kernel_isa> runnable_isas() {
    std::vector<halvo::kernel_isa> out;
    for (halvo::kernel_isa isa : halvo::all_kernel_isas)
        if (halvo::kernel_isa_available(isa)) out.push_back(isa);
    return out;
}

inline std::string isa_test_name(const ::testing::TestParamInfo<halvo::kernel_isa> &info) {
    return halvo::kernel_isa_name(info.param);
}

class kernel_variant_test : public ::testing::TestWithParam<halvo::kernel_isa> {
protected:
    bool is_scalar() const { return GetParam() == halvo::kernel_isa::scalar; }
};

}  // namespace halvo_test

#define HALVO_KERNEL_VARIANTS(fixture)                                                                          \
    INSTANTIATE_TEST_SUITE_P(Isa, fixture, ::testing::ValuesIn(halvo_test::runnable_isas()),                    \
                             halvo_test::isa_test_name)
