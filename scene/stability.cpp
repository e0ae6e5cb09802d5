#include "stability.h"

#include "base/log.h"
#include "base/timing.h"
#include "scene/kernels.h"
#include "scene/stability_kernels.h"

#include <cmath>

namespace halvo {

namespace {

// A real share lies between 0 and 1, so 100 cannot be mistaken for a measurement.
constexpr float not_measured_ratio = 100.0f;

// Both upper ends are inclusive: with thresholds 0.5 and 2.0, a value of 0.5 gives 0, 2.0 gives 1
// and 2.1 gives 2.
int32_t classify(float stable_value, float th1_tri, float th2_han) {
    if (stable_value <= th1_tri) return 0;
    if (stable_value <= th2_han) return 1;
    return 2;  // also a NaN stable_value
}

uint32_t *image_sums(stability_work *work, int32_t width, int32_t height);
void project_image(const stability_kernels &k, stability_work *work, const uint8_t *image, int32_t width,
                   int32_t height);
bool compensated_difference(const stability_kernels &k, stability_work *work, const uint8_t *ref_frame,
                            int32_t ref_slot, const uint8_t *image, int32_t height, int32_t width,
                            uint8_t diff_thrd, int32_t search_range, bool image_projected, float *share);

// The sensor class: 0 tripod, 1 hand-held, 2 moving. A window shorter than
// the statistic needs is not a measurement of the phone: the frame is classed
// as moving.
int32_t sensor_class(const stability_config &c, const stability_inputs &in, stability_explain *e) {
    const int32_t length = c.window_length;
    const int32_t least = in.kind == sensor_kind::gyro ? 1 : 2;
    e->stable_value = NAN;
    if (length < least) return 2;
    float *stat = e->axis_statistic;
    for (int axis = 0; axis < 3; ++axis) {
        const float *samples = in.window + axis * sensor_window_samples;
        stat[axis] = in.kind == sensor_kind::gyro ? gyro_axis_statistic(samples, length)
                                                  : acc_axis_statistic(samples, length);
    }
    const float stable_value = (stat[0] + stat[1]) + stat[2];
    e->stable_value = stable_value;
    if (in.kind == sensor_kind::acc) {
        log_debug("acc stable x: %f\n", stat[0]);
        log_debug("acc stable y: %f\n", stat[1]);
        log_debug("acc stable z: %f\n", stat[2]);
        log_debug("stable_value: %f\n", stable_value);
    }
    return classify(stable_value, c.th1_tri, c.th2_han);
}

// Brightness gate: bv, or else the integer mean luma from a 64-bit sum. The
// mean is only formed when bv does not already open the gate. The byte sum
// comes from the plane's sums made for the units when they hold it, or from
// the frame's row sums when they are made (`image_rows`, H words): no pass
// over the plane of its own then.
bool brightness_gate(const stability_kernels &k, const stability_config &c, const stability_inputs &in,
                     const uint32_t *image_rows, stability_explain *e) {
    const int32_t width = in.img_width, height = in.img_height;
    e->mean_luma = -1;
    if (in.bv >= c.BV_thd_MD) return true;
    uint64_t sum;
    if (in.luma != nullptr && in.luma->has_bytes) {
        sum = in.luma->bytes;
    } else if (image_rows != nullptr) {
        sum = 0;
        for (int32_t y = 0; y < height; ++y) sum += image_rows[y];
    } else {
        sum = k.byte_sum(in.image, static_cast<int64_t>(width) * height);
    }
    e->mean_luma = static_cast<int64_t>(sum) / (static_cast<int64_t>(width) * height);
    return e->mean_luma >= c.avg_img_thd_MD;
}

// The share of changed pixels for a tripod or hand-held frame; false when the
// frame is not measured. A hand-held frame that can be measured is projected
// first: the shift estimate needs its sums and the brightness gate reuses them.
bool measure_difference(const stability_kernels &k, stability_state *s, const stability_inputs &in, int32_t flag,
                        float *ratio, stability_explain *e) {
    const stability_config &c = s->config;
    e->measure = stability_measure::moving;
    if (!((flag == 0 || flag == 1) && in.img_width >= 1 && in.img_height >= 1)) return false;
    const bool projected =
        flag == 1 && stability_projections_fit(&s->work, in.img_width, in.img_height, c.search_range);
    const uint32_t *image_rows = nullptr;
    if (projected) {
        project_image(k, &s->work, in.image, in.img_width, in.img_height);
        image_rows = image_sums(&s->work, in.img_width, in.img_height);
    }
    if (!brightness_gate(k, c, in, image_rows, e)) {
        e->measure = stability_measure::too_dark;
        return false;
    }
    if (flag == 0) {
        e->measure = stability_measure::plain;
        *ratio = plain_difference(k, in.ref_frame, in.image, in.img_height, in.img_width, c.diff_thrd);
        return true;
    }
    const bool measured = compensated_difference(k, &s->work, in.ref_frame, in.ref_slot, in.image, in.img_height,
                                                 in.img_width, c.diff_thrd, c.search_range, projected, ratio);
    e->measure = measured ? stability_measure::shift_compensated : stability_measure::no_central_window;
    return measured;
}

}  // namespace


stability_config stability_config_for(const stability_keys &keys) {
    stability_config c{};
    static_cast<stability_keys &>(c) = keys;
    c.window_length = keys.using_gyro_length > sensor_window_samples ? sensor_window_samples : keys.using_gyro_length;
    return c;
}

void stability_measure_frame(stability_state *s, const stability_inputs &in, stability_measures *m) {
    log_debug("enter part3\n");
    m->start = timing_start();
    const stability_kernels &k = stability_kernels_for(kernel_isa_best());
    stability_explain &e = m->sensed;
    e = stability_explain{};
    m->stable_flag = sensor_class(s->config, in, &e);
    m->ratio = not_measured_ratio;
    m->measured = measure_difference(k, s, in, m->stable_flag, &m->ratio, &e);
    if (!m->measured) m->ratio = not_measured_ratio;
}

void stability_decide(stability_state *s, const stability_measures &m, stability_outputs *out) {
    const stability_config &c = s->config;
    stability_explain &e = out->explain;
    e = m.sensed;
    const int32_t flag = m.stable_flag;
    int32_t movement = 2;
    if (m.measured) {
        const float smoothed = static_cast<float>(static_cast<double>(s->smoothed_diff) * 0.5 +
                                                  static_cast<double>(m.ratio) * 0.5);
        s->smoothed_diff = smoothed;
        e.threshold = flag == 0 ? c.thrd_tripod / 10.0f : c.thrd_stable;
        movement = smoothed >= e.threshold ? 1 : 0;
    } else {
        s->smoothed_diff = 1.0f;  // the smoothing starts again
    }
    e.stable_flag = flag;
    e.measured_ratio = m.ratio;
    e.smoothed_diff = s->smoothed_diff;

    out->stable_flag = flag;
    out->local_movement_flag = movement;
    out->diff_ratio = m.ratio;
    log_timing("part3: %.3f ms\n", m.start);
    log_debug("part3 success!\n");
}

void detect_stability(stability_state *s, const stability_inputs &in, stability_outputs *out) {
    stability_measures m;
    stability_measure_frame(s, in, &m);
    stability_decide(s, m, out);
}

// Mean absolute deviation, single precision, sums in index order.
float gyro_axis_statistic(const float *samples, int32_t length) {
    const float n = static_cast<float>(length);
    float sum = 0.0f;
    for (int32_t i = 0; i < length; ++i) sum += samples[i];
    // The mean needs its own pass before the deviations can be summed. Samples 1, 2 and 6 have
    // mean 3 and deviations 2, 1 and 3, so the result is 6 / 3 = 2.
    const float mean = sum / n;
    float deviation = 0.0f;
    for (int32_t i = 0; i < length; ++i) deviation += std::fabs(samples[i] - mean);
    return deviation / n;
}

// Mean absolute change between neighbouring samples.
float acc_axis_statistic(const float *samples, int32_t length) {
    float sum = 0.0f;
    for (int32_t i = 1; i < length; ++i) sum += std::fabs(samples[i - 1] - samples[i]);
    // There is one change fewer than there are samples: 1, 4, 2 gives (3 + 2) / 2 = 2.5. A length
    // of 1 would divide zero by zero.
    return sum / static_cast<float>(length - 1);
}

float plain_difference(const stability_kernels &k, const uint8_t *ref_frame, const uint8_t *image,
                       int32_t height, int32_t width, uint8_t diff_thrd) {
    // Widened before multiplying so that the product is formed in 64 bits. It must not be zero,
    // which measure_difference ensures for its own call.
    const int64_t n = static_cast<int64_t>(width) * height;
    const uint64_t count = k.count_changed(image, ref_frame, n, diff_thrd);
    return static_cast<float>(count) / static_cast<float>(n);
}

int32_t pick_shift(const uint64_t *profile, int32_t search_range) {
    const int32_t r = search_range;
    // The strict comparison keeps the earliest of equal entries. For r = 2 and the profile 5, 2,
    // 2, 7, 9, index 1 wins and the shift is -1; a flat profile gives -r.
    int32_t best = 0;
    for (int32_t i = 1; i <= 2 * r; ++i)
        if (profile[i] < profile[best]) best = i;
    int32_t shift = best - r;
    // The order of the two limits matters for r = 0: the shift 0 is first lowered to -1 and then
    // raised back to 0. For r = 2, a best index of 4 means shift 2, which becomes 1.
    if (shift > r - 1) shift = r - 1;
    if (shift < -r) shift = -r;
    return shift;
}

namespace {


// Both sides must match, not just their sum: a 640 x 480 and a 480 x 640 frame need equally many
// words, but their column sums start at different offsets.
bool cache_holds(const stability_work *work, int32_t width, int32_t height) {
    return work->cache_slots > 0 && width == work->cache_width && height == work->cache_height;
}

// Where the current frame's projections go (a frame that fits the work): the
// cache's current set, which the queue copy then keeps with the slot, or the
// work's own storage.
uint32_t *image_sums(stability_work *work, int32_t width, int32_t height) {
    if (cache_holds(work, width, height)) return work->cache_sets[work->cache_slots].sums;
    // Skips the reference's sums, which come first: for 4 rows and 6 columns the reference takes
    // words 0 to 9 and the current frame starts at word 10.
    return work->projections + static_cast<size_t>(height) + static_cast<size_t>(width);
}

// Projects the current frame to image_sums; a current set so made is noted
// for the queue copy of this call.
void project_image(const stability_kernels &k, stability_work *work, const uint8_t *image, int32_t width,
                   int32_t height) {
    uint32_t *rows = image_sums(work, width, height);
    k.project(image, width, height, rows, rows + height);
    if (cache_holds(work, width, height)) work->current_made = true;
}

// The shift-compensated difference against the reference in queue slot
// `ref_slot` (-1: not in the cache's queue); with `image_projected` the
// current frame's projections are already where image_sums puts them.
bool compensated_difference(const stability_kernels &k, stability_work *work, const uint8_t *ref_frame,
                            int32_t ref_slot, const uint8_t *image, int32_t height, int32_t width,
                            uint8_t diff_thrd, int32_t search_range, bool image_projected, float *share) {
    const int32_t r = search_range;
    if (!stability_projections_fit(work, width, height, r)) return false;

    const double begin = timing_start();
    // The reference's sums: kept with its queue slot when the cache holds this
    // shape, else in the work's own storage.
    const bool cached = cache_holds(work, width, height) && ref_slot >= 0 && ref_slot < work->cache_slots;
    stability_cached_sums *ref_set = cached ? &work->cache_sets[ref_slot] : nullptr;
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
    return compensated_difference(k, work, ref_frame, -1, image, height, width, diff_thrd, search_range, false,
                                  share);
}


namespace {

constexpr size_t stability_switch = HALVO_LIMIT_STAGE(enabled_movement);

const tuning_limit stability_limits[] = {
    HALVO_LIMIT_SWITCH(enabled_movement),
    // Only the shift search of a hand-held frame needs the range: the stage
    // keeps running and such frames are not measured.
    HALVO_LIMIT(search_range)
        .range(0, INT32_MAX)
        .under(stability_switch)
        .because("a shift in pixels; the frame's width and height must both exceed twice it")
        .applying(limit_rule::keep, "hand-held frames are not measured: local_movement_flag 2, diff_ratio 100")
        .bounded_by_frame(),
};

// Pairs whose order the decisions rely on.
const tuning_pair_rule stability_rules[] = {
    HALVO_PAIR_RULE(th1_tri, not_below, th2_han, stability_switch,
                    "hand-held (stable_flag 1) is never decided: a statistic above th1_tri is above th2_han too"),
};

// The projection cache is kept only for a running stage with a queue.
int32_t cached_slots(const stability_keys &k, const unit_setup &setup) {
    return switch_on(k.enabled_movement) ? setup.queue_slots : 0;
}

}  // namespace

const tuning_limit_list stability_unit::limits = {"stability", HALVO_LIST_OF(stability_limits),
                                                 HALVO_LIST_OF(stability_rules)};

buffer_need stability_unit::buffer_bytes(const keys &k, const unit_setup &setup) {
    const int32_t slots = cached_slots(k, setup);
    const uint64_t bytes = stability_work_bytes(setup.width, setup.height, k.search_range, slots);
    const uint64_t cache = stability_cache_bytes(setup.width, setup.height, k.search_range, slots);
    const size_t key =
        cache > bytes - cache ? offsetof(tuning_param, frame_interval) : offsetof(tuning_param, search_range);
    return {bytes, key};
}

bool stability_unit::init(const keys &k, const unit_setup &setup) {
    configure(k);
    state.smoothed_diff = 0.0f;
    if (!stability_work_alloc_shape(&state.work, setup.width, setup.height, k.search_range)) return false;
    // Projections kept per queue slot.
    if (setup.queue != nullptr && cached_slots(k, setup) > 0 &&
        !stability_cache_alloc(&state.work, setup.width, setup.height, setup.queue,
                               static_cast<size_t>(setup.frame_size), setup.queue_slots)) {
        stability_work_free(&state.work);
        return false;
    }
    return true;
}

luma_need stability_unit::luma_needs(const scene_param &run) const {
    luma_need need;
    need.bytes = run.bv < state.config.BV_thd_MD;  // bv leaves the gate to the mean luma
    return need;
}

unit_report stability_unit::measure(const unit_frame &frame, measures *m) {
    const scene_param &r = *frame.run;
    if (frame.ref_frame == nullptr) {
        // No reference queue (frame_interval below 1): nothing to compare against.
        log_debug("no ref_queue, part3 pass!\n");
        return unit_not_run();
    }
    stability_inputs in{sensor_kind::gyro, frame.gyro_window, frame.ref_frame, frame.ref_slot, r.image, r.img_width,
                        r.img_height,      r.bv,               frame.luma};
    const char *timing_line = "part3_run: %.3f ms\n";
    if (r.gyro_data == nullptr && r.acc_data != nullptr) {
        in.kind = sensor_kind::acc;
        in.window = frame.acc_window;
        timing_line = "part3_run: %.3f ms, acc\n";
    } else if (r.gyro_data == nullptr) {
        log_debug("no gyro or acc, part3 pass!\n");
        return unit_passed();
    }
    stability_measure_frame(&state, in, m);
    return unit_ran(timing_line);
}

void stability_unit::decide(const measures &m, scene_param *p, explain_record *explain) {
    stability_outputs o;
    stability_decide(&state, m, &o);
    p->stable_flag = o.stable_flag;
    p->local_movement_flag = o.local_movement_flag;
    p->diff_ratio = o.diff_ratio;
    *explain = o.explain;
}

}  // namespace halvo
