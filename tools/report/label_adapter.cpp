/*
 * Copies one sequence's share of a replay's label scores into its report section.
 * add_label_records walks the scored frames once, filling a band per output and captioning a
 * disagreement where its run starts, then appends the clip's totals. The section's frames must be
 * filled in beforehand, since the bands are sized from them and indexed by frame position.
 */
#include "label_adapter.h"

#include "timeline.h"

namespace halvo_report {

namespace {

using halvo_replay::labelled_frame;

// Finds the output's band or adds one with an empty slot per frame. The reference lasts until the
// next band is added, which may move the vector.
label_band &band_of(sequence_report &s, const std::string &output) {
    for (label_band &b : s.label_bands)
        if (b.output == output) return b;
    s.label_bands.push_back({output, std::vector<std::string>(s.frames.size()),
                             std::vector<label_state>(s.frames.size(), label_state::none)});
    return s.label_bands.back();
}

label_state state_of(const labelled_frame &f) {
    if (!halvo_replay::satisfiable(f)) return label_state::unsatisfiable;
    return f.agrees ? label_state::agrees : label_state::disagrees;
}

// "expected 1, decided 0: smoothed_diff 0.0219 vs thrd_tripod 0.03 (margin -0.0081)".
std::string disagreement_text(const labelled_frame &f) {
    std::string out = "expected " + halvo_replay::expected_text(f.expected) + ", decided " +
                      halvo_replay::decided_text(f.decided);
    const halvo_replay::deciding_measure &d = f.why;
    if (d.measure.empty()) return out;
    out += ": " + d.measure + " " + (d.value ? value_text(*d.value) : "?");
    if (d.threshold) out += " vs " + d.key + " " + value_text(*d.threshold);
    if (d.margin) out += " (margin " + value_text(*d.margin) + ")";
    return out;
}

// Called for disagreeing frames only. If frames 10 to 12 all expect 1 and decide 0, only 10 gets a
// caption; a gap, or a change to deciding 2, starts a new run.
bool starts_run(const labelled_frame *previous, const labelled_frame &f) {
    return previous == nullptr || previous->output != f.output || previous->frame + 1 != f.frame ||
           previous->agrees || !halvo_replay::satisfiable(*previous) || previous->decided != f.decided ||
           previous->expected != f.expected;
}

}  // namespace

void add_label_records(sequence_report &s, const halvo_replay::score_result &scores, size_t index) {
    const labelled_frame *previous = nullptr;
    for (const labelled_frame &f : scores.frames) {
        if (f.sequence != index || f.frame >= s.frames.size()) continue;
        const std::string output = halvo_replay::output_fields()[f.output].name;
        label_band &b = band_of(s, output);
        b.expected[f.frame] = halvo_replay::expected_text(f.expected);
        b.states[f.frame] = state_of(f);
        if (state_of(f) == label_state::disagrees && starts_run(previous, f))
            s.frames[f.frame].disagreements[output] = disagreement_text(f);
        previous = &f;
    }
    // A sequence without a clip entry keeps its bands but gets no totals.
    if (index >= scores.per_clip.size()) return;
    for (const halvo_replay::output_score &o : scores.per_clip[index])
        s.label_scores.push_back({halvo_replay::output_fields()[o.output].name, o.labelled, o.agreeing,
                                  o.unsatisfiable, o.weight, o.weight_agreeing});
}

}  // namespace halvo_report
