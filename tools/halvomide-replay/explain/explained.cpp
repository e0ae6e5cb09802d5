#include "explained.h"

#include "api/explain.h"
#include "api/instance.h"
#include "base/log.h"
#include "explain_columns.h"
#include "platform/host.h"
#include "text_util.h"

#include <cstdio>
#include <cstring>
#include <memory>

namespace halvo_replay {

namespace {

struct core_instance {
    scene_handle *h = nullptr;
    ~core_instance() {
        if (h != nullptr) halvo::instance_deinit(&h);
    }
};

uint32_t word_at(const scene_param &r, size_t offset) {
    uint32_t w;
    std::memcpy(&w, reinterpret_cast<const unsigned char *>(&r) + offset, 4);
    return w;
}

std::string hex_word(uint32_t w) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08x", w);
    return buf;
}

// The three calls on the core instance, as the replay makes them on the shared one.
void run_core(scene_handle *h, scene_param &rec, const std::string &frame) {
    int32_t rc = halvo::instance_run(h, &rec);
    if (rc == 0) rc = halvo::instance_run_lls(h, &rec);
    if (rc == 0) rc = halvo::instance_run_flash(h, &rec);
    if (rc != 0) throw library_error(frame + ": the core instance's calls returned " + int_text(rc));
}

void check_agreement(const scene_param &shared, const scene_param &core, const std::string &frame) {
    const std::vector<std::string> fields = differing_fields(shared, core);
    if (fields.empty()) return;
    std::string what;
    for (const std::string &f : fields) what += (what.empty() ? "" : "; ") + f;
    throw disagreement_error(frame + ": the core and the shared library disagree: " + what);
}

// The class told from the shared library's record must be the core's own
// frame path (none, then the frame classes in their order).
void check_class(const halvo::frame_explain &e, frame_class cls, const std::string &frame) {
    if (static_cast<int32_t>(e.path) == static_cast<int32_t>(cls) + 1) return;
    throw disagreement_error(frame + ": the record tells a " + class_name(cls) +
                             " frame, the core's frame path another (" +
                             int_text(static_cast<int64_t>(e.path)) + ")");
}

}  // namespace

const std::vector<explain_column> &explained_columns() {
    static const std::vector<explain_column> columns = [] {
        std::vector<explain_column> c;
        for (const explain_source &s : explain_sources()) c.push_back(s.column);
        return c;
    }();
    return columns;
}

std::vector<std::string> differing_fields(const scene_param &shared, const scene_param &core) {
    std::vector<std::string> out;
    for (const output_field &o : output_fields()) {
        const uint32_t a = word_at(shared, o.offset), b = word_at(core, o.offset);
        if (a != b) out.push_back(std::string(o.name) + " shared " + hex_word(a) + ", core " + hex_word(b));
    }
    for (size_t w = 0; w < sizeof shared.out_reserved / sizeof shared.out_reserved[0]; ++w) {
        const size_t offset = offsetof(scene_param, out_reserved) + w * sizeof shared.out_reserved[0];
        const uint32_t a = word_at(shared, offset), b = word_at(core, offset);
        if (a != b)
            out.push_back("out_reserved[" + int_text(static_cast<int64_t>(w)) + "] shared " + hex_word(a) + ", core " +
                          hex_word(b));
    }
    return out;
}

observer_factory core_beside_shared() {
    return [](const sequence &seq, run_result &result) -> frame_observer {
        result.explain_columns = explained_columns();
        init_param ip{};
        ip.xml_location = seq.tuning.c_str();
        ip.img_width = seq.size.width;
        ip.img_height = seq.size.height;
        auto core = std::make_shared<core_instance>();
        // This copy of the core logs nowhere: its lines, from init on, would
        // repeat the shared library's (a failed init is reported below).
        halvo::host_set_log_sink([](void *, int, const char *, const char *) {}, nullptr);
        const int32_t rc = halvo::instance_init(&core->h, &ip, nullptr);
        if (rc != 0 || core->h == nullptr) throw library_error("the core instance's init returned " + int_text(rc));
        halvo::g_log_level.store(0, std::memory_order_relaxed);
        return [core, &seq](size_t index, const scene_param &given, frame_result &fr) {
            scene_param rec = given;
            const std::string frame = "frame " + int_text(static_cast<int64_t>(index)) + " (" +
                                      (index < seq.replayed_frames() ? seq.replayed(index).source : std::string()) + ")";
            run_core(core->h, rec, frame);
            check_agreement(fr.record, rec, frame);
            const halvo::frame_explain &e = *halvo::instance_explain(core->h);
            check_class(e, fr.cls, frame);
            fr.explained = explained_values(e);
        };
    };
}

}  // namespace halvo_replay
