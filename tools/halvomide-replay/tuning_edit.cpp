/*
 * Applies settings to a tuning document by loading it with pugixml, rewriting the elements of the
 * keys and saving the result as a temporary file. document_store hands out the path of a copy for
 * a source and its settings, and edited_document owns the file, so a copy's path is good only
 * while the store lives. Failures to read, parse or write end in input_error, while document_value
 * returns a placeholder text instead.
 */
#include "tuning_edit.h"
#include "inputs.h"
#include "text_util.h"

#include <pugixml.hpp>

#include <cerrno>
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
    // An empty TMPDIR counts as unset. mkstemp requires the six X at the end.
    return std::string(tmp && *tmp ? tmp : "/tmp") + "/halvomide-replay-tuning-XXXXXX";
}

void write_all(int fd, const std::string &text, const std::string &path) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        // A write interrupted by a signal is repeated, and one that takes only part of the text
        // continues from done.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw input_error(path + ": cannot write the edited tuning document: " + std::strerror(errno));
        done += static_cast<size_t>(n);
    }
}

}  // namespace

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
    // Settings are applied in order, so the last one wins when a key is given twice.
    for (const tuning_setting &s : settings) set_element_text(key_element(parent, find_tuning_key(s.key)), s.value);
    std::ostringstream text;
    doc.save(text, "  ");

    std::string name = temp_template();
    // mkstemp replaces the X in name itself, so path_ is set only afterwards.
    const int fd = mkstemp(&name[0]);
    if (fd < 0) throw input_error(name + ": cannot create the edited tuning document: " + std::strerror(errno));
    path_ = name;
    try {
        write_all(fd, text.str(), path_);
    } catch (...) {
        // The destructor does not run for an object whose constructor throws, so the file is
        // removed here.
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
    // This is the caller's own string, which must outlive the returned reference.
    if (settings.empty()) return source;
    std::string id = source;
    // The order of the settings is part of the id, so the same settings in another order get a
    // second copy.
    for (const tuning_setting &s : settings) id += '\n' + s.key + '=' + s.value;
    auto &slot = copies_[id];
    if (!slot) {
        slot = std::make_unique<edited_document>(source, settings);
        origins_[slot->path()] = {source, settings};
    }
    // The reference stays valid as the map grows, because the document is held by pointer.
    return slot->path();
}

const document_store::origin *document_store::origin_of(const std::string &path) const {
    const auto it = origins_.find(path);
    return it == origins_.end() ? nullptr : &it->second;
}

}  // namespace halvo_replay
