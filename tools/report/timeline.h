// One timeline of the report as inline SVG: a value per frame over the frame
// axis, the frame classes shaded apart, decimated to min/max per pixel column
// when there are more frames than columns.
#pragma once

#include "report.h"

#include <optional>
#include <string>
#include <vector>

namespace halvo_report {

// The plot area's margins: the frame axis runs from margin_left to
// margin_left + plot_width.
constexpr int timeline_margin_left = 64;
constexpr int timeline_margin_right = 270;  // room for the threshold labels

struct threshold_line {
    std::string label;  // key names (several when their bounds are equal)
    double value = 0;
};

struct timeline {
    std::string name;
    std::string unit;       // of a measure's values; empty when unknown
    bool discrete = false;  // codes, one row each; else a measure on a linear axis
    std::vector<std::optional<double>> values;  // one per frame
    std::vector<int64_t> codes;                  // discrete: the rows, ascending
    std::vector<double> special_values;          // measure values drawn apart (e.g. not measured)
    std::vector<threshold_line> thresholds;
    std::vector<bool> marked;  // frames drawn out (a compare's differing frames); empty for none
};

// The shading of the frame classes a run of pixel columns holds (bit 1
// warm-up, 2 skipped, 4 analysed); analysed frames alone are not shaded.
struct class_shade {
    unsigned mask;
    const char *fill;
    const char *label;
};
const std::vector<class_shade> &class_shades();

// `classes` and `numbers` hold one entry per frame, as `values` does.
std::string timeline_svg(const timeline &t, const std::vector<frame_class> &classes,
                         const std::vector<int64_t> &numbers, int plot_width);

// The opening tag of a plot's svg: `attributes`, then a viewBox of width x
// height and no size of its own, so that the page's style scales it to the
// window's width.
std::string scaled_svg_open(const std::string &attributes, double width, double height);

// An svg coordinate or length: one decimal.
std::string coord(double v);

// A value as the page shows it: six significant digits.
std::string value_text(double v);

// Escapes &, <, >, " and ' for HTML text and attribute values.
std::string html_escape(const std::string &text);

}  // namespace halvo_report
