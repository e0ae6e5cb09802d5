/*
 * Turns one finished replay run into the report's model of a sequence. The header values come
 * first, then one record per replayed frame, and a second pass over those records adds explained
 * values and reasons, because a reason needs the previous decisions and the tuning values already
 * in place. Pixel data is not copied: the section carries a closure that reads a frame's bytes
 * from its file when asked. Two helpers supply header text, one by searching the loaded library's
 * own file and one by quoting the arguments.
 */
#include "replay_adapter.h"

#include "change_reasons.h"
#include "sha256.h"
#include "tuning_values.h"

#include <dlfcn.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>

namespace halvo_report {

namespace {

// Copies the written outputs of one replayed frame into the record; those
// the model does not name go to the extra measures.
void copy_outputs(const halvo_replay::frame_result &fr, frame_record &f) {
    const auto &fields = halvo_replay::output_fields();
    for (size_t k = 0; k < fields.size(); ++k) {
        if (!fr.written[k]) continue;
        const unsigned char *at = reinterpret_cast<const unsigned char *>(&fr.record) + fields[k].offset;
        // The same four bytes are read both ways, and the list that holds the name picks the
        // reading. The bits 0x3F800000 are 1.0 as a float but 1065353216 as an integer, so a
        // measure must take v and a decision i.
        int32_t i;
        float v;
        std::memcpy(&i, at, sizeof i);
        std::memcpy(&v, at, sizeof v);
        bool named = false;
        for (const decision_field &d : decision_fields())
            if (std::strcmp(d.name, fields[k].name) == 0) f.*(d.member) = i, named = true;
        for (const measure_field &m : measure_fields())
            if (std::strcmp(m.name, fields[k].name) == 0) f.*(m.member) = v, named = true;
        if (!named) f.extra[fields[k].name] = fields[k].is_float ? static_cast<double>(v) : static_cast<double>(i);
    }
}

// The explained measures drawn as timelines (the rest are in CSV and JSONL):
// those that tuning keys bound, and the face's mean and the posture input.
bool plotted(const std::string &name) {
    static const char *const names[] = {"image_mean", "face_avg", "face_darkness", "face_halves", "narrow_ratio",
                                        "hist_steepness", "low_share_1", "colour_spread", "bulb_spread",
                                        "stable_value", "smoothed_diff", "movement_threshold", "acc_z"};
    for (const char *n : names)
        if (name == n) return true;
    return false;
}

// The plotted explained values of every frame, and the reasons of the
// decision changes of the analysed frames.
void add_explained(const halvo_replay::run_result &run, sequence_report &s) {
    const auto &columns = run.explain_columns;
    if (columns.empty()) return;
    // Last written value of each decision, by output name, carried from frame to frame.
    std::map<std::string, int32_t> last;
    for (size_t i = 0; i < s.frames.size(); ++i) {
        frame_record &f = s.frames[i];
        // Relies on s.frames holding one record per run frame, in the same order.
        const std::vector<std::optional<double>> &values = run.frames[i].explained;
        for (size_t c = 0; c < columns.size() && c < values.size(); ++c)
            if (values[c] && plotted(columns[c].name)) f.extra[columns[c].name] = *values[c];
        const explained_frame e(columns, values);
        for (const decision_field &d : decision_fields()) {
            const std::optional<int32_t> &v = f.*(d.member);
            // A frame without a value leaves the remembered one alone, so 1, empty, 2 counts as a
            // change on the third frame.
            if (!v) continue;
            const auto it = last.find(d.name);
            // Must be worked out before the assignment below, which overwrites the value that it
            // points to. The first value seen has no predecessor and is not a change.
            const bool changed = it != last.end() && it->second != *v;
            last[d.name] = *v;
            if (!changed) continue;
            // Reads the frame's copied outputs and the section's tuning values, so both have to be
            // filled before this pass.
            const std::string why = change_reason(d.name, f, e, s.tuning_values);
            if (!why.empty()) f.reasons[d.name] = why;
        }
    }
}

}  // namespace

sequence_report from_replay(const halvo_replay::run_result &run, const std::string &input_name,
                            const std::string &tuning_path, const std::string &command_line) {
    sequence_report s;
    s.input_name = input_name;
    s.width = run.size.width;
    s.height = run.size.height;
    s.tuning_path = tuning_path;
    s.tuning_sha256 = sha256_file_hex(tuning_path);
    // Takes the frame size as well as the path, so width and height are set above it.
    s.tuning_values = read_tuning_values(tuning_path, s.width, s.height).values;
    s.library_version = shared_library_version();
    s.command_line = command_line;
    s.frames.resize(run.frames.size());
    for (size_t i = 0; i < run.frames.size(); ++i) {
        const halvo_replay::frame_input &in = run.input(i);
        frame_record &f = s.frames[i];
        f.number = static_cast<int64_t>(i);
        f.source = in.source;
        f.cls = run.frames[i].cls;
        f.bv = in.bv;
        f.light_value = in.light_value;
        if (!in.faces.empty())
            f.face_rect = face_box{in.faces[0].left, in.faces[0].top, in.faces[0].width, in.faces[0].height};
        copy_outputs(run.frames[i], f);
    }
    // Runs after the loop, since it compares the decisions that copy_outputs stored.
    add_explained(run, s);
    struct frame_place {
        std::string path;
        int64_t offset;
    };
    // The closure below holds this list and its other values itself, not a reference to run, so it
    // stays usable after run is gone. Sharing the list keeps copies of the section from
    // duplicating it.
    auto places = std::make_shared<std::vector<frame_place>>();
    for (const halvo_replay::frame_input &in : run.inputs) places->push_back({in.image_path, in.image_offset});
    const size_t bytes = static_cast<size_t>(halvo_replay::nv21_bytes(run.size));
    s.load_frame = [places, bytes, repeat = run.repeat](size_t index, std::vector<uint8_t> &nv21) {
        // Each input is replayed repeat times in a row: with repeat 3, frames 0 to 2 read input 0
        // and frame 3 reads input 1.
        const size_t place = index / repeat;
        if (place >= places->size()) return false;
        std::ifstream in((*places)[place].path, std::ios::binary);
        // Also catches a file that did not open, because seeking on a failed stream fails too.
        if (!in.seekg((*places)[place].offset)) return false;
        nv21.resize(bytes);
        // A short read gives false although nv21 already has its full size, so the return value
        // decides whether the bytes count.
        return static_cast<bool>(in.read(reinterpret_cast<char *>(nv21.data()), static_cast<std::streamsize>(bytes)));
    };
    return s;
}

std::string shared_library_version() {
    Dl_info info{};
    // Finds the file that the running halvoramide_init was loaded from, so the version belongs to
    // the code in use and not to a configured path.
    if (dladdr(reinterpret_cast<void *>(&halvoramide_init), &info) == 0 || info.dli_fname == nullptr) return "";
    std::ifstream in(info.dli_fname, std::ios::binary);
    const std::string image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string marker = "CAM_ALGO_CV_HALVORAMIDE_LIBVER [";
    const size_t at = image.find(marker);
    if (at == std::string::npos) return "";
    // The text is a C string inside the binary and ends at its NUL. The result keeps the marker
    // itself at the front.
    const size_t end = image.find('\0', at);
    return image.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

std::string command_line_text(int argc, const char *const *argv) {
    std::string out;
    for (int i = 0; i < argc; ++i) {
        const std::string a = argv[i];
        if (!out.empty()) out += ' ';
        // An empty argument takes the quoted branch and becomes '', so it stays visible and the
        // blank before the next argument is still added.
        if (!a.empty() && a.find_first_of(" \t'\"\\$`") == std::string::npos) {
            out += a;
            continue;
        }
        out += '\'';
        // A single quote cannot stand inside single quotes, so it closes them, adds an escaped
        // quote and reopens them: it's becomes 'it'\''s'.
        for (char c : a) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
        out += '\'';
    }
    return out;
}

}  // namespace halvo_report
