// What-if edits of a tuning document: a key of the library's key table set
// to a value its type holds, written into a private copy of the document so
// that the library's loader reads the copy exactly as it reads any document.
#pragma once

#include "tuning_setting.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace halvo_replay {

// The reading of KEY=VALUE, shared with halvomide-tune set.
using halvo_tools::checked_tuning_value;
using halvo_tools::find_tuning_key;
using halvo_tools::float_value_text;
using halvo_tools::parse_setting;
using halvo_tools::tuning_setting;

// The text of `key`'s element in the document at `path`, as written, or
// "(absent)" when the document has no such element.
std::string document_value(const std::string &path, const std::string &key);

// A private copy of the document at `source` (mkstemp in TMPDIR, removed by
// the destructor) with every setting applied: the key's element text is
// replaced (the element is added when the document lacks it), and its
// "length" and "default" attributes, which could make the loader take
// another value, are dropped.
class edited_document {
public:
    edited_document(const std::string &source, const std::vector<tuning_setting> &settings);
    ~edited_document();
    edited_document(const edited_document &) = delete;
    edited_document &operator=(const edited_document &) = delete;
    const std::string &path() const { return path_; }

private:
    std::string path_;
};

// The edited copies a run needs, one per source document and list of
// settings, made before any replay starts and removed together.
class document_store {
public:
    // The path to replay for `source` with `settings` (the source itself
    // when there are none).
    const std::string &path_for(const std::string &source, const std::vector<tuning_setting> &settings);

    // The document a copy was made from and the settings applied to it.
    struct origin {
        std::string source;
        std::vector<tuning_setting> settings;
    };
    // The origin of the copy at `path`; nullptr when `path` is no copy.
    const origin *origin_of(const std::string &path) const;

private:
    std::map<std::string, std::unique_ptr<edited_document>> copies_;
    std::map<std::string, origin> origins_;  // by the copy's path
};

}  // namespace halvo_replay
