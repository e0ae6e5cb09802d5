// Cost of a run call against a memcpy of the same frame, in one run.
#include "api/instance.h"
#include "halvoramide.h"
#include "platform/host.h"
#include "tuning/tuning_param.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace {

std::vector<uint8_t> frame_bytes(int32_t w, int32_t h) {
    std::vector<uint8_t> f(static_cast<size_t>(halvo::nv21_frame_size(w, h)));
    uint32_t x = 12345;
    for (auto &b : f) {
        x = x * 1103515245u + 12345u;
        b = static_cast<uint8_t>(x >> 24);
    }
    return f;
}

void BM_memcpy_frame(benchmark::State &state) {
    const int32_t w = static_cast<int32_t>(state.range(0)), h = static_cast<int32_t>(state.range(1));
    std::vector<uint8_t> src = frame_bytes(w, h), dst(src.size());
    for (auto _ : state) {
        memcpy(dst.data(), src.data(), src.size());
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(src.size()));
}

// Every stage off: the frame control alone (window update, cadence, queue copy).
void BM_run_stages_off(benchmark::State &state) {
    const int32_t w = static_cast<int32_t>(state.range(0)), h = static_cast<int32_t>(state.range(1));
    halvo::tuning_param params{};
    params.frame_interval = 2;
    params.using_gyro_length = 32;
    init_param ip{};
    ip.xml_location = "(benchmark)";
    ip.img_width = w;
    ip.img_height = h;
    scene_handle *inst = nullptr;
    halvo::host_set_log_sink([](void *, int, const char *, const char *) {}, nullptr);
    if (halvo::instance_init(&inst, &ip, &params) != 0) {
        state.SkipWithError("init failed");
        return;
    }
    std::vector<uint8_t> image = frame_bytes(w, h);
    std::vector<int32_t> hist(256, 0);
    std::vector<float> gyro(3 * 128, 0.5f);
    face_record face{};
    scene_param p{};
    p.image = image.data();
    p.y_hist = hist.data();
    p.hist_width = w;
    p.hist_height = h;
    p.img_width = w;
    p.img_height = h;
    p.face_info = &face;
    p.gyro_data = gyro.data();
    p.gyro_num = 8;
    for (auto _ : state) {
        halvoramide_run(inst, &p);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(image.size()));
    halvoramide_deinit(&inst);
    halvo::host_set_log_sink(nullptr, nullptr);
}

}  // namespace

BENCHMARK(BM_memcpy_frame)->Args({640, 480})->Args({1920, 1080});
BENCHMARK(BM_run_stages_off)->Args({640, 480})->Args({1920, 1080});
