/*
 * Builds an inline SVG string from one value per frame. The frames are split over pixel columns
 * once, and the class shading, the marked bands and the value line all read that same split, so
 * they line up. Each column is reduced to a few values before the line is drawn. Codes are placed
 * on rows of fixed height, while a measure gets a scaled axis with ticks and labelled thresholds.
 * SVG paints in document order, so the pieces are appended from the back to the front, starting
 * with the bands.
 */
#include "timeline.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace halvo_report {

namespace {

constexpr int margin_left = timeline_margin_left;
constexpr int margin_right = timeline_margin_right;
constexpr int margin_top = 10;
constexpr int margin_bottom = 18;
// Pixels per code row: a discrete plot with 3 codes is 48 high.
constexpr int row_height = 16;
// The least height of a measure plot; timeline_svg raises it when many threshold labels need the
// room.
constexpr int measure_height = 110;
// Least distance between the baselines of two threshold labels. The plot height is derived from it
// too, so both change together.
constexpr double label_gap = 11.0;

// Four significant digits keep labels short enough for the left margin: 0.123456 gives 0.1235 and
// 123456 gives 1.235e+05.
std::string axis_text(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.4g", v);
    return buf;
}

// The frames behind each pixel column: column c covers [first[c], first[c+1]).
std::vector<size_t> column_starts(size_t frames, int columns) {
    // One entry more than there are columns, so that the last column also finds its end at first[c
    // + 1].
    std::vector<size_t> first(static_cast<size_t>(columns) + 1);
    // Multiplying before dividing spreads the remainder evenly: 10 frames over 4 columns start at
    // 0, 2, 5, 7 and end at 10. As long as there are no more columns than frames, no column is
    // empty. The column count must not be 0.
    for (int c = 0; c <= columns; ++c)
        first[static_cast<size_t>(c)] = static_cast<size_t>(static_cast<uint64_t>(c) * frames / static_cast<uint64_t>(columns));
    return first;
}

// Columns and pixels are separate counts: with fewer frames than pixels a column is wider than one
// pixel. For 50 columns over a width of 1000, x_of(0) is 64 + 0.5 * 1000 / 50 = 74, the middle of
// the first column.
struct geometry {
    int columns = 1;
    double plot_width = 0, plot_height = 0;
    double x_of(int column) const { return margin_left + (column + 0.5) * plot_width / columns; }
};

// The classes a column's frames hold: bit 1 warm-up, 2 skipped, 4 analysed.
std::vector<unsigned> column_masks(const geometry &g, const std::vector<size_t> &first,
                                   const std::vector<frame_class> &classes) {
    // Bits are combined over the column's frames, so one with warm-up and analysed frames gets 1 |
    // 4 = 5. Every frame index is used on `classes` unchecked, so it must be as long as the
    // values.
    std::vector<unsigned> masks(static_cast<size_t>(g.columns), 0);
    for (int c = 0; c < g.columns; ++c)
        for (size_t i = first[static_cast<size_t>(c)]; i < first[static_cast<size_t>(c) + 1]; ++i)
            masks[static_cast<size_t>(c)] |=
                classes[i] == frame_class::warm_up ? 1u : classes[i] == frame_class::skipped ? 2u : 4u;
    return masks;
}

// Analysed and skipped frames that alternate within a few columns read as one
// run of both: a lib_interval of 1 shades one band, not every other frame.
std::vector<unsigned> merged_masks(const std::vector<unsigned> &masks) {
    // The reach grows with the plot: 1000 columns look 2 + 5 = 7 columns to each side.
    const size_t reach = 2 + masks.size() / 200;
    std::vector<unsigned> merged(masks.size());
    for (size_t c = 0; c < masks.size(); ++c) {
        // Neighbours are read from `masks`, not from `merged`, so a merge cannot spread further
        // than the reach.
        unsigned near = 0;
        // Only bits 2 and 4 are collected, which keeps warm-up from leaking into its neighbours.
        // The test against reach stops the unsigned subtraction from wrapping at the left edge.
        for (size_t k = c >= reach ? c - reach : 0; k < masks.size() && k <= c + reach; ++k) near |= masks[k] & 6u;
        // Warm-up columns keep their own mask so that the warm-up's edge stays exact. With a reach
        // of 2, the masks 4, 4, 2, 4, 4 all become 6.
        merged[c] = masks[c] & 1u ? masks[c] : masks[c] & 6u ? (masks[c] | near) : 0u;
    }
    return merged;
}

// Returns null for a mask without an entry, such as 4 or 0; class_bands then draws nothing there.
const char *shade_of(unsigned mask) {
    for (const class_shade &s : class_shades())
        if (s.mask == mask) return s.fill;
    return nullptr;
}

// Class shading: runs of columns whose frames hold the same set of classes.
std::string class_bands(const geometry &g, const std::vector<size_t> &first, const std::vector<frame_class> &classes) {
    const std::vector<unsigned> masks = merged_masks(column_masks(g, first, classes));
    std::string out;
    // Each pass handles one run of equal masks, and `end` is one past it: 1, 1, 4, 6, 6 gives the
    // runs [0, 2), [2, 3) and [3, 5).
    for (size_t start = 0, end = 0; start < masks.size(); start = end) {
        for (end = start + 1; end < masks.size() && masks[end] == masks[start];) ++end;
        const char *fill = shade_of(masks[start]);
        // The loop header still moves start to end here, so an unshaded run is passed over as a
        // whole.
        if (!fill) continue;
        const double x0 = margin_left + static_cast<double>(start) * g.plot_width / g.columns;
        // `end` is exclusive, so this is also the left edge of the next run and adjoining bands
        // leave no gap.
        const double x1 = margin_left + static_cast<double>(end) * g.plot_width / g.columns;
        out += "<rect class=\"band\" x=\"" + coord(x0) + "\" y=\"" + coord(margin_top) + "\" width=\"" + coord(x1 - x0) +
               "\" height=\"" + coord(g.plot_height) + "\" fill=\"" + fill + "\"/>";
    }
    return out;
}

// A red band over each run of columns holding a marked frame.
std::string marked_bands(const geometry &g, const std::vector<size_t> &first, const std::vector<bool> &marked) {
    std::vector<bool> cols(static_cast<size_t>(g.columns));
    // The extra bound on marked.size() makes an empty or shorter list count as unmarked for the
    // remaining frames. A single marked frame is enough to mark its whole column.
    for (size_t c = 0; c < cols.size(); ++c)
        for (size_t i = first[c]; i < first[c + 1] && i < marked.size(); ++i) cols[c] = cols[c] || marked[i];
    std::string out;
    for (size_t start = 0, end = 0; start < cols.size(); start = end) {
        for (end = start + 1; end < cols.size() && cols[end] == cols[start];) ++end;
        if (!cols[start]) continue;
        const double x0 = margin_left + static_cast<double>(start) * g.plot_width / g.columns;
        const double x1 = margin_left + static_cast<double>(end) * g.plot_width / g.columns;
        out += "<rect class=\"marked\" x=\"" + coord(x0) + "\" y=\"" + coord(margin_top) + "\" width=\"" + coord(x1 - x0) +
               "\" height=\"" + coord(g.plot_height) + "\" fill=\"#f5b7b1\"/>";
    }
    return out;
}

// Compares exactly. NaN equals nothing, itself included, so decimate needs its own test for values
// that are not finite.
bool is_special(const timeline &t, double v) {
    return std::find(t.special_values.begin(), t.special_values.end(), v) != t.special_values.end();
}

// The four numbers mean something only while `any` is set. `special` is independent of it: one
// column can hold drawable and special values at once.
struct column_values {
    bool any = false, special = false;
    double first = 0, low = 0, high = 0, last = 0;
};

// Keeps where the line enters and leaves a column as well as its extremes: the values 3, 9, 1, 5
// become first 3, low 1, high 9, last 5. A short peak thus survives any number of frames per
// column.
std::vector<column_values> decimate(const timeline &t, const std::vector<size_t> &first, int columns) {
    std::vector<column_values> cols(static_cast<size_t>(columns));
    for (int c = 0; c < columns; ++c) {
        column_values &cv = cols[static_cast<size_t>(c)];
        for (size_t i = first[static_cast<size_t>(c)]; i < first[static_cast<size_t>(c) + 1]; ++i) {
            if (!t.values[i]) continue;
            const double v = *t.values[i];
            // Special and non-finite values must stay out of low and high, or they would stretch
            // the axis. Codes are not filtered, as each has a row of its own.
            if (!t.discrete && (is_special(t, v) || !std::isfinite(v))) {
                cv.special = true;
                continue;
            }
            // The first value seeds the extremes; otherwise the initial zeros would count as
            // values.
            if (!cv.any) cv.first = cv.low = cv.high = v;
            cv.low = std::min(cv.low, v);
            cv.high = std::max(cv.high, v);
            cv.last = v;
            cv.any = true;
        }
    }
    return cols;
}

// Columns whose frames are all skipped: a measure exists only on analysed
// frames, so the line goes on across them from the last analysed frame.
std::vector<bool> skipped_columns(const std::vector<size_t> &first, const std::vector<frame_class> &classes) {
    // `first` has one boundary more than there are columns, hence the size less one.
    std::vector<bool> skipped(first.empty() ? 0 : first.size() - 1, false);
    for (size_t c = 0; c < skipped.size(); ++c) {
        // A column without frames starts as false, since the loop below would otherwise leave it
        // as all skipped.
        bool all = first[c] < first[c + 1];
        for (size_t i = first[c]; all && i < first[c + 1]; ++i) all = classes[i] == frame_class::skipped;
        skipped[c] = all;
    }
    return skipped;
}

// The value line: first, low, high and last value of each column; a column
// without a value breaks the line, unless it holds only skipped frames.
// Codes change in steps: the line keeps the last value up to the column that
// changes it.
template <typename Y>
std::string value_path(const geometry &g, const std::vector<column_values> &cols, const std::vector<bool> &skipped,
                       Y y_of, bool steps) {
    std::string d;
    // `open` tells whether the next point may be joined to the previous one. When it is false, the
    // next value starts a new subpath with M.
    bool open = false;
    double last = 0;
    for (int c = 0; c < g.columns; ++c) {
        const column_values &cv = cols[static_cast<size_t>(c)];
        if (!cv.any) {
            // Skipped columns keep an open line open but cannot reopen one that was already
            // broken.
            open = open && skipped[static_cast<size_t>(c)];
            continue;
        }
        const std::string x = coord(g.x_of(c));
        // An extra point at the old height makes the change vertical: going from code 2 to code 5
        // draws a level line at 2 up to this x, then the jump to 5. Without it the line would
        // slope.
        if (open && steps && cv.first != last) d += "L" + x + " " + coord(y_of(last));
        d += (open ? "L" : "M") + x + " " + coord(y_of(cv.first));
        // A column with a single distinct value needs one point. Otherwise the line runs through
        // low and high at the same x and ends at the last value, from which the next column
        // continues.
        if (cv.low != cv.first || cv.high != cv.first || cv.last != cv.first)
            d += "L" + x + " " + coord(y_of(cv.low)) + "L" + x + " " + coord(y_of(cv.high)) + "L" + x + " " +
                 coord(y_of(cv.last));
        open = true;
        last = cv.last;
    }
    if (d.empty()) return "";
    return "<path d=\"" + d + "\" fill=\"none\" stroke=\"#1f5fbf\" stroke-width=\"1.5\"/>";
}

// Only the text is escaped here; `anchor` and `cls` go into the tag as they are.
std::string text_at(double x, double y, const std::string &anchor, const std::string &text, const char *cls = "ax") {
    return "<text class=\"" + std::string(cls) + "\" x=\"" + coord(x) + "\" y=\"" + coord(y) + "\" text-anchor=\"" +
           anchor + "\">" + html_escape(text) + "</text>";
}

std::string frame_axis(const geometry &g, const std::vector<int64_t> &numbers) {
    const double y = margin_top + g.plot_height + 13;
    std::string out = "<line x1=\"" + coord(margin_left) + "\" y1=\"" + coord(margin_top + g.plot_height) + "\" x2=\"" +
                      coord(margin_left + g.plot_width) + "\" y2=\"" + coord(margin_top + g.plot_height) +
                      "\" stroke=\"#888\"/>";
    if (numbers.empty()) return out;
    for (int k = 0; k <= 4; ++k) {
        // Five frames spread from the first to the last: 101 frames give the indexes 0, 25, 50, 75
        // and 100. Integer division keeps the index in range for short runs too.
        const size_t i = static_cast<size_t>((numbers.size() - 1) * static_cast<size_t>(k) / 4);
        // Placed by frame rather than by column, so a label sits at its frame's middle even when
        // columns hold several frames.
        const double x = margin_left + (static_cast<double>(i) + 0.5) * g.plot_width / static_cast<double>(numbers.size());
        // The outer labels are anchored at their outer ends, so they extend into the plot's width
        // rather than past it.
        out += text_at(x, y, k == 0 ? "start" : k == 4 ? "end" : "middle", std::to_string(numbers[i]));
    }
    return out;
}

std::string discrete_body(const timeline &t, const geometry &g, const std::vector<column_values> &cols,
                          const std::vector<bool> &skipped) {
    // At least one row, matching the height timeline_svg reserves when there are no codes.
    const size_t rows = std::max<size_t>(1, t.codes.size());
    // The binary search relies on `codes` being in ascending order.
    auto row_of = [&](double v) {
        const auto it = std::lower_bound(t.codes.begin(), t.codes.end(), static_cast<int64_t>(v));
        return static_cast<double>(it - t.codes.begin());
    };
    // SVG's y grows downwards, so the row number is reversed to put the smallest code at the
    // bottom. With the codes 0, 1, 3, value 3 lies at 10 + 0.5 * 16 = 18 and value 0 at 10 + 2.5 *
    // 16 = 50.
    auto y_of = [&](double v) { return margin_top + (static_cast<double>(rows) - 1 - row_of(v) + 0.5) * row_height; };
    std::string out;
    for (size_t r = 0; r < t.codes.size(); ++r) {
        const double y = y_of(static_cast<double>(t.codes[r]));
        out += "<line x1=\"" + coord(margin_left) + "\" y1=\"" + coord(y) + "\" x2=\"" + coord(margin_left + g.plot_width) +
               "\" y2=\"" + coord(y) + "\" stroke=\"#eee\"/>";
        out += text_at(margin_left - 4, y + 4, "end", std::to_string(t.codes[r]));
    }
    return out + value_path(g, cols, skipped, y_of, true);
}

// Labels right of the plot, moved apart so that none overlaps the next, each
// with a leader from its line's end.
template <typename Y>
std::string threshold_marks(const timeline &t, const geometry &g, Y y_of) {
    struct mark {
        double y;
        std::string text;
    };
    std::vector<mark> marks;
    std::string out;
    for (const threshold_line &th : t.thresholds) {
        const double y = y_of(th.value);
        out += "<line class=\"thr\" x1=\"" + coord(margin_left) + "\" y1=\"" + coord(y) + "\" x2=\"" +
               coord(margin_left + g.plot_width) + "\" y2=\"" + coord(y) + "\" stroke=\"#c0392b\" stroke-dasharray=\"5 3\"/>";
        marks.push_back({y, th.label + " = " + value_text(th.value)});
    }
    // Both passes below compare a label only with its neighbour, so they need the marks from top
    // to bottom. The order also keeps the leaders from crossing.
    std::sort(marks.begin(), marks.end(), [](const mark &a, const mark &b) { return a.y < b.y; });
    // Downwards from each line's own height, then back up from the bottom
    // where the labels would leave the plot.
    std::vector<double> at(marks.size());
    // Far above any plot, so the first label is not pushed down.
    double last = -1e9;
    // Lines at 50, 52 and 90 ask for baselines at 54, 56 and 94; the second is pushed to 54 + 11 =
    // 65 and the third stays.
    for (size_t i = 0; i < marks.size(); ++i) last = at[i] = std::max(marks[i].y + 4, last + label_gap);
    double limit = margin_top + g.plot_height + 4;
    // With a limit of 124, labels at 120 and 131 move to 113 and 124. The decrement inside the
    // condition lets the unsigned index reach 0 without wrapping past it.
    for (size_t i = marks.size(); i-- > 0;) {
        at[i] = std::min(at[i], limit);
        limit = at[i] - label_gap;
    }
    const double line_end = margin_left + g.plot_width, label_x = line_end + 16;
    for (size_t i = 0; i < marks.size(); ++i)
        out += "<line class=\"leader\" x1=\"" + coord(line_end) + "\" y1=\"" + coord(marks[i].y) + "\" x2=\"" +
               coord(label_x - 2) + "\" y2=\"" + coord(at[i] - 3.5) + "\" stroke=\"#c0392b\" stroke-width=\"0.7\"/>" +
               text_at(label_x, at[i], "start", marks[i].text, "thr");
    return out;
}

// A step of 1, 2 or 5 times a power of ten giving at most five ticks.
double tick_step(double span) {
    // The largest power of ten not above a fifth of the span, which must be positive. A span of 37
    // gives 7.4 and so the unit 1; 1, 2 and 5 leave more than five steps, so the step becomes 10.
    const double unit = std::pow(10.0, std::floor(std::log10(span / 5)));
    for (double m : {1.0, 2.0, 5.0, 10.0})
        if (span / (m * unit) <= 5) return m * unit;
    // The span is below 50 units by the choice of unit, so the factor 10 already fits; this covers
    // rounding in log10 and pow.
    return 10 * unit;
}

// Round values over [low, high], each with a tick, its label and a faint grid
// line. At most six: far from zero a step can be below the values' spacing,
// where the count would not advance.
template <typename Y>
std::string value_ticks(const geometry &g, double low, double high, Y y_of) {
    // The lower bound keeps the logarithm in tick_step off zero.
    const double step = tick_step(std::max(high - low, 1e-9));
    // Ticks are counted in whole steps: for 13 to 50 with step 10 this is 2, giving 20, 30, 40 and
    // 50.
    const double first = std::ceil(low / step);
    std::string out;
    // Multiplying the count avoids summing up rounding errors, and the small tolerance keeps a
    // tick that falls on `high` itself.
    for (int i = 0; i < 6 && (first + i) * step <= high + step * 1e-9; ++i) {
        const double k = first + i;
        // ceil of a small negative number is -0.0, which would be printed as "-0".
        const double v = std::abs(k) < 0.5 ? 0.0 : k * step;
        const std::string y = coord(y_of(v));
        out += "<line class=\"tick\" x1=\"" + coord(margin_left - 3) + "\" y1=\"" + y + "\" x2=\"" +
               coord(margin_left + g.plot_width) + "\" y2=\"" + y + "\" stroke=\"#eee\"/>";
        out += text_at(margin_left - 5, y_of(v) + 3.5, "end", axis_text(v));
    }
    return out;
}

// The value axis' title beside it: the measure and its unit.
std::string axis_title(const timeline &t, const geometry &g) {
    const std::string title = t.unit.empty() ? t.name : t.name + " (" + t.unit + ")";
    const std::string x = "9", y = coord(margin_top + g.plot_height / 2);
    // The rotation is given the text's own position as its centre, so the title turns in place
    // instead of around the SVG's origin.
    return "<text class=\"ax title\" x=\"" + x + "\" y=\"" + y + "\" text-anchor=\"middle\" transform=\"rotate(-90 " + x +
           " " + y + ")\">" + html_escape(title) + "</text>";
}

// The axis works on half values: the span of any two finite doubles (say
// -1e308 and 1e308) is finite at half scale, and halving is exact, so
// ordinary ranges place every point exactly as at full scale.
std::string measure_body(const timeline &t, const geometry &g, const std::vector<column_values> &cols,
                         const std::vector<bool> &skipped) {
    // Reversed infinities, so that the first value or threshold replaces both.
    double low = INFINITY, high = -INFINITY;
    // Columns without a value are left out, because their zeros would pull the range towards 0.
    for (const column_values &cv : cols)
        if (cv.any) low = std::min(low, cv.low), high = std::max(high, cv.high);
    // Thresholds widen the range, so their lines stay inside the plot even when no value comes
    // near them.
    for (const threshold_line &th : t.thresholds) low = std::min(low, th.value), high = std::max(high, th.value);
    // Without any value or threshold `low` is still infinite; 0 to 1 then gives an axis to draw.
    if (!std::isfinite(low)) low = 0, high = 1;
    // A constant series has no span to divide by. A constant 5 gets the range 4.5 to 5.5 and runs
    // through the middle.
    if (high / 2 - low / 2 < 0.5e-12) low -= 0.5, high += 0.5;
    const double pad = (high / 2 - low / 2) * 0.05;  // half of the full-scale pad
    // For 0 to 10 the pad is 0.25, so the half-scale range is -0.25 to 5.25. With a height of 110,
    // y_of(10) is 10 + 0.25 / 5.5 * 110 = 15 and y_of(0) is 115.
    const double low2 = low / 2 - pad, high2 = high / 2 + pad;
    auto y_of = [&](double v) { return margin_top + (high2 - v / 2) / (high2 - low2) * g.plot_height; };
    // Round ticks where the span is a finite double; else the range's ends.
    std::string out = std::isfinite(high - low)
                          ? value_ticks(g, low, high, y_of)
                          : text_at(margin_left - 4, margin_top + 9, "end", axis_text(high)) +
                                text_at(margin_left - 4, margin_top + g.plot_height, "end", axis_text(low));
    // The value line comes after the thresholds so that it is painted over them.
    out += axis_title(t, g) + threshold_marks(t, g, y_of) + value_path(g, cols, skipped, y_of, false);
    // Special values have no place on the scale, so a small grey mark at the top edge shows which
    // columns hold one.
    for (int c = 0; c < g.columns; ++c)
        if (cols[static_cast<size_t>(c)].special)
            out += "<rect x=\"" + coord(g.x_of(c) - 0.5) + "\" y=\"" + coord(margin_top) +
                   "\" width=\"1\" height=\"4\" fill=\"#777\"/>";
    return out;
}

}  // namespace

const std::vector<class_shade> &class_shades() {
    // Built once on the first call, so the returned reference stays valid for later callers.
    static const std::vector<class_shade> shades = {
        {1u, "#d4d4d4", "warm-up"},
        {3u, "#cfc7b0", "warm-up and skipped"},
        {5u, "#dcdcdc", "warm-up and analysed"},
        {7u, "#cfc7b0", "warm-up, skipped and analysed"},
        {2u, "#fbe3a0", "skipped (cached outputs)"},
        {6u, "#fef8e8", "analysed and skipped frames in turn"},
    };
    return shades;
}

// A tenth of a pixel is fine enough for drawing and keeps the SVG short, as a path can hold
// several points per column.
std::string coord(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f", v);
    return buf;
}

std::string value_text(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.6g", v);
    return buf;
}

// `attributes` is inserted as it is, so the caller must escape any value in it, as timeline_svg
// does with the name.
std::string scaled_svg_open(const std::string &attributes, double width, double height) {
    return "<svg " + attributes + " viewBox=\"0 0 " + coord(width) + " " + coord(height) + "\">";
}

std::string html_escape(const std::string &text) {
    std::string out;
    out.reserve(text.size());
    // Each character is replaced on its own, so text must pass through only once: "&lt;" would
    // become "&amp;lt;". The bytes of UTF-8 sequences pass unchanged.
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

std::string timeline_svg(const timeline &t, const std::vector<frame_class> &classes,
                         const std::vector<int64_t> &numbers, int plot_width) {
    geometry g;
    g.plot_width = std::max(100, plot_width);
    const size_t frames = t.values.size();
    // Never more columns than frames or pixels: 5000 frames on 1000 pixels give 1000 columns of 5
    // frames, 300 frames give 300 wider columns. Without frames one column remains, so that no
    // division by 0 occurs.
    g.columns = static_cast<int>(std::max<size_t>(1, std::min<size_t>(frames, static_cast<size_t>(g.plot_width))));
    // Room for the labels at their least distance: 20 thresholds need 11 * 20 + 8 = 228, which
    // exceeds 110. threshold_marks can then move them all up without passing the top.
    g.plot_height = t.discrete ? static_cast<double>(std::max<size_t>(1, t.codes.size()) * row_height)
                               : std::max<double>(measure_height, label_gap * static_cast<double>(t.thresholds.size()) + 8);
    const std::vector<size_t> first = column_starts(frames, g.columns);
    const std::vector<column_values> cols = decimate(t, first, frames == 0 ? 0 : g.columns);
    const double width = margin_left + g.plot_width + margin_right;
    const double height = margin_top + g.plot_height + margin_bottom;
    std::string out = scaled_svg_open("class=\"plot\" data-name=\"" + html_escape(t.name) + "\"", width, height);
    if (frames > 0) out += class_bands(g, first, classes) + marked_bands(g, first, t.marked);
    out += "<rect x=\"" + coord(margin_left) + "\" y=\"" + coord(margin_top) + "\" width=\"" + coord(g.plot_width) +
           "\" height=\"" + coord(g.plot_height) + "\" fill=\"none\" stroke=\"#bbb\"/>";
    const std::vector<bool> skipped = skipped_columns(first, classes);
    // Without frames `cols` is empty while g.columns is still 1, so the bodies must not run.
    if (frames > 0) out += t.discrete ? discrete_body(t, g, cols, skipped) : measure_body(t, g, cols, skipped);
    out += frame_axis(g, numbers);
    return out + "</svg>";
}

}  // namespace halvo_report
