/*
 * Checks tuning documents and writes templates and dumps, all driven by the key table. A check
 * looks at the same bytes twice: the library's reader fills a record with what it would store,
 * while a walk over the XML tree finds the text and line behind each value. The two are joined by
 * a key's index in the table, which also indexes the element, line and absent-stage vectors.
 * Findings gather in one list, are sorted by line, and are then printed and turned into an exit
 * status. Templates and dumps share one number format.
 */
#include "tune.h"

#include "api/pipeline.h"  // instance_memory_bound
#include "halvoramide.h"
#include "tuning/qelt_xml.h"
#include "tuning/tuning_limits.h"
#include "tuning/tuning_load.h"
#include "workbench/instance_limits.h"
#include "value_advice.h"
#include "tuning_document.h"

#include <pugixml.hpp>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

namespace halvo_tune {

using halvo::tuning_key;
using halvo::tuning_keys;
using halvo::tuning_limit;
using halvo::tuning_param;

namespace {

// A uint8 key owns a single byte of the record, so it is read as one; copying 4 bytes would take
// in its neighbours. Any other key is read as an int32, so a float key has to go through
// field_float or field_number instead.
int64_t field_int(const tuning_param &r, const tuning_key &key) {
    const void *f = halvo::tuning_field(&r, key);
    if (key.type == halvo::tuning_type_code_uint8) return *static_cast<const uint8_t *>(f);
    int32_t v;
    memcpy(&v, f, 4);
    return v;
}

float field_float(const tuning_param &r, const tuning_key &key) {
    float v;
    memcpy(&v, halvo::tuning_field(&r, key), 4);
    return v;
}

// Narrows without a check: a uint8 key keeps the low 8 bits, so 256 is stored as 0. Callers pass
// values that fit.
void set_field_int(tuning_param &r, const tuning_key &key, int64_t v) {
    void *f = halvo::tuning_field(&r, key);
    if (key.type == halvo::tuning_type_code_uint8) {
        *static_cast<uint8_t *>(f) = static_cast<uint8_t>(v);
    } else {
        const int32_t i = static_cast<int32_t>(v);
        memcpy(f, &i, 4);
    }
}

// A double holds any int32 and any float exactly, so limits and pairs can be compared in one type
// without rounding.
double field_number(const tuning_param &r, const tuning_key &key) {
    return key.type == halvo::tuning_type_code_float ? field_float(r, key)
                                                      : static_cast<double>(field_int(r, key));
}

// For an integer key the fraction is cut off, not rounded.
void set_number(tuning_param &r, const tuning_key &key, double v) {
    if (key.type != halvo::tuning_type_code_float) {
        set_field_int(r, key, static_cast<int64_t>(v));
        return;
    }
    const float f = static_cast<float>(v);
    memcpy(halvo::tuning_field(&r, key), &f, 4);
}

std::string range_text(const tuning_limit &l) {
    std::ostringstream s;
    // INT32_MIN and INT32_MAX stand for an open side, so they are tested before the closed forms.
    // A limit of 0 to 1 gives "0 or 1", 3 to 3 gives "3", and 1 to 8 gives "in 1..8".
    if (l.low == INT32_MIN) s << "at most " << l.high;
    else if (l.high == INT32_MAX) s << "at least " << l.low;
    else if (l.high == l.low) s << l.low;
    else if (l.high == l.low + 1) s << l.low << " or " << l.high;
    else s << "in " << l.low << ".." << l.high;
    return s.str();
}

// Line breaks and tabs are spelled out so that a finding quoting the document's text still takes
// one line of output.
std::string quoted(const std::string &text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '\n') out += "\\n";
        else if (c == '\t') out += "\\t";
        else if (c == '\r') out += "\\r";
        else out += c;
    }
    return out + "\"";
}

// Tokens as the XML layer splits them: at spaces only.
std::vector<std::string> tokens_of(const std::string &text) {
    // " 1  2 " gives "1" and "2", and a text of spaces alone gives no token. Tabs and newlines do
    // not split: "5\n" is one token with the newline in it.
    std::vector<std::string> out;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && text[i] == ' ') ++i;
        // Trailing spaces end here; going on would add an empty token.
        if (i == text.size()) break;
        size_t j = i;
        while (j < text.size() && text[j] != ' ') ++j;
        out.push_back(text.substr(i, j - i));
        i = j;
    }
    return out;
}

// Accepts the tabs and newlines a token may still carry, so "5\n" passes as a number. The cast is
// needed because isspace is undefined for negative char values, as UTF-8 bytes can be.
bool only_space(const char *p) {
    while (*p != '\0' && isspace(static_cast<unsigned char>(*p))) ++p;
    return *p == '\0';
}

// What is wrong with one token as a value of `key`, or the empty text.
std::string token_problem(const std::string &token, const tuning_key &key) {
    // The tests run from worst to mildest and the first that fails gives the message: no number at
    // all, something after the number, then a value out of range. Each message also says what the
    // key ends up reading as.
    const char *t = token.c_str();
    char *end = nullptr;
    if (key.type == halvo::tuning_type_code_float) {
        errno = 0;
        const double d = strtod(t, &end);
        if (end == t) return "text " + quoted(token) + " is no number; it reads as 0";
        if (!only_space(end)) {
            char buf[64];
            snprintf(buf, sizeof buf, "%.9g", static_cast<double>(static_cast<float>(d)));
            return "text " + quoted(token) + " is not one number; it reads as " + buf;
        }
        // The bound is halfway between the largest float and 2^128. From there on a double rounds
        // to infinity as a float, while a value just under it rounds down to the largest float and
        // passes. Infinities and NaN, which strtod accepts as text, are caught by the first test.
        if (!std::isfinite(d) || std::fabs(d) >= 0x1.ffffffp127)
            return "text " + quoted(token) + " is not a finite single-precision number";
        return "";
    }
    // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would
    // otherwise be blamed on this token.
    errno = 0;
    const long long v = strtoll(t, &end, 10);
    if (end == t) return "text " + quoted(token) + " is no decimal integer; it reads as 0";
    if (!only_space(end))
        return "text " + quoted(token) + " is not one decimal integer; it reads as " +
               std::to_string(std::min<long long>(std::max<long long>(v, INT32_MIN), INT32_MAX));
    // On overflow strtoll returns its own largest or smallest value, so the sign of v still tells
    // which 32-bit end to name.
    if (v < INT32_MIN || v > INT32_MAX || errno == ERANGE)
        return "value " + quoted(token) + " is outside the 32-bit range; it reads as " +
               std::to_string(v < 0 ? INT32_MIN : INT32_MAX);
    // 300 is reported as 44 and -1 as 255: the cast to uint32_t wraps a negative value before the
    // mask takes its low 8 bits.
    if (key.type == halvo::tuning_type_code_uint8 && (v < 0 || v > 255))
        return "value " + std::to_string(v) + " is outside 0..255; a uint8 key keeps the low 8 bits: " +
               std::to_string(static_cast<uint32_t>(v) & 0xffu);
    return "";
}

// Counts the single-character insertions, deletions and replacements that turn `a` into `b`,
// keeping one row of the usual table. Two swapped neighbours count as two edits.
size_t edit_distance(const std::string &a, const std::string &b) {
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        // Before the inner loop overwrites it, row[j] still belongs to the previous character of
        // `a`; `diag` saves the entry up and to the left, which is needed for a match or a
        // replacement.
        size_t diag = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t up = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diag + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diag = up;
        }
    }
    return row[b.size()];
}

std::string lower(std::string s) {
    for (char &c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return s;
}

// The key an unknown name most likely meant, or nullptr.
const char *nearest_key(const std::string &name) {
    const std::string low = lower(name);
    // A name that differs only in case is settled first, whatever its length; the length rule at
    // the end applies to the edit distance alone.
    for (const tuning_key &k : tuning_keys)
        if (lower(k.name) == low) return k.name;
    const char *best = nullptr;
    size_t best_distance = 3;  // at most two edits
    for (const tuning_key &k : tuning_keys) {
        const size_t d = edit_distance(low, lower(k.name));
        // The strict comparison lets the earliest key of the table win a tie.
        if (d < best_distance) {
            best_distance = d;
            best = k.name;
        }
    }
    // Within two edits a name of up to three characters resembles almost any other short one, so
    // no guess is offered for it.
    return name.size() >= 4 ? best : nullptr;
}

// Moves the values of each pair that a pair rule orders one apart (zeros,
// in a template), so that a stage switched on in a template reports only
// what is changed.
void put_pairs_in_order(tuning_param &r) {
    // A single pass in list order: a rule sees the values that earlier rules have already moved,
    // so the order of the lists can change the result.
    size_t count = 0;
    const halvo::tuning_limit_list *lists = halvo_limits::limit_lists(&count);
    for (size_t i = 0; i < count; ++i)
        for (size_t j = 0; j < lists[i].rule_count; ++j) {
            const halvo::tuning_pair_rule &rule = lists[i].rules[j];
            const tuning_key *first = halvo::tuning_key_at(rule.first);
            const tuning_key *second = halvo::tuning_key_at(rule.second);
            // A pair that does not clash is left as it is, and so is a rule whose offsets do not
            // lead to a key.
            if (first == nullptr || second == nullptr || !halvo::pair_values_clash(rule, r)) continue;
            if (rule.clash == halvo::pair_clash::not_above) {
                // Here the first value has to be above the second: if 0 and 0 clash, they become 1
                // and 0.
                set_number(r, *first, field_number(r, *second) + 1);
            } else {
                // The comparison adds 1 for not_below, turning a clashing 0 and 0 into 0 and 1;
                // for any other kind it adds 0 and the second value becomes equal to the first.
                set_number(r, *second, field_number(r, *first) + (rule.clash == halvo::pair_clash::not_below));
            }
        }
}

}  // namespace

tuning_param template_values() {
    // Starts from 0 everywhere and leaves 0 wherever the limit permits it. Otherwise the key gets
    // the bound nearest to 0: a low of 1 gives 1, a high of -1 gives -1.
    tuning_param r{};
    for (const tuning_key &key : tuning_keys) {
        const tuning_limit *l = halvo_limits::limit_of(key);
        if (l == nullptr) continue;
        if (l->low > 0) set_field_int(r, key, l->low);
        else if (l->high < 0) set_field_int(r, key, l->high);
    }
    // Has to come after the loop, because the pair rules compare the values the limits have just
    // set.
    put_pairs_in_order(r);
    return r;
}

std::string format_value(const tuning_param &record, const tuning_key &key) {
    char buf[64];
    // Nine significant digits are enough for any float to read back as the same float, so a
    // template written from a record loses nothing.
    if (key.type == halvo::tuning_type_code_float)
        snprintf(buf, sizeof buf, "%.9g", static_cast<double>(field_float(record, key)));
    else
        snprintf(buf, sizeof buf, "%lld", static_cast<long long>(field_int(record, key)));
    return buf;
}

void write_template(std::ostream &out, const tuning_param &values) {
    out << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
        << "<" << halvo::tuning_root_name << ">\n"
        << "  <" << halvo::tuning_node_name << ">\n";
    // The value stands directly between its tags. The text is split at spaces only, so a value
    // indented on its own line would count as several tokens. Nothing is escaped, since names and
    // types come from the table and values are plain numbers.
    for (const tuning_key &key : tuning_keys)
        out << "    <" << key.name << " type=\"" << key.type_name << "\">" << format_value(values, key) << "</"
            << key.name << ">\n";
    out << "  </" << halvo::tuning_node_name << ">\n"
        << "</" << halvo::tuning_root_name << ">\n";
}

// A failed load shows only in `opened`, which may be null. The record is returned either way,
// after the limit rules, so a caller that cares has to look at the flag.
tuning_param instance_values(const std::string &path, bool *opened) {
    tuning_param loaded{};
    const int status = halvo::tuning_param_load(path.c_str(), &loaded);
    if (opened != nullptr) *opened = status == 0;
    // The record an instance holds: the loaded one after the instance's
    // limit rules (those that depend on the frame size aside).
    halvo_limits::apply_limits(&loaded);
    return loaded;
}

// Same key order and number format as the template, so two dumps can be compared line by line.
void write_dump(std::ostream &out, const tuning_param &record) {
    for (const tuning_key &key : tuning_keys) out << key.name << " = " << format_value(record, key) << "\n";
}

namespace {

// Findings in the making, with the document's line numbers.
struct finding_list {
    explicit finding_list(const std::string &bytes) : lines(bytes) {}
    void error(int line, const std::string &m) { found.push_back({line, true, m}); }
    void warning(int line, const std::string &m) { found.push_back({line, false, m}); }
    int line_of(const pugi::xml_node &n) const { return lines.line_of(n.offset_debug()); }
    // Built from the same bytes pugixml parses, so that the offsets pugixml gives can be turned
    // into lines of the document.
    halvo_tools::line_index lines;
    std::vector<finding> found;
};

const char *const reads_nothing = "; the library reads nothing and every value stays 0";

// The loader's element: the first match of the path counts. A null node (and
// the error) when the document has none.
pugi::xml_node parameter_element(const pugi::xml_document &doc, finding_list &f) {
    // When the path matches nothing, the steps below find out how far the document gets, so that
    // the error names the first thing lacking: any root, the right root, or the parameter element
    // inside it.
    const pugi::xpath_node_set sets = doc.select_nodes(halvo::tuning_node_path);
    if (sets.empty()) {
        const pugi::xml_node root = doc.document_element();
        if (root.empty())
            f.error(1, std::string("no root element") + reads_nothing);
        else if (doc.child(halvo::tuning_root_name).empty())
            f.error(f.line_of(root), std::string("root element is ") + root.name() + ", not " +
                                         halvo::tuning_root_name + reads_nothing);
        else
            f.error(f.line_of(doc.child(halvo::tuning_root_name)),
                    std::string("no ") + halvo::tuning_node_name + " element in " + halvo::tuning_root_name +
                        reads_nothing);
        return pugi::xml_node();
    }
    const pugi::xml_node params = sets[0].node();
    // Further matches are only warnings, since the first one is still read in full.
    for (size_t i = 1; i < sets.size(); ++i)
        f.warning(f.line_of(sets[i].node()), std::string("another ") + halvo::tuning_node_name +
                                                 " element is ignored; the first, at line " +
                                                 std::to_string(f.line_of(params)) + ", is read");
    return params;
}

// Per key, whether the document lacks its whole stage: a stage with a switch
// none of whose keys has an element, as in a document written before the
// stage existed. The library reads its keys as 0, so the stage stays off.
std::vector<bool> keys_of_absent_stages(const std::vector<pugi::xml_node> &element) {
    // Takes one entry per key in table order and returns one flag per key in the same order.
    struct stage_span {
        size_t first, count;
        bool has_switch;
    };
    std::vector<stage_span> spans;
    size_t next = 0;
// The key table is expanded a second time, here as statements: a stage opens a new span and each
// key under it lengthens that span. Counting `next` along makes the spans index `element`
// directly. A stage line has to come before its keys, because spans.back() needs a span to exist.
#define TUNING_STAGE(id, title, page) spans.push_back({next, 0, false});
#define TUNING_KEY(name, type, role, ...)                                           \
    ++spans.back().count;                                                           \
    spans.back().has_switch |= halvo::key_role::role == halvo::key_role::stage_switch; \
    ++next;
#include "tuning/tuning_keys.def"
#undef TUNING_KEY
#undef TUNING_STAGE
    std::vector<bool> absent(halvo::tuning_key_count, false);
    for (const stage_span &s : spans) {
        // Starting from has_switch means a stage without a switch is never absent, so its missing
        // keys are reported one by one. A single element present in a stage also ends the search
        // and makes its other missing keys errors.
        bool none = s.has_switch;
        for (size_t i = s.first; i < s.first + s.count && none; ++i) none = !element[i];
        for (size_t i = s.first; i < s.first + s.count; ++i) absent[i] = none;
    }
    return absent;
}

// The element of each key (the first of each name counts), in key order.
std::vector<pugi::xml_node> key_elements(const pugi::xml_node &params, finding_list &f) {
    // Maps each name to its place in the table, so that elements can stand in the document in any
    // order and still come out in key order.
    std::map<std::string, size_t> index;
    for (size_t i = 0; i < halvo::tuning_key_count; ++i) index[tuning_keys[i].name] = i;
    std::vector<pugi::xml_node> element(halvo::tuning_key_count);
    for (pugi::xml_node n = params.first_child(); n; n = n.next_sibling()) {
        if (n.type() != pugi::node_element) continue;
        const auto it = index.find(n.name());
        if (it == index.end()) {
            std::string m = std::string("unknown element ") + n.name() + " is ignored";
            // A suggestion is added only when some key is close enough; the element is ignored in
            // either case.
            if (const char *near = nearest_key(n.name())) m += std::string("; did you mean ") + near + "?";
            f.warning(f.line_of(n), m);
        } else if (element[it->second]) {
            f.error(f.line_of(n), std::string("duplicate key ") + n.name() + " is ignored; the one at line " +
                                      std::to_string(f.line_of(element[it->second])) + " counts");
        } else {
            element[it->second] = n;
        }
    }
    return element;
}

// The element's type, length and default attributes.
void check_attributes(const tuning_key &key, const pugi::xml_node &e, int line, finding_list &f) {
    const std::string name = key.name;
    const pugi::xml_attribute type = e.attribute("type");
    // The text is read by the table's type whatever the attribute says. A missing attribute is
    // therefore only a warning, while a different one is an error because it misleads about how
    // the text is read.
    if (!type)
        f.warning(line, "key " + name + " has no type attribute; expected \"" + key.type_name + "\"");
    else if (strcmp(type.value(), key.type_name) != 0)
        f.error(line, "key " + name + ": type \"" + type.value() + "\" differs from the key's type \"" +
                          key.type_name + "\"; the text is read as " + key.type_name);
    const pugi::xml_attribute length = e.attribute("length");
    const pugi::xml_attribute def = e.attribute("default");
    // No length, and a length that does not start with a number, both count as 0 here.
    const long long declared = length ? strtoll(length.value(), nullptr, 10) : 0;
    if (length && declared != 0 && declared != 1)
        f.error(line, "key " + name + ": length " + length.value() + ", but a key holds one value");
    if (def && declared == 0) f.warning(line, "key " + name + ": default is never used without a length");
    // The default matters only with a length other than 0, so only then is its content checked. It
    // has to be a single token, and that token passes the same test as the element's text.
    if (def && declared != 0) {
        const std::vector<std::string> default_tokens = tokens_of(def.value());
        if (default_tokens.size() != 1)
            f.error(line, "key " + name + ": default " + quoted(def.value()) + " holds " +
                              std::to_string(default_tokens.size()) +
                              " tokens and is not stored: a default is one value");
        else if (std::string problem = token_problem(default_tokens[0], key); !problem.empty())
            f.error(line, "key " + name + ": default " + problem);
    }
}

// The element's text as one value of the key.
void check_text(const tuning_key &key, const pugi::xml_node &e, int line, const tuning_param &stored,
                finding_list &f) {
    const std::string name = key.name;
    // An empty element has no first child and pugixml then gives an empty text, which is reported
    // below as holding 0 tokens.
    const std::string text = e.first_child().value();
    const std::vector<std::string> tokens = tokens_of(text);
    // Taken from the record the library's reader filled rather than worked out from the text, so
    // the message states what is really stored.
    const std::string outcome = "the field holds " + format_value(stored, key);
    // Comes before the token count, because a text that is too long is not read at all and its
    // tokens make no difference.
    if (text.size() > halvo::qelt_xml_text_max) {
        f.error(line, "key " + name + ": text of " + std::to_string(text.size()) + " bytes is over 255 and not read; " +
                          outcome);
    } else if (tokens.size() != 1) {
        std::string m = "key " + name + ": text " + quoted(text) + " holds " + std::to_string(tokens.size()) +
                        " tokens, exactly one is read; " + outcome;
        // A value on an indented line of its own, such as "\n    5\n  ", splits into "\n" and
        // "5\n"; the hint explains where the extra token comes from.
        if (tokens.size() > 1 && text.find('\n') != std::string::npos)
            m += " (write the value directly between the tags, without indentation)";
        f.error(line, m);
    } else if (std::string problem = token_problem(tokens[0], key); !problem.empty()) {
        f.error(line, "key " + name + ": " + problem);
    }
}

// The limit of the key, for the value an instance would hold of a
// `width` x `height` frame (0 x 0: no frame-dependent bound).
void check_limit(const tuning_key &key, const tuning_limit &l, int line, const tuning_param &stored,
                 const frame_size &frame, finding_list &f) {
    const std::string prefix = "key " + std::string(key.name) + ": value " + format_value(stored, key);
    // The subtraction yields the key's index only if `key` is an element of tuning_keys itself; a
    // copy must not be passed.
    const std::string affects = affects_text({static_cast<size_t>(&key - tuning_keys)});
    // A limit with an advice function is judged by that function alone: it can only warn, and the
    // range test below is skipped.
    if (l.advice != nullptr) {
        char text[256];
        if (l.advice(stored, text, sizeof text)) f.warning(line, prefix + " " + text + affects);
        return;
    }
    // The upper bound for this frame goes into a copy, so that the test and the range named in the
    // message agree.
    tuning_limit bounded = l;
    bounded.high = halvo::tuning_limit_high(l, frame.width, frame.height);
    const double v = field_number(stored, key);
    // A NaN fails both comparisons and so is reported as out of range.
    if (v >= static_cast<double>(bounded.low) && v <= static_cast<double>(bounded.high)) return;
    bool stage_on = true;
    std::string stage;
    if (l.switch_offset != halvo::no_switch) {
        const tuning_key *s = halvo::tuning_key_at(l.switch_offset);
        // Only a switch of exactly 1 counts as on. A key without a switch keeps stage_on true.
        stage_on = s != nullptr && field_int(stored, *s) == 1;
        stage = s != nullptr ? s->name : "?";
    }
    const std::string m = prefix + " must be " + range_text(bounded) + " (" + l.reason + ")" +
                          (stage_on ? "" : "; it matters once " + stage + " is 1") + affects;
    // An error takes both a hard limit and a stage that is on; a hard limit in a stage that is off
    // is only a warning.
    if (stage_on && l.hard)
        f.error(line, m);
    else
        f.warning(line, m);
}

// The memory an instance of the frame size would take with the stored values.
void check_memory(const tuning_param &stored, const frame_size &frame, int line, finding_list &f) {
    // An unsupported frame size is refused whatever the values are, so no buffer size is worked
    // out for it.
    if (!halvo_limits::frame_size_supported(frame.width, frame.height)) {
        f.error(line, "an instance for " + std::to_string(frame.width) + "x" + std::to_string(frame.height) +
                       " frames is refused: the frame size is not supported (one NV21 frame would take more than " +
                       std::to_string(INT32_MAX) + " bytes)");
        return;
    }
    // The size is computed for the values after the limit rules of this frame, as an instance
    // would hold them, which can differ from the stored ones.
    tuning_param held = stored;
    halvo_limits::apply_limits(&held, frame.width, frame.height);
    size_t key = 0;
    const uint64_t bytes = halvo_limits::buffer_bytes(held, frame.width, frame.height, &key);
    const std::string size = std::to_string(frame.width) + "x" + std::to_string(frame.height);
    const std::string bound = std::to_string(halvo::instance_memory_bound);
    if (bytes <= halvo::instance_memory_bound) {
        f.found.push_back({0, false, "note: an instance for " + size + " frames takes " + std::to_string(bytes) +
                                         " bytes of buffers (the bound is " + bound + ")"});
        return;
    }
    // buffer_bytes has set `key` to an offset in the record, which is looked up here to name the
    // key in the message.
    const tuning_key *k = halvo::tuning_key_at(key);
    f.error(line, "an instance for " + size + " frames would take " + std::to_string(bytes) +
                      " bytes of buffers, above the bound of " + bound + " bytes, and is refused (mostly " +
                      (k != nullptr ? k->name : "?") + ")");
}

}  // namespace

std::vector<finding> check_document(const std::string &bytes, const frame_size &frame) {
    finding_list f(bytes);
    pugi::xml_document doc;
    const pugi::xml_parse_result parsed = doc.load_buffer(bytes.data(), bytes.size());
    // Without a parsed tree nothing else can be checked, so the syntax error is the only finding.
    if (parsed.status != pugi::status_ok) {
        f.error(f.lines.line_of(parsed.offset), std::string("malformed XML: ") + parsed.description() +
                                                    " (status " + std::to_string(parsed.status) + ")" + reads_nothing);
        return f.found;
    }
    const pugi::xml_node params = parameter_element(doc, f);
    if (!params) return f.found;
    const int params_line = f.line_of(params);

    // What the library stores, read from this very document by its own reader.
    tuning_param stored{};
    halvo::tuning_param_read(&doc, &stored);
    const std::vector<pugi::xml_node> element = key_elements(params, f);
    const std::vector<bool> absent_stage = keys_of_absent_stages(element);
    // A key without an element keeps the line of the parameter element, so that its findings still
    // point somewhere useful.
    std::vector<int> key_line(halvo::tuning_key_count, params_line);
    for (size_t i = 0; i < halvo::tuning_key_count; ++i) {
        const tuning_key &key = tuning_keys[i];
        const pugi::xml_node e = element[i];
        const int line = e ? f.line_of(e) : params_line;
        key_line[i] = line;
        // An absent stage gives a single note, at its switch key; its other keys are not reported
        // as missing.
        if (!e && absent_stage[i]) {
            if (key.role == halvo::key_role::stage_switch)
                f.found.push_back({params_line, false, "note: no key of the stage of " + std::string(key.name) +
                                                           ": the stage stays off (its keys read 0)"});
        } else if (!e) {
            f.error(params_line, "key " + std::string(key.name) + " is missing; it stays 0");
        } else {
            check_attributes(key, e, line, f);
            check_text(key, e, line, stored, f);
        }
        // Also runs for a key without an element, on its stored value, so a missing key whose
        // limit excludes that value gets a second finding.
        if (const tuning_limit *l = halvo_limits::limit_of(key)) check_limit(key, *l, line, stored, frame, f);
    }
    // Waits until the loop is done, because a warning may concern any key and key_line has to be
    // complete.
    for (const std::vector<value_warning> &advice : {pair_rule_warnings(stored), unread_key_warnings(stored)})
        for (const value_warning &w : advice) f.warning(key_line[w.key_index], w.message);
    if (frame.width > 0 && frame.height > 0) check_memory(stored, frame, params_line, f);

    // The sort has to be stable: missing keys share the parameter element's line, and their
    // findings should stay in key order.
    std::stable_sort(f.found.begin(), f.found.end(),
                     [](const finding &a, const finding &b) { return a.line < b.line; });
    return f.found;
}

// The prefix is the only mark of a note, so its spelling has to match the messages that start with
// it; 6 is its length.
bool is_note(const finding &f) { return !f.error && f.message.compare(0, 6, "note: ") == 0; }

std::string finding_line(const std::string &path, const finding &f) {
    std::string text = path + ":";
    if (f.line > 0) text += std::to_string(f.line) + ":";
    if (f.error)
        text += " error: ";
    else if (!is_note(f))
        text += " warning: ";
    else
        text += " ";
    return text + f.message;
}

std::vector<finding> check_path(const std::string &path, const frame_size &frame) {
    // A directory opens as a stream but fails (throwing) when read.
    struct stat st;
    const bool directory = stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    std::ifstream in;
    if (!directory) in.open(path, std::ios::binary);
    if (!in.is_open()) {
        // A directory was never opened, so its reason is supplied here; otherwise errno comes from
        // the failed open and has to be read before another call changes it.
        const char *reason = strerror(directory ? EISDIR : errno);
        return {{0, true, std::string("cannot read the file: ") + reason + reads_nothing}};
    }
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return {{0, true, std::string("read error") + reads_nothing}};
    return check_document(bytes, frame);
}

// Prints all findings even after one has failed the document. Returns 1 for an error, or for a
// warning when `warnings_are_errors` is set; notes never count.
int check_file(const std::string &path, std::ostream &out, const frame_size &frame, bool warnings_are_errors) {
    bool failed = false;
    for (const finding &f : check_path(path, frame)) {
        out << finding_line(path, f) << "\n";
        failed = failed || f.error || (warnings_are_errors && !is_note(f));
    }
    return failed ? 1 : 0;
}

}  // namespace halvo_tune
