// The loud side of bad tuning in halvomide-replay: a tuning document that the
// library cannot load is refused unless --allow-bad-tuning asks to replay the
// all-zero record, and --log-level also filters the XML layer's lines through
// the host platform's tag filter.
#pragma once

#include "cli.h"

#include <cstdint>
#include <string>
#include <vector>

namespace halvo_replay {

// Throws input_error for the first document of `seqs` (and of --compare)
// that does not load, with the parser's description, line and byte offset;
// with --allow-bad-tuning writes that as a warning on stderr instead. Paths
// that are not regular files are left to the replay's own checks.
void check_tuning_documents(const replay_options &o, const std::vector<sequence> &seqs);

// The tag filter that shows what --log-level N shows of the library's lines
// under every tag: 0-1 nothing, 2-3 errors, 4 info, 5 and more everything.
std::string log_filter_for_level(int32_t level);

// Sets the host platform's tag filter of this process for --log-level N.
void install_log_filter(int32_t level);

}  // namespace halvo_replay
