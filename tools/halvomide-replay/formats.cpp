/*
 * Turns replay results into text: a padded table, CSV, JSON Lines and the summary lines. A
 * sequence_layout built before the first line fixes the format, the label column's width and the
 * explained columns; sequence_head and frame_line then switch on its format to reach the matching
 * writer. The whole-sequence and corpus functions go through those same two calls, so text built
 * at once and text written frame by frame agree. Head and line writers walk the same column lists
 * in the same order, which keeps cells under their names. The quoting helpers at the top serve the
 * CSV and JSON writers.
 */
#include "formats.h"
#include "text_util.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace halvo_replay {

// Width counts bytes, not characters. A longer string is returned whole, never cut, so an
// oversized value pushes the rest of its row to the right.
std::string pad(const std::string &s, size_t width) {
    return s.size() >= width ? s : std::string(width - s.size(), ' ') + s;
}

std::string pad_right(const std::string &s, size_t width) {
    return s.size() >= width ? s : s + std::string(width - s.size(), ' ');
}

// Quotes inside a quoted cell are doubled: a"b becomes "a""b". Text with none of the four special
// characters comes back unchanged.
std::string csv_quote(const std::string &s) {
    if (s.find_first_of(",\"\n\r") == std::string::npos) return s;
    std::string q = "\"";
    for (char c : s) q += c == '"' ? std::string("\"\"") : std::string(1, c);
    return q + "\"";
}

namespace {

// The length of the well-formed UTF-8 sequence starting at s[at] (no
// overlong form, no surrogate, nothing above U+10FFFF), or 0.
size_t utf8_length_at(const std::string &s, size_t at) {
    // Reading past the end gives 0, which lies outside every continuation range, so a sequence cut
    // off by the end of the string is rejected without a separate length check.
    const auto byte = [&](size_t i) { return i < s.size() ? static_cast<unsigned char>(s[i]) : 0u; };
    const unsigned lead = byte(at);
    if (lead < 0x80) return 1;
    size_t length = 4;
    // Only the second byte's range depends on the lead: E0 and F0 raise the lower bound to shut
    // out overlong forms, ED lowers the upper one to shut out surrogates, F4 to stay within
    // U+10FFFF. For example ED A0 80 fails because A0 is above 9F.
    unsigned low = 0x80, high = 0xBF;  // the second byte's range
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : low;
        high = lead == 0xED ? 0x9F : high;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        low = lead == 0xF0 ? 0x90 : low;
        high = lead == 0xF4 ? 0x8F : high;
    } else {
        return 0;
    }
    if (byte(at + 1) < low || byte(at + 1) > high) return 0;
    for (size_t k = 2; k < length; ++k)
        if (byte(at + k) < 0x80 || byte(at + k) > 0xBF) return 0;
    return length;
}

// A run of well-formed text quoted as the JSON library does, without the
// quotes.
std::string json_inner(const std::string &run) {
    // The library's dump throws on malformed UTF-8 by default, so a run may hold only sequences
    // that utf8_length_at accepted. An empty run dumps as two quotes and yields an empty string.
    const std::string quoted = nlohmann::json(run).dump();
    return quoted.substr(1, quoted.size() - 2);
}

}  // namespace

std::string json_quote(const std::string &s) {
    // Well-formed text gathers in run and is escaped in one go when a bad byte or the end is
    // reached.
    std::string out = "\"", run;
    for (size_t at = 0; at < s.size();) {
        const size_t length = utf8_length_at(s, at);
        if (length > 0) {
            run.append(s, at, length);
            at += length;
            continue;
        }
        char escape[8];
        std::snprintf(escape, sizeof escape, "\\udc%02x", static_cast<unsigned char>(s[at++]));
        out += json_inner(run) + escape;
        run.clear();
    }
    return out + json_inner(run) + "\"";
}

namespace {

struct input_column {
    const char *name;
    int64_t (*get)(const frame_input &);
};

// Shared by the CSV head, the CSV lines and the JSON lines, so a column added here appears in all
// three. An absent gyro or acc reads -1, which keeps it apart from one present with a count of 0.
const std::vector<input_column> &input_columns() {
    static const std::vector<input_column> cols = {
        {"bv", [](const frame_input &f) -> int64_t { return f.bv; }},
        {"light_value", [](const frame_input &f) -> int64_t { return f.light_value; }},
        {"LLS_cap_flag", [](const frame_input &f) -> int64_t { return f.lls_cap_flag; }},
        {"faceNum", [](const frame_input &f) -> int64_t { return static_cast<int64_t>(f.faces.size()); }},
        {"gyro_num", [](const frame_input &f) -> int64_t { return f.gyro.present ? f.gyro.count : -1; }},
        {"acc_num", [](const frame_input &f) -> int64_t { return f.acc.present ? f.acc.count : -1; }},
    };
    return cols;
}

std::string frame_text(size_t i) { return int_text(static_cast<int64_t>(i)); }

const std::vector<explain_column> &columns_of(const run_result &r, bool explained) {
    // Static because the function returns a reference, which must outlive the call.
    static const std::vector<explain_column> none;
    return explained ? r.explain_columns : none;
}

// A frame may carry fewer explained values than there are columns; the rest read as no value.
std::optional<double> explained_at(const frame_result &fr, size_t c) {
    return c < fr.explained.size() ? fr.explained[c] : std::nullopt;
}

// The table's explained group: its heading and one frame's cells, each
// column as wide as its name or its values.
size_t cell_width(const explain_column &c) { return std::max(c.name.size(), static_cast<size_t>(c.width)); }

std::string explained_heading(const std::vector<explain_column> &cols) {
    std::string out;
    for (const explain_column &c : cols)
        if (c.width > 0) out += " " + pad(c.name, cell_width(c));
    return out.empty() ? out : " |" + out;
}

std::string explained_cells(const std::vector<explain_column> &cols, const frame_result &fr) {
    std::string out;
    for (size_t c = 0; c < cols.size(); ++c) {
        // Must skip the same columns as explained_heading, or cells would slide out from under
        // their names. It also keeps a negative width from reaching the unsigned cast in
        // cell_width.
        if (cols[c].width <= 0) continue;
        const std::optional<double> v = explained_at(fr, c);
        std::string cell = "-";
        // Finite floats without codes are shortened to four significant digits, so 0.123456 shows
        // as 0.1235; other values take the text that CSV and JSON Lines use.
        if (v && cols[c].codes.empty() && cols[c].is_float && std::isfinite(*v)) {
            char buf[32];
            std::snprintf(buf, sizeof buf, "%.4g", *v);
            cell = buf;
        } else if (v) {
            cell = explained_text(cols[c], v);
        }
        out += " " + pad(cell, cell_width(cols[c]));
    }
    return out.empty() ? out : " |" + out;
}

std::string explained_json(const std::vector<explain_column> &cols, const frame_result &fr) {
    // No columns means no "explained" key at all. Otherwise the text starts with a comma, as it
    // follows the output fields inside an open object.
    if (cols.empty()) return "";
    std::string out = ",\"explained\":{";
    for (size_t c = 0; c < cols.size(); ++c) {
        const std::optional<double> v = explained_at(fr, c);
        std::string text = v ? explained_text(cols[c], v) : "null";
        // JSON has no literal for NaN or infinity, so these become strings, as do values of
        // columns with codes. A missing value stays a bare null.
        if (v && (!cols[c].codes.empty() || text == "nan" || text == "inf" || text == "-inf")) text = json_quote(text);
        out += (c ? ",\"" : "\"") + cols[c].name + "\":" + text;
    }
    return out + "}";
}

std::string table_head(const sequence_layout &l) {
    // The spacing mirrors table_line: "class" and its three blanks fill the 8 characters the class
    // name is padded to there.
    std::string out = pad("frame", 6) + "  " + pad_right("source", l.label_width) + "  class   " + pad("bv", 6);
    for (const output_field &o : output_fields())
        if (o.width > 0) out += " " + pad(o.column, static_cast<size_t>(o.width));
    return out + explained_heading(l.columns) + "\n";
}

std::string table_line(const sequence_layout &l, size_t i, const frame_input &in, const frame_result &fr) {
    const auto &fields = output_fields();
    std::string line = pad(frame_text(i), 6) + "  " + pad_right(in.label, l.label_width) + "  " +
                       pad_right(class_name(fr.cls), 8) + pad(int_text(in.bv), 6);
    for (size_t k = 0; k < fields.size(); ++k)
        if (fields[k].width > 0) line += " " + pad(output_text(fr, k, "%.3f"), static_cast<size_t>(fields[k].width));
    return line + explained_cells(l.columns, fr) + "\n";
}

std::string csv_head(bool with_sequence, const std::vector<explain_column> &cols) {
    std::string head = with_sequence ? "sequence,frame,class,source" : "frame,class,source";
    for (const auto &c : input_columns()) head += std::string(",") + c.name;
    for (const output_field &o : output_fields()) head += std::string(",") + o.name;
    for (const explain_column &c : cols) head += "," + c.name;
    return head + "\n";
}

std::string csv_line(const sequence_layout &l, size_t i, const frame_input &in, const frame_result &fr) {
    const auto &fields = output_fields();
    const std::vector<explain_column> &cols = l.columns;
    std::string line = l.corpus ? csv_quote(l.name) + "," : "";
    line += frame_text(i) + "," + class_name(fr.cls) + "," + csv_quote(in.source);
    for (const auto &c : input_columns()) line += "," + int_text(c.get(in));
    // An output not written in this frame leaves an empty cell, so later columns keep their place.
    // Nine significant digits are enough to read a 32-bit float back exactly.
    for (size_t k = 0; k < fields.size(); ++k) line += "," + (fr.written[k] ? output_text(fr, k, "%.9g") : "");
    for (size_t c = 0; c < cols.size(); ++c) line += "," + csv_quote(explained_text(cols[c], explained_at(fr, c)));
    return line + "\n";
}

std::string jsonl_line(const sequence_layout &l, size_t i, const frame_input &in, const frame_result &fr) {
    const auto &fields = output_fields();
    std::string line = l.corpus ? "{\"sequence\":" + json_quote(l.name) + ",\"frame\":" : "{\"frame\":";
    line += frame_text(i) + ",\"class\":\"" + class_name(fr.cls) + "\",\"source\":" + json_quote(in.source);
    for (const auto &c : input_columns()) line += std::string(",\"") + c.name + "\":" + int_text(c.get(in));
    for (size_t k = 0; k < fields.size(); ++k) {
        std::string v = "null";
        if (fr.written[k]) {
            v = output_text(fr, k, "%.9g");
            if (v == "nan" || v == "inf" || v == "-inf") v = "\"" + v + "\"";
        }
        line += std::string(",\"") + fields[k].name + "\":" + v;
    }
    return line + explained_json(l.columns, fr) + "}\n";
}

// A whole sequence: its heading and every frame's line.
std::string sequence_text(const run_result &r, output_format f, bool corpus, bool explained) {
    const sequence_layout l = layout_of(f, corpus, r.name, r.inputs, columns_of(r, explained));
    std::string out = sequence_head(l);
    for (size_t i = 0; i < r.frames.size(); ++i) out += frame_line(l, i, r.input(i), r.frames[i]);
    return out;
}

}  // namespace

sequence_layout layout_of(output_format f, bool corpus, const std::string &name, const std::vector<frame_input> &inputs,
                          const std::vector<explain_column> &columns) {
    sequence_layout l;
    l.format = f;
    l.corpus = corpus;
    l.name = name;
    // The width starts at its default of 6, the length of "source", and grows to the longest
    // label: labels of 4 and 11 bytes give 11. All inputs must therefore be known before the first
    // line is printed.
    for (const frame_input &in : inputs) l.label_width = std::max(l.label_width, in.label.size());
    l.columns = columns;
    return l;
}

std::string sequence_head(const sequence_layout &l) {
    switch (l.format) {
    case output_format::table: return (l.corpus ? "== " + l.name + "\n" : "") + table_head(l);
    // In a corpus the CSV header comes once from corpus_head; repeating it here would put header
    // rows between sequences.
    case output_format::csv: return l.corpus ? "" : csv_head(false, l.columns);
    case output_format::jsonl: return "";
    }
    return "";
}

std::string frame_line(const sequence_layout &l, size_t index, const frame_input &in, const frame_result &fr) {
    switch (l.format) {
    case output_format::table: return table_line(l, index, in, fr);
    case output_format::csv: return csv_line(l, index, in, fr);
    case output_format::jsonl: return jsonl_line(l, index, in, fr);
    }
    return "";
}

std::string corpus_head(const corpus_layout &layout) {
    return layout.format == output_format::csv && layout.csv_header ? csv_head(true, layout.explained_columns) : "";
}

std::string format_frames(const run_result &r, output_format format, bool explained) {
    return sequence_text(r, format, false, explained);
}

std::string format_summary(const run_result &r) { return summary_text(tally_of(r)); }

std::string summary_text(const run_tally &t) {
    const auto count_of = [&t](frame_class c) { return int_text(static_cast<int64_t>(t.classes[static_cast<int>(c)])); };
    std::string out = "summary: " + int_text(static_cast<int64_t>(t.frames)) + " frames: " +
                      count_of(frame_class::analysed) + " analysed, " + count_of(frame_class::skipped) +
                      " skipped, " + count_of(frame_class::warm_up) + " warm-up\n";
    out += "changes:";
    const auto &fields = output_fields();
    bool first = true;
    for (size_t k = 0; k < fields.size(); ++k) {
        // Float outputs are left out of the change counts. Since the first field may be one of
        // them, the separator depends on a flag and not on k being 0.
        if (fields[k].is_float) continue;
        out += std::string(first ? " " : ", ") + fields[k].name + " " + int_text(t.changes[k]);
        first = false;
    }
    return out + "\n";
}

std::string format_corpus(const std::vector<run_result> &runs, const corpus_layout &layout) {
    std::string out = corpus_head(layout);
    // The layout's columns only switch the explained part on and supply the CSV header; the cells
    // follow each run's own columns, so the two lists must match.
    const bool explained = !layout.explained_columns.empty();
    for (const run_result &r : runs) {
        out += sequence_text(r, layout.format, true, explained);
        if (layout.format == output_format::table && layout.summary) out += format_summary(r);
    }
    return out;
}

}  // namespace halvo_replay
