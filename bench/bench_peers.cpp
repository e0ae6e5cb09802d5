// What a user would write instead, on the same frames, read against
// BM_memcpy_frame of the same size: the colour analysis composed from OpenCV
// calls doing the same steps (quarter-size sampling of luma and chroma, YUV to
// RGB, RGB to hue, the luma and hue histograms, the channel means), and
// libyuv's NV21 to RGB conversion of an image of the same quarter size. Built
// only when the optional libraries were found (HALVO_BENCH_OPENCV,
// HALVO_BENCH_LIBYUV).
#include "bench_support.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#if defined(HALVO_BENCH_OPENCV)
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif
#if defined(HALVO_BENCH_LIBYUV)
#include <libyuv.h>
#endif

namespace {

using namespace halvo_bench;

#if defined(HALVO_BENCH_OPENCV)
// OpenCV's 8-bit HSV holds hue in 2-degree steps (0..179), so its hue
// histogram has 180 bins; that makes the composition a little cheaper than
// the 360-bin step it stands for.
// The frame is the one BM_color_part2 analyses.
void BM_peer_opencv_color(benchmark::State &state) {
    const int32_t w = static_cast<int32_t>(state.range(0)), h = static_cast<int32_t>(state.range(1));
    std::vector<uint8_t> frame = noise_bytes(nv21_bytes(w, h), 2);
    cv::setNumThreads(1);  // the library runs on the caller's one thread
    const cv::Mat luma(h, w, CV_8UC1, frame.data());
    const cv::Mat chroma(h / 2, w / 2, CV_8UC2, frame.data() + static_cast<size_t>(w) * h);
    cv::Mat y_quarter, ycrcb, rgb, hsv, luma_hist, hue_hist;
    std::vector<cv::Mat> vu(2), planes(3), hsv_planes(3);
    const int luma_bins[] = {256}, hue_bins[] = {180};
    const float luma_range[] = {0, 256}, hue_range[] = {0, 180};
    const float *luma_ranges[] = {luma_range}, *hue_ranges[] = {hue_range};
    const int channel0[] = {0};
    for (auto _ : state) {
        cv::resize(luma, y_quarter, cv::Size(w / 2, h / 2), 0, 0, cv::INTER_NEAREST);
        cv::split(chroma, vu);  // V, U
        planes[0] = y_quarter;
        planes[1] = vu[0];
        planes[2] = vu[1];
        cv::merge(planes, ycrcb);
        cv::cvtColor(ycrcb, rgb, cv::COLOR_YCrCb2RGB);
        cv::calcHist(&y_quarter, 1, channel0, cv::Mat(), luma_hist, 1, luma_bins, luma_ranges);
        const cv::Scalar means = cv::mean(rgb);
        cv::cvtColor(rgb, hsv, cv::COLOR_RGB2HSV);
        cv::calcHist(&hsv, 1, channel0, cv::Mat(), hue_hist, 1, hue_bins, hue_ranges);
        benchmark::DoNotOptimize(means);
        benchmark::DoNotOptimize(hue_hist.data);
        benchmark::ClobberMemory();
    }
    set_frame_bytes(state, w, h);
}
BENCHMARK(BM_peer_opencv_color)->Apply(size_args);
#endif

#if defined(HALVO_BENCH_LIBYUV)
// NV21 of (W/2) x (H/2) pixels to packed RGB: as many RGB samples as the
// colour stage converts.
void BM_peer_libyuv_nv21_to_rgb(benchmark::State &state) {
    const int32_t w = static_cast<int32_t>(state.range(0)), h = static_cast<int32_t>(state.range(1));
    const int32_t qw = w / 2, qh = h / 2;
    std::vector<uint8_t> small = camera_frame(qw, qh);
    std::vector<uint8_t> rgb(static_cast<size_t>(qw) * qh * 3);
    for (auto _ : state) {
        libyuv::NV21ToRGB24(small.data(), qw, small.data() + static_cast<size_t>(qw) * qh, qw, rgb.data(), 3 * qw,
                            qw, qh);
        benchmark::DoNotOptimize(rgb.data());
        benchmark::ClobberMemory();
    }
    set_frame_bytes(state, w, h);
}
BENCHMARK(BM_peer_libyuv_nv21_to_rgb)->Apply(size_args);
#endif

}  // namespace
