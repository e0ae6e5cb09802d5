// The analysed frame of the benchmarks and of the instruction count: an
// instance with every stage on (a face present), on the tripod path or the
// hand-held path with search_range 8, or with every stage off. Every call is
// analysed (lib_interval 0) against the frame of the call before
// (frame_interval 1); two frames moved against each other alternate, so the
// hand-held path has a shift to find.
#pragma once

#include "api/instance.h"
#include "halvoramide.h"
#include "platform/host.h"
#include "tuning/tuning_param.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace halvo_bench {

inline size_t nv21_bytes(int64_t w, int64_t h) { return static_cast<size_t>(w * h * 3 / 2); }

// A camera-like NV21 frame: smooth luma and chroma gradients with a little
// noise (long runs of near-equal samples, as histograms meet them in real
// frames), moved by (dx, dy) pixels.
inline std::vector<uint8_t> camera_frame(int32_t w, int32_t h, int32_t dx = 0, int32_t dy = 0,
                                         uint32_t seed = 1) {
    std::vector<uint8_t> f(nv21_bytes(w, h));
    uint32_t x = seed * 2654435761u + 12345u;
    auto noise = [&x] {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return x >> 28;  // 0..15
    };
    for (int32_t r = 0; r < h; ++r)
        for (int32_t c = 0; c < w; ++c) {
            const int32_t sr = r + dy, sc = c + dx;
            f[static_cast<size_t>(r) * w + c] =
                static_cast<uint8_t>((sc * 160 / w + sr * 60 / h + 20 + static_cast<int32_t>(noise())) & 255);
        }
    uint8_t *chroma = f.data() + static_cast<size_t>(w) * h;
    for (int32_t r = 0; r < h / 2; ++r)
        for (int32_t k = 0; k < w / 2; ++k) {
            chroma[static_cast<size_t>(r) * w + 2 * k] = static_cast<uint8_t>(100 + k * 80 / w + noise());
            chroma[static_cast<size_t>(r) * w + 2 * k + 1] = static_cast<uint8_t>(150 - r * 60 / h + noise());
        }
    return f;
}

// tripod_gated: the tripod path with bv below BV_thd_MD, so that the
// brightness gate takes the frame's mean luma (and passes it).
enum class run_kind { stages_off, tripod, tripod_gated, handheld };

// The parameter record of an analysed frame with every stage on. Still
// sensor windows give a stable_value of 0: tripod with th1_tri 1, hand-held
// with th1_tri below 0.
inline halvo::tuning_param analysed_params(run_kind kind) {
    halvo::tuning_param p{};
    p.frame_interval = 1;
    p.lib_interval = 0;
    p.using_gyro_length = 32;
    if (kind == run_kind::stages_off) return p;
    p.enabled_range = 1;
    p.enabled_color = 1;
    p.enabled_movement = 1;
    p.enabled_in_out = 1;
    p.enabled_lls = 1;
    // Exposure.
    p.bv_thd_dark = 0;
    p.bv_thd_bright = 300;
    p.avg_img_thd = 100;
    p.dif_face_thrd_1 = 10;
    p.dif_face_thrd_3 = 20;
    p.low_th1 = 30;
    p.high_th1 = 220;
    p.low_th2 = 60;
    p.dark_narrow = 0.7f;
    p.bright_narrow = 0.6f;
    p.HP_range = 5;
    p.f_overexp_thd = 3.0f;
    p.f_underexp_thd = 0.4f;
    p.Hist_steep = 30.0f;
    // Colour: no light in the scene, the hue analysis runs (bv at thrd_bv_2).
    p.low_thresd = 20;
    p.high_thresd = 240;
    p.low_ratio_thrd = 0.5f;
    p.high_ratio_thrd = 5.0f;
    p.thrd_bv_2 = 150;
    p.range = 10;
    p.solid_ratio_thd = 0.5f;
    p.diff_total_thd = 10;
    // Stability: the movement measure runs.
    p.th1_tri = kind == run_kind::handheld ? -1.0f : 1.0f;
    p.th2_han = 1.0f;
    p.thrd_tripod = 0.5f;
    p.thrd_stable = 0.05f;
    p.diff_thrd = 20;
    p.search_range = 8;
    p.BV_thd_MD = kind == run_kind::tripod_gated ? 200 : 0;
    return p;
}

struct analysed_run {
    scene_handle *inst = nullptr;
    run_kind kind = run_kind::stages_off;
    std::vector<uint8_t> frames[2];
    std::vector<int32_t> hist = std::vector<int32_t>(256, 0);
    std::vector<float> gyro = std::vector<float>(3 * 128, 0.25f), acc = std::vector<float>(3 * 128, 9.8f);
    face_record face{};
    scene_param p{};
    int which = 0;
    int32_t lib_interval = 0;  // above 0: every call after the first analysed one is skipped for that many calls

    bool start(run_kind k, int32_t w, int32_t h) {
        kind = k;
        halvo::tuning_param params = analysed_params(kind);
        params.lib_interval = lib_interval;
        init_param ip{};
        ip.xml_location = "(benchmark)";
        ip.img_width = w;
        ip.img_height = h;
        halvo::host_set_log_sink([](void *, int, const char *, const char *) {}, nullptr);
        if (halvo::instance_init(&inst, &ip, &params) != 0) return false;
        frames[0] = camera_frame(w, h, 0, 0);
        frames[1] = camera_frame(w, h, 3, -2, 2);
        for (int64_t i = 0; i < static_cast<int64_t>(w) * h; ++i) ++hist[frames[0][static_cast<size_t>(i)]];
        face = {1, h / 4, w / 6, w / 3, h / 4};
        p.y_hist = hist.data();
        p.hist_width = w;
        p.hist_height = h;
        p.img_width = w;
        p.img_height = h;
        p.bv = 150;
        p.face_info = &face;
        p.gyro_data = gyro.data();
        p.gyro_num = 8;
        p.acc_data = acc.data();
        p.acc_num = 8;
        // Warm-up call: stores the first reference.
        p.image = frames[1].data();
        halvoramide_run(inst, &p);
        return true;
    }
    void step() {
        p.image = frames[which].data();
        which ^= 1;
        halvoramide_run(inst, &p);
    }
    // Whether the last analysed frame took the path this run stands for.
    bool stages_ran() const {
        if (kind == run_kind::stages_off) return true;
        return p.flag != 99 && p.solid_color != 99 && p.local_movement_flag != 99 && p.local_movement_flag != 2 &&
               p.face != 0 && p.stable_flag == (kind == run_kind::handheld ? 1 : 0) &&
               (kind != run_kind::tripod_gated || inst->explain.stability.mean_luma >= 0);
    }
    ~analysed_run() {
        if (inst != nullptr) halvoramide_deinit(&inst);
        halvo::host_set_log_sink(nullptr, nullptr);
    }
};

}  // namespace halvo_bench
