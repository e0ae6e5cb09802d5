/*
 * Finds out why a tuning document can't be loaded and words it as a one-line message.
 * tuning_load_problem fills a load_problem, and load_problem_text formats it. A negative offset
 * tells the second that there is no line to name.
 */
#include "tuning_document.h"

#include <pugixml.hpp>
#include <sys/stat.h>

#include <fstream>
#include <iterator>

namespace halvo_tools {

load_problem tuning_load_problem(const std::string &path) {
    load_problem p;
    // The library reads regular files only; pugixml would take a directory's
    // size as 2^63 bytes.
    struct stat st;
    // A failed stat falls through, so a missing path is reported by pugixml itself.
    if (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        p.loads = false;
        p.status = pugi::status_io_error;
        p.description = "Not a regular file";
        return p;
    }
    pugi::xml_document doc;
    const pugi::xml_parse_result parsed = doc.load_file(path.c_str());
    if (parsed.status == pugi::status_ok) return p;
    p.loads = false;
    p.status = parsed.status;
    p.description = parsed.description();
    const bool unreadable = parsed.status == pugi::status_file_not_found || parsed.status == pugi::status_io_error ||
                            parsed.status == pugi::status_out_of_memory;
    // Returns before offset is set, leaving it at -1, because no text was parsed.
    if (unreadable) return p;
    p.offset = parsed.offset;
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    p.line = line_index(bytes).line_of(p.offset);
    return p;
}

std::string load_problem_text(const std::string &path, const load_problem &p, const char *severity) {
    const std::string status = " (status " + std::to_string(p.status) + ")";
    const std::string what = std::string(": ") + severity + ": the library cannot load this tuning document: ";
    if (p.offset < 0) return path + what + p.description + status;
    return path + ":" + std::to_string(p.line) + what + p.description + " at byte offset " +
           std::to_string(p.offset) + status;
}

}  // namespace halvo_tools
