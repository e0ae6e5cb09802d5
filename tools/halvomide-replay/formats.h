// Report formats of plain replays: a compact table, CSV and JSON Lines with
// every output, and the summary of a sequence. A corpus (several inputs)
// prints each sequence in input order; the formats are laid out so that the
// reports of --shard slices concatenate to the report of the whole corpus.
#pragma once

#include "running.h"

#include <string>
#include <vector>

namespace halvo_replay {

enum class output_format { table, csv, jsonl };

// One sequence, as the tool prints a single input; `explained`: with the
// run's explained columns (CSV and JSON Lines all, the table its compact group).
std::string format_frames(const run_result &r, output_format f, bool explained = false);
std::string format_summary(const run_result &r);

struct corpus_layout {
    output_format format = output_format::table;
    bool csv_header = true;  // false in every --shard slice but the first
    bool summary = true;     // the table's per-sequence summaries
    // With --explain: the explained columns every run carries (empty: none).
    std::vector<explain_column> explained_columns;
};

// Several sequences: the table gives each a heading line and its summary,
// CSV and JSON Lines carry the sequence in every line.
std::string format_corpus(const std::vector<run_result> &runs, const corpus_layout &layout);

// The text of one sequence piece by piece, for a replay that writes each
// frame's line as it is replayed: the heading, then a line a frame, give the
// bytes format_frames gives (corpus false) or format_corpus gives for the
// sequence (corpus true, after corpus_head).
struct sequence_layout {
    output_format format = output_format::table;
    bool corpus = false;  // the table names the sequence in a heading, CSV and JSON Lines in every line
    std::string name;
    size_t label_width = 6;  // the table's source column
    std::vector<explain_column> columns;
};
sequence_layout layout_of(output_format f, bool corpus, const std::string &name, const std::vector<frame_input> &inputs,
                          const std::vector<explain_column> &columns);
std::string sequence_head(const sequence_layout &l);
std::string frame_line(const sequence_layout &l, size_t index, const frame_input &in, const frame_result &fr);
std::string corpus_head(const corpus_layout &layout);
std::string summary_text(const run_tally &t);

// Quotes a CSV cell when it holds a comma, a quote or a line break.
std::string csv_quote(const std::string &s);

// A string as a JSON string literal. A byte that is not part of well-formed
// UTF-8 (a file name may hold any byte but '/' and NUL) becomes the lone
// surrogate U+DC80..U+DCFF of its value, \udcXX, as Python's
// "surrogateescape" writes it, so the bytes can be recovered exactly.
std::string json_quote(const std::string &s);

// `s` padded with spaces on the left (right-aligned) or right to `width`.
std::string pad(const std::string &s, size_t width);
std::string pad_right(const std::string &s, size_t width);

}  // namespace halvo_replay
