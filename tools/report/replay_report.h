// The report of one halvomide-replay invocation: a section per replayed
// sequence (with its explained measures when the replay carried them), the
// chart of a sweep, the timelines of a compare's differing outputs.
#pragma once

#include "report.h"
#include "scoring.h"
#include "whatif.h"

#include <string>
#include <vector>

namespace halvo_report {

struct replay_records {
    const std::vector<halvo_replay::run_result> *runs = nullptr;    // a compare's A
    const std::vector<halvo_replay::run_result> *runs_b = nullptr;  // a compare's B
    const halvo_replay::sweep_result *sweep = nullptr;
    const halvo_replay::compare_result *compare = nullptr;
    std::string compare_tuning;  // B's document
    const halvo_replay::score_result *scores = nullptr;  // of `runs` against the labels
    // The --set copies replayed: a section names the user's document and the
    // edits, not the temporary copy.
    const halvo_replay::document_store *documents = nullptr;
    std::string preface;  // HTML put at the top of the page (report_options::preface)
};

struct report_written {
    size_t bytes = 0;
    double milliseconds = 0;  // conversion, thumbnails and writing
};

// The sweep's chart: the decision outputs that move with the value.
sweep_chart chart_of(const halvo_replay::sweep_result &r);

// The outputs of run `a` that differ from run `b` (listed in `differences`
// for sequence `index`), both timelines of each.
std::vector<compared_output> compared_outputs(const halvo_replay::run_result &a, const halvo_replay::run_result &b,
                                              const halvo_replay::compare_result &r, size_t index);

report_written write_replay_report(const std::string &path, const replay_records &records,
                                   const std::string &command_line);

}  // namespace halvo_report
