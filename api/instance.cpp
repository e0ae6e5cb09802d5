#include "instance.h"

#include "base/log.h"
#include "base/timing.h"
#include "api/dump.h"
#include "scene/color.h"
#include "scene/exposure.h"
#include "scene/flash.h"
#include "scene/lls.h"
#include "scene/posture.h"
#include "scene/stability.h"
#include "tuning/tuning_limits.h"
#include "tuning/tuning_load.h"

#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace halvo {

namespace {

// The outputs kept in result_cache, in cache order.
constexpr size_t cached_outputs[result_cache_words] = {
    offsetof(scene_param, flag),
    offsetof(scene_param, face),
    offsetof(scene_param, Dark_light),
    offsetof(scene_param, dark_bulb),
    offsetof(scene_param, solid_color),
    offsetof(scene_param, solid_ratio),
    offsetof(scene_param, color_location),
    offsetof(scene_param, stable_flag),
    offsetof(scene_param, local_movement_flag),
    offsetof(scene_param, phone_posture),
    offsetof(scene_param, in_out_flag),
    offsetof(scene_param, prop_dark),
    offsetof(scene_param, prop_bright),
    offsetof(scene_param, diff_ratio),
    offsetof(scene_param, backlit_face_confidence),
    offsetof(scene_param, high_dynamic_case),
    offsetof(scene_param, dark_or_light_case),
    offsetof(scene_param, out_reserved) + 0 * sizeof(int32_t),
    offsetof(scene_param, out_reserved) + 1 * sizeof(int32_t),
    offsetof(scene_param, out_reserved) + 2 * sizeof(int32_t),
    offsetof(scene_param, out_reserved) + 3 * sizeof(int32_t),
    offsetof(scene_param, out_reserved) + 4 * sizeof(int32_t),
    offsetof(scene_param, out_reserved) + 5 * sizeof(int32_t),
};

constexpr int32_t not_run = 99;

inline bool switch_on(int32_t value) { return value == 1; }

int32_t clamp_count(int32_t n) { return n < 0 ? 0 : n > sensor_axis ? sensor_axis : n; }

void save_results(int32_t *cache, const scene_param *param) {
    const unsigned char *base = reinterpret_cast<const unsigned char *>(param);
    for (int i = 0; i < result_cache_words; ++i) memcpy(&cache[i], base + cached_outputs[i], 4);
}

void restore_results(const int32_t *cache, scene_param *param) {
    unsigned char *base = reinterpret_cast<unsigned char *>(param);
    for (int i = 0; i < result_cache_words; ++i) memcpy(base + cached_outputs[i], &cache[i], 4);
}

static_assert(sensor_axis == tuning_bounds::sensor_window_samples,
              "the tuning limits know the sensor window size");

void release(scene_handle *inst) {
    free(inst->params);
    free(inst->ref_queue);
    color_work_free(&inst->color);
    free(inst->gyro_window);
    free(inst->acc_window);
    free(inst->result_cache);
    stability_work_free(&inst->stability);
    free(inst);
}

void log_outputs(const scene_param *p) {
    if (!debug_on()) return;
    log_debug("flag: %d\n", p->flag);
    log_debug("face: %d\n", p->face);
    log_debug("backlit_face_confidence: %f\n", p->backlit_face_confidence);
    log_debug("Dark_light: %d\n", p->Dark_light);
    log_debug("dark_bulb: %d\n", p->dark_bulb);
    log_debug("solid_color: %d\n", p->solid_color);
    log_debug("solid_ratio: %f\n", p->solid_ratio);
    log_debug("color_location: %d\n", p->color_location);
    log_debug("stable_flag: %d\n", p->stable_flag);
    log_debug("local_movement_flag: %d\n", p->local_movement_flag);
    log_debug("phone_posture: %d\n", p->phone_posture);
    log_debug("in_out_flag: %d\n", p->in_out_flag);
    log_debug("prop_dark: %f\n", p->prop_dark);
    log_debug("prop_bright: %f\n", p->prop_bright);
    log_debug("diff_ratio: %f\n", p->diff_ratio);
    log_debug("whether high dynamic case: %f\n", p->high_dynamic_case);
    log_debug("whether dark or light case: %f\n", p->dark_or_light_case);
    log_debug("bv:%d\n", p->bv);
}

// The detectors in their fixed order, as the switches enable them.
void analyse(scene_handle *inst, scene_param *p) {
    const tuning_param *params = inst->params;
    const double pipeline_start = timing_start();

    // The histogram's sample count N, the 32-bit product that part1 divides by.
    const int32_t hist_samples =
        static_cast<int32_t>(static_cast<uint32_t>(static_cast<int64_t>(p->hist_width) * p->hist_height));
    if (switch_on(params->enabled_range) && hist_samples <= 0) {
        // No sample to take a share of.
        p->flag = not_run;
        log_debug("histogram %dx%d holds no sample, part1 pass!\n", p->hist_width, p->hist_height);
    } else if (switch_on(params->enabled_range)) {
        part1(p->image, p->y_hist, p->hist_width, p->hist_height, p->img_width, p->img_height, p->bv,
              p->face_info, params, &p->flag, &p->face, &p->prop_dark, &p->prop_bright,
              &p->backlit_face_confidence, &p->high_dynamic_case, &p->dark_or_light_case);
        log_timing("part1_run: %.3f ms\n", pipeline_start);
    } else {
        p->flag = not_run;
        log_debug("part1 passing");
    }

    if (switch_on(params->enabled_color) && (p->img_width < 2 || p->img_height < 2)) {
        // The quarter-size planes of such a frame hold no sample.
        p->solid_color = not_run;
        log_debug("frame %dx%d below 2x2, part2 pass!\n", p->img_width, p->img_height);
    } else if (switch_on(params->enabled_color)) {
        const double start = timing_start();
        part2(&inst->color, p->image, p->img_width, p->img_height, p->bv, params, &p->Dark_light,
              &p->dark_bulb, &p->solid_color, &p->solid_ratio, &p->color_location);
        log_timing("part2_run: %.3f ms\n", start);
    } else {
        p->solid_color = not_run;
        log_debug("part2 passing");
    }

    if (switch_on(params->enabled_movement)) {
        const double start = timing_start();
        if (inst->ref_frame == nullptr) {
            // No reference queue (frame_interval below 1): nothing to compare against.
            p->local_movement_flag = not_run;
            log_debug("no ref_queue, part3 pass!\n");
        } else if (p->gyro_data != nullptr) {
            part3_gyro(&inst->stability, inst->gyro_window, inst->ref_frame, p->image, p->img_width,
                       p->img_height, p->bv, params, &inst->smoothed_diff, &p->stable_flag,
                       &p->local_movement_flag, &p->diff_ratio);
            log_timing("part3_run: %.3f ms\n", start);
        } else if (p->acc_data != nullptr) {
            part3_acc(&inst->stability, inst->acc_window, inst->ref_frame, p->image, p->img_width,
                      p->img_height, p->bv, params, &inst->smoothed_diff, &p->stable_flag,
                      &p->local_movement_flag, &p->diff_ratio);
            log_timing("part3_run: %.3f ms, acc\n", start);
        } else {
            log_debug("no gyro or acc, part3 pass!\n");
        }
    } else {
        p->local_movement_flag = not_run;
        log_debug("part3 passing");
    }

    if (switch_on(params->enabled_in_out)) {
        if (p->acc_data != nullptr) {
            const double start = timing_start();
            // The newest z sample of this call's input, not of the window.
            const float acc_z = p->acc_data[2 * sensor_axis + clamp_count(p->acc_num) - 1];
            log_debug("acc_z: %f\n", acc_z);
            part4(params, p->light_value, &inst->last_phone_posture, &inst->last_in_out_flag,
                  &p->phone_posture, &p->in_out_flag, acc_z);
            log_timing("part4_run: %.3f ms\n", start);
        } else {
            log_debug("no acc_z, part4 pass!");
        }
    } else {
        p->in_out_flag = not_run;
        log_debug("part4 passing");
    }

    log_debug("halvomide_run sucess\n");
    log_timing("halvomide_run: %.3f ms\n", pipeline_start);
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
    if (p->img_width < 1 || p->img_height < 1 ||
        static_cast<int64_t>(p->img_width) * p->img_height != inst->n_pixels) {
        log_error("halvomide_run: frame %dx%d does not match the %d pixels given at init!\n",
                  p->img_width, p->img_height, inst->n_pixels);
        return false;
    }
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

}  // namespace

int32_t nv21_frame_size(int32_t width, int32_t height) {
    const int32_t product = static_cast<int32_t>(static_cast<uint32_t>(width) * static_cast<uint32_t>(height));
    return static_cast<int32_t>(static_cast<double>(product) * 1.5);
}

void sensor_window_update(float *window, const float *input, int32_t n, int32_t use_length) {
    const int32_t L = use_length;
    for (int axis = 0; axis < 3; ++axis) {
        float *w = window + axis * sensor_axis;
        const float *in = input + axis * sensor_axis;
        if (n < L) {
            memmove(w, w + n, static_cast<size_t>(L - n) * sizeof(float));
            memcpy(w + (L - n), in, static_cast<size_t>(n) * sizeof(float));
        } else {
            memcpy(w, in + (n - L), static_cast<size_t>(L) * sizeof(float));
        }
    }
}

int32_t instance_init(scene_handle **handle, const init_param *param, const tuning_param *record) {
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
    if (param->xml_location == nullptr) {
        free(params);
        free(inst);
        log_error("no accessible xml document\n");
        return -1;
    }
    // Frames must have pixels, and a frame's byte count must fit in 32 bits.
    const int64_t n_pixels = static_cast<int64_t>(param->img_width) * param->img_height;
    if (param->img_width < 1 || param->img_height < 1 || n_pixels * 3 / 2 > INT32_MAX) {
        free(params);
        free(inst);
        log_error("halvomide_init: frame size %dx%d not supported!\n", param->img_width,
                  param->img_height);
        return -1;
    }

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
    inst->params = params;

    inst->n_pixels = static_cast<int32_t>(n_pixels);
    inst->frame_size = nv21_frame_size(param->img_width, param->img_height);
    inst->queue_slots = params->frame_interval;
    const size_t window_bytes = 3 * sensor_axis * sizeof(float);
    bool ok = color_work_alloc(&inst->color, inst->n_pixels);
    inst->gyro_window = static_cast<float *>(calloc(1, window_bytes));
    inst->acc_window = static_cast<float *>(calloc(1, window_bytes));
    inst->result_cache = static_cast<int32_t *>(calloc(result_cache_words, sizeof(int32_t)));
    // Not cleared: warm-up fills every slot before any slot is read.
    const size_t queue_bytes = static_cast<size_t>(inst->queue_slots) * static_cast<size_t>(inst->frame_size);
    inst->ref_queue = queue_bytes > 0 ? static_cast<uint8_t *>(malloc(queue_bytes)) : nullptr;
    ok = ok && stability_work_alloc(&inst->stability, inst->n_pixels, params->search_range);
    // Projections kept per queue slot, for the stability detector only.
    if (ok && inst->ref_queue != nullptr && switch_on(params->enabled_movement))
        ok = stability_cache_alloc(&inst->stability, param->img_width, param->img_height, inst->ref_queue,
                                   static_cast<size_t>(inst->frame_size), inst->queue_slots);
    if (!ok || !inst->gyro_window || !inst->acc_window || !inst->result_cache ||
        (queue_bytes > 0 && !inst->ref_queue)) {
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
    const bool dump_hist = dump_switch_on(property_dump_hist);
    if (!run_inputs_valid(inst, p, dump_hist)) return -1;
    const tuning_param *params = inst->params;

    if (dump_frame || dump_hist) {
        char label[64];
        dump_label(label, sizeof label, inst->frame_id);
        if (dump_frame) {
            const int64_t bytes = static_cast<int64_t>(p->img_width) * p->img_height * 3 / 2;
            dump_file(p->image, static_cast<size_t>(bytes), "cur_image_%s.NV21", label);
        }
        if (dump_hist)
            dump_file(p->y_hist, 256 * sizeof(int32_t), "y_hist_%dx%d_%s.bin", p->hist_width,
                      p->hist_height, label);
    }

    const int32_t use_length = params->using_gyro_length;
    if (p->gyro_data != nullptr) {
        log_debug("input_gyro_num:%d, use_length:%d\n", p->gyro_num, use_length);
        sensor_window_update(inst->gyro_window, p->gyro_data, clamp_count(p->gyro_num), use_length);
    } else if (p->acc_data != nullptr) {
        log_debug("input_acc_num:%d, use_length:%d\n", p->acc_num, use_length);
        sensor_window_update(inst->acc_window, p->acc_data, clamp_count(p->acc_num), use_length);
    } else {
        log_debug("no acc or gyro!\n");
    }

    const int32_t frame_size = nv21_frame_size(p->img_width, p->img_height);
    // The slot of this call holds the frame of the call frame_interval calls
    // earlier. Slots and warm-up count calls in 64 bits, so they stay right
    // after the logged 32-bit frame number wraps.
    const size_t slot =
        inst->queue_slots > 0 ? static_cast<size_t>(inst->calls % inst->queue_slots) : 0;

    if (inst->calls < params->frame_interval) {
        log_debug("frame_id:%d wait!\n", inst->frame_id);
    } else {
        bool run = true;
        if (params->lib_interval != 0) {
            const int64_t period = static_cast<int64_t>(params->lib_interval) + 1;
            run = inst->skip_count % period == 0;
            if (!run) {
                restore_results(inst->result_cache, p);
                log_debug("frame_id:%d skip!\n", inst->frame_id);
            }
        }
        if (run) {
            log_debug("frame_id:%d run!\n", inst->frame_id);
            inst->ref_frame = inst->queue_slots > 0 ? inst->ref_queue + slot * static_cast<size_t>(frame_size)
                                                    : nullptr;
            analyse(inst, p);
            if (params->lib_interval != 0) {
                inst->skip_count = 0;
                save_results(inst->result_cache, p);
            }
        }
        if (params->lib_interval != 0) ++inst->skip_count;
        log_outputs(p);
    }

    if (inst->queue_slots > 0) {
        const double copy_start = timing_start();
        memcpy(inst->ref_queue + slot * static_cast<size_t>(frame_size), p->image, static_cast<size_t>(frame_size));
        stability_cache_stored(&inst->stability, static_cast<int32_t>(slot), p->image);
        log_timing("make ref_queue: %.3f ms\n", copy_start);
    }
    if (debug_on()) log_debug("frame:%d, run: %.3f ms\n", inst->frame_id, clock_ms() - call_start);
    log_debug("frame:%d, run success!", inst->frame_id);
    // The frame number wraps like an unsigned 32-bit count read as signed.
    inst->frame_id = static_cast<int32_t>(static_cast<uint32_t>(inst->frame_id) + 1u);
    ++inst->calls;
    return 0;
}

int32_t instance_run_lls(scene_handle *inst, scene_param *p) {
    if (p == nullptr) {
        log_error("halvomide_run_LLS: param is null!\n");
        return -1;
    }
    log_debug("frame_id:%d run(LLS)!\n", inst->frame_id);
    if (lls_decision(inst->params, p->bv, p->LLS_cap_flag, &inst->lls_ready_state, &p->LLS_ready_flag) != 0) {
        log_error("halvoramide_run_LLS err!");
        return -1;
    }
    log_debug("LLS_ready_flag: %d\n", p->LLS_ready_flag);
    log_debug("LLS_cap_flag: %d\n", p->LLS_cap_flag);
    return 0;
}

int32_t instance_run_flash(scene_handle *inst, scene_param *p) {
    if (p == nullptr) {
        log_error("halvomide_run_flash: param is null!\n");
        return -1;
    }
    log_debug("frame_id:%d run(flash)!\n", inst->frame_id);
    const double start = timing_start();
    if (flash_decision(inst->params, p->bv, &inst->flash_latch, &inst->flash_cap_count, &p->flash) != 0) {
        log_error("halvoramide_run_flash err!");
        return -1;
    }
    log_debug("part_FLASH passing\n");
    log_timing("halvomide_flash_run: %.3f ms\n", start);
    log_debug("flash: %d\n", p->flash);
    return 0;
}

}  // namespace halvo
