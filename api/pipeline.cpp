#include "pipeline.h"

#include "api/instance.h"
#include "base/log.h"
#include "base/timing.h"
#include "scene/image_mean.h"

#include <climits>
#include <cstring>
#include <type_traits>
#include <utility>

namespace halvo {

namespace {

// The run record's values that the pipeline keeps or logs (run_outputs.def):
// its field, its word in result_cache (-1: not kept), its debug line and the
// place of that line among the output lines (-1: not logged).
struct run_output {
    size_t offset;
    bool is_float;
    int cache_place;
    const char *log_format;
    int log_place;
};

constexpr run_output run_outputs[] = {
#define HALVO_RUN_OUTPUT(name, type, unit, kind, stage, marker, cache_place, log_text, log_place, column, width) \
    {offsetof(scene_param, name), std::is_same<type, float>::value, cache_place, log_text, log_place},
#define HALVO_RUN_RESERVED(index, cache_place) \
    {offsetof(scene_param, out_reserved) + (index) * sizeof(int32_t), false, cache_place, nullptr, -1},
#include "api/run_outputs.def"
#undef HALVO_RUN_OUTPUT
#undef HALVO_RUN_RESERVED
};

#define HALVO_RUN_OUTPUT(name, type, unit, kind, stage, marker, cache_place, log_text, log_place, column, width) \
    static_assert(std::is_same<decltype(scene_param::name), type>::value, #name " has the record's type");
#include "api/run_outputs.def"
#undef HALVO_RUN_OUTPUT

constexpr size_t run_output_count = sizeof run_outputs / sizeof run_outputs[0];

// Both arrays have room for every row; the counts tell how many entries are used, 23 cached and 18
// logged with the present table.
struct output_order {
    size_t cached[run_output_count];  // offsets of the cached outputs, in cache order
    int cached_count;
    size_t logged[run_output_count];  // indexes of the logged outputs, in log order
    int logged_count;
};

constexpr output_order make_output_order() {
    output_order o{};
    for (int place = 0; place < static_cast<int>(run_output_count); ++place)
        for (size_t i = 0; i < run_output_count; ++i)
            if (run_outputs[i].cache_place == place) o.cached[o.cached_count++] = run_outputs[i].offset;
    for (int place = 0; place < static_cast<int>(run_output_count); ++place)
        for (size_t i = 0; i < run_output_count; ++i)
            if (run_outputs[i].log_place == place) o.logged[o.logged_count++] = i;
    return o;
}

constexpr int placed_count(int run_output::*place) {
    int n = 0;
    for (const run_output &o : run_outputs) n += o.*place >= 0 ? 1 : 0;
    return n;
}

constexpr output_order order = make_output_order();
static_assert(order.cached_count == result_cache_words, "result_cache holds every cached output");
static_assert(order.cached_count == placed_count(&run_output::cache_place), "the cache places run 0, 1, 2, ...");
static_assert(order.logged_count == placed_count(&run_output::log_place), "the log places run 0, 1, 2, ...");

int32_t int_at(const void *record, size_t offset) {
    int32_t v;
    memcpy(&v, static_cast<const unsigned char *>(record) + offset, sizeof v);
    return v;
}

void mark_not_run(scene_param *p, size_t offset) {
    if (offset == no_output_marker) return;
    memcpy(reinterpret_cast<unsigned char *>(p) + offset, &not_run_marker, sizeof not_run_marker);
}

// One stage: the switch rule, the not-run marker and the timing line.
// A stage after its measure: the not-run marker, or the decision.
template <typename Unit>
void settle_stage(Unit &unit, unit_status status, const typename Unit::measures &measures, scene_param *p,
                  typename Unit::explain_record *explain) {
    if (status == unit_status::off || status == unit_status::not_run) mark_not_run(p, Unit::marker_offset);
    if (status == unit_status::ran) unit.decide(measures, p, explain);
}

// One stage: the switch rule, the not-run marker, the measure, the decision
// and the timing line.
template <typename Unit>
unit_status run_stage(Unit &unit, const unit_frame &in, const tuning_param &params, double pipeline_start,
                      scene_param *p, typename Unit::measures *measures, typename Unit::explain_record *explain) {
    if (!switch_on(int_at(&params, Unit::switch_offset))) {
        mark_not_run(p, Unit::marker_offset);
        log_debug("%s", Unit::passing_line);
        return unit_status::off;
    }
    const double start = Unit::timed_from_pipeline ? pipeline_start : timing_start();
    const unit_report report = unit.measure(in, measures);
    settle_stage(unit, report.status, *measures, p, explain);
    if (report.status == unit_status::ran) log_timing(report.timing_line, start);
    return report.status;
}

// A unit that takes sums of the luma plane says which (luma_needs); the
// others take none.
template <typename Unit, typename = void>
struct takes_luma : std::false_type {};
template <typename Unit>
struct takes_luma<Unit, decltype(void(std::declval<const Unit &>().luma_needs(std::declval<const scene_param &>())))>
    : std::true_type {};

template <typename Unit>
luma_need luma_needs_of(const Unit &unit, const tuning_param &params, const scene_param &p) {
    if constexpr (takes_luma<Unit>::value) {
        if (switch_on(int_at(&params, Unit::switch_offset))) return unit.luma_needs(p);
    }
    return luma_need{};
}

// The luma statistics of the frame, one walk over the plane for every unit
// that runs and takes them: made when a unit takes the float sum, with the
// byte sum when another takes that too (alone, the byte sum stays the
// unit's own pass). False when no unit takes them.
bool make_luma_statistics(const frame_unit_set &units, const tuning_param &params, const scene_param &p,
                          luma_statistics *out) {
    luma_need need;
    for_each_unit(units, [&](const auto &unit, frame_unit_index) {
        const luma_need n = luma_needs_of(unit, params, p);
        need.sum = need.sum || n.sum;
        need.bytes = need.bytes || n.bytes;
    });
    if (!need.sum) return false;
    const size_t pixels = static_cast<size_t>(static_cast<int64_t>(p.img_width) * p.img_height);
    *out = luma_statistics_of(p.image, pixels, need.bytes);
    return true;
}

// The frame pipeline's own limits.
const tuning_limit pipeline_limits[] = {
    HALVO_LIMIT(lib_interval)
        .range(0, INT32_MAX)
        .because("the skip cadence counts from 0")
        .applying(limit_rule::clamp, "taken as 0: every frame is analysed"),
    HALVO_LIMIT(frame_interval)
        .range(1, INT32_MAX)
        .because("the reference queue needs a slot; below 1 the movement analysis never runs")
        .applying(limit_rule::stage_off, "taken as 0: no reference queue, frames are not stored and part3 does not run")
        .taking(0),
    // The window update serves both sensor windows on every call, whatever
    // the switches; a window shorter than a variant's statistic needs is the
    // stability detector's own not-measured case.
    HALVO_LIMIT_CLAMP(using_gyro_length, 0, sensor_window_samples, no_switch,
                      "the sensor windows hold 128 samples per axis"),
};

#define HALVO_UNIT_LIMITS(name) name##_unit::limits,
const tuning_limit_list limit_lists[] = {
    {"frame pipeline", HALVO_LIST_OF(pipeline_limits), nullptr, 0},
    HALVO_FRAME_UNITS(HALVO_UNIT_LIMITS) lls_limits,
    flash_limits,
};
#undef HALVO_UNIT_LIMITS

}  // namespace

void save_results(int32_t *cache, const scene_param *param) {
    const unsigned char *base = reinterpret_cast<const unsigned char *>(param);
    // Each cached output is copied as 4 raw bytes, so floats pass through the int32 cache bit for
    // bit.
    for (int i = 0; i < result_cache_words; ++i) memcpy(&cache[i], base + order.cached[i], 4);
}

// bv, LLS_ready_flag and flash are not in the cache and keep the caller's values on a skipped
// frame.
void restore_results(const int32_t *cache, scene_param *param) {
    unsigned char *base = reinterpret_cast<unsigned char *>(param);
    for (int i = 0; i < result_cache_words; ++i) memcpy(base + order.cached[i], &cache[i], 4);
}

void log_outputs(const scene_param *p) {
    if (!debug_on()) return;
    for (int i = 0; i < order.logged_count; ++i) {
        const run_output &o = run_outputs[order.logged[i]];
        const unsigned char *field = reinterpret_cast<const unsigned char *>(p) + o.offset;
        if (o.is_float) {
            float v;
            memcpy(&v, field, sizeof v);
            log_debug(o.log_format, static_cast<double>(v));
        } else {
            log_debug(o.log_format, int_at(p, o.offset));
        }
    }
}

void analyse(scene_handle *inst, scene_param *p) {
    const double pipeline_start = timing_start();
    luma_statistics luma;
    const bool luma_made = make_luma_statistics(inst->units, *inst->params, *p, &luma);
    const unit_frame in{p, inst->ref_frame, inst->ref_slot, inst->gyro_window, inst->acc_window,
                        luma_made ? &luma : nullptr};
    for_each_unit(inst->units, [&](auto &unit, frame_unit_index i) {
        inst->explain.outcome[i] = run_stage(unit, in, *inst->params, pipeline_start, p,
                                             &measures_of(inst->measures, unit), &explain_of(inst->explain, unit));
    });
    log_debug("halvomide_run sucess\n");
    log_timing("halvomide_run: %.3f ms\n", pipeline_start);
}

void decide_recorded(frame_unit_set *units, frame_explain *explain, const unit_status *outcome,
                     const frame_measures &measures, scene_param *p) {
    for_each_unit(*units, [&](auto &unit, frame_unit_index i) {
        explain->outcome[i] = outcome[i];
        settle_stage(unit, outcome[i], measures_of(measures, unit), p, &explain_of(*explain, unit));
    });
}

// One source for the lists, so looking up a limit and applying the limits cannot disagree.
const tuning_limit_list *instance_limit_lists(size_t *count) {
    *count = sizeof limit_lists / sizeof limit_lists[0];
    return limit_lists;
}

const tuning_limit *tuning_limit_of(const tuning_key &key) {
    size_t count = 0;
    const tuning_limit_list *lists = instance_limit_lists(&count);
    return tuning_limit_in(lists, count, key);
}

int apply_tuning_limits(tuning_param *record, int32_t width, int32_t height) {
    size_t count = 0;
    const tuning_limit_list *lists = instance_limit_lists(&count);
    return apply_limit_lists(lists, count, record, width, height);
}

bool frame_size_supported(int32_t width, int32_t height) {
    if (width < 1 || height < 1) return false;
    return static_cast<int64_t>(width) * height * 3 / 2 <= INT32_MAX;
}

uint64_t instance_buffer_bytes(const tuning_param &params, int32_t width, int32_t height, size_t *key_offset) {
    if (!frame_size_supported(width, height)) {
        *key_offset = SIZE_MAX;
        return UINT64_MAX;
    }
    const unit_setup setup = unit_setup_for(params, width, height, nullptr);
    // The queue, the two sensor windows and the result cache.
    const uint64_t queue = bytes_of(static_cast<uint64_t>(setup.queue_slots), static_cast<uint64_t>(setup.frame_size));
    uint64_t total = bytes_plus(queue, 2 * 3 * sensor_window_samples * sizeof(float) + result_cache_words * 4);
    uint64_t largest = queue;
    *key_offset = offsetof(tuning_param, frame_interval);
    for_each_unit_kind([&](auto kind, frame_unit_index) {
        using Unit = typename decltype(kind)::type;
        const buffer_need need = Unit::buffer_bytes(stage_keys_of<typename Unit::keys>(params), setup);
        total = bytes_plus(total, bytes_plus(need.bytes, sizeof(Unit)));
        if (need.bytes > largest) {
            largest = need.bytes;
            *key_offset = need.key_offset;
        }
    });
    return total;
}

}  // namespace halvo
