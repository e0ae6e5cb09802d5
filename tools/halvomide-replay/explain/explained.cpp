/*
 * Builds the observer that repeats each frame on a core instance and holds the outcome against the
 * shared library's record. Per frame it copies the given record, runs the core on the copy,
 * compares the outputs, then the frame path, and last reads the explained values, so these are
 * stored just for frames on which both sides agree. A failure at a step throws an error that names
 * the frame. The instance is shared between the observer and, if asked for, the caller's `keep`.
 */
#include "explained.h"

#include "explain_columns.h"
#include "text_util.h"
#include "workbench/explained_table.h"
#include "workbench/workbench.h"

#include <cstdio>
#include <cstring>
#include <memory>

namespace halvo_replay {

namespace {

// Copies the bits out, so a float field can be read as a word without breaking the aliasing rules.
// The four bytes from `offset` must lie within the record.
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
void run_core(halvo_workbench *wb, scene_param &rec, const std::string &frame) {
    const int32_t rc = halvo_workbench_run(wb, &rec);
    if (rc != 0) throw library_error(frame + ": the core instance's calls returned " + int_text(rc));
}

void check_agreement(const scene_param &shared, const scene_param &core, const std::string &frame) {
    const std::vector<std::string> fields = differing_fields(shared, core);
    if (fields.empty()) return;
    std::string what;
    // Gathers all differing fields into one message instead of stopping at the first.
    for (const std::string &f : fields) what += (what.empty() ? "" : "; ") + f;
    throw disagreement_error(frame + ": the core and the shared library disagree: " + what);
}

// The class told from the shared library's record must be the core's own
// frame path (none, then the frame classes in their order).
void check_class(int32_t path, frame_class cls, const std::string &frame) {
    // Path 0 means none, so the classes are shifted by one: the class with value 0 must match path
    // 1.
    if (path == static_cast<int32_t>(cls) + 1) return;
    throw disagreement_error(frame + ": the record tells a " + class_name(cls) +
                             " frame, the core's frame path another (" + int_text(path) + ")");
}

// The explained values of the core's last frame, empty where it has none.
std::vector<std::optional<double>> core_values(const halvo_workbench *wb) {
    // The count sizes both arrays before the call fills them; a value whose presence flag is 0 is
    // dropped.
    const int32_t n = halvo_workbench_explain_count();
    std::vector<double> values(static_cast<size_t>(n));
    std::vector<uint8_t> present(static_cast<size_t>(n));
    halvo_workbench_explain(wb, values.data(), present.data(), n);
    std::vector<std::optional<double>> out(static_cast<size_t>(n));
    for (size_t i = 0; i < out.size(); ++i)
        if (present[i] != 0) out[i] = values[i];
    return out;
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

// Compares bits, not numbers: 0.0 and -0.0 differ (0x00000000 against 0x80000000), while two NaNs
// with the same bits agree.
std::vector<std::string> differing_fields(const scene_param &shared, const scene_param &core) {
    std::vector<std::string> out;
    for (const output_field &o : output_fields()) {
        const uint32_t a = word_at(shared, o.offset), b = word_at(core, o.offset);
        if (a != b) out.push_back(std::string(o.name) + " shared " + hex_word(a) + ", core " + hex_word(b));
    }
    // These words are walked separately and reported by index, under the array's own name.
    for (size_t w = 0; w < sizeof shared.out_reserved / sizeof shared.out_reserved[0]; ++w) {
        const size_t offset = offsetof(scene_param, out_reserved) + w * sizeof shared.out_reserved[0];
        const uint32_t a = word_at(shared, offset), b = word_at(core, offset);
        if (a != b)
            out.push_back("out_reserved[" + int_text(static_cast<int64_t>(w)) + "] shared " + hex_word(a) + ", core " +
                          hex_word(b));
    }
    return out;
}

// Runs when the last owner lets go, so an instance handed to `keep` outlives the replay.
core_instance::~core_instance() { halvo_workbench_release(wb); }

observer_factory core_beside_shared() { return core_beside_shared(nullptr); }

observer_factory core_beside_shared(std::shared_ptr<core_instance> *keep) {
    return [keep](const sequence &seq, run_result &result) -> frame_observer {
        result.explain_columns = explained_columns();
        auto core = std::make_shared<core_instance>();
        // This copy of the core logs nowhere: its lines, from creation on,
        // would repeat the shared library's (a failed creation is reported below).
        halvo_workbench_silence();
        char error[512] = {};
        core->wb = halvo_workbench_create(seq.tuning.c_str(), seq.size.width, seq.size.height, error, sizeof error);
        if (core->wb == nullptr) throw library_error(std::string("the core instance was not created: ") + error);
        if (keep != nullptr) {
            // Recording starts before the first frame, so that the measures and the `given`
            // records cover the same frames.
            halvo_workbench_record(core->wb);
            core->recording = true;
            *keep = core;
        }
        // Holds `seq` by reference, so the sequence must outlive the observer, whereas the core is
        // kept alive by the captured pointer.
        return [core, &seq](size_t index, const scene_param &given, frame_result &fr) {
            // The core writes its outputs into this copy and leaves `given` as the calls received
            // it.
            scene_param rec = given;
            const std::string frame = "frame " + int_text(static_cast<int64_t>(index)) + " (" +
                                      (index < seq.replayed_frames() ? seq.replayed(index).source : std::string()) + ")";
            if (core->recording) core->given.push_back(given);
            run_core(core->wb, rec, frame);
            check_agreement(fr.record, rec, frame);
            check_class(halvo_workbench_frame_path(core->wb), fr.cls, frame);
            fr.explained = core_values(core->wb);
        };
    };
}

}  // namespace halvo_replay
