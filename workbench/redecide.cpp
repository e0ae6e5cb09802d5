#include "redecide.h"

#include "api/instance.h"
#include "api/pipeline.h"

#include <cstring>
#include <memory>

namespace halvo {

namespace {

// The record an instance of the clip's size would decide with.
tuning_param limited(const clip_measures &clip, const tuning_param &record) {
    tuning_param held = record;
    apply_tuning_limits(&held, clip.width, clip.height);
    return held;
}

bool same_value(const tuning_param &a, const tuning_param &b, const tuning_key &key) {
    const size_t bytes = key.type == tuning_type_code_uint8 ? 1 : 4;
    return memcmp(tuning_field(&a, key), tuning_field(&b, key), bytes) == 0;
}

// A bounds key only changes decisions, an unread key nothing.
bool redecidable(key_role role) { return role == key_role::bounds || role == key_role::unread; }

// The decisions of an instance without its buffers: the units configured
// from a record (nothing allocated), their decision state as creation leaves
// it, and the two decision calls' states.
struct decisions {
    frame_unit_set units{};
    frame_explain explain{};
    lls_state lls{};
    flash_state flash{};
    int32_t cache[result_cache_words] = {};
    int32_t lib_interval = 0;

    explicit decisions(const tuning_param &record) {
        configure_decisions(record, &units, &lls, &flash);
        lib_interval = record.lib_interval;
    }

    // The frame sequence of one run call, from its recorded path, then the
    // two decision calls.
    void frame(const recorded_frame &f, scene_param *p) {
        if (f.path == frame_path::skipped) restore_results(cache, p);
        if (f.path == frame_path::analysed) {
            decide_recorded(&units, &explain, f.outcome, f.measures, p);
            if (lib_interval != 0) save_results(cache, p);
        }
        p->bv = f.bv;
        p->LLS_cap_flag = f.lls_cap_flag;
        lls_outputs lls_out;
        decide_lls(&lls, lls_inputs{f.bv, f.lls_cap_flag}, &lls_out);
        p->LLS_ready_flag = lls_out.LLS_ready_flag;
        flash_outputs flash_out;
        decide_flash(&flash, f.bv, &flash_out);
        p->flash = flash_out.flash;
    }
};

}  // namespace

clip_measures start_recording(const scene_handle *inst, int32_t width, int32_t height) {
    clip_measures clip;
    clip.tuning = *inst->params;
    clip.width = width;
    clip.height = height;
    return clip;
}

void record_frame(clip_measures *clip, const scene_handle *inst, const scene_param &record) {
    recorded_frame frame{};
    frame.path = inst->explain.path;
    if (frame.path == frame_path::analysed) {
        memcpy(frame.outcome, inst->explain.outcome, sizeof frame.outcome);
        frame.measures = inst->measures;
    }
    frame.bv = record.bv;
    frame.lls_cap_flag = record.LLS_cap_flag;
    clip->frames.push_back(frame);
}

namespace {

// The keys of `held` (a record after the limits) that may not differ from the clip's.
std::vector<const tuning_key *> refused_in(const clip_measures &clip, const tuning_param &held) {
    std::vector<const tuning_key *> refused;
    for (const tuning_key &key : tuning_keys)
        if (!redecidable(key.role) && !same_value(clip.tuning, held, key)) refused.push_back(&key);
    return refused;
}

bool decide_held(const clip_measures &clip, const tuning_param &held, std::vector<scene_param> *records,
                 std::string *error) {
    if (records->size() != clip.frames.size()) {
        *error = "one run record per recorded frame is needed";
        return false;
    }
    // Held on the heap: the colour unit's state carries its histogram tables.
    const std::unique_ptr<decisions> d(new decisions(held));
    for (size_t i = 0; i < clip.frames.size(); ++i) d->frame(clip.frames[i], &(*records)[i]);
    return true;
}

}  // namespace

std::vector<const tuning_key *> refused_keys(const clip_measures &clip, const tuning_param &changed) {
    return refused_in(clip, limited(clip, changed));
}

bool redecide(const clip_measures &clip, const tuning_param &changed, std::vector<scene_param> *records,
              std::string *error) {
    const tuning_param held = limited(clip, changed);
    const std::vector<const tuning_key *> refused = refused_in(clip, held);
    if (!refused.empty()) {
        *error = "only bounds keys can be decided again from recorded measures; changed:";
        for (const tuning_key *key : refused)
            *error += std::string(" ") + key->name + " (" + key_role_name(key->role) + ")";
        return false;
    }
    return decide_held(clip, held, records, error);
}

bool decide_clip(const clip_measures &clip, const tuning_param &changed, std::vector<scene_param> *records,
                 std::string *error) {
    return decide_held(clip, limited(clip, changed), records, error);
}

}  // namespace halvo
