#include "fit_serve.h"

#include "explained.h"
#include "key_docs.h"
#include "label_modes.h"
#include "text_util.h"

#include "api/pipeline.h"
#include "tuning/tuning_load.h"
#include "workbench/workbench.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <set>
#include <unordered_map>

namespace halvo_replay {

namespace {

using json = nlohmann::json;

// One reply line; a byte that is not UTF-8 (in a request's text quoted back,
// or a file name) becomes U+FFFD rather than failing the reply.
std::string line_of(const json &reply) { return reply.dump(-1, ' ', false, json::error_handler_t::replace); }

// A request that cannot be answered: its error reply.
struct request_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The value of every key of the table, in table order, as canonical text.
using key_texts = std::vector<std::string>;

std::string value_text(const halvo::tuning_param &record, const halvo::tuning_key &key) {
    const void *field = halvo::tuning_field(&record, key);
    switch (key.type) {
    case halvo::tuning_type_code_float: {
        float f;
        std::memcpy(&f, field, sizeof f);
        return float_value_text(f);
    }
    case halvo::tuning_type_code_uint8: return int_text(*static_cast<const uint8_t *>(field));
    case halvo::tuning_type_code_int: break;
    }
    int32_t i;
    std::memcpy(&i, field, sizeof i);
    return int_text(i);
}

// The keys' values as numbers, in table order.
std::vector<double> numbers_of(const key_texts &values) {
    std::vector<double> numbers;
    for (const std::string &v : values) numbers.push_back(std::strtod(v.c_str(), nullptr));
    return numbers;
}

// The keys' values as the library loads the document at `path`.
key_texts loaded_texts(const std::string &path) {
    halvo::tuning_param record{};
    halvo::tuning_param_load(path.c_str(), &record);
    key_texts texts;
    for (const halvo::tuning_key &key : halvo::tuning_keys) texts.push_back(value_text(record, key));
    return texts;
}

size_t key_index(const halvo::tuning_key &key) { return static_cast<size_t>(&key - halvo::tuning_keys); }

// The key of the table named `name` exactly (the scores ask once per frame).
const halvo::tuning_key &key_by_name(const std::string &name) {
    static const std::unordered_map<std::string, const halvo::tuning_key *> keys = [] {
        std::unordered_map<std::string, const halvo::tuning_key *> m;
        for (const halvo::tuning_key &k : halvo::tuning_keys) m[k.name] = &k;
        return m;
    }();
    const auto at = keys.find(name);
    return at != keys.end() ? *at->second : find_tuning_key(name);
}

// A key bounds decisions only, or nothing reads it: a change of it is decided
// again from recorded measures.
bool redecidable(const halvo::tuning_key &key) {
    return key.role == halvo::key_role::bounds || key.role == halvo::key_role::unread;
}

// The limit of a key with a range, as the instance applies it; nullptr for
// a key without one (or whose limit only advises).
const halvo::tuning_limit *range_limit(const halvo::tuning_key &key) {
    const halvo::tuning_limit *l = halvo::tuning_limit_of(key);
    return l != nullptr && l->advice == nullptr ? l : nullptr;
}

// The limits of a key for the ready line (nulls when it has none).
std::pair<json, json> limits_of(const halvo::tuning_key &key) {
    const halvo::tuning_limit *l = range_limit(key);
    if (l == nullptr) return {nullptr, nullptr};
    return {l->low, l->high};
}

// ---- one clip's labels and its scores ----

struct clip_labels {
    std::vector<label_range> ranges;  // sequence 0: scored on the clip's run alone
    size_t frames = 0, satisfiable = 0;
    std::vector<size_t> outputs;  // the labelled outputs, in output order
};

// The limit span of each pair of the measure-threshold table over its
// divisor, by measure and key; 0 for a key without limits.
double limit_span(const std::string &measure, const std::string &key) {
    static const std::map<std::pair<std::string, std::string>, double> spans = [] {
        std::map<std::pair<std::string, std::string>, double> m;
        for (const measure_bound &b : measure_bounds()) {
            const halvo::tuning_limit *l = range_limit(key_by_name(b.key));
            m[{b.measure, b.key}] = l != nullptr && l->high > l->low ? static_cast<double>(l->high - l->low) / b.divisor : 0;
        }
        return m;
    }();
    const auto at = spans.find({measure, key});
    return at != spans.end() ? at->second : 0;
}

// The normalised margin's scale of a bound key: its limit span over the
// divisor; without limits the size of the bound itself (at least 1).
double margin_scale(const deciding_measure &why) {
    const double span = limit_span(why.measure, why.key);
    return span > 0 ? span : std::max(1.0, std::fabs(why.threshold.value_or(0)));
}

// The margin over its key's scale; +-1 by agreement for a frame without a
// deciding measure (or one that is not a finite number).
double normalised_margin(const labelled_frame &f) {
    if (!f.why.margin || f.why.key.empty() || !std::isfinite(*f.why.margin)) return f.agrees ? 1 : -1;
    return *f.why.margin / margin_scale(f.why);
}

struct output_tally {
    size_t labelled = 0, agreeing = 0;
    double weight = 0, violations = 0;
};

// The CLIP record of a reply.
json clip_record(const std::string &name, const score_result &r) {
    size_t labelled = 0, satisfiable_frames = 0, agreeing = 0;
    double weight = 0, weight_agreeing = 0, violations = 0, margin_sum = 0, hinge = 0;
    std::optional<double> margin_min;
    std::map<size_t, output_tally> outputs;
    for (const labelled_frame &f : r.frames) {
        ++labelled;
        if (!satisfiable(f)) continue;
        ++satisfiable_frames;
        output_tally &o = outputs[f.output];
        ++o.labelled;
        o.weight += f.weight;
        weight += f.weight;
        if (f.agrees) {
            ++agreeing;
            ++o.agreeing;
            weight_agreeing += f.weight;
        } else {
            violations += f.weight;
            o.violations += f.weight;
        }
        const double m = normalised_margin(f);
        margin_min = margin_min ? std::min(*margin_min, m) : m;
        margin_sum += f.weight * std::clamp(m, -1.0, 1.0);
        hinge += f.weight * std::max(0.0, 0.05 - m);
    }
    json out = json::object();
    for (const auto &[k, o] : outputs)
        out[output_fields()[k].name] = {
            {"labelled", o.labelled}, {"agreeing", o.agreeing}, {"weight", o.weight}, {"violations", o.violations}};
    return {{"name", name},
            {"labelled", labelled},
            {"satisfiable", satisfiable_frames},
            {"agreeing", agreeing},
            {"weight", weight},
            {"weight_agreeing", weight_agreeing},
            {"violations", violations},
            {"margin_min", margin_min ? json(*margin_min) : json(nullptr)},
            {"margin_sum", margin_sum},
            {"hinge", hinge},
            {"outputs", out}};
}

// ---- recordings ----

// One clip replayed under a recording's document: the replay, and the core
// instance holding its measures.
struct clip_run {
    std::vector<run_result> run;  // one run: the clip's frames, re-decided in place
    std::shared_ptr<core_instance> core;
};

// The clips replayed under one set of values, recorded.
struct recording {
    key_texts values;
    std::unique_ptr<edited_document> edited;  // null: the starting document itself
    std::vector<clip_run> clips;
};

// Every output of every frame of two runs of one clip alike: "" or the first
// difference.
std::string first_difference(const run_result &a, const run_result &b) {
    if (a.frames.size() != b.frames.size()) return "the frame counts differ";
    for (size_t i = 0; i < a.frames.size(); ++i)
        for (size_t k = 0; k < output_fields().size(); ++k) {
            const frame_result &fa = a.frames[i], &fb = b.frames[i];
            if (fa.written[k] != fb.written[k] || (fa.written[k] && output_word(fa, k) != output_word(fb, k)))
                return "frame " + int_text(static_cast<int64_t>(i)) + " " + output_fields()[k].name +
                       ": re-decided " + output_text(fa, k, "%.9g") + ", replayed " + output_text(fb, k, "%.9g");
        }
    return "";
}

class fit_server {
public:
    fit_server(const replay_options &o, std::vector<sequence> seqs, const std::vector<label_range> &labels)
        : doc_(o.tuning), jobs_(jobs_of(o)), seqs_(std::move(seqs)), base_(loaded_texts(o.tuning)) {
        labels_.resize(seqs_.size());
        for (const label_range &l : labels) {
            label_range own = l;
            own.sequence = 0;
            labels_[l.sequence].ranges.push_back(own);
        }
        current_ = replay_under(base_);
        for (size_t c = 0; c < seqs_.size(); ++c) count_labels(c);
    }

    std::string ready_line() const {
        json clips = json::array(), keys = json::array();
        std::set<size_t> labelled;
        for (size_t c = 0; c < seqs_.size(); ++c) {
            json outputs = json::array();
            for (size_t k : labels_[c].outputs) {
                outputs.push_back(output_fields()[k].name);
                labelled.insert(k);
            }
            clips.push_back({{"name", seqs_[c].name},
                             {"frames", seqs_[c].replayed_frames()},
                             {"labelled", labels_[c].frames},
                             {"satisfiable", labels_[c].satisfiable},
                             {"outputs", outputs}});
        }
        const std::vector<halvo_tune::key_doc> docs = halvo_tune::key_doc_list();
        for (const halvo::tuning_key &key : halvo::tuning_keys) {
            const std::pair<json, json> lim = limits_of(key);
            keys.push_back({{"name", key.name},
                            {"type", key.type_name},
                            {"role", halvo::key_role_name(key.role)},
                            {"decides", halvo_tune::decided_outputs(docs[key_index(key)])},
                            {"lo", lim.first},
                            {"hi", lim.second},
                            {"value", base_[key_index(key)]}});
        }
        json outputs = json::array();
        for (size_t k : labelled) outputs.push_back(output_fields()[k].name);
        return line_of(
            {{"op", "ready"}, {"version", HALVO_VERSION}, {"clips", clips}, {"keys", keys}, {"labelled_outputs", outputs}});
    }

    // The reply line to one request line.
    std::string answer(const std::string &line) {
        json id = nullptr;
        try {
            const json request = parse_request(line);
            if (request.contains("id")) id = request["id"];
            if (!request.contains("op") || !request["op"].is_string()) throw request_error("a request needs \"op\"");
            const std::string op = request["op"];
            if (op == "eval") return line_of(eval(request, id));
            if (op == "cuts") return line_of(cuts(request, id));
            throw request_error("unknown op \"" + op + "\" (eval, cuts)");
        } catch (const std::exception &e) {
            return line_of({{"op", "error"}, {"id", id}, {"message", e.what()}});
        }
    }

private:
    static json parse_request(const std::string &line) {
        json request;
        try {
            request = json::parse(line);
        } catch (const json::exception &e) {
            throw request_error(std::string("not JSON: ") + e.what());
        }
        if (!request.is_object()) throw request_error("a request is a JSON object");
        return request;
    }

    void count_labels(size_t c) {
        const score_result r = score(c, current_->clips[c].run, numbers_of(base_));
        clip_labels &l = labels_[c];
        for (const labelled_frame &f : r.frames) {
            ++l.frames;
            if (satisfiable(f)) ++l.satisfiable;
        }
        for (const output_score &s : r.per_clip[0]) l.outputs.push_back(s.output);
    }

    // The values of a candidate: the starting document's with `sets` applied.
    key_texts candidate(const json &sets) const {
        if (!sets.is_object()) throw request_error("sets must be a JSON object {\"KEY\": \"VALUE\", ...}");
        key_texts values = base_;
        for (const auto &[name, value] : sets.items()) {
            if (!value.is_string() && !value.is_number())
                throw request_error("sets: the value of " + name + " must be text such as \"12\"");
            const halvo::tuning_key &key = find_tuning_key(name);
            values[key_index(key)] = checked_tuning_value(key, value.is_string() ? value.get<std::string>() : value.dump());
        }
        return values;
    }

    // The keys whose values differ between `values` and the current recording's.
    std::vector<const halvo::tuning_key *> changed_keys(const key_texts &values) const {
        std::vector<const halvo::tuning_key *> changed;
        for (const halvo::tuning_key &key : halvo::tuning_keys)
            if (values[key_index(key)] != current_->values[key_index(key)]) changed.push_back(&key);
        return changed;
    }

    bool redecides(const key_texts &values) const {
        const std::vector<const halvo::tuning_key *> changed = changed_keys(values);
        return std::all_of(changed.begin(), changed.end(), [](const halvo::tuning_key *k) { return redecidable(*k); });
    }

    // The settings that make the starting document hold `values`.
    std::vector<tuning_setting> settings_for(const key_texts &values) const {
        std::vector<tuning_setting> settings;
        for (const halvo::tuning_key &key : halvo::tuning_keys)
            if (values[key_index(key)] != base_[key_index(key)]) settings.push_back({key.name, values[key_index(key)]});
        return settings;
    }

    // Every clip replayed under `values`, recording (or, without `record`,
    // only replayed).
    std::unique_ptr<recording> replay_under(const key_texts &values, bool record = true) const {
        auto rec = std::make_unique<recording>();
        rec->values = values;
        const std::vector<tuning_setting> settings = settings_for(values);
        if (!settings.empty()) rec->edited = std::make_unique<edited_document>(doc_, settings);
        const std::string path = rec->edited ? rec->edited->path() : doc_;
        rec->clips.resize(seqs_.size());
        run_tasks(seqs_.size(), jobs_, [&](size_t c) {
            sequence seq = seqs_[c];
            seq.tuning = path;
            clip_run &clip = rec->clips[c];
            clip.run.push_back(run_sequence(std::move(seq), nullptr, nullptr,
                                            record ? core_beside_shared(&clip.core) : nullptr));
        });
        return rec;
    }

    // The "KEY=VALUE" changes that take the current recording's values to `values`.
    std::vector<std::string> changes_to(const key_texts &values) const {
        std::vector<std::string> changes;
        for (const halvo::tuning_key *key : changed_keys(values))
            changes.push_back(std::string(key->name) + "=" + values[key_index(*key)]);
        return changes;
    }

    // The current recording's clip `c` decided again with `changes`, in place.
    void redecide(size_t c, const std::vector<std::string> &changes) {
        clip_run &clip = current_->clips[c];
        std::vector<const char *> sets;
        for (const std::string &change : changes) sets.push_back(change.c_str());
        std::vector<scene_param> records = clip.core->given;
        char error[512] = {};
        if (halvo_workbench_redecide(clip.core->wb, sets.data(), static_cast<int32_t>(sets.size()), records.data(),
                                     static_cast<int32_t>(records.size()), error, sizeof error) != 0)
            throw request_error(seqs_[c].name + ": the recorded measures cannot be decided again: " + error);
        std::vector<frame_result> &frames = clip.run[0].frames;
        for (size_t i = 0; i < frames.size(); ++i) {
            frames[i].record = records[i];
            note_written(frames[i]);
        }
    }

    // The scores of clip `c`, the margins taken to the bounds' values.
    score_result score(size_t c, const std::vector<run_result> &run, const std::vector<double> &numbers) const {
        return score_runs(run, labels_[c].ranges, [&numbers](const run_result &, const std::string &name) {
            return std::optional<double>(numbers[key_index(key_by_name(name))]);
        });
    }

    // One candidate's result: its clips in order until their violations
    // exceed `stop_above`, each re-decided (and with `verify` checked against
    // a replay) or, when the candidate changes what is measured, replayed.
    json evaluate(const key_texts &values, const std::optional<double> &stop_above, bool verify) {
        const bool by_redecide = redecides(values);
        if (!by_redecide) current_ = replay_under(values);
        const std::vector<std::string> changes = by_redecide ? changes_to(values) : std::vector<std::string>();
        const std::unique_ptr<recording> replayed = verify && by_redecide ? replay_under(values, false) : nullptr;
        const std::vector<double> numbers = numbers_of(values);
        json clips = json::array();
        double violations = 0;
        bool stopped = false;
        for (size_t c = 0; c < seqs_.size() && !stopped; ++c) {
            if (by_redecide) redecide(c, changes);
            if (replayed) check_against(c, *replayed);
            const json clip = clip_record(seqs_[c].name, score(c, current_->clips[c].run, numbers));
            clips.push_back(clip);
            violations += clip["violations"].get<double>();
            stopped = stop_above && violations > *stop_above && c + 1 < seqs_.size();
        }
        return {{"path", by_redecide ? "redecide" : "replay"}, {"stopped", stopped}, {"clips", clips}};
    }

    // Every output of every frame of clip `c` as the replay decided it.
    void check_against(size_t c, const recording &replayed) const {
        const std::string d = first_difference(current_->clips[c].run[0], replayed.clips[c].run[0]);
        if (!d.empty()) throw request_error("verify: " + seqs_[c].name + ": " + d);
    }

    json eval(const json &request, const json &id) {
        if (!request.contains("candidates") || !request["candidates"].is_array())
            throw request_error("eval needs \"candidates\": a list of sets");
        std::optional<double> stop_above;
        if (request.contains("stop_above") && !request["stop_above"].is_null()) {
            if (!request["stop_above"].is_number()) throw request_error("stop_above must be a number or null");
            stop_above = request["stop_above"].get<double>();
        }
        const bool verify = request.value("verify", false);
        std::vector<key_texts> candidates;
        for (const json &sets : request["candidates"]) candidates.push_back(candidate(sets));
        json results = json::array();
        for (const key_texts &values : candidates) results.push_back(evaluate(values, stop_above, verify));
        return {{"op", "eval"}, {"id", id}, {"results", results}};
    }

    json cuts(const json &request, const json &id) {
        if (!request.contains("key") || !request["key"].is_string()) throw request_error("cuts needs \"key\"");
        const halvo::tuning_key &key = find_tuning_key(request["key"].get<std::string>());
        const key_texts values = candidate(request.value("sets", json::object()));
        if (!redecides(values)) current_ = replay_under(values);
        json measures = json::array();
        std::set<double> cut_values;
        for (const measure_bound &b : measure_bounds()) {
            if (key.name != std::string(b.key)) continue;
            measures.push_back(b.measure);
            for (const clip_run &clip : current_->clips) add_cuts(clip.run[0], b, cut_values);
        }
        if (measures.empty())
            throw request_error(std::string(key.name) + " bounds no measure of the measure-threshold table");
        return {{"op", "cuts"}, {"id", id}, {"key", key.name}, {"measures", measures},
                {"values", std::vector<double>(cut_values.begin(), cut_values.end())}};
    }

    // The measure's values on the analysed frames (the brightness on every
    // frame: the decision calls read it on each), on the key's scale.
    static void add_cuts(const run_result &run, const measure_bound &b, std::set<double> &out) {
        const bool every_frame = std::string(b.measure) == "bv";
        for (size_t i = 0; i < run.frames.size(); ++i) {
            if (!every_frame && run.frames[i].cls != frame_class::analysed) continue;
            const std::optional<double> v = measure_value(run, i, b.measure);
            if (v && std::isfinite(*v)) out.insert(b.mask > 0 ? *v : *v * b.divisor);
        }
    }

    std::string doc_;
    int jobs_;
    std::vector<sequence> seqs_;
    key_texts base_;
    std::vector<clip_labels> labels_;
    std::unique_ptr<recording> current_;
};

// One reply line to standard output, flushed.
void reply(const std::string &line) {
    if (std::fputs((line + "\n").c_str(), stdout) < 0 || std::fflush(stdout) != 0)
        throw input_error("standard output: cannot write a reply");
}

}  // namespace

mode_output fit_serve_mode(const replay_options &o, std::vector<sequence> seqs, std::istream &requests) {
    if (o.tuning.empty()) throw usage_error("fit-serve needs --tuning DOC: the candidates' values are relative to it");
    if (!o.sets.empty()) throw usage_error("fit-serve takes no --set: each request carries its own values");
    check_tunings(seqs);
    const std::vector<label_range> labels = corpus_labels(o, seqs);
    fit_server server(o, std::move(seqs), labels);
    reply(server.ready_line());
    std::string line;
    while (std::getline(requests, line)) {
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        reply(server.answer(line));
    }
    mode_output out;
    out.written = true;
    return out;
}

}  // namespace halvo_replay
