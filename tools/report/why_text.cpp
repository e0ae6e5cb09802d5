#include "why_text.h"

#include "change_reasons.h"
#include "fields.h"
#include "replay_adapter.h"

#include <stdexcept>

namespace halvo_report {

namespace {

// The explained values that decide frame `i`'s outputs: its own, and where
// it has none (a skipped frame's cached outputs) those of the analysed frame
// before it.
std::vector<std::optional<double>> deciding_values(const halvo_replay::run_result &run, size_t i, size_t analysed) {
    std::vector<std::optional<double>> values = run.frames[i].explained;
    if (analysed >= run.frames.size()) return values;
    const std::vector<std::optional<double>> &from = run.frames[analysed].explained;
    values.resize(std::max(values.size(), from.size()));
    for (size_t c = 0; c < from.size(); ++c)
        if (!values[c]) values[c] = from[c];
    return values;
}

// Whether the decision calls of every frame write `name` (else the run call
// of an analysed frame does, and skipped frames carry it).
bool own_every_frame(const char *name) {
    const int k = halvo_replay::output_index(name);
    return k >= 0 && halvo_replay::decision_call_output(halvo_replay::output_fields()[static_cast<size_t>(k)]);
}

std::string output_line(const decision_field &d, const frame_record &f, const explained_frame &e,
                        const std::map<std::string, double> &tuning_values) {
    const std::optional<int32_t> &v = f.*(d.member);
    std::string line = "  " + std::string(d.name) + " ";
    if (!v) return line + "not written\n";
    line += std::to_string(*v);
    if (const char *meaning = code_meaning(d.name, *v)) line += " (" + std::string(meaning) + ")";
    const std::string why = change_reason(d.name, f, e, tuning_values);
    return line + (why.empty() ? "" : ": " + why) + "\n";
}

}  // namespace

std::string why_text(const halvo_replay::run_result &run, const std::vector<int64_t> &frames) {
    const sequence_report s = from_replay(run, run.name, run.tuning, "");
    std::string out;
    for (const int64_t n : frames) {
        if (n < 0 || static_cast<size_t>(n) >= s.frames.size())
            throw std::out_of_range("--why " + std::to_string(n) + ": " + run.name + " has " +
                                    std::to_string(s.frames.size()) + " frames (0.." +
                                    std::to_string(static_cast<int64_t>(s.frames.size()) - 1) + ")");
        const size_t i = static_cast<size_t>(n);
        size_t analysed = i;
        while (analysed > 0 && s.frames[analysed].cls != frame_class::analysed) --analysed;
        if (s.frames[analysed].cls != frame_class::analysed) analysed = s.frames.size();
        const frame_record &f = s.frames[i];
        out += "frame " + std::to_string(n) + " (" + class_name(f.cls);
        if (f.cls == frame_class::skipped && analysed < s.frames.size())
            out += ", the outputs of analysed frame " + std::to_string(analysed);
        out += ")\n";
        const std::vector<std::optional<double>> values = deciding_values(run, i, analysed);
        const explained_frame e(run.explain_columns, values);
        // A skipped frame's cached outputs were decided on the analysed frame's inputs.
        const frame_record &decided = analysed < s.frames.size() ? s.frames[analysed] : f;
        for (const decision_field &d : decision_fields())
            out += output_line(d, own_every_frame(d.name) ? f : decided, e, s.tuning_values);
    }
    return out;
}

}  // namespace halvo_report
