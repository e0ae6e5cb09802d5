#include "stability.h"

#include "base/log.h"
#include "base/timing.h"
#include "scene/kernels.h"
#include "scene/stability_kernels.h"

#include <cmath>
#include <cstdlib>

namespace halvo {

namespace {

constexpr int32_t window_axis = 128;  // samples per axis in a sensor window
constexpr float not_measured_ratio = 100.0f;

enum class sensor_kind { gyro, acc };

int32_t classify(float stable_value, float th1_tri, float th2_han) {
    if (stable_value <= th1_tri) return 0;
    if (stable_value <= th2_han) return 1;
    return 2;  // also a NaN stable_value
}

bool projections_fit(const stability_work *work, int32_t width, int32_t height, int32_t r);
uint32_t *image_sums(stability_work *work, int32_t width, int32_t height);
void project_image(const stability_kernels &k, stability_work *work, const uint8_t *image, int32_t width,
                   int32_t height);
bool compensated_difference(const stability_kernels &k, stability_work *work, const uint8_t *ref_frame,
                            const uint8_t *image, int32_t height, int32_t width, uint8_t diff_thrd,
                            int32_t search_range, bool image_projected, float *share);

int part3(sensor_kind kind, stability_work *work, const float *window, const uint8_t *ref_frame,
          const uint8_t *image, int32_t width, int32_t height, int32_t bv, const tuning_param *params,
          float *smoothed_diff, int32_t *stable_flag, int32_t *local_movement_flag, float *diff_ratio) {
    log_debug("enter part3\n");
    const double start = timing_start();
    const stability_kernels &k = stability_kernels_for(kernel_isa_best());

    // A window shorter than the statistic needs is not a measurement of the
    // phone: the frame is classed as moving and not measured.
    int32_t length = params->using_gyro_length;
    if (length > window_axis) length = window_axis;
    const int32_t least = kind == sensor_kind::gyro ? 1 : 2;
    int32_t flag = 2;
    if (length >= least) {
        float stat[3];
        for (int axis = 0; axis < 3; ++axis) {
            const float *samples = window + axis * window_axis;
            stat[axis] = kind == sensor_kind::gyro ? gyro_axis_statistic(samples, length)
                                                   : acc_axis_statistic(samples, length);
        }
        const float stable_value = (stat[0] + stat[1]) + stat[2];
        if (kind == sensor_kind::acc) {
            log_debug("acc stable x: %f\n", stat[0]);
            log_debug("acc stable y: %f\n", stat[1]);
            log_debug("acc stable z: %f\n", stat[2]);
            log_debug("stable_value: %f\n", stable_value);
        }
        flag = classify(stable_value, params->th1_tri, params->th2_han);
    }

    // Brightness gate: bv, or else the integer mean luma from a 64-bit sum.
    // The mean is only formed when bv does not already open the gate. A
    // hand-held frame takes its byte sum from the row sums of its own
    // projection, which the shift estimate then reuses: one pass over the
    // plane instead of two.
    bool measure = false;
    bool image_projected = false;
    const int64_t n_pixels = static_cast<int64_t>(width) * height;
    if ((flag == 0 || flag == 1) && width >= 1 && height >= 1) {
        measure = bv >= params->BV_thd_MD;
        if (!measure) {
            uint64_t sum;
            if (flag == 1 && projections_fit(work, width, height, params->search_range)) {
                project_image(k, work, image, width, height);
                const uint32_t *img_rows = image_sums(work, width, height);
                sum = 0;
                for (int32_t y = 0; y < height; ++y) sum += img_rows[y];
                image_projected = true;
            } else {
                sum = k.byte_sum(image, n_pixels);
            }
            measure = static_cast<int64_t>(sum) / n_pixels >= params->avg_img_thd_MD;
        }
    }

    float ratio = not_measured_ratio;
    if (measure) {
        if (flag == 0)
            ratio = plain_difference(k, ref_frame, image, height, width, params->diff_thrd);
        else
            measure = compensated_difference(k, work, ref_frame, image, height, width, params->diff_thrd,
                                             params->search_range, image_projected, &ratio);
    }

    int32_t movement = 2;
    if (measure) {
        const float s = static_cast<float>(static_cast<double>(*smoothed_diff) * 0.5 +
                                           static_cast<double>(ratio) * 0.5);
        *smoothed_diff = s;
        if (flag == 0)
            movement = s >= params->thrd_tripod / 10.0f ? 1 : 0;
        else
            movement = s >= params->thrd_stable ? 1 : 0;
    } else {
        ratio = not_measured_ratio;
        *smoothed_diff = 1.0f;  // the smoothing starts again
    }

    *stable_flag = flag;
    *local_movement_flag = movement;
    *diff_ratio = ratio;
    log_timing("part3: %.3f ms\n", start);
    log_debug("part3 success!\n");
    return 0;
}

}  // namespace

bool stability_work_alloc(stability_work *work, int32_t n_pixels, int32_t search_range) {
    *work = stability_work{};
    work->n_pixels = n_pixels;
    work->search_range = search_range;
    work->profile_range = -1;
    if (n_pixels < 1 || search_range < 0) return true;
    // A central window needs W and H both at least 2r + 1.
    const int64_t side = 2 * static_cast<int64_t>(search_range) + 1;
    if (side > n_pixels || side * side > n_pixels) return true;
    // Among W * H = N with W, H >= side, W + H is largest at W = side.
    const int64_t capacity = n_pixels / side + side;
    work->projections = static_cast<uint32_t *>(calloc(static_cast<size_t>(2 * capacity), sizeof(uint32_t)));
    work->profiles = static_cast<uint64_t *>(calloc(static_cast<size_t>(2 * side), sizeof(uint64_t)));
    if (work->projections == nullptr || work->profiles == nullptr) {
        stability_work_free(work);
        return false;
    }
    work->projection_capacity = capacity;
    work->profile_range = search_range;
    return true;
}

void stability_work_free(stability_work *work) {
    free(work->projections);
    free(work->profiles);
    free(work->cache_block);
    free(work->cache_sets);
    *work = stability_work{};
    work->profile_range = -1;
}

bool stability_cache_alloc(stability_work *work, int32_t width, int32_t height, const uint8_t *queue,
                           size_t slot_bytes, int32_t slots) {
    if (slots < 1 || queue == nullptr || slot_bytes == 0 || work->cache_slots != 0 ||
        static_cast<int64_t>(width) * height != work->n_pixels ||
        !projections_fit(work, width, height, work->search_range))
        return true;
    const size_t set_words = static_cast<size_t>(width) + static_cast<size_t>(height);
    const size_t sets = static_cast<size_t>(slots) + 1;
    uint32_t *block = static_cast<uint32_t *>(calloc(sets * set_words, sizeof(uint32_t)));
    stability_cached_sums *entries = static_cast<stability_cached_sums *>(calloc(sets, sizeof(stability_cached_sums)));
    if (block == nullptr || entries == nullptr) {
        free(block);
        free(entries);
        return false;
    }
    for (size_t i = 0; i < sets; ++i) entries[i] = stability_cached_sums{block + i * set_words, 0};
    work->cache_slots = slots;
    work->cache_width = width;
    work->cache_height = height;
    work->cache_queue = queue;
    work->cache_slot_bytes = slot_bytes;
    work->cache_block = block;
    work->cache_sets = entries;
    work->cache_pending = nullptr;
    work->cache_reuses = 0;
    return true;
}

void stability_cache_stored(stability_work *work, int32_t slot, const uint8_t *image) {
    if (work->cache_slots == 0 || slot < 0 || slot >= work->cache_slots) return;
    stability_cached_sums &stored = work->cache_sets[slot];
    if (image != nullptr && work->cache_pending == image) {
        // The current set holds the sums of exactly the bytes now in the slot.
        stability_cached_sums &current = work->cache_sets[work->cache_slots];
        uint32_t *sums = stored.sums;
        stored.sums = current.sums;
        current.sums = sums;
        stored.valid = 1;
    } else {
        stored.valid = 0;
    }
    work->cache_pending = nullptr;
}

int part3_gyro(stability_work *work, const float *window, const uint8_t *ref_frame,
               const uint8_t *image, int32_t img_width, int32_t img_height, int32_t bv,
               const tuning_param *params, float *smoothed_diff, int32_t *stable_flag,
               int32_t *local_movement_flag, float *diff_ratio) {
    return part3(sensor_kind::gyro, work, window, ref_frame, image, img_width, img_height, bv, params,
                 smoothed_diff, stable_flag, local_movement_flag, diff_ratio);
}

int part3_acc(stability_work *work, const float *window, const uint8_t *ref_frame,
              const uint8_t *image, int32_t img_width, int32_t img_height, int32_t bv,
              const tuning_param *params, float *smoothed_diff, int32_t *stable_flag,
              int32_t *local_movement_flag, float *diff_ratio) {
    return part3(sensor_kind::acc, work, window, ref_frame, image, img_width, img_height, bv, params,
                 smoothed_diff, stable_flag, local_movement_flag, diff_ratio);
}

// Mean absolute deviation, single precision, sums in index order.
float gyro_axis_statistic(const float *samples, int32_t length) {
    const float n = static_cast<float>(length);
    float sum = 0.0f;
    for (int32_t i = 0; i < length; ++i) sum += samples[i];
    const float mean = sum / n;
    float deviation = 0.0f;
    for (int32_t i = 0; i < length; ++i) deviation += std::fabs(samples[i] - mean);
    return deviation / n;
}

// Mean absolute change between neighbouring samples.
float acc_axis_statistic(const float *samples, int32_t length) {
    float sum = 0.0f;
    for (int32_t i = 1; i < length; ++i) sum += std::fabs(samples[i - 1] - samples[i]);
    return sum / static_cast<float>(length - 1);
}

float plain_difference(const stability_kernels &k, const uint8_t *ref_frame, const uint8_t *image,
                       int32_t height, int32_t width, uint8_t diff_thrd) {
    const int64_t n = static_cast<int64_t>(width) * height;
    const uint64_t count = k.count_changed(image, ref_frame, n, diff_thrd);
    return static_cast<float>(count) / static_cast<float>(n);
}

int32_t pick_shift(const uint64_t *profile, int32_t search_range) {
    const int32_t r = search_range;
    int32_t best = 0;
    for (int32_t i = 1; i <= 2 * r; ++i)
        if (profile[i] < profile[best]) best = i;
    int32_t shift = best - r;
    if (shift > r - 1) shift = r - 1;
    if (shift < -r) shift = -r;
    return shift;
}

namespace {

// Whether a frame of this size has a central window for range r and the
// work holds its projections and profiles.
bool projections_fit(const stability_work *work, int32_t width, int32_t height, int32_t r) {
    if (r < 0) return false;
    // W > 2r and H > 2r, checked without forming 2r.
    if (width < 1 || height < 1 || (width - 1) / 2 < r || (height - 1) / 2 < r) return false;
    return work != nullptr && r <= work->profile_range &&
           static_cast<int64_t>(width) + height <= work->projection_capacity;
}

bool cache_holds(const stability_work *work, int32_t width, int32_t height) {
    return work->cache_slots > 0 && width == work->cache_width && height == work->cache_height;
}

// The queue slot that starts at `frame`, or -1.
int32_t cache_slot_of(const stability_work *work, const uint8_t *frame) {
    const uintptr_t base = reinterpret_cast<uintptr_t>(work->cache_queue);
    const uintptr_t at = reinterpret_cast<uintptr_t>(frame);
    if (at < base || (at - base) % work->cache_slot_bytes != 0) return -1;
    const uintptr_t slot = (at - base) / work->cache_slot_bytes;
    return slot < static_cast<uintptr_t>(work->cache_slots) ? static_cast<int32_t>(slot) : -1;
}

// Where the current frame's projections go (a frame that fits the work): the
// cache's current set, which the queue copy then keeps with the slot, or the
// work's own storage.
uint32_t *image_sums(stability_work *work, int32_t width, int32_t height) {
    if (cache_holds(work, width, height)) return work->cache_sets[work->cache_slots].sums;
    return work->projections + static_cast<size_t>(height) + static_cast<size_t>(width);
}

// Projects the current frame to image_sums; a current set so made is noted
// for the queue copy of this call.
void project_image(const stability_kernels &k, stability_work *work, const uint8_t *image, int32_t width,
                   int32_t height) {
    uint32_t *rows = image_sums(work, width, height);
    k.project(image, width, height, rows, rows + height);
    if (cache_holds(work, width, height)) work->cache_pending = image;
}

// The shift-compensated difference; with `image_projected` the current
// frame's projections are already where image_sums puts them (the brightness
// gate made them).
bool compensated_difference(const stability_kernels &k, stability_work *work, const uint8_t *ref_frame,
                            const uint8_t *image, int32_t height, int32_t width, uint8_t diff_thrd,
                            int32_t search_range, bool image_projected, float *share) {
    const int32_t r = search_range;
    if (!projections_fit(work, width, height, r)) return false;

    const double begin = timing_start();
    // The reference's sums: kept with its queue slot when the cache holds this
    // shape, else in the work's own storage.
    const int32_t ref_slot = cache_holds(work, width, height) ? cache_slot_of(work, ref_frame) : -1;
    stability_cached_sums *ref_set = ref_slot >= 0 ? &work->cache_sets[ref_slot] : nullptr;
    uint32_t *ref_rows = ref_set != nullptr ? ref_set->sums : work->projections;
    uint32_t *ref_cols = ref_rows + height;
    const uint32_t *img_rows = image_sums(work, width, height);
    const uint32_t *img_cols = img_rows + height;
    const int32_t shifts = 2 * r + 1;
    uint64_t *row_profile = work->profiles;
    uint64_t *col_profile = row_profile + shifts;
    log_timing("part3_0: %.3f ms\n", begin);

    const double projections_start = timing_start();
    if (ref_set != nullptr && ref_set->valid != 0) {
        ++work->cache_reuses;
    } else {
        k.project(ref_frame, width, height, ref_rows, ref_cols);
        if (ref_set != nullptr) ref_set->valid = 1;
    }
    if (!image_projected) project_image(k, work, image, width, height);
    log_timing("part3_1: %.3f ms\n", projections_start);

    const int32_t inner_rows = height - 2 * r;
    const int32_t inner_cols = width - 2 * r;
    for (int32_t i = 0; i < shifts; ++i) {
        const int32_t s = i - r;
        row_profile[i] = k.profile_entry(img_rows + r, ref_rows + r + s, inner_rows);
        col_profile[i] = k.profile_entry(img_cols + r, ref_cols + r + s, inner_cols);
    }
    const int32_t dy = pick_shift(row_profile, r);
    const int32_t dx = pick_shift(col_profile, r);

    const double count_start = timing_start();
    uint64_t count = 0;
    const size_t stride = static_cast<size_t>(width);
    for (int32_t y = r; y < height - r; ++y) {
        const uint8_t *cur = image + static_cast<size_t>(y) * stride + r;
        const uint8_t *ref = ref_frame + static_cast<size_t>(y + dy) * stride + (r + dx);
        count += k.count_changed(cur, ref, inner_cols, diff_thrd);
    }
    log_timing("part3_23: %.3f ms\n", count_start);

    *share = static_cast<float>(count) /
             static_cast<float>(static_cast<int64_t>(inner_cols) * inner_rows);
    return true;
}

}  // namespace

bool shift_compensated_difference(const stability_kernels &k, stability_work *work,
                                  const uint8_t *ref_frame, const uint8_t *image, int32_t height,
                                  int32_t width, uint8_t diff_thrd, int32_t search_range, float *share) {
    return compensated_difference(k, work, ref_frame, image, height, width, diff_thrd, search_range, false,
                                  share);
}

}  // namespace halvo
