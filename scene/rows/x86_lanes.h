// Helpers shared by the x86 rows: horizontal sums of 64-bit lanes.
#pragma once

#include "scene/kernels.h"

#if defined(HALVO_KERNELS_X86)
#include <immintrin.h>

#include <cstdint>

namespace halvo {

inline uint64_t sum_lanes64_sse2(__m128i s) {
    return static_cast<uint64_t>(_mm_cvtsi128_si64(s)) +
           static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(s, s)));
}

HALVO_TARGET_AVX2 inline uint64_t sum_lanes64_avx2(__m256i s) {
    return sum_lanes64_sse2(_mm_add_epi64(_mm256_castsi256_si128(s), _mm256_extracti128_si256(s, 1)));
}

}  // namespace halvo
#endif
