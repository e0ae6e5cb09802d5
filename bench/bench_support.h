// Shared pieces of the benchmark suite: the frame sizes, test frames and the
// one memcpy unit. Every figure that depends on the frame size takes the
// width and height as its first two arguments, so that scripts/bench-ratios
// can divide its median by BM_memcpy_frame of the same size from the same run.
#pragma once

#include "analysed_frame.h"
#include "scene/kernels.h"

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace halvo_bench {

constexpr int64_t frame_sizes[][2] = {{640, 480}, {1280, 720}, {1920, 1080}};

// Uniform noise over the whole byte range.
inline std::vector<uint8_t> noise_bytes(size_t n, uint32_t seed) {
    std::vector<uint8_t> v(n);
    uint32_t x = seed * 2654435761u + 1u;
    for (auto &b : v) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<uint8_t>(x >> 24);
    }
    return v;
}

inline void set_frame_bytes(benchmark::State &state, int64_t w, int64_t h) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(nv21_bytes(w, h)));
}

// False (and the run skipped) when this build or processor lacks `isa`.
inline bool pick_isa(benchmark::State &state, halvo::kernel_isa isa) {
    if (!halvo::kernel_isa_available(isa)) {
        state.SkipWithError("variant not available here");
        return false;
    }
    state.SetLabel(halvo::kernel_isa_name(isa));
    return true;
}

// W, H for every frame size.
inline void size_args(benchmark::internal::Benchmark *b) {
    for (const auto &s : frame_sizes) b->Args({s[0], s[1]});
}

// W, H, extra for every frame size and every extra value.
inline void size_and(benchmark::internal::Benchmark *b, std::initializer_list<int64_t> extra) {
    for (const auto &s : frame_sizes)
        for (int64_t e : extra) b->Args({s[0], s[1], e});
}

// W, H, isa for every frame size and every variant this machine runs.
inline void size_isa_args(benchmark::internal::Benchmark *b) {
    for (const auto &s : frame_sizes)
        for (halvo::kernel_isa isa : halvo::all_kernel_isas)
            if (halvo::kernel_isa_available(isa)) b->Args({s[0], s[1], static_cast<int64_t>(isa)});
}

}  // namespace halvo_bench
