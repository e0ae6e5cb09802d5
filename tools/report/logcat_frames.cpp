// From parsed library lines to frames: the frame sequence of each process,
// which stage wrote which output, and the logged values.
#include "logcat_reader.h"

#include <array>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvo_report {

namespace {

// The analysis stages; the outputs each writes when it runs and the one it
// marks 99 when switched off.
enum stage : int { part1, part2, part3, part4, stage_count, no_stage = -1 };
// What a frame's log tells of a stage: it wrote its outputs, its marker output only, or nothing.
// stage_unknown is 0, so a value-initialised array starts with no stage seen.
enum stage_state : int { stage_unknown, stage_ran, stage_marker, stage_nothing };

struct logged_value {
    std::string prefix;  // the message up to the value
    const char *name;    // output or measure name
    stage writer;        // no_stage: always written (an input or a measure of its own line)
    bool marker;         // the output that a switched-off stage marks 99
};

// The stage that writes each run output (the decision calls' outputs are read
// from their own blocks).
constexpr stage written_by_exposure = part1, written_by_colour = part2, written_by_stability = part3,
                written_by_posture = part4, written_by_none = no_stage, written_by_lls = no_stage,
                written_by_flash = no_stage;

// The measures that the stages log on lines of their own.
const logged_value stage_measures[] = {
    {"in part1: image mean: ", "image_mean", no_stage, false},
    {"in part1: face_avg:\t", "face_avg", no_stage, false},
    {"in part1: narrow_ratio: ", "narrow_ratio", no_stage, false},
    {"in part1: dark_or_light: ", "dark_or_light", no_stage, false},
    {"in part1: faceNum: ", "faceNum", no_stage, false},
    {"acc_z: ", "acc_z", no_stage, false},
    {"stable_value: ", "stable_value", no_stage, false},
};

// A debug line's text up to its value ("flag: %d\n" -> "flag: ").
std::string line_prefix(const char *text) {
    return text == nullptr ? std::string() : std::string(text, std::strcspn(text, "%"));
}

// Outputs without a log text are left out, as are those of the decision calls, which
// decision_value reads.
void add_output_line(std::vector<logged_value> &out, const char *name, const char *text, const char *stage_name,
                     stage writer, bool marker) {
    const std::string_view s = stage_name;
    if (text != nullptr && s != "lls" && s != "flash") out.push_back({line_prefix(text), name, writer, marker});
}

// The run outputs' lines (api/run_outputs.def), then the stages' own measures.
const std::vector<logged_value> &logged_values() {
    // Built once, on first use. Each entry of run_outputs.def becomes one call, with the stage's
    // name pasted onto written_by_ to pick its writer. The order matters where prefixes overlap,
    // as on_value takes the first entry that fits.
    static const std::vector<logged_value> values = [] {
        std::vector<logged_value> all;
#define HALVO_RUN_OUTPUT(name, type, unit, kind, stage, marker, cache_place, log_text, ...) \
    add_output_line(all, #name, log_text, #stage, written_by_##stage, marker);
#include "api/run_outputs.def"
#undef HALVO_RUN_OUTPUT
        all.insert(all.end(), std::begin(stage_measures), std::end(stage_measures));
        return all;
    }();
    return values;
}

// Stage lines: the message and what it tells of the stage.
struct stage_line {
    const char *message;
    stage which;
    stage_state state;
};

// Compared with the whole message. A stage that passes for want of gyro, acc or acc_z data counts
// as writing nothing, unlike the other passes, which leave the marker.
const stage_line stage_lines[] = {
    {"enter part1", part1, stage_ran},
    {"part1 passing", part1, stage_marker},
    {"enter part2", part2, stage_ran},
    {"part2 passing", part2, stage_marker},
    {"enter part3", part3, stage_ran},
    {"part3 passing", part3, stage_marker},
    {"no ref_queue, part3 pass!", part3, stage_marker},
    {"no gyro or acc, part3 pass!", part3, stage_nothing},
    {"enter part4", part4, stage_ran},
    {"part4 passing", part4, stage_marker},
    {"no acc_z, part4 pass!", part4, stage_nothing},
};

// Passing lines that name their reason first ("histogram 0x0 holds no
// sample, part1 pass!"): the stage wrote its marker only.
const stage_line stage_suffixes[] = {
    {"part1 pass!", part1, stage_marker},
    {"part2 pass!", part2, stage_marker},
};

// An integer output's logged value; false for one no int32 holds.
bool int32_of(double v, int32_t &out) {
    // The negated range test also turns away NaN, and it must come before the cast, which is
    // undefined for values int64_t cannot hold. 2.5 fails the second test, as it truncates to 2.
    if (!(v >= -2147483648.0 && v <= 2147483647.0) || v != static_cast<double>(static_cast<int64_t>(v))) return false;
    out = static_cast<int32_t>(v);
    return true;
}

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool ends_with(std::string_view s, std::string_view p) { return s.size() >= p.size() && s.substr(s.size() - p.size()) == p; }

bool number_of(std::string_view s, double &v) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
    // strtod needs a terminated string, which a string_view does not promise, hence the bounded
    // copy.
    if (s.empty() || s.size() > 64) return false;
    char buf[65];
    std::memcpy(buf, s.data(), s.size());
    buf[s.size()] = '\0';
    char *end = nullptr;
    v = std::strtod(buf, &end);
    // The number must reach the end of the text: "0.5" passes, "0.5 x" does not.
    return end == buf + s.size();
}

// "frame_id:N <word>" -> N and the rest.
bool frame_id_line(std::string_view m, int64_t &id, std::string_view &rest) {
    // "frame_id:12 run!" gives 12 and "run!". A number that overflows, or one with no space after
    // it, is refused.
    if (!starts_with(m, "frame_id:")) return false;
    m.remove_prefix(9);
    const auto r = std::from_chars(m.data(), m.data() + m.size(), id);
    if (r.ec != std::errc() || r.ptr == m.data() + m.size() || *r.ptr != ' ') return false;
    rest = m.substr(static_cast<size_t>(r.ptr - m.data()) + 1);
    return true;
}

constexpr std::string_view library_tag = "halvomide";

enum class block { none, run, lls, flash };

// A frame while its lines are still arriving. Values wait here by name because which of them count
// depends on the stages and the class, settled in finish_frame; a frame never classified is
// dropped there.
struct frame_builder {
    frame_record frame;
    std::array<stage_state, stage_count> stages{};
    std::map<std::string, double> values;  // name -> logged value
    bool classified = false;
};

// The state of one process's log, so that interleaved processes do not mix. A frame moves from
// `frame` to `seq` in finish_frame, and a sequence from `seq` to `out` in close_sequence.
struct process_reader {
    std::string name;
    int64_t pid = 0;
    logcat_capture *out = nullptr;
    std::optional<sequence_report> seq;
    std::optional<frame_builder> frame;
    std::array<stage_state, stage_count> cached_stages{};  // of the last analysed frame
    std::string version;
    block in = block::none;

    void start_sequence();
    void close_sequence();
    void finish_frame();
    bool on_message(std::string_view m);
    bool on_frame_line(std::string_view m);
    bool on_value(std::string_view m);
};

void process_reader::start_sequence() {
    close_sequence();
    seq.emplace();
    // Sequences left out are counted too, so numbering runs on past the limit: with 2 stored and
    // none left out, the next is 3.
    const size_t number = out->sequences.size() + out->sequences_left_out + 1;
    seq->input_name = name + (pid != 0 ? " pid " + std::to_string(pid) : "") + " sequence " + std::to_string(number);
    seq->library_version = version;
    cached_stages.fill(stage_unknown);
}

void process_reader::close_sequence() {
    // The pending frame has to join the sequence before that is stored. A sequence without frames
    // vanishes and takes no number.
    finish_frame();
    if (seq && !seq->frames.empty()) {
        if (out->sequences.size() < max_capture_sequences) {
            out->sequences.push_back(std::move(*seq));
        } else {
            ++out->sequences_left_out;
            out->frames_left_out += seq->frames.size();
        }
    }
    seq.reset();
}

// Tells whether a logged value was really written. A stage with no line of its own counts as
// having run, so its values are kept; a switched-off one vouches for its marker output alone.
bool written_by(const logged_value &v, const std::array<stage_state, stage_count> &st) {
    if (v.writer == no_stage) return true;
    switch (st[static_cast<size_t>(v.writer)]) {
    case stage_unknown:
    case stage_ran: return true;
    case stage_marker: return v.marker;
    case stage_nothing: return false;
    }
    return false;
}

// Stores the values that the frame's calls wrote into the record's fields.
void store_values(frame_builder &b, const std::array<stage_state, stage_count> &st) {
    for (const logged_value &v : logged_values()) {
        const auto it = b.values.find(v.name);
        if (it == b.values.end() || !written_by(v, st)) continue;
        bool named = false;
        int32_t code = 0;
        for (const decision_field &d : decision_fields())
            if (std::strcmp(d.name, v.name) == 0) {
                // Set even when the value is no int32, so a bad code is dropped instead of landing
                // in `extra`, which takes only names without a field.
                named = true;
                if (int32_of(it->second, code)) b.frame.*(d.member) = code;
            }
        for (const measure_field &m : measure_fields())
            if (std::strcmp(m.name, v.name) == 0) b.frame.*(m.member) = it->second, named = true;
        if (!named) b.frame.extra[v.name] = it->second;
    }
}

void process_reader::finish_frame() {
    if (!frame) return;
    // Emptied before anything else happens: start_sequence below comes back here through
    // close_sequence and must find no frame, or the calls would never end.
    frame_builder b = std::move(*frame);
    frame.reset();
    if (!b.classified) return;
    if (b.frame.cls == frame_class::analysed) cached_stages = b.stages;
    // Warm-up frames store no values. A skipped frame is judged by the stages of the last analysed
    // frame, not by its own.
    if (b.frame.cls != frame_class::warm_up)
        store_values(b, b.frame.cls == frame_class::analysed ? b.stages : cached_stages);
    // Numbers rise strictly within a sequence. After frame 250, a frame 1 opens a new sequence, as
    // does a frame that arrives when none is open.
    if (!seq || (!seq->frames.empty() && b.frame.number <= seq->frames.back().number)) start_sequence();
    seq->frames.push_back(std::move(b.frame));
}

bool process_reader::on_frame_line(std::string_view m) {
    int64_t id = 0;
    std::string_view rest;
    if (!frame_id_line(m, id, rest)) return false;
    // The run's frame is finished first, so that decision_value finds it as the last one of the
    // sequence.
    if (rest == "run(LLS)!" || rest == "run(flash)!") {
        finish_frame();
        in = rest == "run(LLS)!" ? block::lls : block::flash;
        return true;
    }
    const frame_class cls = rest == "wait!" ? frame_class::warm_up : rest == "skip!" ? frame_class::skipped
                                                                                   : frame_class::analysed;
    if (rest != "wait!" && rest != "skip!" && rest != "run!") return false;
    // The frame opened by "enter halvomide_run" is still unclassified and gets filled in here.
    // Without one, or with one already classified, this line opens a frame itself.
    if (!frame || frame->classified) {
        finish_frame();
        frame.emplace();
    }
    frame->frame.number = id;
    frame->frame.source = "frame_id " + std::to_string(id);
    frame->frame.cls = cls;
    frame->classified = true;
    return true;
}

// The line of the decision call `stage` ("lls", "flash") up to its value.
const std::string &decision_prefix(std::string_view stage) {
    // Built once from run_outputs.def. The lookup result is used unchecked, so the table needs an
    // entry for both "lls" and "flash", the two names decision_value asks for.
    static const std::map<std::string, std::string, std::less<>> prefixes = [] {
        std::map<std::string, std::string, std::less<>> all;
#define HALVO_RUN_OUTPUT(name, type, unit, kind, stage, marker, cache_place, log_text, ...) \
    if (std::string_view(#stage) == "lls" || std::string_view(#stage) == "flash") all[#stage] = line_prefix(log_text);
#include "api/run_outputs.def"
#undef HALVO_RUN_OUTPUT
        return all;
    }();
    return prefixes.find(stage)->second;
}

// LLS_ready_flag and flash belong to the frame last run.
bool decision_value(std::optional<sequence_report> &seq, std::string_view m, block in) {
    if (in != block::lls && in != block::flash) return false;
    const std::string &prefix = decision_prefix(in == block::lls ? "lls" : "flash");
    double v = 0;
    int32_t code = 0;
    if (!starts_with(m, prefix) || !number_of(m.substr(prefix.size()), v)) return false;
    // A value that cannot be stored, for want of a frame or because no int32 holds it, still
    // counts as a recognised line.
    if (seq && !seq->frames.empty() && int32_of(v, code))
        (in == block::lls ? seq->frames.back().LLS_ready_flag : seq->frames.back().flash) = code;
    return true;
}

// Tries exact stage lines, then stage endings, then values. "stable_value: 0.5" stores 0.5 under
// stable_value; a prefix whose rest is no number lets the search go on, and a repeated value
// replaces the earlier one.
bool process_reader::on_value(std::string_view m) {
    if (!frame) return false;
    for (const stage_line &s : stage_lines)
        if (m == s.message) {
            frame->stages[static_cast<size_t>(s.which)] = s.state;
            return true;
        }
    for (const stage_line &s : stage_suffixes)
        if (ends_with(m, s.message)) {
            frame->stages[static_cast<size_t>(s.which)] = s.state;
            return true;
        }
    for (const logged_value &v : logged_values()) {
        double value = 0;
        if (starts_with(m, v.prefix) && number_of(m.substr(v.prefix.size()), value)) {
            frame->values[v.name] = value;
            return true;
        }
    }
    return false;
}

// Returns whether the line was used. The enter lines are compared whole, since "enter
// halvomide_run" also begins the LLS and flash ones.
bool process_reader::on_message(std::string_view m) {
    while (!m.empty() && (m.back() == '\n' || m.back() == '\r')) m.remove_suffix(1);
    if (starts_with(m, "CAM_ALGO_CV_HALVORAMIDE_LIBVER")) {
        version = std::string(m);
        return true;
    }
    if (m == "enter halvomide_init") return start_sequence(), true;
    if (m == "enter halvomide_deinit") return close_sequence(), true;
    if (m == "enter halvomide_run") {
        // Closes a frame whose success line never came; emplace alone would discard it.
        finish_frame();
        frame.emplace();
        in = block::run;
        return true;
    }
    if (m == "enter halvomide_run_LLS" || m == "enter halvomide_run_flash") return finish_frame(), true;
    int a = 0, b = 0;
    if (starts_with(m, "skip_inter: ") &&
        std::sscanf(std::string(m).c_str(), "skip_inter: %d, ref_inter: %d", &a, &b) == 2) {
        // Opens a sequence if none is, as the log may begin after the init line.
        if (!seq) start_sequence();
        seq->tuning_values["lib_interval"] = a;
        seq->tuning_values["frame_interval"] = b;
        return true;
    }
    if (on_frame_line(m)) return true;
    if (decision_value(seq, m, in)) return true;
    if (in == block::run && on_value(m)) return true;
    // Ends the frame at once, so a decision call that follows can attach its value to it.
    if (in == block::run && starts_with(m, "frame:") && ends_with(m, ", run success!")) return finish_frame(), true;
    return false;
}

}  // namespace

logcat_capture read_logcat(std::string_view text, const std::string &name) {
    logcat_capture cap;
    // Keyed by process id. The readers point at `cap`, so they must not outlive this function's
    // use of it.
    std::map<int64_t, process_reader> readers;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = text.substr(start, end - start);
        // Steps over the newline; a last line without one puts start past the end and stops the
        // loop.
        start = end + 1;
        ++cap.lines;
        log_line l;
        if (!parse_log_line(line, l) || l.tag != library_tag) continue;
        ++cap.library_lines;
        process_reader &r = readers[l.pid];
        if (r.out == nullptr) {
            r.name = name;
            r.pid = l.pid;
            r.out = &cap;
        }
        if (r.on_message(l.message)) ++cap.used_lines;
    }
    // Stores what is still open when the text ends, in order of process id; sequences closed
    // earlier stand in log order.
    for (auto &kv : readers) kv.second.close_sequence();
    return cap;
}

}  // namespace halvo_report
