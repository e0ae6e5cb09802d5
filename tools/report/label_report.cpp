/*
 * Renders label results as HTML and SVG text. label_band_svg cuts an output's frames into runs of
 * equal label and state and has band_run draw each as a coloured rectangle with a tooltip.
 * label_score_table prints agreement per output, and pooled_label_scores adds up the sequences'
 * scores into the same type, so the table can show either.
 */
#include "label_report.h"

#include "timeline.h"

#include <cstdio>

namespace halvo_report {

namespace {

constexpr int band_height = 14;

const char *fill_of(label_state s) {
    switch (s) {
    case label_state::agrees: return "#8fd18f";
    case label_state::disagrees: return "#e0504a";
    case label_state::unsatisfiable: return "#c8c8c8";
    case label_state::none: break;
    }
    return "none";
}

const char *state_text(label_state s) {
    switch (s) {
    case label_state::agrees: return "agrees";
    case label_state::disagrees: return "disagrees";
    case label_state::unsatisfiable: return "unsatisfiable: the frame's calls do not write the output";
    case label_state::none: break;
    }
    return "";
}

// One rectangle per run of frames with the same label and state.
std::string band_run(const label_band &b, size_t from, size_t to, int plot_width) {
    // `to` is one past the last frame. With 100 frames on a plot 800 wide, from 10 and to 15 span
    // 80 to 120 after the margin and read "frames 10..14". These are positions in the section, not
    // logged frame numbers.
    const double n = static_cast<double>(b.states.size());
    const double x0 = timeline_margin_left + static_cast<double>(from) * plot_width / n;
    const double x1 = timeline_margin_left + static_cast<double>(to) * plot_width / n;
    const std::string frames = to - from == 1 ? "frame " + std::to_string(from)
                                              : "frames " + std::to_string(from) + ".." + std::to_string(to - 1);
    std::string out = "<rect x=\"" + coord(x0) + "\" y=\"1\" width=\"" + coord(x1 - x0) + "\" height=\"" +
                      std::to_string(band_height) + "\" fill=\"" + fill_of(b.states[from]) + "\"><title>" + frames +
                      ": expected " + html_escape(b.expected[from]) + ", " + state_text(b.states[from]) +
                      "</title></rect>";
    // The label is printed only where it fits, at 8 units a character plus 4: a one-character
    // label needs 12.
    if (x1 - x0 >= 8.0 * static_cast<double>(b.expected[from].size()) + 4)
        out += "<text class=\"ax\" x=\"" + coord((x0 + x1) / 2) + "\" y=\"12\" text-anchor=\"middle\">" +
               html_escape(b.expected[from]) + "</text>";
    return out;
}

std::string agreement_text(const label_score &s) {
    // The share is by weight, not by count: agreeing on a frame of weight 3 and missing one of
    // weight 1 gives 0.7500. The check also avoids dividing by zero.
    if (s.labelled == 0 || s.weight == 0) return "-";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.4f", s.weight_agreeing / s.weight);
    return buf;
}

}  // namespace

std::string label_band_svg(const label_band &b, int plot_width) {
    if (b.states.empty()) return "";
    const int width = timeline_margin_left + plot_width + timeline_margin_right;
    std::string out = scaled_svg_open("class=\"plot\" role=\"img\" aria-label=\"labels of " + html_escape(b.output) + "\"",
                                      width, band_height + 2) +
                      "<text class=\"ax\" x=\"" + std::to_string(timeline_margin_left - 4) +
                      "\" y=\"12\" text-anchor=\"end\">expected</text>";
    // A change of either label or state ends a run, so band_run may read both from its first
    // frame. Unlabelled runs leave a gap.
    for (size_t i = 0; i < b.states.size();) {
        size_t j = i + 1;
        while (j < b.states.size() && b.states[j] == b.states[i] && b.expected[j] == b.expected[i]) ++j;
        if (b.states[i] != label_state::none) out += band_run(b, i, j, plot_width);
        i = j;
    }
    return out + "</svg>";
}

std::string label_score_table(const std::vector<label_score> &scores, const std::string &caption) {
    if (scores.empty()) return "";
    std::string out = "<table class=\"scores\"><caption>" + html_escape(caption) +
                      "</caption><tr><th>output</th><th>labelled</th><th>agreeing</th><th>agreement</th>"
                      "<th>unsatisfiable</th></tr>";
    // The "miss" class follows the frame counts, while the figure in that cell is the weighted
    // share.
    for (const label_score &s : scores)
        out += "<tr><td class=\"mono\">" + html_escape(s.output) + "</td><td>" + std::to_string(s.labelled) +
               "</td><td>" + std::to_string(s.agreeing) + "</td><td" +
               (s.agreeing < s.labelled ? " class=\"miss\"" : "") + ">" + agreement_text(s) + "</td><td>" +
               std::to_string(s.unsatisfiable) + "</td></tr>";
    return out + "</table>";
}

std::vector<label_score> pooled_label_scores(const std::vector<sequence_report> &sequences) {
    std::vector<label_score> pooled;
    for (const sequence_report &s : sequences)
        for (const label_score &l : s.label_scores) {
            label_score *at = nullptr;
            for (label_score &p : pooled)
                if (p.output == l.output) at = &p;
            if (at == nullptr) {
                pooled.push_back({l.output, 0, 0, 0, 0, 0});
                at = &pooled.back();
            }
            // Sums are pooled, not ratios, so long clips count for more: with unit weights, 90 of
            // 100 and 1 of 10 give 91 / 110 = 0.8273, not the mean 0.5.
            at->labelled += l.labelled;
            at->agreeing += l.agreeing;
            at->unsatisfiable += l.unsatisfiable;
            at->weight += l.weight;
            at->weight_agreeing += l.weight_agreeing;
        }
    return pooled;
}

}  // namespace halvo_report
