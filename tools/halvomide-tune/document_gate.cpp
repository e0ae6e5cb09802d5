/*
 * Runs the document check with the library's log silenced, then sorts what it finds: notes are
 * dropped, warnings go to stderr, and errors make up the returned text unless the caller allows
 * them.
 */
#include "document_gate.h"

#include "platform/host.h"
#include "tune.h"

#include <cstdio>

namespace halvo_tune {

namespace {

void drop_line(void *, int, const char *, const char *) {}

std::vector<finding> quiet_findings(const std::string &path) {
    // The sink has to be replaced before check_path, whose reader logs while it runs.
    halvo::host_set_log_sink(&drop_line, nullptr);
    std::vector<finding> found = check_path(path);
    halvo::host_set_log_sink(nullptr, nullptr);
    return found;
}

}  // namespace

std::string refused_findings(const char *tool, const std::string &path, bool allow) {
    std::string errors;
    for (const finding &f : quiet_findings(path)) {
        if (is_note(f)) continue;
        const std::string line = std::string(tool) + ": " + finding_line(path, f);
        if (f.error && !allow)
            errors += (errors.empty() ? "" : "\n") + line;
        else
            std::fprintf(stderr, "%s\n", line.c_str());
    }
    return errors;
}

}  // namespace halvo_tune
