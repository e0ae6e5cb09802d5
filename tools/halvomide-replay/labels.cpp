/*
 * Turns the text of a label file into label_entry records, then ties those to the loaded sequences
 * as label_range records. parse_labels picks the JSON, XML or CSV reader from the first character
 * that is not blank, and the readers share the helpers that check output names, codes and frame
 * numbers, so the formats agree on what is valid. Frame numbers leave the readers 0-based, with
 * open ends still empty. resolve_labels has to run second, because the clip's length and the list
 * of inputs are needed to fill open ends and check ranges.
 */
#include "labels.h"

#include "running.h"
#include "text_util.h"
#include "whatif.h"

#include <nlohmann/json.hpp>
#include <pugixml.hpp>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <sys/stat.h>

namespace halvo_replay {

namespace {

using json = nlohmann::json;

// One row of the legend: code_of compares `output` with the output's field name and `name` with
// the text of a label.
struct code_name {
    const char *output;
    int64_t code;
    const char *name;
};

// The codes' names: the legend of the report.
const std::vector<code_name> &code_names() {
    // The .def file expands to one initialiser per HALVO_OUTPUT_CODE line, and #output turns the
    // output's identifier into a string. A code added there is therefore accepted by name in label
    // files with no change here.
    static const std::vector<code_name> names = {
#define HALVO_OUTPUT_CODE(output, code, meaning) {#output, code, meaning},
#include "api/run_outputs.def"
#undef HALVO_OUTPUT_CODE
    };
    return names;
}

bool same_text_ignoring_case(const std::string &a, const char *b) {
    const size_t n = std::strlen(b);
    if (a.size() != n) return false;
    // tolower is defined only for unsigned char values and EOF, so a plain char, which may be
    // negative for a UTF-8 byte, is cast first.
    for (size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

std::string trimmed(const std::string &s) {
    // On a blank string both searches give npos and the result is empty. Just spaces and tabs are
    // removed, so parse_csv has to drop a carriage return itself.
    const size_t a = s.find_first_not_of(" \t"), b = s.find_last_not_of(" \t");
    return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

bool is_decision_output(size_t k) {
    const std::vector<size_t> d = decision_outputs();
    return std::find(d.begin(), d.end(), k) != d.end();
}

size_t output_named(const std::string &name, const std::string &where) {
    // A negative index means the name was not found, so the sign is tested before the cast to
    // size_t. A known output that is not in decision_outputs() gets the same error as an unknown
    // name.
    const int k = output_index(name);
    if (k < 0 || !is_decision_output(static_cast<size_t>(k)))
        throw input_error(where + ": \"" + name + "\" is not a decision output");
    return static_cast<size_t>(k);
}

// Codes and names may be mixed between the '|' signs, and "1 | 2" gives {1, 2}. One unknown part
// rejects the whole label, since dropping it would silently narrow the accepted codes.
std::vector<int64_t> values_of(size_t output, const std::string &text, const std::string &where) {
    std::vector<int64_t> values;
    for (const std::string &part : split(text, '|')) {
        const std::optional<int64_t> v = code_of(output, trimmed(part));
        if (!v)
            throw input_error(where + ": \"" + part + "\" is neither a code nor a code's name of " +
                              output_fields()[output].name);
        values.push_back(*v);
    }
    return values;
}

// A frame number of the file, in the replay's 0-based numbering.
std::optional<int64_t> frame_of(const std::string &text, int base, const std::string &where) {
    // An empty cell is an open end, not an error; resolve_labels fills it in from the clip's
    // length.
    if (text.empty()) return std::nullopt;
    const int64_t n = parse_integer(text, where + ": frame");
    if (n < base) throw input_error(where + ": frame " + text + " is before the first frame (" + int_text(base) + ")");
    // With base 1, "1" becomes 0 and "30" becomes 29. "0" was refused above, so the result is
    // never negative.
    return n - base;
}

// Compares only when both ends are given; a range with an open end is settled by the bounds check
// in resolve_labels.
void check_order(const label_entry &e) {
    if (e.first && e.last && *e.first > *e.last)
        throw input_error(e.where + ": the range ends before it starts");
}

// ---- CSV ----

// The cells of one line; a cell may be quoted ("a,b", "" for a quote).
std::vector<std::string> csv_cells(const std::string &line, const std::string &where) {
    std::vector<std::string> cells(1);
    bool quoted = false;
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        // A doubled quote inside a quoted cell stands for one quote, and ++i steps over its second
        // half. This test must come before the toggle below, which would otherwise close and
        // reopen the cell and lose the quote.
        if (quoted && c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
            cells.back() += '"';
            ++i;
        } else if (c == '"') {
            quoted = !quoted;
        } else if (c == ',' && !quoted) {
            cells.emplace_back();
        } else {
            cells.back() += c;
        }
    }
    if (quoted) throw input_error(where + ": a quoted cell is not closed");
    // Trimming follows the split, so blanks at the edges of a quoted cell are removed as well.
    for (std::string &c : cells) c = trimmed(c);
    return cells;
}

const std::vector<std::string> csv_columns = {"clip", "first", "last", "output", "value", "weight"};

void check_header(const std::vector<std::string> &cells, const std::string &where) {
    const bool with_weight = cells.size() == csv_columns.size();
    // The count is tested before std::equal, which would read past csv_columns for a header of
    // more than six cells. The names must match exactly, in this order and in lower case.
    const bool fits = with_weight || cells.size() == csv_columns.size() - 1;
    if (!fits || !std::equal(cells.begin(), cells.end(), csv_columns.begin()))
        throw input_error(where + ": the header must be clip,first,last,output,value[,weight]");
}

double weight_of(const std::string &text, const std::string &where) {
    if (text.empty()) return 1;
    char *end = nullptr;
    errno = 0;
    const double w = std::strtod(text.c_str(), &end);
    // strtod stops at trailing text and also accepts "inf" and "nan". The end pointer catches
    // "2x", errno catches "1e999", and isfinite catches NaN, which would slip through the w <= 0
    // test.
    if (end != text.c_str() + text.size() || errno != 0 || !std::isfinite(w) || w <= 0)
        throw input_error(where + ": weight \"" + text + "\" is not a positive number");
    return w;
}

// Builds an entry from one data line. `columns` is the header's cell count, 5 or 6, and the line
// must have exactly as many, so weights can appear only under a header that names them.
label_entry csv_entry(const std::vector<std::string> &cells, size_t columns, int base, const std::string &where) {
    if (cells.size() != columns)
        throw input_error(where + ": " + int_text(static_cast<int64_t>(cells.size())) + " cells, the header has " +
                          int_text(static_cast<int64_t>(columns)));
    label_entry e;
    e.where = where;
    e.clip = cells[0];
    if (e.clip.empty()) throw input_error(where + ": no clip");
    e.first = frame_of(cells[1], base, where);
    e.last = frame_of(cells[2], base, where);
    check_order(e);
    e.output = output_named(cells[3], where);
    if (cells[4].empty()) throw input_error(where + ": no value");
    e.values = values_of(e.output, cells[4], where);
    e.weight = columns > 5 ? weight_of(cells[5], where) : 1;
    return e;
}

std::vector<label_entry> parse_csv(const std::string &text, const std::string &path, int base) {
    std::vector<label_entry> entries;
    std::istringstream in(text);
    std::string line;
    int64_t line_no = 0;
    // Stays 0 until the header is read, which is how the loop tells the header from a data line.
    size_t columns = 0;
    while (std::getline(in, line)) {
        ++line_no;
        // getline leaves the '\r' of a CRLF file in place, and it would stick to the last cell.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::string t = trimmed(line);
        // Skipped lines have already advanced line_no, so messages keep the file's own numbering.
        // Comments may also stand before the header.
        if (t.empty() || t[0] == '#') continue;
        const std::string where = path + ":" + int_text(line_no);
        const std::vector<std::string> cells = csv_cells(line, where);
        if (columns == 0) {
            check_header(cells, where);
            columns = cells.size();
            continue;
        }
        entries.push_back(csv_entry(cells, columns, base, where));
    }
    if (columns == 0) throw input_error(path + ": no header line (clip,first,last,output,value,weight)");
    return entries;
}

// ---- OUTPUT=VALUE labels of the imports ----

label_entry import_entry(const std::string &label, const std::string &clip, const std::string &where) {
    // Splits at the first '='; a later one stays in the value. The entry keeps an open range and
    // weight 1, and the callers set the range.
    const size_t eq = label.find('=');
    if (eq == std::string::npos) throw input_error(where + ": label \"" + label + "\" is not OUTPUT=VALUE");
    label_entry e;
    e.where = where;
    e.clip = clip;
    e.output = output_named(trimmed(label.substr(0, eq)), where);
    e.values = values_of(e.output, trimmed(label.substr(eq + 1)), where);
    return e;
}

// ---- Label Studio (JSON) ----

constexpr int max_json_depth = 32;

json parse_json_bounded(const std::string &text, const std::string &path) {
    int depth = 0;
    // The callback runs during parsing, so a file nested too deeply is stopped before its whole
    // tree has been built.
    json::parser_callback_t cb = [&](int d, json::parse_event_t, json &) {
        depth = std::max(depth, d);
        if (depth > max_json_depth) throw input_error(path + ": JSON nested deeper than 32 levels");
        return true;
    };
    try {
        return json::parse(text, cb);
    } catch (const json::exception &e) {
        throw input_error(path + ": not a label file (JSON): " + e.what());
    }
}

std::string task_clip(const json &task, const std::string &where) {
    // operator[] on a const json is undefined for an absent key, so a contains() test has to
    // precede each such lookup.
    const json *data = task.is_object() && task.contains("data") ? &task["data"] : nullptr;
    if (data && data->is_object()) {
        // data.clip is preferred and taken as written, while data.video is reduced to its file
        // name.
        if (data->contains("clip") && (*data)["clip"].is_string()) return (*data)["clip"].get<std::string>();
        if (data->contains("video") && (*data)["video"].is_string())
            return base_name((*data)["video"].get<std::string>());
    }
    throw input_error(where + ": the task names no clip (data.clip or data.video)");
}

int64_t json_frame(const json &range, const char *name, const std::string &where) {
    // contains() is false for a value that is not an object, so a malformed range ends in this
    // message too. A number written 3.0 is stored as floating point and refused.
    if (!range.contains(name) || !range[name].is_number_integer())
        throw input_error(where + ": a range needs integer \"start\" and \"end\"");
    return range[name].get<int64_t>();
}

void timeline_result(const json &result, const std::string &clip, int base, const std::string &where,
                     std::vector<label_entry> &out) {
    // Results of other types are passed over without an error; a timelinelabels result of the
    // wrong shape is an error.
    if (!result.is_object() || result.value("type", "") != "timelinelabels") return;
    const json &value = result.contains("value") ? result["value"] : json();
    if (!value.is_object() || !value.contains("ranges") || !value["ranges"].is_array() ||
        !value.contains("timelinelabels") || !value["timelinelabels"].is_array())
        throw input_error(where + ": a timelinelabels result needs value.ranges and value.timelinelabels");
    // Each label is paired with each range, so two labels over three ranges give six entries.
    for (const json &label : value["timelinelabels"]) {
        if (!label.is_string()) throw input_error(where + ": a timeline label is not a string");
        for (const json &range : value["ranges"]) {
            label_entry e = import_entry(label.get<std::string>(), clip, where);
            // Going through text lets frame_of apply the same base rule as in the other formats:
            // with base 1, start 1 and end 30 become 0 and 29.
            e.first = frame_of(int_text(json_frame(range, "start", where)), base, where);
            e.last = frame_of(int_text(json_frame(range, "end", where)), base, where);
            check_order(e);
            out.push_back(e);
        }
    }
}

std::vector<label_entry> parse_label_studio(const std::string &text, const std::string &path, int base) {
    const json doc = parse_json_bounded(text, path);
    // A single task object is wrapped in a list of one, so the loop below serves both shapes.
    const json tasks = doc.is_array() ? doc : json::array({doc});
    std::vector<label_entry> entries;
    for (size_t t = 0; t < tasks.size(); ++t) {
        const std::string task_where = path + ": task " + int_text(static_cast<int64_t>(t + 1));
        const std::string clip = task_clip(tasks[t], task_where);
        // A task without annotations adds no entries. The conditional yields a temporary, which
        // the const reference keeps alive for the rest of the loop body.
        const json &anns = tasks[t].contains("annotations") ? tasks[t]["annotations"] : json::array();
        if (!anns.is_array()) throw input_error(task_where + ": \"annotations\" is not a list");
        for (size_t a = 0; a < anns.size(); ++a) {
            // An annotation without "result" becomes a null value here, which the is_array test
            // turns into an error.
            const json &results = anns[a].is_object() && anns[a].contains("result") ? anns[a]["result"] : json();
            if (!results.is_array()) throw input_error(task_where + ": an annotation has no \"result\" list");
            for (size_t r = 0; r < results.size(); ++r)
                timeline_result(results[r], clip, base,
                                task_where + ", annotation " + int_text(static_cast<int64_t>(a + 1)) + ", result " +
                                    int_text(static_cast<int64_t>(r + 1)),
                                entries);
        }
    }
    return entries;
}

// ---- CVAT for video 1.1 (XML) ----

int64_t line_at(const std::string &text, ptrdiff_t offset) {
    const auto end = text.begin() + std::min<ptrdiff_t>(std::max<ptrdiff_t>(offset, 0), static_cast<ptrdiff_t>(text.size()));
    return 1 + std::count(text.begin(), end, '\n');
}

std::string cvat_clip(const pugi::xml_node &root, const std::string &path) {
    // pugixml returns null nodes and empty strings for absent elements, so a missing meta or task
    // needs no test of its own and falls through to the error.
    const pugi::xml_node task = root.child("meta").child("task");
    const std::string source = task.child_value("source");
    if (!source.empty()) return base_name(source);
    const std::string name = task.child_value("name");
    if (!name.empty()) return name;
    throw input_error(path + ": the export names no clip (meta/task/source or meta/task/name)");
}

// Per-frame tags of one label, consecutive frames merged into one range.
void merge_tags(std::map<std::string, std::vector<std::pair<int64_t, std::string>>> &tags, const std::string &clip,
                std::vector<label_entry> &out) {
    for (auto &[label, frames] : tags) {
        std::sort(frames.begin(), frames.end());
        for (size_t i = 0; i < frames.size();) {
            // Frames [i, j) form one run, and the <= lets a repeated frame join it: 3, 4, 4, 5, 9
            // gives 3..5 and 9..9. This relies on the sort above. The merged entry reports the
            // place of its first tag.
            size_t j = i + 1;
            while (j < frames.size() && frames[j].first <= frames[j - 1].first + 1) ++j;
            label_entry e = import_entry(label, clip, frames[i].second);
            e.first = frames[i].first;
            e.last = frames[j - 1].first;
            out.push_back(e);
            i = j;
        }
    }
}

std::vector<label_entry> parse_cvat(const std::string &text, const std::string &path, int base) {
    pugi::xml_document doc;
    const pugi::xml_parse_result parsed = doc.load_buffer(text.data(), text.size());
    if (!parsed)
        throw input_error(path + ":" + int_text(line_at(text, parsed.offset)) + ": not a label file (XML): " +
                          parsed.description());
    const pugi::xml_node root = doc.child("annotations");
    if (!root) throw input_error(path + ": not a CVAT export (no <annotations>)");
    const std::string clip = cvat_clip(root, path);
    std::map<std::string, std::vector<std::pair<int64_t, std::string>>> tags;
    for (const pugi::xml_node &tag : root.children("tag")) {
        const std::string where = path + ":" + int_text(line_at(text, tag.offset_debug()));
        const std::string frame = tag.attribute("frame").value();
        const std::optional<int64_t> f = frame_of(frame, base, where);
        // frame_of reads an empty attribute as an open end, which means nothing for a tag on one
        // frame.
        if (!f) throw input_error(where + ": a tag needs a frame");
        const std::string label = tag.attribute("label").value();
        import_entry(label, clip, where);  // every tag checked where it stands
        tags[label].push_back({*f, where});
    }
    std::vector<label_entry> entries;
    merge_tags(tags, clip, entries);
    return entries;
}

std::string without_bom(const std::string &text) {
    // A byte order mark left in place would hide the leading character parse_labels decides by and
    // would spoil the first header cell.
    return text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? text.substr(3) : text;
}

}  // namespace

std::optional<int64_t> code_of(size_t output, const std::string &text) {
    if (text.empty()) return std::nullopt;
    // Digits alone are taken as a code without a look at the legend, so a number that is not
    // listed there is accepted too. There is no sign: "-1" is tried as a name.
    const bool digits = text.find_first_not_of("0123456789") == std::string::npos;
    if (digits) {
        // Ten digits reach at most 9999999999, which fits int64_t, so stoll cannot overflow.
        if (text.size() > 10) return std::nullopt;
        return std::stoll(text);
    }
    for (const code_name &c : code_names())
        if (output_fields()[output].name == std::string(c.output) && same_text_ignoring_case(text, c.name))
            return c.code;
    return std::nullopt;
}

std::vector<label_entry> parse_labels(const std::string &raw_text, const std::string &path, int frame_base) {
    if (frame_base != -1 && frame_base != 0 && frame_base != 1)
        throw usage_error("the frame base of label files is 0 or 1");
    const std::string text = without_bom(raw_text);
    const size_t first = text.find_first_not_of(" \t\r\n");
    // An empty or blank text gives '\0' and falls through to parse_csv, which reports the missing
    // header.
    const char lead = first == std::string::npos ? '\0' : text[first];
    if (lead == '[' || lead == '{')
        return parse_label_studio(text, path, frame_base < 0 ? label_studio_frame_base : frame_base);
    if (lead == '<') return parse_cvat(text, path, frame_base < 0 ? cvat_frame_base : frame_base);
    return parse_csv(text, path, frame_base < 0 ? 0 : frame_base);
}

std::vector<label_entry> load_labels(const std::string &path, int frame_base) {
    regular_file_size(path, "labels");
    return parse_labels(read_text(path, "the label file"), path, frame_base);
}

namespace {

std::string without_trailing_slash(std::string s) {
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}

// The header's "name" of a manifest input ("" for other inputs).
std::string manifest_name(const std::string &input) {
    struct stat st {};
    // Tested before opening, because opening a pipe could block.
    if (stat(input.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return "";
    std::ifstream in(input, std::ios::binary);
    std::string line;
    // Only the first line is read, and the plain text search spares a JSON parse for inputs that
    // cannot hold a name there.
    if (!std::getline(in, line) || line.find("\"name\"") == std::string::npos) return "";
    // With exceptions switched off, malformed JSON gives a discarded value for which is_object()
    // is false, so the input simply has no name.
    const json j = json::parse(line, nullptr, false);
    return j.is_object() && j.contains("name") && j["name"].is_string() ? j["name"].get<std::string>() : "";
}

// The inputs a clip names: exactly as given, by a manifest's name (`names`,
// one per input), then by a bare file name.
std::vector<size_t> inputs_named(const std::string &clip, const std::vector<std::string> &inputs,
                                 const std::vector<std::string> &names) {
    // The passes run from exact to loose and the first with a hit decides, so a full path is not
    // made ambiguous by an equal file name elsewhere. Several hits are returned as they are for
    // resolve_labels to judge.
    const std::string c = without_trailing_slash(clip);
    std::vector<size_t> hits;
    for (size_t i = 0; i < inputs.size(); ++i)
        if (without_trailing_slash(inputs[i]) == c) hits.push_back(i);
    if (!hits.empty()) return hits;
    for (size_t i = 0; i < inputs.size(); ++i)
        if (!names[i].empty() && names[i] == c) hits.push_back(i);
    // A clip containing a slash is a path, so it is not tried as a bare file name.
    if (!hits.empty() || c.find('/') != std::string::npos) return hits;
    for (size_t i = 0; i < inputs.size(); ++i)
        if (base_name(without_trailing_slash(inputs[i])) == c) hits.push_back(i);
    return hits;
}

}  // namespace

std::vector<label_range> resolve_labels(const std::vector<label_entry> &entries, const std::vector<sequence> &seqs,
                                        const std::vector<std::string> &all_inputs, size_t slice_first) {
    std::vector<label_range> ranges;
    std::vector<std::string> names;  // read once, when a label needs them
    std::map<std::string, std::vector<size_t>> named;
    for (const label_entry &e : entries) {
        if (names.empty())
            for (const std::string &input : all_inputs) names.push_back(manifest_name(input));
        auto it = named.find(e.clip);
        if (it == named.end()) it = named.emplace(e.clip, inputs_named(e.clip, all_inputs, names)).first;
        // This is a copy, because the narrowing below depends on the entry's `beside` and must not
        // change the list cached for the clip.
        std::vector<size_t> hits = it->second;
        if (hits.size() > 1 && !e.beside.empty())
            hits.erase(std::remove_if(hits.begin(), hits.end(), [&](size_t i) { return all_inputs[i] != e.beside; }),
                       hits.end());
        if (hits.empty()) throw input_error(e.where + ": clip \"" + e.clip + "\" is none of the inputs");
        // Comparing neighbours tells whether the hits are all the same path. An input given twice
        // is not ambiguous, and each copy gets its own range.
        if (hits.size() > 1 && !std::equal(hits.begin() + 1, hits.end(), hits.begin(), [&](size_t a, size_t b) {
                return all_inputs[a] == all_inputs[b];
            }))
            throw input_error(e.where + ": clip \"" + e.clip + "\" names " +
                              int_text(static_cast<int64_t>(hits.size())) + " inputs; give its path");
        for (size_t input : hits) {
            // The first test guards the unsigned subtraction against wrapping. With slice_first 4
            // and three sequences, inputs 4 to 6 become 0 to 2. An unknown clip is an error in any
            // shard, but frame bounds are checked only for inputs of the slice.
            if (input < slice_first || input - slice_first >= seqs.size()) continue;  // another shard's
            const size_t s = input - slice_first;
            const int64_t n = static_cast<int64_t>(seqs[s].frames.size());
            label_range r{e.where, s, e.first.value_or(0), e.last.value_or(n - 1), e.output, e.values, e.weight};
            // For 100 frames, open ends become 0 and 99. Testing `first` as well catches a start
            // of 150 with an open end, and a clip without frames, where last is -1 but first is 0.
            if (r.last >= n || r.first >= n)
                throw input_error(e.where + ": frames " + int_text(r.first) + ".." + int_text(r.last) +
                                  " run past the end of " + seqs[s].name + " (" + int_text(n) + " frames)");
            ranges.push_back(r);
        }
    }
    return ranges;
}

std::string labels_beside(const std::string &input) {
    // The directory "clip/" gives "clip/labels.csv", and the file "a.jsonl" gives
    // "a.jsonl.labels.csv".
    const std::string path = is_directory(input) ? without_trailing_slash(input) + "/labels.csv" : input + ".labels.csv";
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? path : "";
}

}  // namespace halvo_replay
