/*
 * Creates, drives and frees the frame analysis instance. Creation takes a tuning record, corrects
 * it against the limits, checks the buffer total against a bound and only then allocates. A run
 * call validates its input, writes requested dumps, updates a sensor window, then waits, analyses
 * or reuses cached outputs, and last of all stores its frame in the reference queue. The call
 * counter ties this together, since it decides when warm-up ends and which queue slot is compared
 * and then overwritten. The LLS and flash decisions are separate calls that keep their own state
 * and do not advance the counter.
 */
#include "instance.h"

#include "base/log.h"
#include "base/timing.h"
#include "api/dump.h"
#include "api/pipeline.h"
#include "tuning/tuning_limits.h"
#include "tuning/tuning_load.h"

#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <type_traits>

namespace halvo {

namespace {

// The sample count comes from the caller and is brought into 0..sensor_window_samples. Each axis
// occupies exactly that many floats in the input, so a larger count would read into the next axis.
int32_t clamp_count(int32_t n) { return n < 0 ? 0 : n > sensor_window_samples ? sensor_window_samples : n; }

// Also serves creation that failed halfway: the instance comes from calloc, so buffers not yet
// allocated are null and free ignores them. Every unit's release is called, even for units whose
// init never ran, so a unit must accept release in its zeroed state. The instance itself goes last
// because the units are members of it.
void release(scene_handle *inst) {
    free(inst->params);
    free(inst->ref_queue);
    for_each_unit(inst->units, [](auto &unit, frame_unit_index) { unit.release(); });
    free(inst->gyro_window);
    free(inst->acc_window);
    free(inst->result_cache);
    free(inst);
}

// Checks what the frame sequence relies on; an error line and false when a
// run call cannot be processed.
bool run_inputs_valid(const scene_handle *inst, const scene_param *p, bool dump_hist) {
    if (p == nullptr) {
        log_error("halvomide_run: param is null!\n");
        return false;
    }
    if (p->image == nullptr) {
        log_error("halvomide_run: image is null!\n");
        return false;
    }
    // The queue slots and the copy into them are sized from the dimensions given at init, so a
    // frame of another size would not match the bytes that are copied.
    if (p->img_width != inst->width || p->img_height != inst->height) {
        log_error("halvomide_run: frame %dx%d does not match the %dx%d given at init!\n", p->img_width,
                  p->img_height, inst->width, inst->height);
        return false;
    }
    // The histogram and the face data are required only if the exposure switch is on; the
    // histogram is also needed when it is to be dumped. With both off, a caller may leave the two
    // pointers null.
    const bool exposure_on = switch_on(inst->params->enabled_range);
    if (p->y_hist == nullptr && (exposure_on || dump_hist)) {
        log_error("halvomide_run: y_hist is null!\n");
        return false;
    }
    if (p->face_info == nullptr && exposure_on) {
        log_error("halvomide_run: face_info is null!\n");
        return false;
    }
    return true;
}

// The key at `offset` by name, and its value.
const char *key_name_at(size_t offset) {
    const tuning_key *key = tuning_key_at(offset);
    return key != nullptr ? key->name : "?";
}

// Refuses a tuning whose buffers would exceed the bound; computed from the
// units' own sizing before anything is allocated.
bool memory_within_bound(const tuning_param &params, int32_t width, int32_t height) {
    // Receives the byte offset, inside the tuning record, of the key behind the largest single
    // buffer, so that the error line can name the value to lower. The frame size must already have
    // passed frame_size_supported: for an unsupported size the offset comes back as SIZE_MAX,
    // which is no place in the record.
    size_t key = 0;
    const uint64_t bytes = instance_buffer_bytes(params, width, height, &key);
    if (bytes <= instance_memory_bound) return true;
    int32_t value;
    memcpy(&value, reinterpret_cast<const unsigned char *>(&params) + key, sizeof value);
    log_error("halvomide_init: %s %d makes the buffers take %llu bytes, above the bound of %llu bytes!\n",
              key_name_at(key), value, static_cast<unsigned long long>(bytes),
              static_cast<unsigned long long>(instance_memory_bound));
    return false;
}

// The queue, the windows, the cache and every unit; false on a failed allocation.
bool allocate_buffers(scene_handle *inst, int32_t width, int32_t height) {
    const tuning_param &params = *inst->params;
    // Three axes stored one after the other, each with a full sensor_window_samples stride even
    // when using_gyro_length keeps fewer samples.
    const size_t window_bytes = 3 * sensor_window_samples * sizeof(float);
    inst->gyro_window = static_cast<float *>(calloc(1, window_bytes));
    inst->acc_window = static_cast<float *>(calloc(1, window_bytes));
    inst->result_cache = static_cast<int32_t *>(calloc(result_cache_words, sizeof(int32_t)));
    // Not cleared: warm-up fills every slot before any slot is read.
    const size_t queue_bytes = static_cast<size_t>(inst->queue_slots) * static_cast<size_t>(inst->frame_size);
    // Without a queue the pointer stays null, which is a normal state; the check below therefore
    // treats a null queue as a failure only if bytes were requested.
    inst->ref_queue = queue_bytes > 0 ? static_cast<uint8_t *>(malloc(queue_bytes)) : nullptr;
    if (!inst->gyro_window || !inst->acc_window || !inst->result_cache || (queue_bytes > 0 && !inst->ref_queue))
        return false;
    // Must follow the queue allocation, because the units are handed the queue's address here.
    const unit_setup setup = unit_setup_for(params, width, height, inst->ref_queue);
    bool created = true;
    for_each_unit(inst->units, [&](auto &unit, frame_unit_index) {
        using Unit = typename std::remove_reference<decltype(unit)>::type;
        // After the first failure the remaining units are not initialised; the caller then
        // releases the whole instance.
        if (created) created = unit.init(stage_keys_of<typename Unit::keys>(params), setup);
    });
    if (!created) return false;
    inst->lls.config = stage_keys_of<lls_keys>(params);
    inst->flash.config = stage_keys_of<flash_keys>(params);
    return true;
}

// Loads the tuning (or takes `record`) into `params` and applies the limits.
void load_tuning(tuning_param *params, const init_param *param, const tuning_param *record) {
    if (record != nullptr) {
        *params = *record;
        log_debug("skip_inter: %d, ref_inter: %d\n", params->lib_interval, params->frame_interval);
    } else if (tuning_param_load(param->xml_location, params) != 0) {
        log_error("tuning is null!, use all 0 parameters\n");
    } else {
        log_debug("skip_inter: %d, ref_inter: %d\n", params->lib_interval, params->frame_interval);
    }
    // One rule per value outside its limits, one error line each; the frame
    // control and the detectors see the corrected record.
    apply_tuning_limits(params, param->img_width, param->img_height);
}

// Stores the frame of this call into its queue slot and tells the units.
void store_frame(scene_handle *inst, size_t slot, const uint8_t *image) {
    const double copy_start = timing_start();
    // The slot is multiplied as size_t, so the byte offset of a late slot in a large queue does
    // not overflow 32 bits. The units are told only after the copy, when the slot already holds
    // the new frame.
    memcpy(inst->ref_queue + slot * static_cast<size_t>(inst->frame_size), image,
           static_cast<size_t>(inst->frame_size));
    for_each_unit(inst->units,
                  [&](auto &unit, frame_unit_index) { unit.frame_stored(static_cast<int32_t>(slot)); });
    log_timing("make ref_queue: %.3f ms\n", copy_start);
}

// One label is made for both files, so the image and the histogram of the same call carry the same
// frame number and time and can be paired.
void write_dumps(const scene_handle *inst, const scene_param *p, bool dump_frame, bool dump_hist) {
    char label[64];
    dump_label(label, sizeof label, inst->frame_id);
    if (dump_frame) dump_file(p->image, static_cast<size_t>(inst->frame_size), "cur_image_%s.NV21", label);
    if (dump_hist)
        dump_file(p->y_hist, 256 * sizeof(int32_t), "y_hist_%dx%d_%s.bin", p->hist_width, p->hist_height, label);
}

// Gyro data takes precedence: when both sensors deliver, only the gyro window moves on and the acc
// window keeps its earlier samples. Runs on warm-up and skipped calls too, so the windows have no
// gaps when a frame is next analysed.
void update_sensor_windows(scene_handle *inst, const scene_param *p) {
    const int32_t use_length = inst->params->using_gyro_length;
    if (p->gyro_data != nullptr) {
        log_debug("input_gyro_num:%d, use_length:%d\n", p->gyro_num, use_length);
        sensor_window_update(inst->gyro_window, p->gyro_data, clamp_count(p->gyro_num), use_length);
    } else if (p->acc_data != nullptr) {
        log_debug("input_acc_num:%d, use_length:%d\n", p->acc_num, use_length);
        sensor_window_update(inst->acc_window, p->acc_data, clamp_count(p->acc_num), use_length);
    } else {
        log_debug("no acc or gyro!\n");
    }
}

// After warm-up: analyse the frame or, by the skip cadence, reuse the cached outputs.
void analyse_or_skip(scene_handle *inst, scene_param *p, size_t slot) {
    const tuning_param *params = inst->params;
    bool run = true;
    if (params->lib_interval != 0) {
        // Widened to 64 bits because lib_interval may be as large as INT32_MAX, where adding 1
        // would overflow. With lib_interval 2 the period is 3: count 0 analyses and leaves 1,
        // counts 1 and 2 skip, and count 3 analyses again and restarts the cycle.
        const int64_t period = static_cast<int64_t>(params->lib_interval) + 1;
        run = inst->skip_count % period == 0;
        if (!run) {
            restore_results(inst->result_cache, p);
            inst->explain.path = frame_path::skipped;
            log_debug("frame_id:%d skip!\n", inst->frame_id);
        }
    }
    if (run) {
        log_debug("frame_id:%d run!\n", inst->frame_id);
        const bool queued = inst->queue_slots > 0;
        // Points into the queue rather than at a copy, so the reference is valid only until
        // store_frame overwrites this slot at the end of the same run call.
        inst->ref_frame = queued ? inst->ref_queue + slot * static_cast<size_t>(inst->frame_size) : nullptr;
        inst->ref_slot = queued ? static_cast<int32_t>(slot) : -1;
        inst->explain.path = frame_path::analysed;
        analyse(inst, p);
        if (params->lib_interval != 0) {
            inst->skip_count = 0;
            // Saved after the analysis so that the following skipped calls can hand out these
            // outputs. With lib_interval 0 nothing is ever skipped and the cache is left alone.
            save_results(inst->result_cache, p);
        }
    }
    if (params->lib_interval != 0) ++inst->skip_count;
    log_outputs(p);
}

}  // namespace

// Used both for the memory estimate, with a null queue, and for the real creation, so the two work
// from the same slot count and frame size. A negative frame_interval counts as no queue.
unit_setup unit_setup_for(const tuning_param &params, int32_t width, int32_t height, const uint8_t *queue) {
    unit_setup setup;
    setup.width = width;
    setup.height = height;
    setup.queue_slots = params.frame_interval > 0 ? params.frame_interval : 0;
    setup.frame_size = nv21_frame_size(width, height);
    setup.queue = queue;
    return setup;
}

// For the two decision states only the config member is replaced; whatever else they have gathered
// from earlier calls remains.
void configure_decisions(const tuning_param &params, frame_unit_set *units, lls_state *lls, flash_state *flash) {
    for_each_unit(*units, [&](auto &unit, frame_unit_index) {
        using Unit = typename std::remove_reference<decltype(unit)>::type;
        unit.configure(stage_keys_of<typename Unit::keys>(params));
    });
    lls->config = stage_keys_of<lls_keys>(params);
    flash->config = stage_keys_of<flash_keys>(params);
}

// Takes the values in the record as they stand: the tuning limits are not applied again, and
// queue_slots and the allocated buffers keep their size from creation.
void instance_configure(scene_handle *inst) {
    configure_decisions(*inst->params, &inst->units, &inst->lls, &inst->flash);
}

const frame_explain *instance_explain(const scene_handle *handle) { return &handle->explain; }

int32_t nv21_frame_size(int32_t width, int32_t height) {
    // Multiplied as unsigned because signed overflow is undefined. Creation checks the size
    // beforehand, so there the product fits: 640x480 gives 307200 and 460800 bytes. An odd size
    // loses the fraction, as 3x3 gives 13.5 and returns 13.
    const int32_t product = static_cast<int32_t>(static_cast<uint32_t>(width) * static_cast<uint32_t>(height));
    return static_cast<int32_t>(static_cast<double>(product) * 1.5);
}

// Expects n and use_length within 0..sensor_window_samples; run calls ensure this through
// clamp_count and the tuning limits.
void sensor_window_update(float *window, const float *input, int32_t n, int32_t use_length) {
    const int32_t L = use_length;
    for (int axis = 0; axis < 3; ++axis) {
        float *w = window + axis * sensor_window_samples;
        const float *in = input + axis * sensor_window_samples;
        if (n < L) {
            // Fewer new samples than the window holds: the old ones slide down and the new ones
            // join the end. With L 5 and n 2, entries 2..4 move to 0..2 and the input fills 3..4.
            // The ranges overlap, hence memmove. With n 0 the window is unchanged.
            memmove(w, w + n, static_cast<size_t>(L - n) * sizeof(float));
            memcpy(w + (L - n), in, static_cast<size_t>(n) * sizeof(float));
        } else {
            // Enough new samples to replace the window: with L 5 and n 8, input entries 3..7 are
            // taken and the oldest three are dropped.
            memcpy(w, in + (n - L), static_cast<size_t>(L) * sizeof(float));
        }
    }
}

int32_t instance_init(scene_handle **handle, const init_param *param, const tuning_param *record) {
    // Comes first because the timing start and every log line below depend on the level it sets.
    level_setup();
    const double start = timing_start();
    if (handle == nullptr || param == nullptr) {
        log_error("halvomide_init: %s is null!\n", handle == nullptr ? "handle" : "param");
        return -1;
    }

    scene_handle *inst = static_cast<scene_handle *>(calloc(1, sizeof(scene_handle)));
    tuning_param *params = static_cast<tuning_param *>(calloc(1, sizeof(tuning_param)));
    if (inst == nullptr || params == nullptr) {
        log_error("halvomide_init: out of memory!\n");
        free(inst);
        free(params);
        return -1;
    }
    log_info("xml_location: %p\n", static_cast<const void *>(param->xml_location));
    // Applies even when a ready record is passed in, so tests and tools must also give a non-null
    // location.
    if (param->xml_location == nullptr) {
        free(params);
        free(inst);
        log_error("no accessible xml document\n");
        return -1;
    }
    // Checked before the tuning is loaded, since the limits, the frame size and the memory
    // estimate all use these dimensions.
    if (!frame_size_supported(param->img_width, param->img_height)) {
        free(params);
        free(inst);
        log_error("halvomide_init: frame size %dx%d not supported!\n", param->img_width, param->img_height);
        return -1;
    }

    load_tuning(params, param, record);
    // From here on the instance owns the record and release frees it; the earlier exits free the
    // two allocations separately.
    inst->params = params;
    inst->width = param->img_width;
    inst->height = param->img_height;
    inst->frame_size = nv21_frame_size(param->img_width, param->img_height);
    inst->queue_slots = params->frame_interval;
    if (!memory_within_bound(*params, param->img_width, param->img_height)) {
        release(inst);
        return -1;
    }
    if (!allocate_buffers(inst, param->img_width, param->img_height)) {
        log_error("halvomide_init: out of memory!\n");
        release(inst);
        return -1;
    }

    *handle = inst;
    log_info("inst: %p, ctx: %p\n", static_cast<void *>(inst), static_cast<void *>(inst));
    log_info("halvomide_init success!");
    log_timing("halvomide_init: %.3f ms\n", start);
    return 0;
}

// A null handle returns 1, unlike the -1 that the other calls use for an error.
int32_t instance_deinit(scene_handle **handle) {
    if (handle == nullptr || *handle == nullptr) {
        log_error("halvomide_deinit: handle is null!\n");
        return 1;
    }
    log_info("enter halvomide_deinit\n");
    const double start = timing_start();
    release(*handle);
    log_info("halvomide_deinit success");
    log_timing("halvomide_deinit: %.3f ms\n", start);
    return 0;
}

int32_t instance_run(scene_handle *inst, scene_param *p) {
    const double call_start = timing_start();
    const bool dump_frame = dump_switch_on(property_dump_frame);
    // Read before validation, because an active histogram dump makes y_hist mandatory.
    const bool dump_hist = dump_switch_on(property_dump_hist);
    // A refused call returns before any state changes: the sensor windows, the queue, the frame
    // number and the call counter stay as they were.
    if (!run_inputs_valid(inst, p, dump_hist)) return -1;
    if (dump_frame || dump_hist) write_dumps(inst, p, dump_frame, dump_hist);
    update_sensor_windows(inst, p);

    // The slot of this call holds the frame of the call frame_interval calls
    // earlier. Slots and warm-up count calls in 64 bits, so they stay right
    // after the logged 32-bit frame number wraps.
    const size_t slot = inst->queue_slots > 0 ? static_cast<size_t>(inst->calls % inst->queue_slots) : 0;
    inst->explain.frame_id = inst->frame_id;
    // With frame_interval 3, calls 0, 1 and 2 only fill slots 0, 1 and 2. Call 3 is the first to
    // be analysed, against slot 0. With frame_interval 0 there is no warm-up.
    if (inst->calls < inst->params->frame_interval) {
        inst->explain.path = frame_path::warm_up;
        log_debug("frame_id:%d wait!\n", inst->frame_id);
    } else {
        analyse_or_skip(inst, p, slot);
    }
    // Must come after the analysis, which still compares against the old frame in this slot;
    // storing first would compare the frame with itself. Skipped calls store as well, so the
    // reference stays exactly frame_interval calls old.
    if (inst->queue_slots > 0) store_frame(inst, slot, p->image);
    if (debug_on()) log_debug("frame:%d, run: %.3f ms\n", inst->frame_id, clock_ms() - call_start);
    log_debug("frame:%d, run success!", inst->frame_id);
    // The frame number wraps like an unsigned 32-bit count read as signed.
    inst->frame_id = static_cast<int32_t>(static_cast<uint32_t>(inst->frame_id) + 1u);
    ++inst->calls;
    return 0;
}

// Decides from the brightness value and cap flag in the record alone, without looking at the
// image. The logged frame number is that of the next run call, because a run call raises it at its
// end.
int32_t instance_run_lls(scene_handle *inst, scene_param *p) {
    if (p == nullptr) {
        log_error("halvomide_run_LLS: param is null!\n");
        return -1;
    }
    log_debug("frame_id:%d run(LLS)!\n", inst->frame_id);
    lls_outputs o;
    decide_lls(&inst->lls, lls_inputs{p->bv, p->LLS_cap_flag}, &o);
    p->LLS_ready_flag = o.LLS_ready_flag;
    inst->explain.lls = o.explain;
    log_debug("LLS_ready_flag: %d\n", p->LLS_ready_flag);
    log_debug("LLS_cap_flag: %d\n", p->LLS_cap_flag);
    return 0;
}

// Needs only bv from the record and writes only its flash field; the explain record is kept in the
// instance beside those of the run and LLS calls.
int32_t instance_run_flash(scene_handle *inst, scene_param *p) {
    if (p == nullptr) {
        log_error("halvomide_run_flash: param is null!\n");
        return -1;
    }
    log_debug("frame_id:%d run(flash)!\n", inst->frame_id);
    const double start = timing_start();
    flash_outputs o;
    decide_flash(&inst->flash, p->bv, &o);
    p->flash = o.flash;
    inst->explain.flash = o.explain;
    log_debug("part_FLASH passing\n");
    log_timing("halvomide_flash_run: %.3f ms\n", start);
    log_debug("flash: %d\n", p->flash);
    return 0;
}

}  // namespace halvo
