// Checks on a report page shared by the page tests and the Chromium test.
#pragma once

#include <string>
#include <vector>

namespace halvo_report_test {

inline size_t count_of(const std::string &text, const std::string &what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

// The page without its script elements: what the writer wrote itself.
inline std::string without_scripts(std::string html) {
    for (size_t at = html.find("<script"); at != std::string::npos; at = html.find("<script", at)) {
        const size_t end = html.find("</script>", at);
        html.erase(at, end == std::string::npos ? std::string::npos : end + 9 - at);
    }
    return html;
}

// Values of every src= and href= attribute and every url( of the page.
inline std::vector<std::string> resource_references(const std::string &html) {
    std::vector<std::string> refs;
    for (const char *attr : {" src=\"", " href=\"", "url("}) {
        const std::string a = attr;
        for (size_t at = html.find(a); at != std::string::npos; at = html.find(a, at + 1)) {
            const size_t start = at + a.size();
            const size_t end = html.find_first_of(a == "url(" ? ")" : "\"", start);
            refs.push_back(html.substr(start, end == std::string::npos ? std::string::npos : end - start));
        }
    }
    return refs;
}

// A reference that would make a request: anything but a data: URI or a
// fragment of the page itself.
inline bool loads_something(const std::string &ref) {
    return !(ref.rfind("data:", 0) == 0 || (ref.rfind("#", 0) == 0 && ref.find('/') == std::string::npos));
}

}  // namespace halvo_report_test
