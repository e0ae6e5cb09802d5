// The three things halvomide-replay does with its sequences: replay them,
// sweep one key, compare two documents. Each returns the report and the
// summary that goes to stderr in the machine-readable formats.
#pragma once

#include "cli.h"
#include "scoring.h"
#include "whatif.h"

#include <optional>
#include <string>
#include <vector>

namespace halvo_replay {

struct mode_output {
    std::string report;  // standard output or --output
    std::string note;    // standard error
    int status = 0;      // 0, or 1 when a compare found differences
    bool written = false;  // the report went to its output as the frames were replayed
    // The records the text was formatted from, for other formatters (a
    // report): the replays (a compare's A; a sweep's under the documents'
    // own value), a compare's B, and the sweep and compare summaries.
    std::vector<run_result> runs, runs_b;
    std::optional<sweep_result> sweep;
    std::optional<compare_result> compare;
    std::optional<score_result> scores;  // of `runs` against the labels
};

mode_output replay_mode(const replay_options &o, std::vector<sequence> seqs, document_store &docs,
                        const corpus_progress &progress);
mode_output sweep_mode(const replay_options &o, std::vector<sequence> seqs, document_store &docs,
                       const corpus_progress &progress);
mode_output compare_mode(const replay_options &o, std::vector<sequence> seqs, document_store &docs,
                         const corpus_progress &progress);

// The --set settings of the command line.
std::vector<tuning_setting> settings_of(const replay_options &o);

// The parts the modes share: the threads of --jobs, the check that every
// sequence has a document, every sequence under each list of settings (the
// documents edited to match), variant v of the runs of every variant, the
// sweep key's text in the replayed documents, and a sweep's lists of
// settings (the command line's first, then one per value).
int jobs_of(const replay_options &o);
void check_tunings(const std::vector<sequence> &seqs);
std::vector<sequence> under_settings(std::vector<sequence> seqs,
                                     const std::vector<std::vector<tuning_setting>> &variants, document_store &docs);
std::vector<run_result> slice(std::vector<run_result> &all, size_t v, size_t per_variant);
std::string own_value(const std::vector<sequence> &tasks, size_t n, const std::string &key);
std::vector<std::vector<tuning_setting>> sweep_variants(const replay_options &o, const sweep_plan &plan);

}  // namespace halvo_replay
