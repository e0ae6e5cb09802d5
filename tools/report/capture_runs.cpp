/*
 * Converts a text capture of the library's log into the structures the replay tool prints. The log
 * reader yields sequences of frames; each frame becomes one input and one result record, with
 * logged outputs written into the record by field offset. A value that is missing or does not fit
 * its field stays unmarked in the written flags. Tuning values are merged in by a separate call,
 * which reads the width and height that reading the capture stored in the sequence.
 */
#include "capture_runs.h"

#include "logcat_reader.h"
#include "sha256.h"
#include "tuning_values.h"

#include <cfloat>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace halvo_report {

namespace {

bool ends_with(const std::string &s, const char *suffix) {
    // The length test must come first: for a shorter string the unsigned subtraction would wrap
    // and compare would throw.
    const size_t n = std::strlen(suffix);
    return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

halvo_replay::frame_class replay_class(frame_class c) {
    switch (c) {
    case frame_class::analysed: return halvo_replay::frame_class::analysed;
    case frame_class::skipped: return halvo_replay::frame_class::skipped;
    case frame_class::warm_up: return halvo_replay::frame_class::warm_up;
    }
    return halvo_replay::frame_class::warm_up;
}

// The logged value of output `name` of a frame, wherever the model keeps it.
std::optional<double> logged_output(const frame_record &f, const char *name) {
    // Decision fields are searched first, then measures, then the extra map. The first name match
    // settles it, so a known field without a value gives nullopt and the map is not consulted.
    for (const decision_field &d : decision_fields())
        if (std::strcmp(d.name, name) == 0)
            return f.*(d.member) ? std::optional<double>(*(f.*(d.member))) : std::nullopt;
    for (const measure_field &m : measure_fields())
        if (std::strcmp(m.name, name) == 0) return f.*(m.member);
    const auto it = f.extra.find(name);
    return it == f.extra.end() ? std::nullopt : std::optional<double>(it->second);
}

// Whether a logged number is an integer an int32 field holds (a log is
// outside text: anything else is left out, never converted).
bool int32_value(double v) {
    // NaN fails the comparisons, 2147483648.0 is out of range and 2.5 differs from its floor, so
    // all three are refused. Casting an out-of-range double to int32_t would be undefined.
    return v >= -2147483648.0 && v <= 2147483647.0 && v == std::floor(v);
}

// Whether a logged number is within single precision's range.
bool float_value(double v) { return std::isfinite(v) && std::fabs(v) <= static_cast<double>(FLT_MAX); }

// The run record of a logged frame: each logged output in its field, marked written.
halvo_replay::frame_result result_of(const frame_record &f) {
    halvo_replay::frame_result r;
    r.cls = replay_class(f.cls);
    const auto &fields = halvo_replay::output_fields();
    // The flags run parallel to the output fields; one left false tells an output without a usable
    // value from a logged 0.
    r.written.assign(fields.size(), false);
    for (size_t k = 0; k < fields.size(); ++k) {
        const std::optional<double> v = logged_output(f, fields[k].name);
        if (!v || !(fields[k].is_float ? float_value(*v) : int32_value(*v))) continue;
        // The offset counts bytes from the start of the record, hence the unsigned char pointer,
        // and memcpy stores the value without an aliasing problem.
        unsigned char *at = reinterpret_cast<unsigned char *>(&r.record) + fields[k].offset;
        if (fields[k].is_float) {
            const float x = static_cast<float>(*v);
            std::memcpy(at, &x, sizeof x);
        } else {
            const int32_t x = static_cast<int32_t>(*v);
            std::memcpy(at, &x, sizeof x);
        }
        r.written[k] = true;
    }
    return r;
}

// The input a log states, bv; the rest stays unknown (0, no sensor pointer).
halvo_replay::frame_input input_of(const frame_record &f) {
    halvo_replay::frame_input in;
    // A missing bv, or one that is no int32 integer, becomes 0 and then looks the same as a logged
    // 0.
    in.bv = f.bv && int32_value(*f.bv) ? static_cast<int32_t>(*f.bv) : 0;
    in.source = f.source;
    in.label = f.source;
    in.number = f.number;
    return in;
}

halvo_replay::run_result run_of(const sequence_report &s, halvo_replay::frame_dims size) {
    halvo_replay::run_result r;
    r.name = s.input_name;
    r.size = size;
    // Inputs and frames grow together, so index i in both belongs to the same logged frame.
    for (const frame_record &f : s.frames) {
        r.inputs.push_back(input_of(f));
        r.frames.push_back(result_of(f));
    }
    return r;
}

}  // namespace

void add_capture_tuning(sequence_report &s, const std::string &tuning_path) {
    s.tuning_path = tuning_path;
    s.tuning_sha256 = sha256_file_hex(tuning_path);
    // insert leaves an existing key alone, which is what keeps the values the capture logged ahead
    // of those from the document.
    for (const auto &kv : read_tuning_values(tuning_path, s.width, s.height).values) s.tuning_values.insert(kv);
}

// The comparison is case-sensitive: "run.log" is a capture, "run.LOG" is not.
bool is_capture_path(const std::string &path) {
    return ends_with(path, ".log") || ends_with(path, ".logcat") || ends_with(path, ".txt");
}

capture_input read_capture(const std::string &path, halvo_replay::frame_dims size) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error(path + ": cannot read the capture");
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throw std::runtime_error(path + ": read error");
    logcat_capture cap = read_logcat(text, path);
    if (cap.sequences.empty())
        throw std::runtime_error(path + ": no frame of the library in the capture (" + std::to_string(cap.lines) +
                                 " lines, " + std::to_string(cap.library_lines) +
                                 " of the tag halvomide); capture at log level 5");
    capture_input out;
    // The loop takes a non-const reference because the size must be stored in the sequences
    // themselves. The runs are built here, before the sequences are moved out of cap below.
    for (sequence_report &s : cap.sequences) {
        s.width = size.width;
        s.height = size.height;
        out.runs.push_back(run_of(s, size));
    }
    out.sequences = std::move(cap.sequences);
    out.summary = path + ": " + std::to_string(out.sequences.size()) + " sequences from " + std::to_string(cap.lines) +
                  " lines (" + std::to_string(cap.library_lines) + " of the library, " +
                  std::to_string(cap.used_lines) + " used)\n";
    return out;
}

}  // namespace halvo_report
