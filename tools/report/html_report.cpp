// The page: header, index, one section per sequence with its timelines,
// legends, threshold tables and the thumbnails of the frames where a
// decision changes.
#include "fields.h"
#include "image.h"
#include "interactive.h"
#include "label_report.h"
#include "output_file.h"
#include "report.h"
#include "timeline.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>
#include <stdexcept>

namespace halvo_report {

namespace {

// The class and id names must match the markup built below. div.dy and #near-thumb start hidden,
// so without a script only the SVG plots show. The print rules restore that state, with !important
// to win over an inline display set by a script.
const char *page_style = R"(body{font:14px/1.35 sans-serif;margin:16px 24px;color:#222;background:#fff}
h1{font-size:22px;margin:0 0 8px}h2{font-size:18px;margin:28px 0 6px;border-bottom:2px solid #1f5fbf}
h3{font-size:14px;margin:14px 0 2px;font-family:monospace}
table.head td{padding:1px 10px 1px 0;vertical-align:top}table.head td:first-child{color:#555}
td.mono,.mono{font-family:monospace;word-break:break-all}
.legend{font-size:12px;color:#333;margin:0 0 4px 64px}.legend span{margin-right:14px;white-space:nowrap}
.legend b{font-family:monospace}.sw{display:inline-block;width:12px;height:10px;border:1px solid #999;margin-right:4px}
table.thr{font-size:12px;margin:0 0 6px 64px;border-collapse:collapse}table.thr td{padding:0 10px 0 0}
svg.plot,svg.sweep{display:block;width:100%;height:auto}svg text.ax{font:10px monospace;fill:#555}svg text.thr{font:10px monospace;fill:#c0392b}
.gallery{display:flex;flex-wrap:wrap;gap:10px}figure.thumb{margin:0;width:min-content;font-size:11px}
img.thumb{display:block;border:1px solid #999;image-rendering:pixelated}
figcaption{min-width:160px;max-width:220px}details.thr{font-size:12px;margin:0 0 6px 64px}.note{color:#a04000}
table.scores{font-size:13px;border-collapse:collapse;margin:6px 0}table.scores td,table.scores th{padding:1px 10px;text-align:right}
table.scores caption{text-align:left;font-weight:bold}table.scores td.mono{text-align:left}td.miss{color:#c0392b;font-weight:bold}
div.dy{display:none;width:100%;height:170px;margin:0 0 6px}div.dy[data-codes]{height:120px}
#near-thumb{display:none;position:fixed;right:8px;bottom:8px;background:#fff;border:1px solid #999;padding:4px;z-index:10}
@media print{div.dy,#near-thumb{display:none!important}svg.plot{display:block!important}})";

// Short name for the escaping that names, paths and other text need before they go into the
// markup. Text that is already markup must not pass through it, or its tags would show as
// characters.
std::string text(const std::string &s) { return html_escape(s); }

struct class_counts {
    size_t analysed = 0, skipped = 0, warm_up = 0;
};

class_counts count_classes(const sequence_report &s) {
    class_counts c;
    // The nested conditional yields the counter itself, so the increment applies to the one
    // chosen. A class that is neither analysed nor skipped counts as warm-up.
    for (const frame_record &f : s.frames)
        ++(f.cls == frame_class::analysed ? c.analysed : f.cls == frame_class::skipped ? c.skipped : c.warm_up);
    return c;
}

std::string header_table(const sequence_report &s) {
    const class_counts c = count_classes(s);
    // Escapes the value but not the name, so names have to be plain literals. The mono class lets
    // long values such as a hash or command line break anywhere.
    auto row = [](const char *name, const std::string &value, bool mono = false) {
        return std::string("<tr><td>") + name + "</td><td" + (mono ? " class=\"mono\"" : "") + ">" + text(value) + "</td></tr>";
    };
    std::string out = "<table class=\"head\">";
    out += row("input", s.input_name, true);
    out += row("frame size", s.width > 0 && s.height > 0 ? std::to_string(s.width) + "x" + std::to_string(s.height)
                                                         : "(unknown: the input does not state it)");
    out += row("frames", std::to_string(s.frames.size()) + ": " + std::to_string(c.analysed) + " analysed, " +
                             std::to_string(c.skipped) + " skipped, " + std::to_string(c.warm_up) + " warm-up");
    out += row("tuning", s.tuning_path.empty() ? "(unknown)" : s.tuning_path, true);
    out += row("tuning SHA-256", s.tuning_sha256.empty() ? "(unknown)" : s.tuning_sha256, true);
    // Left out entirely when there are no edits, unlike the rows around it, which state
    // "(unknown)" for an empty value.
    if (!s.tuning_edits.empty()) out += row("tuning edits (--set)", s.tuning_edits, true);
    out += row("library", s.library_version.empty() ? "(unknown)" : s.library_version, true);
    out += row("command", s.command_line.empty() ? "(unknown)" : s.command_line, true);
    return out + "</table>";
}

std::string class_legend() {
    std::string out = "<div class=\"legend\">";
    // Fill and label go into the page unescaped, so the shade table must hold plain text. The
    // swatch for analysed frames is added by hand after these.
    for (const class_shade &c : class_shades())
        out += "<span><i class=\"sw\" style=\"background:" + std::string(c.fill) + "\"></i>" + c.label + "</span>";
    return out + "<span><i class=\"sw\" style=\"background:#fff\"></i>analysed</span>"
                 "<span>no line: not written by the frame's calls</span></div>";
}

// What the plots of one section share. plots() fills it once; classes and numbers have one entry
// per frame, in the order of the report's frames, and the values of each timeline follow the same
// index.
struct series_context {
    std::vector<frame_class> classes;
    std::vector<int64_t> numbers;
    int plot_width = 0;
    bool interactive = false;  // the page carries the script that draws plot_data
};

// A timeline's SVG, and its data for the interactive plot.
std::string plot_view(const timeline &t, const series_context &ctx) {
    return timeline_svg(t, ctx.classes, ctx.numbers, ctx.plot_width) + (ctx.interactive ? plot_data(t) : "");
}

std::string decision_plot(const sequence_report &s, const decision_field &d, const series_context &ctx) {
    timeline t;
    t.name = d.name;
    t.discrete = true;
    // Joins the codes the table lists with those the frames carry. With 0 and 1 in the table and a
    // 5 in the input, the plot gets 0, 1 and 5, and the legend marks 5 as not known to the report.
    std::set<int64_t> codes;
    for (const code_entry &e : code_table())
        if (t.name == e.output) codes.insert(e.code);
    t.values.reserve(s.frames.size());
    for (const frame_record &f : s.frames) {
        const std::optional<int32_t> &v = f.*(d.member);
        // A frame without the output still pushes an empty entry, because position in values
        // stands for the frame.
        t.values.push_back(v ? std::optional<double>(*v) : std::nullopt);
        if (v) codes.insert(*v);
    }
    // The set hands the codes over sorted and without duplicates.
    t.codes.assign(codes.begin(), codes.end());
    std::string legend = "<div class=\"legend\">";
    for (int64_t c : t.codes) {
        const char *m = code_meaning(t.name, c);
        legend += "<span><b>" + std::to_string(c) + "</b> " + text(m ? m : "(code not known to the report)") + "</span> ";
    }
    // Drawn with the same plot width as the timeline it sits under; stays empty for an output that
    // has no label band.
    std::string band;
    for (const label_band &b : s.label_bands)
        if (b.output == t.name) band = label_band_svg(b, ctx.plot_width);
    return "<h3>" + text(t.name) + "</h3>" + plot_view(t, ctx) + band + legend +
           "</div>";
}

// One row per key with its raw value and the bound derived from it, whereas the plot's lines merge
// keys with equal bounds and drop bounds that are not finite. Keys the document lacks are left
// out, and a measure with no rows left gives no table.
std::string threshold_table(const std::string &measure, const std::map<std::string, double> &values) {
    std::string rows;
    size_t count = 0;
    for (const measure_threshold &t : measure_thresholds()) {
        if (measure != t.measure) continue;
        const auto it = values.find(t.key);
        if (it == values.end()) continue;
        ++count;
        rows += "<tr><td class=\"mono\">" + text(t.key) + "</td><td>" + value_text(it->second) + "</td><td>bound " +
                value_text(threshold_bound(t, it->second)) + "</td><td>" + text(t.meaning) + "</td></tr>";
    }
    if (rows.empty()) return "";
    const std::string table = "<table class=\"thr\">" + rows + "</table>";
    // Long tables (the per-posture light levels) fold away under their summary.
    if (count < 9) return table;
    return "<details class=\"thr\"><summary>" + std::to_string(count) + " keys bound " + text(measure) +
           "</summary>" + table + "</details>";
}

// Takes the value through a function so that record members and the named extra values share one
// path. An empty result is a gap in the plot, not a zero.
std::string measure_plot(const sequence_report &s, const std::string &name,
                         const std::function<std::optional<double>(const frame_record &)> &get, const series_context &ctx) {
    timeline t;
    t.name = name;
    t.values.reserve(s.frames.size());
    // Only counted for the legend; the values themselves stay in the timeline so that the frame
    // positions hold.
    size_t not_finite = 0;
    for (const frame_record &f : s.frames) {
        t.values.push_back(get(f));
        if (t.values.back() && !std::isfinite(*t.values.back())) ++not_finite;
    }
    // A measure the input does not carry (a log has no light_value) is said
    // so instead of drawn as an empty plot.
    if (std::none_of(t.values.begin(), t.values.end(), [](const std::optional<double> &v) { return v.has_value(); }))
        return "<h3>" + text(name) + "</h3><div class=\"legend\">no frame of this input carries a value</div>";
    std::string legend;
    if (not_finite > 0)
        legend += "<span>" + std::to_string(not_finite) +
                  " frames with a value that is not finite (inf or NaN): grey ticks at the top</span> ";
    // Codes defined for a measure are handed over as special values, so they are shown as ticks
    // and explained in the legend instead of being read as measurements.
    for (const code_entry &e : code_table())
        if (name == e.output) {
            t.special_values.push_back(static_cast<double>(e.code));
            legend += "<span><b>" + std::to_string(e.code) + "</b> " + text(e.meaning) + " (grey ticks at the top)</span> ";
        }
    // The bounds come from the section's own tuning values, the A side when two documents are
    // compared.
    t.thresholds = thresholds_for(name, s.tuning_values);
    t.unit = measure_unit(name);
    std::string out = "<h3>" + text(name) + "</h3>" + plot_view(t, ctx);
    if (!legend.empty()) out += "<div class=\"legend\">" + legend + "</div>";
    return out + threshold_table(name, s.tuning_values);
}

// Both the links in the summary and the headings they point to take their anchor from here, so the
// two can't drift apart. The section's id in front keeps the anchors of different sequences
// distinct.
std::string difference_anchor(const std::string &id, const compared_output &c) {
    return id + "-differs-" + text(c.output);
}

// Frames where any compared output differs between A and B.
size_t frames_differing(const sequence_report &s) {
    // Counts a frame once however many outputs differ on it. Two outputs that differ on 3 frames
    // each, 2 of them shared, give 4, not 6. An index past the end of either series does not
    // count.
    size_t n = 0;
    for (size_t i = 0; i < s.frames.size(); ++i) {
        bool differs = false;
        // Two empty values compare equal; an empty value against a present one is a difference.
        for (const compared_output &c : s.compared) differs = differs || (i < c.a.size() && i < c.b.size() && c.a[i] != c.b[i]);
        n += differs;
    }
    return n;
}

// The tuning keys whose values differ between A and B (or that one document
// lacks), with both values.
std::string key_differences(const sequence_report &s) {
    // The union of both documents' keys, so a key that only one of them has is still looked at;
    // the set also puts the rows in name order.
    std::set<std::string> keys;
    for (const auto &kv : s.tuning_values) keys.insert(kv.first);
    for (const auto &kv : s.compare_tuning_values) keys.insert(kv.first);
    auto value_of = [](const std::map<std::string, double> &m, const std::string &k) {
        const auto it = m.find(k);
        return it == m.end() ? std::string("(absent)") : value_text(it->second);
    };
    std::string rows;
    for (const std::string &k : keys) {
        // Compared as printed text. A key that one side lacks differs through "(absent)", while
        // two values that print alike are not listed.
        const std::string a = value_of(s.tuning_values, k), b = value_of(s.compare_tuning_values, k);
        if (a != b) rows += "<tr><td class=\"mono\">" + text(k) + "</td><td>" + a + "</td><td>" + b + "</td></tr>";
    }
    if (rows.empty()) return "<p>No tuning key differs in value.</p>";
    return "<table class=\"scores keys\"><caption>Keys that differ</caption><tr><th>key</th><th>A</th><th>B</th></tr>" +
           rows + "</table>";
}

// The compare at a glance, above the section's plots: both documents, the
// keys that differ, how much differs, and a link to each differing output's
// timelines.
std::string compare_summary(const sequence_report &s, const std::string &id) {
    // Without compared outputs the whole block is dropped, including the table of differing keys.
    if (s.compared.empty()) return "";
    auto unknown = [](const std::string &v) { return v.empty() ? std::string("(unknown)") : v; };
    std::string out = "<table class=\"head compare\"><tr><td>A</td><td class=\"mono\">" + text(s.tuning_path) +
                      "</td><td class=\"mono\">SHA-256 " + text(unknown(s.tuning_sha256)) +
                      "</td></tr><tr><td>B</td><td class=\"mono\">" + text(s.compare_tuning_path) +
                      "</td><td class=\"mono\">SHA-256 " + text(unknown(s.compare_tuning_sha256)) + "</td></tr></table>";
    out += key_differences(s);
    // The number of outputs is the size of s.compared, while the frame count covers them jointly.
    // The counts in the links that follow are per output and may add up to more.
    out += "<p class=\"summary\">Under " + text(s.compare_tuning_path) + " (B) against " + text(s.tuning_path) +
           " (A): " + std::to_string(s.compared.size()) + " outputs differ on " + std::to_string(frames_differing(s)) +
           " of " + std::to_string(s.frames.size()) + " frames:";
    for (const compared_output &c : s.compared)
        out += " <a href=\"#" + difference_anchor(id, c) + "\">" + text(c.output) + "</a> (" + std::to_string(c.differing) +
               " frames)";
    return out + "</p>";
}

// Why the output changed under A and under B, frame by frame.
std::string compared_reasons(const compared_output &c, const std::vector<int64_t> &numbers) {
    // Frames with a reason on at least one side, in order. A side without a reason for that frame
    // gets an empty cell.
    std::set<size_t> frames;
    for (const auto &kv : c.reasons_a) frames.insert(kv.first);
    for (const auto &kv : c.reasons_b) frames.insert(kv.first);
    if (frames.empty()) return "";
    auto reason = [](const std::map<size_t, std::string> &m, size_t i) {
        const auto it = m.find(i);
        return it == m.end() ? std::string() : html_escape(it->second);
    };
    std::string rows;
    // The reasons are keyed by position in the sequence, which is translated to the frame's own
    // number here; a position beyond the numbers is printed as it is.
    for (size_t i : frames)
        rows += "<tr><td>" + std::to_string(i < numbers.size() ? numbers[i] : static_cast<int64_t>(i)) +
                "</td><td class=\"mono\">" + reason(c.reasons_a, i) + "</td><td class=\"mono\">" + reason(c.reasons_b, i) +
                "</td></tr>";
    return "<table class=\"thr reasons\"><tr><th>frame</th><th>why under A</th><th>why under B</th></tr>" + rows +
           "</table>";
}

// Frames whose values differ between A and B.
std::vector<bool> differing_frames(const compared_output &c) {
    // As long as the longer series: a frame that only one side has is marked as differing. With 10
    // values under A and 8 under B, the last two are marked.
    std::vector<bool> marked(std::max(c.a.size(), c.b.size()));
    for (size_t i = 0; i < marked.size(); ++i)
        marked[i] = i >= c.a.size() || i >= c.b.size() || c.a[i] != c.b[i];
    return marked;
}

// A compared output: its timeline under A above its timeline under B.
std::string compared_plots(const sequence_report &s, const series_context &ctx, const std::string &id) {
    if (s.compared.empty()) return "";
    std::string out = "<h3 id=\"" + id + "-differences\" style=\"font-family:sans-serif\">Differences under " + text(s.compare_tuning_path) +
                      " (B) against " + text(s.tuning_path) + " (A)</h3>";
    for (const compared_output &c : s.compared) {
        // Gathered from the table and from both sides before either is drawn, so that the A and B
        // timelines list the same codes and can be compared by eye.
        std::set<int64_t> codes;
        for (const code_entry &e : code_table())
            if (c.output == e.output) codes.insert(e.code);
        for (const auto *values : {&c.a, &c.b})
            for (const std::optional<double> &v : *values)
                if (v && c.discrete) codes.insert(static_cast<int64_t>(*v));
        out += "<h3 id=\"" + difference_anchor(id, c) + "\">" + text(c.output) + ": " + std::to_string(c.differing) +
               " frames differ</h3><div class=\"legend\"><span><i class=\"sw\" style=\"background:#f5b7b1\"></i>"
               "frames that differ</span></div>";
        // Worked out once and given to both timelines, so the same frames are marked under A and
        // under B.
        const std::vector<bool> marked = differing_frames(c);
        for (int side = 0; side < 2; ++side) {
            timeline t;
            t.name = c.output + (side == 0 ? " (A)" : " (B)");
            t.discrete = c.discrete;
            t.values = side == 0 ? c.a : c.b;
            t.codes.assign(codes.begin(), codes.end());
            t.marked = marked;
            out += "<div class=\"legend\"><b>" + std::string(side == 0 ? "A" : "B") + "</b></div>" + plot_view(t, ctx);
        }
        // Placed below the pair of timelines; adds nothing when neither side has reasons.
        out += compared_reasons(c, ctx.numbers);
    }
    return out;
}

// `id`: the section's, which the headings' anchors start with.
std::string plots(const sequence_report &s, const report_options &o, const std::string &id, bool interactive) {
    series_context ctx;
    ctx.plot_width = o.plot_width;
    ctx.interactive = interactive;
    // Must run before the first plot is drawn, since the plots read the classes and numbers from
    // ctx.
    for (const frame_record &f : s.frames) {
        ctx.classes.push_back(f.cls);
        ctx.numbers.push_back(f.number);
    }
    std::string out = "<h3 style=\"font-family:sans-serif\">Decisions</h3>" + class_legend();
    for (const decision_field &d : decision_fields()) out += decision_plot(s, d, ctx);
    out += "<h3 id=\"" + id + "-measures\" style=\"font-family:sans-serif\">Measures</h3>";
    for (const measure_field &m : measure_fields())
        out += measure_plot(s, m.name, [&m](const frame_record &f) { return f.*(m.member); }, ctx);
    // Frames need not carry the same extra names, so the names are collected over all frames
    // first. Each name then gets one plot, in name order, with a gap where a frame lacks it.
    std::set<std::string> extras;
    for (const frame_record &f : s.frames)
        for (const auto &kv : f.extra) extras.insert(kv.first);
    for (const std::string &name : extras)
        out += measure_plot(s, name, [&name](const frame_record &f) -> std::optional<double> {
            // Uses find rather than operator[], as the frame is const and a missing name has to
            // stay distinct from a value of 0.
            const auto it = f.extra.find(name);
            return it == f.extra.end() ? std::nullopt : std::optional<double>(it->second);
        }, ctx);
    return out + compared_plots(s, ctx, id);
}

}  // namespace

// Builds the whole page as one string. An empty library turns off the interactive parts together:
// the extra style, the plot data and the frame attributes of the sections.
std::string write_html(const std::vector<sequence_report> &sequences, const report_options &options,
                       const std::vector<sweep_chart> &sweeps) {
    // Read before the head is written, because the content policy there is derived from the
    // script's text.
    const std::string library = read_dygraphs(options.dygraphs_path);
    // The policy starts from "nothing allowed" and opens only inline styles and data: images,
    // which is why pictures have to be embedded. Scripts are blocked too unless script_policy adds
    // a rule for them.
    std::string out = "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
                      "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
                      "style-src 'unsafe-inline'; img-src data:" + script_policy(library) + "\">"
                      "<title>" + text(options.title) + "</title><style>" + page_style +
           (library.empty() ? "" : read_dygraphs_style(options.dygraphs_path)) + "</style></head><body>\n";
    out += "<h1>" + text(options.title) + "</h1>";
    for (const std::string &note : options.notes) out += "<p class=\"note\">" + text(note) + "</p>";
    // Goes in unescaped, unlike the title and the notes, so the caller must supply finished
    // markup.
    out += options.preface;
    out += "<ol class=\"index\">";
    // These links use the position in the list, and the section loop below must build its ids in
    // the same way.
    for (size_t i = 0; i < sequences.size(); ++i)
        out += "<li><a href=\"#seq-" + std::to_string(i) + "\">" + text(sequences[i].input_name) + "</a> (" +
               std::to_string(sequences[i].frames.size()) + " frames)</li>";
    // The entry names the key of the first chart only; the emptiness test guards that access.
    if (!sweeps.empty()) out += "<li><a href=\"#sweep\">sweep of " + text(sweeps[0].key) + "</a></li>";
    out += "</ol>\n" + label_score_table(pooled_label_scores(sequences), "Scores against the labels, all sequences");
    for (const sweep_chart &chart : sweeps) out += sweep_html(chart, options.plot_width);
    // One budget for the whole page, passed by reference from section to section, so sequences
    // draw on the same places and bytes in page order.
    thumbnail_budget budget;
    budget.slots = options.max_thumbnails;
    budget.bytes = options.thumbnail_bytes;
    // Summed over all sequences before the first section is written, then capped at the places.
    // Sequences with 40, 10 and 30 events and 50 places give a plan of 50, not 80.
    for (const sequence_report &s : sequences) budget.planned += thumbnail_events(s);
    budget.planned = std::min(budget.planned, budget.slots);
    for (size_t i = 0; i < sequences.size(); ++i) {
        const sequence_report &s = sequences[i];
        const std::string id = "seq-" + std::to_string(i);
        const bool interactive = !library.empty();
        std::vector<int64_t> numbers;
        std::vector<frame_class> classes;
        // One entry per frame in both lists, in frame order; they go into the section's attributes
        // only when the page is interactive.
        for (const frame_record &f : s.frames) numbers.push_back(f.number), classes.push_back(f.cls);
        out += "<section id=\"" + id + "\"" + (interactive ? frames_attributes(numbers, classes) : "") + "><h2>" +
               text(s.input_name) + "</h2>" + header_table(s);
        // Both parts are built for each sequence; the compare summary is empty for one that was
        // not compared.
        out += compare_summary(s, id) + label_score_table(s.label_scores, "Scores against the labels");
        out += plots(s, options, id, interactive);
        out += thumbnails_html(s, options, budget);
        out += "</section>\n";
    }
    // The scripts come after the last section, so the elements they work on have been parsed by
    // the time they run.
    return out + page_scripts(library) + "</body></html>\n";
}

void write_html_file(const std::string &path, const std::vector<sequence_report> &sequences,
                     const report_options &options, const std::vector<sweep_chart> &sweeps) {
    // The page is complete in memory before write_output is entered, so an exception while
    // building it leaves the file at path untouched.
    halvo_tools::write_output(path, write_html(sequences, options, sweeps));
}

}  // namespace halvo_report
