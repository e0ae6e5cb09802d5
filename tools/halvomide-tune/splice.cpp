#include "splice.h"

#include "tuning/tuning_load.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace halvo_tune {

namespace {

constexpr size_t npos = std::string::npos;

// The bytes [at, at + length) of the document replaced by `text`.
struct edit {
    size_t at;
    size_t length;
    std::string text;
};

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool is_key_name(const char *name) {
    for (const halvo::tuning_key &k : halvo::tuning_keys)
        if (std::strcmp(name, k.name) == 0) return true;
    return false;
}

std::string at_offset(size_t at) { return " at byte offset " + std::to_string(at); }

// The byte after the next `mark` from `from`.
size_t after(const std::string &s, size_t from, const char *mark) {
    const size_t at = s.find(mark, from);
    if (at == npos) throw splice_error("unterminated markup" + at_offset(from));
    return at + std::strlen(mark);
}

// The byte after the '>' that closes the tag opening at `lt` (a quoted
// attribute value may hold '>').
size_t tag_end(const std::string &s, size_t lt) {
    char quote = 0;
    for (size_t i = lt + 1; i < s.size(); ++i) {
        if (quote != 0) {
            if (s[i] == quote) quote = 0;
        } else if (s[i] == '"' || s[i] == '\'') {
            quote = s[i];
        } else if (s[i] == '>') {
            return i + 1;
        }
    }
    throw splice_error("unterminated tag" + at_offset(lt));
}

bool self_closing(const std::string &s, size_t lt) { return s[tag_end(s, lt) - 2] == '/'; }

// The byte after the element opening at `lt`: after its end tag, or after
// its own tag when it closes itself.
size_t element_end(const std::string &s, size_t lt) {
    int depth = 0;
    for (size_t i = lt;;) {
        i = s.find('<', i);
        if (i == npos) throw splice_error("unterminated element" + at_offset(lt));
        if (s.compare(i, 4, "<!--") == 0) {
            i = after(s, i, "-->");
        } else if (s.compare(i, 9, "<![CDATA[") == 0) {
            i = after(s, i, "]]>");
        } else if (s.compare(i, 2, "<?") == 0) {
            i = after(s, i, "?>");
        } else if (s.compare(i, 2, "</") == 0) {
            i = tag_end(s, i);
            if (--depth == 0) return i;
        } else {
            const size_t end = tag_end(s, i);
            if (s[end - 2] != '/') ++depth;
            else if (depth == 0) return end;
            i = end;
        }
    }
}

// The '<' of an element: pugixml gives the offset of its name.
size_t tag_start(const pugi::xml_node &element) { return static_cast<size_t>(element.offset_debug()) - 1; }

// Where the value of the attribute `name` stands in the tag opening at `lt`
// (offset and length); npos when the tag has no such attribute.
std::pair<size_t, size_t> attribute_value(const std::string &s, size_t lt, const std::string &name) {
    const size_t end = tag_end(s, lt);
    size_t i = lt + 1;
    while (i < end && !is_space(s[i]) && s[i] != '/' && s[i] != '>') ++i;
    for (;;) {
        while (i < end && is_space(s[i])) ++i;
        if (i >= end || s[i] == '/' || s[i] == '>') return {npos, 0};
        const size_t name_at = i;
        while (i < end && s[i] != '=' && !is_space(s[i])) ++i;
        const bool wanted = s.compare(name_at, i - name_at, name) == 0 && i - name_at == name.size();
        while (i < end && s[i] != '"' && s[i] != '\'') ++i;
        if (i >= end) return {npos, 0};
        const char quote = s[i];
        const size_t value_at = ++i;
        while (i < end && s[i] != quote) ++i;
        if (wanted) return {value_at, i - value_at};
        ++i;
    }
}

// The loader splits a key's text at spaces only: the spaces around the old
// text stay, everything between them becomes the value.
edit text_edit(const std::string &s, size_t at, size_t end, const std::string &value) {
    size_t from = at;
    while (from < end && s[from] == ' ') ++from;
    size_t to = end;
    while (to > from && s[to - 1] == ' ') --to;
    return {from, to - from, value};
}

// The loader reads the first child of the key's element: text or CDATA is
// replaced; anything else (nothing, an element) gets the value in front.
edit value_edit(const std::string &s, const pugi::xml_node &element, const std::string &value) {
    const pugi::xml_node first = element.first_child();
    const size_t at = static_cast<size_t>(first.offset_debug());
    if (first.type() == pugi::node_pcdata) return text_edit(s, at, s.find('<', at), value);
    if (first.type() == pugi::node_cdata) return text_edit(s, at, s.find("]]>", at), value);
    const size_t lt = tag_start(element);
    const size_t end = tag_end(s, lt);
    if (!self_closing(s, lt)) return {end, 0, value};
    return {end - 2, 2, ">" + value + "</" + element.name() + ">"};
}

// The loader takes the "default" attribute instead of the text when
// "length" reads as a count other than 0 and the text's token count; the
// spliced text is one token.
bool length_takes_one_token(const pugi::xml_node &element) {
    const long long count = std::strtoll(element.attribute("length").value(), nullptr, 10);
    return count == 0 || count == 1;
}

std::optional<edit> length_edit(const std::string &s, const pugi::xml_node &element) {
    if (length_takes_one_token(element)) return std::nullopt;
    const std::pair<size_t, size_t> span = attribute_value(s, tag_start(element), "length");
    if (span.first == npos) throw splice_error(std::string(element.name()) + ": its length attribute is not found");
    return edit{span.first, span.second, "1"};
}

// The blanks before the tag at `lt` when it starts its line, else none.
std::string indent_of(const std::string &s, size_t lt) {
    const size_t newline = s.rfind('\n', lt);
    const size_t start = newline == npos ? 0 : newline + 1;
    const std::string lead = s.substr(start, lt - start);
    return lead.find_first_not_of(" \t") == npos ? lead : "";
}

std::string line_break_of(const std::string &s) {
    const size_t newline = s.find('\n');
    return newline != npos && newline > 0 && s[newline - 1] == '\r' ? "\r\n" : "\n";
}

// The start of the next line when only blanks and comments follow `end` on
// its line; npos otherwise.
size_t next_line_after(const std::string &s, size_t end) {
    for (size_t i = end;;) {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\r')) ++i;
        if (i < s.size() && s[i] == '\n') return i + 1;
        if (s.compare(i, 4, "<!--") != 0) return npos;
        const size_t close = s.find("-->", i);
        if (close == npos || s.find('\n', i) < close) return npos;
        i = close + 3;
    }
}

std::string new_element(const halvo::tuning_key &key, const std::string &value) {
    return std::string("<") + key.name + " type=\"" + key.type_name + "\">" + value + "</" + key.name + ">";
}

// Keys the document lacks, one line each after the last key element (first
// in the parameter element when it has none).
edit added_keys_edit(const std::string &s, const pugi::xml_node &params, const std::vector<std::string> &elements) {
    pugi::xml_node last;
    for (pugi::xml_node n = params.first_child(); n; n = n.next_sibling())
        if (n.type() == pugi::node_element && is_key_name(n.name())) last = n;
    const std::string eol = line_break_of(s);
    std::string lines;
    if (!last) {
        const size_t lt = tag_start(params);
        for (const std::string &e : elements) lines += eol + indent_of(s, lt) + "  " + e;
        const size_t end = tag_end(s, lt);
        if (!self_closing(s, lt)) return {end, 0, lines};
        return {end - 2, 2, ">" + lines + eol + indent_of(s, lt) + "</" + params.name() + ">"};
    }
    const size_t lt = tag_start(last);
    const std::string indent = indent_of(s, lt);
    const size_t end = element_end(s, lt);
    const size_t next_line = next_line_after(s, end);
    if (next_line == npos) {
        for (const std::string &e : elements) lines += eol + indent + e;
        return {end, 0, lines};
    }
    for (const std::string &e : elements) lines += indent + e + eol;
    return {next_line, 0, lines};
}

std::string applied(std::string bytes, std::vector<edit> edits) {
    std::sort(edits.begin(), edits.end(), [](const edit &a, const edit &b) { return a.at > b.at; });
    for (const edit &e : edits) bytes.replace(e.at, e.length, e.text);
    return bytes;
}

// The loader's parameter element: the first match of its path.
pugi::xml_node parameter_element(pugi::xml_document &doc, const std::string &bytes) {
    const pugi::xml_parse_result parsed =
        doc.load_buffer(bytes.data(), bytes.size(), pugi::parse_default, pugi::encoding_auto);
    if (!parsed)
        throw splice_error(std::string("the library cannot load it: ") + parsed.description() +
                           at_offset(static_cast<size_t>(parsed.offset)));
    if (parsed.encoding != pugi::encoding_utf8) throw splice_error("values are spliced into UTF-8 documents only");
    const pugi::xpath_node_set sets = doc.select_nodes(halvo::tuning_node_path);
    if (sets.empty())
        throw splice_error(std::string("not a tuning document: no ") + halvo::tuning_node_path + " element");
    return sets[0].node();
}

// What the loader reads of `key` in the spliced document is exactly `value`.
void check_read_back(const pugi::xml_node &params, const halvo_tools::tuning_setting &setting) {
    const pugi::xml_node element = params.child(setting.key.c_str());
    std::string text = element.first_child().value();
    text.erase(0, text.find_first_not_of(' '));
    text.erase(text.find_last_not_of(' ') + 1);
    if (text != setting.value || !length_takes_one_token(element))
        throw splice_error(setting.key + ": the spliced document does not read back " + setting.value);
}

}  // namespace

std::string splice_settings(const std::string &bytes, const std::vector<halvo_tools::tuning_setting> &settings) {
    pugi::xml_document doc;
    const pugi::xml_node params = parameter_element(doc, bytes);
    std::vector<edit> edits;
    std::vector<std::string> added;
    for (const halvo_tools::tuning_setting &s : settings) {
        const pugi::xml_node element = params.child(s.key.c_str());
        if (!element) {
            added.push_back(new_element(halvo_tools::find_tuning_key(s.key), s.value));
            continue;
        }
        edits.push_back(value_edit(bytes, element, s.value));
        if (const std::optional<edit> length = length_edit(bytes, element)) edits.push_back(*length);
    }
    if (!added.empty()) edits.push_back(added_keys_edit(bytes, params, added));
    const std::string out = applied(bytes, edits);
    pugi::xml_document spliced;
    const pugi::xml_node spliced_params = parameter_element(spliced, out);
    for (const halvo_tools::tuning_setting &s : settings) check_read_back(spliced_params, s);
    return out;
}

}  // namespace halvo_tune
