/*
 * Wraps one instance, its tuning as loaded and an optional recording behind a C interface. After
 * creation, a run makes the three calls on a frame and, while recording, keeps its measures;
 * explain reads the last frame's values, and redecide works from the recording without running the
 * instance. The silenced flag and the log level are shared by all instances. Failures come back as
 * -1 or null, with a text where the call takes an error buffer.
 */
#include "workbench/workbench.h"

#include "api/explain.h"
#include "api/instance.h"
#include "api/pipeline.h"
#include "base/log.h"
#include "platform/host.h"
#include "tuning/tuning_load.h"
#include "workbench/explained_table.h"
#include "workbench/instance_limits.h"
#include "workbench/redecide.h"
#include "workbench/tuning_setting.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

struct halvo_workbench {
    scene_handle *handle = nullptr;
    halvo::tuning_param loaded{};  // as read from the document, before the limits
    int32_t width = 0;
    int32_t height = 0;
    // Stays true once set; until then `clip` holds no recording.
    bool recording = false;
    halvo::clip_measures clip;
};

namespace {

// Set by halvo_workbench_silence.
std::atomic<bool> silenced{false};

void put_error(char *error, size_t error_size, const std::string &text) {
    if (error == nullptr || error_size == 0) return;
    std::snprintf(error, error_size, "%s", text.c_str());
}

// Applies one "KEY=VALUE" to `record`, read as halvomide-replay reads --set;
// the reason in `error` when it cannot.
bool apply_set(halvo::tuning_param *record, const char *set, std::string *error) {
    // setting_error becomes a result here, so that bad text does not throw through the C
    // interface. A null entry reads as "" and is refused as not KEY=VALUE.
    try {
        halvo::store_setting(record, halvo::parse_key_value(set != nullptr ? set : "", "--set"));
        return true;
    } catch (const halvo::setting_error &e) {
        *error = e.what();
        return false;
    }
}

}  // namespace

extern "C" {

halvo_workbench *halvo_workbench_create(const char *tuning_path, int32_t width, int32_t height, char *error,
                                        size_t error_size) {
    if (tuning_path == nullptr) {
        put_error(error, error_size, "no tuning document given");
        return nullptr;
    }
    auto *wb = new halvo_workbench;
    if (halvo::tuning_param_load(tuning_path, &wb->loaded) != 0) {
        put_error(error, error_size, std::string(tuning_path) + ": cannot read the tuning document");
        delete wb;
        return nullptr;
    }
    init_param init{};
    init.xml_location = tuning_path;
    init.img_width = width;
    init.img_height = height;
    if (halvo::instance_init(&wb->handle, &init, &wb->loaded) != 0) {
        put_error(error, error_size,
                  "the instance was refused for a " + std::to_string(width) + "x" + std::to_string(height) + " frame");
        delete wb;
        return nullptr;
    }
    // Comes after instance_init, so that any level stored during creation is overwritten. The
    // level is global and applies to earlier instances too.
    if (silenced.load()) halvo::g_log_level.store(0, std::memory_order_relaxed);
    wb->width = width;
    wb->height = height;
    return wb;
}

void halvo_workbench_release(halvo_workbench *wb) {
    if (wb == nullptr) return;
    // The struct has no destructor that would free the handle, so it goes before the memory that
    // holds it.
    if (wb->handle != nullptr) halvo::instance_deinit(&wb->handle);
    delete wb;
}

int32_t halvo_workbench_run(halvo_workbench *wb, scene_param *record) {
    if (wb == nullptr || record == nullptr) return -1;
    int32_t rc = halvo::instance_run(wb->handle, record);
    if (rc == 0) rc = halvo::instance_run_lls(wb->handle, record);
    if (rc == 0) rc = halvo::instance_run_flash(wb->handle, record);
    // A frame enters the recording only if all three calls succeeded, so a later redecide takes
    // records for those frames alone, in run order.
    if (rc == 0 && wb->recording) halvo::record_frame(&wb->clip, wb->handle, *record);
    return rc;
}

int32_t halvo_workbench_frame_path(const halvo_workbench *wb) {
    if (wb == nullptr) return -1;
    return static_cast<int32_t>(halvo::instance_explain(wb->handle)->path);
}

void halvo_workbench_silence(void) {
    // The flag makes later creations set the level again; the store below acts at once on existing
    // instances. Nothing here clears the flag.
    silenced.store(true);
    halvo::host_set_log_sink([](void *, int, const char *, const char *) {}, nullptr);
    halvo::g_log_level.store(0, std::memory_order_relaxed);
}

int32_t halvo_workbench_explain_count(void) { return static_cast<int32_t>(halvo::explained_entries().size()); }

const char *halvo_workbench_explain_name(int32_t i) {
    if (i < 0 || i >= halvo_workbench_explain_count()) return nullptr;
    // The same index picks the value in halvo_workbench_explain, as both use one table that is
    // built once.
    return halvo::explained_entries()[static_cast<size_t>(i)].name;
}

int32_t halvo_workbench_explain(const halvo_workbench *wb, double *values, uint8_t *present, int32_t count) {
    if (wb == nullptr || values == nullptr || present == nullptr || count < 0) return -1;
    const halvo::frame_explain &e = *halvo::instance_explain(wb->handle);
    const std::vector<halvo::explained_entry> &entries = halvo::explained_entries();
    // A short `count` gets the first entries; with a larger one, the arrays beyond the table's end
    // are left as they were.
    const int32_t n = count < static_cast<int32_t>(entries.size()) ? count : static_cast<int32_t>(entries.size());
    for (int32_t i = 0; i < n; ++i) {
        const halvo::explained_entry &entry = entries[static_cast<size_t>(i)];
        const bool has = halvo::explained_present(entry, e);
        present[i] = has ? 1 : 0;
        values[i] = has ? entry.get(e) : 0.0;
    }
    return n;
}

void halvo_workbench_record(halvo_workbench *wb) {
    if (wb == nullptr) return;
    // Copies the instance's tuning after the limits, which redecide later compares with the
    // changed record to find refused keys.
    wb->clip = halvo::start_recording(wb->handle, wb->width, wb->height);
    wb->recording = true;
}

int32_t halvo_workbench_recorded(const halvo_workbench *wb) {
    if (wb == nullptr || !wb->recording) return 0;
    return static_cast<int32_t>(wb->clip.frames.size());
}

int32_t halvo_workbench_redecide(const halvo_workbench *wb, const char *const *sets, int32_t set_count,
                                 scene_param *records, int32_t record_count, char *error, size_t error_size) {
    if (wb == nullptr || (set_count > 0 && sets == nullptr) || set_count < 0 || record_count < 0 ||
        (record_count > 0 && records == nullptr)) {
        put_error(error, error_size, "invalid arguments");
        return -1;
    }
    if (record_count != halvo_workbench_recorded(wb)) {
        put_error(error, error_size, std::to_string(record_count) + " records given for " +
                                         std::to_string(halvo_workbench_recorded(wb)) + " recorded frames");
        return -1;
    }
    // Changes go on the record before the limits, which redecide applies once they are all in; a
    // value the limits pull back to the recorded one is thus no change. Each call starts afresh,
    // and of two settings for one key the later wins.
    halvo::tuning_param changed = wb->loaded;
    std::string reason;
    for (int32_t i = 0; i < set_count; ++i)
        if (!apply_set(&changed, sets[i], &reason)) {
            put_error(error, error_size, reason);
            return -1;
        }
    // The decisions write into this copy, which reaches the caller only after success; that is how
    // a failure leaves `records` alone.
    std::vector<scene_param> decided(records, records + record_count);
    if (!halvo::redecide(wb->clip, changed, &decided, &reason)) {
        put_error(error, error_size, reason);
        return -1;
    }
    std::copy(decided.begin(), decided.end(), records);
    return 0;
}

const halvo::tuning_limit_list *halvo_workbench_limit_lists(size_t *count) {
    return halvo::instance_limit_lists(count);
}

int32_t halvo_workbench_frame_size_supported(int32_t width, int32_t height) {
    return halvo::frame_size_supported(width, height) ? 1 : 0;
}

uint64_t halvo_workbench_buffer_bytes(const halvo::tuning_param *params, int32_t width, int32_t height,
                                      size_t *key_offset) {
    // `params` is dereferenced here, so it must point to a record.
    return halvo::instance_buffer_bytes(*params, width, height, key_offset);
}

}  // extern "C"
