// The checker in front of the tools that load a tuning document: what it
// finds is said once, and its errors refuse the document unless the caller
// allows bad tuning.
#pragma once

#include <string>

namespace halvo_tune {

// Checks the document at `path` (without the log lines of the checker's own
// reader). Writes its warnings on stderr as "TOOL: PATH:LINE: warning: ...",
// and its errors too when `allow`. Returns the errors, one such line each
// and joined by newlines, when they refuse it (not `allow`); "" otherwise.
std::string refused_findings(const char *tool, const std::string &path, bool allow);

}  // namespace halvo_tune
