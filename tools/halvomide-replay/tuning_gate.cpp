#include "tuning_gate.h"

#include "platform/host.h"
#include "document_gate.h"
#include "tuning_document.h"

#include <cstdio>
#include <cstdlib>
#include <set>
#include <sys/stat.h>

namespace halvo_replay {

namespace {

// The checker's errors of a document that loads refuse it, unless
// --allow-bad-tuning; its warnings are printed either way.
void check_findings(const std::string &path, bool allow) {
    const std::string tool = "halvomide-replay";
    const std::string errors = halvo_tune::refused_findings(tool.c_str(), path, allow);
    // The first line gets the tool's name where the error is printed.
    if (!errors.empty())
        throw input_error(errors.substr(tool.size() + 2) + "\n" + tool + ": " + path +
                          ": the checker finds errors; --allow-bad-tuning replays it as written");
}

void check_one(const std::string &path, bool allow) {
    // A missing document is refused where the replay opens it; anything else
    // that is not a regular file (a directory) the library does not read.
    struct stat st {};
    if (path.empty() || stat(path.c_str(), &st) != 0) return;
    const halvo_tools::load_problem p = halvo_tools::tuning_load_problem(path);
    if (p.loads) return check_findings(path, allow);
    if (!allow)
        throw input_error(halvo_tools::load_problem_text(path, p) +
                          "; --allow-bad-tuning replays it as the library does, with every value 0");
    std::fprintf(stderr, "halvomide-replay: %s; replaying the all-zero record (--allow-bad-tuning)\n",
                 halvo_tools::load_problem_text(path, p, "warning").c_str());
}

}  // namespace

void check_tuning_documents(const replay_options &o, const std::vector<sequence> &seqs) {
    std::set<std::string> seen;
    // insert reports false for a path already seen, so a document shared by several sequences is
    // checked and warned about once.
    for (const sequence &s : seqs)
        if (seen.insert(s.tuning).second) check_one(s.tuning, o.allow_bad_tuning);
    if (!o.compare.empty() && seen.insert(o.compare).second) check_one(o.compare, o.allow_bad_tuning);
}

std::string log_filter_for_level(int32_t level) {
    if (level >= 5) return "*:V";
    if (level >= 4) return "*:I";
    if (level >= 2) return "*:E";
    return "*:S";
}

void install_log_filter(int32_t level) {
    // The final 1 replaces a filter already set in the environment.
    setenv(halvo::host_log_filter_variable, log_filter_for_level(level).c_str(), 1);
}

}  // namespace halvo_replay
