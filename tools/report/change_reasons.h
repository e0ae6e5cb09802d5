// Why a decision changed: for each decision output that changes on a frame,
// its deciding measure against the threshold applied, from the frame's
// explained values and the tuning document's key values.
#pragma once

#include "report.h"
#include "running.h"

#include <optional>
#include <string>
#include <vector>

namespace halvo_report {

// The explained values of one frame, by column name, with the codes' names.
class explained_frame {
public:
    explained_frame(const std::vector<halvo_replay::explain_column> &columns,
                    const std::vector<std::optional<double>> &values);
    std::optional<double> value(const std::string &name) const;
    // The value's text: a code's name, a number in %.6g; "?" when absent.
    std::string text(const std::string &name) const;

private:
    const std::vector<halvo_replay::explain_column> &columns_;
    const std::vector<std::optional<double>> &values_;
};

// The reason text of a change of `output` on frame `f` (with explained values
// `e` and the document's key values), or "" when no rule names one.
std::string change_reason(const std::string &output, const frame_record &f, const explained_frame &e,
                          const std::map<std::string, double> &tuning_values);

}  // namespace halvo_report
