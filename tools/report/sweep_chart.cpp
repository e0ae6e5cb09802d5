// The chart of a sweep: per decision output whose decisions move with the
// key, one line per code of the frames that take it at each swept value.
#include "report.h"
#include "timeline.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>

namespace halvo_report {

namespace {

// Pixels around and of the plot area: y runs from 10 (top) down to the baseline at 130, in a
// picture 160 high. The right margin holds the code at the end of each line.
constexpr int left = 64, right = 260, top = 10, bottom = 30, height = 120;

const char *const palette[] = {"#1f5fbf", "#c0392b", "#27ae60", "#8e44ad", "#e67e22", "#16a085", "#7f8c8d", "#d35400"};

// The whole text must be one finite number: "12px", "inf", "1e999" and an empty text give none.
std::optional<double> number_of(const std::string &text) {
    if (text.empty()) return std::nullopt;
    char *end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    if (*end != '\0' || !std::isfinite(v)) return std::nullopt;
    return v;
}

// Where the documents' own value lies among the swept values, in steps of
// the sweep (1.5: halfway between the second and the third); none when it is
// not a number or lies outside the swept range.
std::optional<double> document_position(const sweep_chart &chart) {
    const std::optional<double> doc = number_of(chart.document_value);
    if (!doc) return std::nullopt;
    // Neighbouring values are tried in order, so the first match wins. With values 10, 20, 30 and
    // a document value of 25, the pair 20 and 30 gives 1 + 5/10 = 1.5.
    for (size_t i = 0; i < chart.values.size(); ++i) {
        const std::optional<double> v = number_of(chart.values[i]);
        if (!v) return std::nullopt;
        if (*v == *doc) return static_cast<double>(i);
        if (i == 0) continue;
        // Holds a number here: the round before would have returned otherwise.
        const std::optional<double> before = number_of(chart.values[i - 1]);
        // True when the value lies strictly between the two, whether the sweep rises or falls;
        // equality with either end has already returned.
        if ((*before < *doc) == (*doc < *v)) return static_cast<double>(i - 1) + (*doc - *before) / (*v - *before);
    }
    return std::nullopt;
}

// A dashed line at the documents' own value, and the axes' titles.
std::string chart_marks(const sweep_chart &chart, int plot_width, double x_of_position) {
    std::string out;
    // A negative x means no line to draw; a real position is never left of the plot area, which
    // starts at 64.
    if (x_of_position >= 0) {
        const std::string x = coord(x_of_position);
        out += "<line class=\"doc\" x1=\"" + x + "\" y1=\"" + coord(top) + "\" x2=\"" + x + "\" y2=\"" + coord(top + height) +
               "\" stroke=\"#555\" stroke-dasharray=\"4 3\"/><text class=\"ax\" x=\"" + coord(x_of_position + 4) + "\" y=\"" +
               coord(top + 9) + "\">document: " + html_escape(chart.document_value) + "</text>";
    }
    const std::string mid = coord(top + height / 2.0);
    out += "<text class=\"ax title\" x=\"" + coord(left + plot_width / 2.0) + "\" y=\"" + coord(top + height + 27) +
           "\" text-anchor=\"middle\">" + html_escape(chart.key) + "</text>";
    return out + "<text class=\"ax title\" x=\"9\" y=\"" + mid + "\" text-anchor=\"middle\" transform=\"rotate(-90 9 " + mid +
           ")\">frames</text>";
}

// Draws one output's chart: axis, marks and value labels first, then a line for each code on top
// of them. All codes share one vertical scale.
std::string series_svg(const sweep_chart &chart, const sweep_series &s, int plot_width) {
    const size_t n = chart.values.size();
    // Starts at 1 so that y_of never divides by zero when all counts are 0.
    size_t most = 1;
    for (const auto &kv : s.counts)
        for (size_t c : kv.second) most = std::max(most, c);
    // Spreads the values evenly by index, not by size; a single value sits in the middle. With 5
    // values and a plot width of 600, position 1.5 falls at 64 + 1.5 * 600 / 4 = 289.
    const auto x_of = [&](double i) { return left + (n < 2 ? plot_width / 2.0 : i * plot_width / double(n - 1)); };
    // SVG's y grows downwards, so counts are subtracted from the baseline: 6 of at most 24 frames
    // gives 130 - 30 = 100.
    const auto y_of = [&](size_t c) { return top + height - c * double(height) / double(most); };
    std::string out = scaled_svg_open("class=\"sweep\" data-name=\"" + html_escape(s.output) + "\"",
                                      left + plot_width + right, top + height + bottom);
    out += "<line x1=\"" + coord(left) + "\" y1=\"" + coord(top + height) + "\" x2=\"" + coord(left + plot_width) +
           "\" y2=\"" + coord(top + height) + "\" stroke=\"#999\"/>";
    out += "<text class=\"ax\" x=\"2\" y=\"" + coord(top + 8) + "\">" + std::to_string(most) + "</text>";
    out += "<text class=\"ax\" x=\"2\" y=\"" + coord(top + height) + "\">0</text>";
    const std::optional<double> doc = document_position(chart);
    out += chart_marks(chart, plot_width, doc ? x_of(*doc) : -1);
    // Thins the labels of long sweeps: up to 23 values are all labelled, 30 values every second
    // one.
    const size_t label_step = std::max<size_t>(1, n / 12);
    for (size_t i = 0; i < n; i += label_step)
        out += "<text class=\"ax\" x=\"" + coord(x_of(i)) + "\" y=\"" + coord(top + height + 14) +
               "\" text-anchor=\"middle\">" + html_escape(chart.values[i]) + "</text>";
    size_t colour = 0;
    for (const auto &kv : s.counts) {
        // Colours follow the order of the codes and repeat after the eighth. series_legend walks
        // the same counts in the same way, so the two must change together to keep the colours
        // matching.
        const char *stroke = palette[colour++ % (sizeof palette / sizeof palette[0])];
        std::string points;
        // Bounded by both lengths: a code with fewer counts than values gets a shorter line.
        for (size_t i = 0; i < n && i < kv.second.size(); ++i)
            points += coord(x_of(i)) + "," + coord(y_of(kv.second[i])) + " ";
        out += "<polyline fill=\"none\" stroke-width=\"1.5\" stroke=\"" + std::string(stroke) + "\" points=\"" +
               points + "\"/>";
        // The code is written level with its last count, or at the baseline when it has none.
        const double y = y_of(kv.second.empty() ? 0 : kv.second.back());
        out += "<text class=\"ax\" style=\"fill:" + std::string(stroke) + "\" x=\"" + coord(left + plot_width + 6) +
               "\" y=\"" + coord(y + 3) + "\">" + std::to_string(kv.first) + "</text>";
    }
    return out + "</svg>";
}

std::string series_legend(const sweep_series &s) {
    std::string out = "<div class=\"legend\">";
    size_t colour = 0;
    for (const auto &kv : s.counts) {
        const char *stroke = palette[colour++ % (sizeof palette / sizeof palette[0])];
        // A null meaning is a code without a known description; the legend still lists it, with a
        // fallback text.
        const char *m = code_meaning(s.output, kv.first);
        out += "<span><i class=\"sw\" style=\"background:" + std::string(stroke) + "\"></i><b>" +
               std::to_string(kv.first) + "</b> " + html_escape(m ? m : "(code not known to the report)") + "</span> ";
    }
    return out + "</div>";
}

}  // namespace

// Puts the summary first, then a heading, chart and legend per output. Keys, values and output
// names are escaped because they go straight into the markup.
std::string sweep_html(const sweep_chart &chart, int plot_width) {
    // One sweep per page: the index links its section.
    std::string out = "<section id=\"sweep\"><h2>Sweep of " + html_escape(chart.key) + "</h2><p>" +
                      std::to_string(chart.values.size()) + " values, " + std::to_string(chart.sequences) +
                      " sequences, " + std::to_string(chart.frames) + " frames; the documents hold " +
                      html_escape(chart.key) + " = " + html_escape(chart.document_value) +
                      ". Frames per decision code at each value:</p>";
    if (chart.outputs.empty()) out += "<p>No decision depends on the value over this range.</p>";
    for (const sweep_series &s : chart.outputs)
        out += "<h3>" + html_escape(s.output) + "</h3>" + series_svg(chart, s, plot_width) + series_legend(s);
    return out + "</section>\n";
}

}  // namespace halvo_report
