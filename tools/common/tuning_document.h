// Why the library's loader cannot open a tuning document: pugixml's own
// description, the byte offset it stopped at and the line of that offset.
// The tools refuse such a document, which the library itself replaces by the
// all-zero record without failing.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

namespace halvo_tools {

// Line numbers (from 1) of byte offsets in a text.
class line_index {
public:
    explicit line_index(const std::string &bytes) {
        for (size_t i = 0; i < bytes.size(); ++i)
            if (bytes[i] == '\n') ends_.push_back(i);
    }
    // 0 for a negative offset (no place in the text).
    int line_of(std::ptrdiff_t offset) const {
        if (offset < 0) return 0;
        return static_cast<int>(std::lower_bound(ends_.begin(), ends_.end(), static_cast<size_t>(offset)) -
                                ends_.begin()) + 1;
    }

private:
    std::vector<size_t> ends_;
};

struct load_problem {
    bool loads = true;
    int status = 0;                // pugixml's xml_parse_status
    std::string description;       // pugixml's text for it
    std::ptrdiff_t offset = -1;    // where parsing stopped; -1 for a file that cannot be read
    int line = 0;                  // the line of `offset`; 0 without one
};

// Loads the document at `path` as the library does (pugixml's default
// options) and tells what stops it.
load_problem tuning_load_problem(const std::string &path);

// "PATH:LINE: SEVERITY: the library cannot load this tuning document:
// DESCRIPTION at byte offset N (status S)"; without "LINE:" and the offset
// for a file that cannot be read.
std::string load_problem_text(const std::string &path, const load_problem &p, const char *severity = "error");

}  // namespace halvo_tools
