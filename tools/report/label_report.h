// The labels in the report: a band under a decision's timeline with the
// expected codes and whether each frame agrees, and the score tables.
#pragma once

#include "report.h"

#include <string>
#include <vector>

namespace halvo_report {

// The band of one labelled output, as wide as the timelines above it.
std::string label_band_svg(const label_band &band, int plot_width);

// The scores as a table (empty when there is none).
std::string label_score_table(const std::vector<label_score> &scores, const std::string &caption);

// The scores of every sequence added up per output, in first-seen order.
std::vector<label_score> pooled_label_scores(const std::vector<sequence_report> &sequences);

}  // namespace halvo_report
