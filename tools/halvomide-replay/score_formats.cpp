// The text of scores: the table, CSV and JSON Lines.
#include "scoring.h"

#include "text_util.h"
#include "whatif.h"

#include <algorithm>
#include <cstdio>

namespace halvo_replay {

namespace {

// Counts folded lines, not frames, so one long run of disagreement uses up a single line.
constexpr size_t max_folded_lines = 40;

// An absent value becomes empty text, which leaves a CSV cell blank. Callers that need another
// placeholder, such as "-" or null, test for absence themselves. The format must take exactly one
// double.
std::string number_text(std::optional<double> v, const char *fmt = "%.6g") {
    if (!v) return "";
    char buf[40];
    std::snprintf(buf, sizeof buf, fmt, *v);
    return buf;
}

std::string agreement_text(const output_score &s) {
    const std::optional<double> a = s.agreement();
    return a ? number_text(a, "%.4f") : "-";
}

std::string size_text(size_t n) { return int_text(static_cast<int64_t>(n)); }

// The argument is an index into output_fields() and must be within it; there is no range check.
const char *name_of(size_t output) { return output_fields()[output].name; }

// ---- table ----

// The clip column: as wide as the longest name (indented by two).
size_t clip_width(const score_result &r) {
    // Never narrower than 12. The two extra characters make room for the indent of the per-clip
    // rows, so a 15-character name gives a width of 17.
    size_t w = 12;
    for (const std::string &c : r.clips) w = std::max(w, c.size() + 2);
    return w;
}

// The widths 8, 8, 9 and 13 are the lengths of the heading words in score_table(), and 20 matches
// its first column. Changing one side alone breaks the alignment.
std::string score_line(const output_score &s, const std::string &clip, size_t width) {
    return pad_right(name_of(s.output), 20) + " " + pad_right(clip, width) + " " + pad(size_text(s.labelled), 8) + " " +
           pad(size_text(s.agreeing), 8) + " " + pad(agreement_text(s), 9) + " " + pad(size_text(s.unsatisfiable), 13) +
           "\n";
}

std::string score_table(const score_result &r) {
    const size_t width = clip_width(r);
    std::string out =
        pad_right("output", 20) + " " + pad_right("clip", width) + " labelled agreeing agreement unsatisfiable\n";
    // Each output gets its pooled row first, then a row for each clip that has a score for it. A
    // clip without one is left out instead of being shown with zeros. per_clip runs parallel to
    // clips.
    for (const output_score &pooled : r.pooled) {
        out += score_line(pooled, "(all)", width);
        for (size_t c = 0; c < r.clips.size(); ++c)
            for (const output_score &s : r.per_clip[c])
                if (s.output == pooled.output) out += score_line(s, "  " + r.clips[c], width);
    }
    return out;
}

// The decided codes of a table, "-" (not written) last.
std::vector<int64_t> decided_columns(const confusion_table &t) {
    // The map serves as a sorted set, so codes come out ascending and once each, even when several
    // expected rows share them. The code for "not written" is held back and appended, which puts
    // it last whatever its numeric value.
    std::map<int64_t, bool> seen;
    for (const auto &row : t)
        for (const auto &cell : row.second) seen[cell.first] = true;
    std::vector<int64_t> cols;
    for (const auto &kv : seen)
        if (kv.first != not_written) cols.push_back(kv.first);
    if (seen.count(not_written)) cols.push_back(not_written);
    return cols;
}

std::string confusion_text(const output_score &s) {
    std::string out = "confusion of " + std::string(name_of(s.output)) + " (all clips), expected x decided:\n";
    const std::vector<int64_t> cols = decided_columns(s.confusion);
    out += pad_right("expected", 10);
    for (int64_t c : cols) out += " " + pad(decided_text(c), 6);
    out += "\n";
    for (const auto &[expected, cells] : s.confusion) {
        out += pad_right(expected, 10);
        // Every row walks the same column list, so cells line up even though the table stores only
        // the pairs that occurred. find() leaves the table unchanged and a missing pair prints as
        // 0.
        for (int64_t c : cols) {
            const auto it = cells.find(c);
            out += " " + pad(size_text(it == cells.end() ? 0 : it->second), 6);
        }
        out += "\n";
    }
    return out;
}

// Without a measure the text is empty. Otherwise a missing value or key shows as "?": measure m at
// 12.5 against key k at 10 reads "m 12.5 vs k 10".
std::string measure_text(const deciding_measure &d) {
    if (d.measure.empty()) return "";
    return d.measure + " " + (d.value ? number_text(d.value) : "?") + " vs " + (d.key.empty() ? "?" : d.key) + " " +
           number_text(d.threshold);
}

// True when b is the next frame of the same clip and output with the same expectation and
// decision. The deciding measure is not compared, so it may vary within a run.
bool continues(const labelled_frame &a, const labelled_frame &b) {
    return a.sequence == b.sequence && a.output == b.output && b.frame == a.frame + 1 && a.expected == b.expected &&
           a.decided == b.decided;
}

// Both frames come from one run, so everything but the frame range is taken from the first. A run
// of one frame prints "16", a longer one "12..14".
std::string folded_line(const score_result &r, const labelled_frame &first, const labelled_frame &last) {
    const std::string frames =
        first.frame == last.frame ? size_text(first.frame) : size_text(first.frame) + ".." + size_text(last.frame);
    return pad_right(r.clips[first.sequence], clip_width(r)) + " " + pad_right(frames, 11) + " " + pad_right(name_of(first.output), 20) +
           " " + pad_right(expected_text(first.expected), 8) + " " + pad_right(decided_text(first.decided), 7) + " " +
           measure_text(first.why) + (first.why.margin ? " margin " + number_text(first.why.margin) : "") + "\n";
}

std::string disagreeing_text(const score_result &r) {
    std::vector<std::string> lines;
    // Folding looks only at neighbouring entries, so it relies on r.frames listing the frames of
    // one clip and output consecutively. Disagreeing frames 12, 13, 14 and 16 with equal decisions
    // become two lines, because the gap at 15 ends the first run.
    for (size_t i = 0; i < r.frames.size();) {
        const labelled_frame &f = r.frames[i];
        size_t j = i + 1;
        // Frames that agree, or whose label cannot be satisfied, are passed over one at a time and
        // never start a line.
        if (!satisfiable(f) || f.agrees) {
            i = j;
            continue;
        }
        while (j < r.frames.size() && continues(r.frames[j - 1], r.frames[j])) ++j;
        lines.push_back(folded_line(r, f, r.frames[j - 1]));
        // j is at least i + 1, so the loop always advances, and it resumes at the first frame that
        // did not fit the run.
        i = j;
    }
    if (lines.empty()) return "no disagreeing frame\n";
    std::string out = "disagreeing frames (first frame's deciding measure against its nearest threshold):\n" +
                      pad_right("clip", clip_width(r)) + " " + pad_right("frames", 11) + " " + pad_right("output", 20) +
                      " expected decided measure\n";
    // With 45 folded lines, 40 are printed and the closing note says 5 more.
    for (size_t i = 0; i < lines.size() && i < max_folded_lines; ++i) out += lines[i];
    if (lines.size() > max_folded_lines)
        out += "... " + size_text(lines.size() - max_folded_lines) + " more (--format csv lists every frame)\n";
    return out;
}

std::string table_text(const score_result &r) {
    std::string out = "scores against the labels: " + size_text(r.clips.size()) + " clips, " + size_text(r.pooled.size()) +
                      " outputs labelled\n" + score_table(r);
    for (const output_score &s : r.pooled) out += "\n" + confusion_text(s);
    return out + "\n" + disagreeing_text(r);
}

// ---- CSV ----

const char *const csv_columns =
    "record,variant,clip,output,frame,labelled,agreeing,weight,agreement,unsatisfiable,expected,decided,measure,key,"
    "threshold,value,margin\n";

// Score and frame rows share the 17 columns of csv_columns, so each leaves the other's cells
// empty. Here the frame cell and the last seven, expected to margin, are blank. A new column needs
// its comma in both row builders. An absent agreement is blank, not the "-" of the table.
std::string csv_score(const score_result &r, const output_score &s, const std::string &clip) {
    return "score," + csv_quote(r.variant) + "," + csv_quote(clip) + "," + name_of(s.output) + ",," + size_text(s.labelled) + "," +
           size_text(s.agreeing) + "," + number_text(s.weight) + "," + (s.agreement() ? agreement_text(s) : "") + "," +
           size_text(s.unsatisfiable) + ",,,,,,,\n";
}

// The six commas after the frame number skip the five score cells, labelled to unsatisfiable, so
// that expected lands in column 11.
std::string csv_frame(const score_result &r, const labelled_frame &f) {
    const deciding_measure &d = f.why;
    return "frame," + csv_quote(r.variant) + "," + csv_quote(r.clips[f.sequence]) + "," + name_of(f.output) + "," + size_text(f.frame) + ",,,,,," +
           expected_text(f.expected) + "," + decided_text(f.decided) + "," + d.measure + "," + d.key + "," +
           number_text(d.threshold) + "," + number_text(d.value) + "," + number_text(d.margin) + "\n";
}

// Without the header the rows can be appended to those of an earlier result, with the variant
// column telling them apart. Pooled rows come first and have an empty clip.
std::string csv_text(const score_result &r, bool header) {
    std::string out = header ? csv_columns : "";
    for (const output_score &s : r.pooled) out += csv_score(r, s, "");
    for (size_t c = 0; c < r.clips.size(); ++c)
        for (const output_score &s : r.per_clip[c]) out += csv_score(r, s, r.clips[c]);
    // One row per disagreeing frame, with no folding and no limit, unlike the table.
    for (const labelled_frame &f : r.frames)
        if (satisfiable(f) && !f.agrees) out += csv_frame(r, f);
    return out;
}

// ---- JSON Lines ----

std::string json_number(std::optional<double> v) { return v ? number_text(v, "%.9g") : "null"; }

// Builds an object of objects, expected text outside and decided text inside, with the frame count
// as the value. JSON keys must be strings, so decided codes are quoted as well. An empty table
// gives {}.
std::string json_confusion(const confusion_table &t) {
    std::string out = "{";
    bool first_row = true;
    for (const auto &[expected, cells] : t) {
        out += std::string(first_row ? "" : ",") + json_quote(expected) + ":{";
        bool first_cell = true;
        for (const auto &[decided, n] : cells) {
            out += std::string(first_cell ? "" : ",") + json_quote(decided_text(decided)) + ":" + size_text(n);
            first_cell = false;
        }
        out += "}";
        first_row = false;
    }
    return out + "}";
}

std::string json_variant(const score_result &r) { return r.variant.empty() ? "null" : json_quote(r.variant); }

// A null clip pointer marks the pooled score and is written as null, which keeps it distinct from
// any clip's name.
std::string json_score(const score_result &r, const output_score &s, const std::string *clip) {
    return "{\"record\":\"score\",\"variant\":" + json_variant(r) + ",\"clip\":" + (clip ? json_quote(*clip) : std::string("null")) + ",\"output\":" +
           json_quote(name_of(s.output)) + ",\"labelled\":" + size_text(s.labelled) + ",\"agreeing\":" +
           size_text(s.agreeing) + ",\"weight\":" + json_number(s.weight) + ",\"agreement\":" +
           json_number(s.agreement()) + ",\"unsatisfiable\":" + size_text(s.unsatisfiable) + ",\"confusion\":" +
           json_confusion(s.confusion) + "}\n";
}

std::string json_frame(const score_result &r, const labelled_frame &f) {
    const deciding_measure &d = f.why;
    // Only the opening bracket and the items are built here; the closing bracket is part of the
    // text returned below. A label with no expected values gives [].
    std::string expected = "[";
    for (size_t i = 0; i < f.expected.size(); ++i) expected += (i ? "," : "") + int_text(f.expected[i]);
    // For a label that cannot be satisfied, decided and agrees are both written as null, so a
    // reader does not count the frame as a disagreement.
    const bool known = satisfiable(f);
    auto text_or_null = [](const std::string &s) { return s.empty() ? std::string("null") : json_quote(s); };
    return "{\"record\":\"frame\",\"variant\":" + json_variant(r) + ",\"clip\":" + json_quote(r.clips[f.sequence]) + ",\"frame\":" + size_text(f.frame) +
           ",\"output\":" + json_quote(name_of(f.output)) + ",\"expected\":" + expected + "],\"decided\":" +
           (known ? int_text(f.decided) : "null") + ",\"weight\":" + json_number(f.weight) + ",\"agrees\":" +
           (known ? (f.agrees ? "true" : "false") : "null") + ",\"measure\":" + text_or_null(d.measure) +
           ",\"key\":" + text_or_null(d.key) + ",\"threshold\":" + json_number(d.threshold) + ",\"value\":" +
           json_number(d.value) + ",\"margin\":" + json_number(d.margin) + "}\n";
}

std::string jsonl_text(const score_result &r) {
    std::string out;
    for (const output_score &s : r.pooled) out += json_score(r, s, nullptr);
    for (size_t c = 0; c < r.clips.size(); ++c)
        for (const output_score &s : r.per_clip[c]) out += json_score(r, s, &r.clips[c]);
    // Every labelled frame is written, including agreeing and unsatisfiable ones, which the table
    // and CSV leave out of their frame listings.
    for (const labelled_frame &f : r.frames) out += json_frame(r, f);
    return out;
}

}  // namespace

// csv_header matters for CSV alone. Any format other than CSV and JSON Lines falls through to the
// table.
std::string format_scores(const score_result &r, output_format f, bool csv_header) {
    if (f == output_format::csv) return csv_text(r, csv_header);
    if (f == output_format::jsonl) return jsonl_text(r);
    return table_text(r);
}

}  // namespace halvo_replay
