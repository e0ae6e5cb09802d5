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
