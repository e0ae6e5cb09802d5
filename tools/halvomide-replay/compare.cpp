// --compare: every output of every frame that differs between two tuning
// documents, and a summary per sequence and output.
#include "whatif.h"
#include "text_util.h"

#include <algorithm>
#include <map>

namespace halvo_replay {

namespace {

// An output counts as different when only one side wrote it. When neither side wrote it, the two
// are equal whatever their words hold, so a stale word in an unwritten field is not reported.
bool outputs_equal(const frame_result &x, const frame_result &y, size_t k) {
    if (x.written[k] != y.written[k]) return false;
    return !x.written[k] || output_word(x, k) == output_word(y, k);
}

// A value as JSON: a number, null when not written, a string for nan/inf.
std::string json_value(const std::string &v) {
    if (v == "-") return "null";
    // JSON has no literal for these three, and a bare nan would make the whole line unparsable.
    if (v == "nan" || v == "inf" || v == "-inf") return "\"" + v + "\"";
    return v;
}

// Works in two passes, the first finding the widest cell of the text columns and the second
// printing. The starting widths are the lengths of the headings (8 for "sequence", 6 for "source"
// and "output"), so a heading fits even over shorter cells.
std::string compare_table(const compare_result &r) {
    size_t seq_w = 8, src_w = 6, out_w = 6, a_w = 1, b_w = 1;
    for (size_t i = 0; i < r.differences.size(); ++i) {
        const difference &d = r.differences[i];
        seq_w = std::max(seq_w, r.sequence_names[d.sequence].size());
        src_w = std::max(src_w, r.sources[i].size());
        out_w = std::max(out_w, std::string(output_fields()[d.output].name).size());
        a_w = std::max(a_w, d.a.size());
        b_w = std::max(b_w, d.b.size());
    }
    std::string out = pad_right("sequence", seq_w) + "  " + pad("frame", 5) + "  " + pad_right("source", src_w) + "  " +
                      pad_right("output", out_w) + "  " + pad("A", a_w) + "  " + pad("B", b_w) + "\n";
    for (size_t i = 0; i < r.differences.size(); ++i) {
        const difference &d = r.differences[i];
        out += pad_right(r.sequence_names[d.sequence], seq_w) + "  " + pad(int_text(static_cast<int64_t>(d.frame)), 5) +
               "  " + pad_right(r.sources[i], src_w) + "  " + pad_right(output_fields()[d.output].name, out_w) + "  " +
               pad(d.a, a_w) + "  " + pad(d.b, b_w) + "\n";
    }
    return out;
}

// An unwritten value becomes an empty field instead of the "-" of the table. Sequence names and
// sources are quoted because they come from the inputs and may hold a comma.
std::string compare_csv(const compare_result &r) {
    std::string out = "sequence,frame,source,output,a,b\n";
    for (size_t i = 0; i < r.differences.size(); ++i) {
        const difference &d = r.differences[i];
        out += csv_quote(r.sequence_names[d.sequence]) + "," + int_text(static_cast<int64_t>(d.frame)) + "," +
               csv_quote(r.sources[i]) + "," + output_fields()[d.output].name + "," + (d.a == "-" ? "" : d.a) + "," +
               (d.b == "-" ? "" : d.b) + "\n";
    }
    return out;
}

std::string compare_jsonl(const compare_result &r) {
    std::string out;
    for (size_t i = 0; i < r.differences.size(); ++i) {
        const difference &d = r.differences[i];
        out += "{\"sequence\":" + json_quote(r.sequence_names[d.sequence]) + ",\"frame\":" +
               int_text(static_cast<int64_t>(d.frame)) + ",\"source\":" + json_quote(r.sources[i]) + ",\"output\":\"" +
               output_fields()[d.output].name + "\",\"a\":" + json_value(d.a) + ",\"b\":" + json_value(d.b) + "}\n";
    }
    return out;
}

}  // namespace

// Walks `b` by the sequence and frame counts of `a` without checking them, so both must come from
// the same sequences in the same order. The differences come out ordered by sequence, then frame,
// then output, and format_compare_summary relies on that order.
compare_result compare_runs(const std::vector<run_result> &a, const std::vector<run_result> &b) {
    compare_result r;
    for (size_t s = 0; s < a.size(); ++s) {
        r.sequence_names.push_back(a[s].name);
        r.frames += a[s].frames.size();
        for (size_t i = 0; i < a[s].frames.size(); ++i)
            for (size_t k = 0; k < output_fields().size(); ++k) {
                const frame_result &x = a[s].frames[i], &y = b[s].frames[i];
                if (outputs_equal(x, y, k)) continue;
                // Nine significant digits tell any two different finite 32-bit floats apart, so a
                // difference in the last bit still shows in the text.
                r.differences.push_back({s, i, k, output_text(x, k, "%.9g"), output_text(y, k, "%.9g")});
                // Pushed together with the difference, since the formatters read sources[i] as the
                // source of differences[i].
                r.sources.push_back(a[s].input(i).label);
            }
    }
    return r;
}

// The table form carries the summary, while CSV and JSON Lines hold rows alone so that a program
// can read them directly. Without differences the table is left out, CSV is its heading line and
// JSON Lines is empty text.
std::string format_compare(const compare_result &r, output_format f) {
    switch (f) {
    case output_format::table:
        return (r.differences.empty() ? std::string() : compare_table(r)) + format_compare_summary(r);
    case output_format::csv: return compare_csv(r);
    case output_format::jsonl: return compare_jsonl(r);
    }
    return "";
}

std::string format_compare_summary(const compare_result &r) {
    // Frames per sequence and output, in sequence and output order.
    std::map<std::pair<size_t, size_t>, size_t> per_output;
    std::map<size_t, std::vector<size_t>> frames_of;
    for (const difference &d : r.differences) {
        ++per_output[{d.sequence, d.output}];
        auto &frames = frames_of[d.sequence];
        // A frame counts once however many of its outputs differ. Its differences are adjacent, so
        // looking at the last entry is enough: outputs 0 and 2 of frame 4 and output 0 of frame 7
        // give {4, 7}, which is 3 differing outputs in 2 frames.
        if (frames.empty() || frames.back() != d.frame) frames.push_back(d.frame);
    }
    size_t frames = 0;
    // Summed per sequence, so frame 4 of two sequences counts as two frames.
    for (const auto &kv : frames_of) frames += kv.second.size();
    if (r.differences.empty())
        return "compare: no difference in " + int_text(static_cast<int64_t>(r.frames)) + " frames of " +
               int_text(static_cast<int64_t>(r.sequence_names.size())) + " sequences\n";
    std::string out = "summary per sequence and output:\n";
    for (const auto &kv : per_output)
        out += "  " + r.sequence_names[kv.first.first] + "  " + output_fields()[kv.first.second].name + ": " +
               int_text(static_cast<int64_t>(kv.second)) + " frames\n";
    return out + "compare: " + int_text(static_cast<int64_t>(r.differences.size())) + " differing outputs in " +
           int_text(static_cast<int64_t>(frames)) + " of " + int_text(static_cast<int64_t>(r.frames)) + " frames, " +
           int_text(static_cast<int64_t>(frames_of.size())) + " of " +
           int_text(static_cast<int64_t>(r.sequence_names.size())) + " sequences\n";
}

}  // namespace halvo_replay
