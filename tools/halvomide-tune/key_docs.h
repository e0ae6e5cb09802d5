// halvomide-tune docs: the key reference, written from the key table.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace halvo_tune {

// One key of tuning/tuning_keys.def with its documentation columns; `stage`
// and `page` are those of the TUNING_STAGE the key stands under.
struct key_doc {
    const char *name;
    const char *type;
    const char *unit;
    const char *decides;  // outputs separated by ", ", or "none" or "label"
    const char *meaning;
    const char *stage;
    const char *page;
    const char *role;  // bounds, shapes, stage_switch, frame_control or unread
};

// Every key, in record order.
std::vector<key_doc> key_doc_list();

// Whether no stage reads the key ("none" or "label" in its decides column).
bool key_unread(const key_doc &key);

// Whether the key only names the document ("label": a version field), so
// that a value other than 0 is expected and draws no warning.
bool key_label(const key_doc &key);

// The items of the decides column, in order; empty for an unread key.
std::vector<std::string> decided_outputs(const key_doc &key);

// Writes docs/tuning-keys.md: one table per stage (key, type, unit, decides,
// meaning), keys read by nothing marked and counted.
void write_key_docs(std::ostream &out);

}  // namespace halvo_tune
