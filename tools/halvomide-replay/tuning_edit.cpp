#include "tuning_edit.h"
#include "inputs.h"
#include "text_util.h"

#include <pugixml.hpp>

#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace halvo_replay {

namespace {

// The element that holds the keys, as the loader selects it.
constexpr const char *key_parent_path = "/UNIFORM_SD_12345/tuning_param";

const halvo::tuning_key *key_named(const std::string &name) {
    for (const halvo::tuning_key &k : halvo::tuning_keys)
        if (name == k.name) return &k;
    return nullptr;
}

// The indexes of the series NAME0, NAME1, ... in the table, as "a..b".
std::string series_range(const std::string &base) {
    int64_t lo = -1, hi = -1;
    for (const halvo::tuning_key &k : halvo::tuning_keys) {
        const std::string n = k.name;
        if (n.size() <= base.size() || n.compare(0, base.size(), base) != 0) continue;
        const std::string tail = n.substr(base.size());
        if (tail.find_first_not_of("0123456789") != std::string::npos || tail.size() > 3) continue;
        const int64_t i = std::stoll(tail);
        lo = lo < 0 ? i : std::min(lo, i);
        hi = std::max(hi, i);
    }
    return lo < 0 ? "" : int_text(lo) + ".." + int_text(hi);
}

std::string integer_value(const std::string &text, int64_t lo, int64_t hi, const std::string &what) {
    int64_t v = 0;
    try {
        v = parse_integer(text, what);
    } catch (const input_error &e) {
        throw usage_error(e.what());
    }
    if (v < lo || v > hi)
        throw usage_error(what + ": " + text + " is outside " + int_text(lo) + ".." + int_text(hi));
    return int_text(v);
}

std::string float_value(const std::string &text, const std::string &what) {
    char *end = nullptr;
    errno = 0;
    const double d = std::strtod(text.c_str(), &end);
    if (text.empty() || end != text.c_str() + text.size())
        throw usage_error(what + ": \"" + text + "\" is not a number");
    if (!std::isfinite(d) || std::fabs(d) > static_cast<double>(FLT_MAX))
        throw usage_error(what + ": " + text + " does not fit in a single-precision float");
    return float_value_text(static_cast<float>(d));
}

// `parent`'s child element `name`, added (with its type) when absent.
pugi::xml_node key_element(pugi::xml_node parent, const halvo::tuning_key &key) {
    pugi::xml_node e = parent.child(key.name);
    if (e) return e;
    e = parent.append_child(key.name);
    e.append_attribute("type") = key.type_name;
    return e;
}

void set_element_text(pugi::xml_node e, const std::string &value) {
    while (e.first_child()) e.remove_child(e.first_child());
    e.remove_attribute("length");
    e.remove_attribute("default");
    e.append_child(pugi::node_pcdata).set_value(value.c_str());
}

std::string temp_template() {
    const char *tmp = std::getenv("TMPDIR");
    return std::string(tmp && *tmp ? tmp : "/tmp") + "/halvomide-replay-tuning-XXXXXX";
}

void write_all(int fd, const std::string &text, const std::string &path) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw input_error(path + ": cannot write the edited tuning document: " + std::strerror(errno));
        done += static_cast<size_t>(n);
    }
}

}  // namespace

const halvo::tuning_key &find_tuning_key(const std::string &spelled) {
    std::string name = spelled;
    const size_t open = spelled.find('[');
    if (open != std::string::npos) {
        const std::string base = spelled.substr(0, open);
        const std::string index = spelled.substr(open + 1, spelled.size() - open - 2);
        if (spelled.back() != ']' || index.empty() || index.find_first_not_of("0123456789") != std::string::npos)
            throw usage_error("\"" + spelled + "\" is not KEY or KEY[INDEX]");
        const std::string range = series_range(base);
        if (range.empty()) throw usage_error("\"" + base + "\" is not a numbered series of tuning keys");
        name = base + int_text(std::stoll(index.substr(0, 6)));
        if (key_named(name) == nullptr || index.size() > 6)
            throw usage_error("\"" + spelled + "\": the series " + base + " has indexes " + range);
    }
    const halvo::tuning_key *k = key_named(name);
    if (k == nullptr) {
        const std::string range = series_range(name);
        if (!range.empty())
            throw usage_error("\"" + spelled + "\" is a numbered series: give " + name + "[i], i in " + range);
        throw usage_error("\"" + spelled + "\" is not a tuning key (halvomide-tune template lists them)");
    }
    return *k;
}

std::string checked_tuning_value(const halvo::tuning_key &key, const std::string &text) {
    const std::string what = std::string(key.name) + " (" + key.type_name + ")";
    switch (key.type) {
    case halvo::tuning_type_code_int: return integer_value(text, INT32_MIN, INT32_MAX, what);
    case halvo::tuning_type_code_uint8: return integer_value(text, 0, 255, what);
    case halvo::tuning_type_code_float: return float_value(text, what);
    }
    throw usage_error(what + ": type not supported");
}

tuning_setting parse_setting(const std::string &arg, const std::string &what) {
    const size_t eq = arg.find('=');
    if (eq == std::string::npos || eq == 0) throw usage_error(what + ": \"" + arg + "\" is not KEY=VALUE");
    const halvo::tuning_key &key = find_tuning_key(arg.substr(0, eq));
    return {key.name, checked_tuning_value(key, arg.substr(eq + 1))};
}

std::string float_value_text(float v) {
    char buf[64];
    for (int digits = 1; digits <= 9; ++digits) {
        std::snprintf(buf, sizeof buf, "%.*g", digits, static_cast<double>(v));
        if (std::strtof(buf, nullptr) == v) break;
    }
    return buf;
}

// pugixml takes a directory's size as 2^63 bytes: only regular files are read.
bool regular_file(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string document_value(const std::string &path, const std::string &key) {
    pugi::xml_document doc;
    if (!regular_file(path) || !doc.load_file(path.c_str())) return "(unreadable)";
    const pugi::xml_node e = doc.select_node(key_parent_path).node().child(key.c_str());
    return e ? e.text().get() : "(absent)";
}

edited_document::edited_document(const std::string &source, const std::vector<tuning_setting> &settings) {
    if (!regular_file(source)) throw input_error(source + ": cannot read the tuning document to edit it: not a regular file");
    pugi::xml_document doc;
    const pugi::xml_parse_result parsed = doc.load_file(source.c_str());
    if (!parsed) throw input_error(source + ": cannot read the tuning document to edit it: " + parsed.description());
    const pugi::xml_node parent = doc.select_node(key_parent_path).node();
    if (!parent) throw input_error(source + ": no UNIFORM_SD_12345/tuning_param element to set keys in");
    for (const tuning_setting &s : settings) set_element_text(key_element(parent, *key_named(s.key)), s.value);
    std::ostringstream text;
    doc.save(text, "  ");

    std::string name = temp_template();
    const int fd = mkstemp(&name[0]);
    if (fd < 0) throw input_error(name + ": cannot create the edited tuning document: " + std::strerror(errno));
    path_ = name;
    try {
        write_all(fd, text.str(), path_);
    } catch (...) {
        close(fd);
        std::remove(path_.c_str());
        throw;
    }
    if (close(fd) != 0) {
        std::remove(path_.c_str());
        throw input_error(path_ + ": cannot write the edited tuning document");
    }
}

edited_document::~edited_document() { std::remove(path_.c_str()); }

const std::string &document_store::path_for(const std::string &source, const std::vector<tuning_setting> &settings) {
    if (settings.empty()) return source;
    std::string id = source;
    for (const tuning_setting &s : settings) id += '\n' + s.key + '=' + s.value;
    auto &slot = copies_[id];
    if (!slot) {
        slot = std::make_unique<edited_document>(source, settings);
        origins_[slot->path()] = {source, settings};
    }
    return slot->path();
}

const document_store::origin *document_store::origin_of(const std::string &path) const {
    const auto it = origins_.find(path);
    return it == origins_.end() ? nullptr : &it->second;
}

}  // namespace halvo_replay
