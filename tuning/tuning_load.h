// Loading of the tuning document into the parameter record.
#pragma once

#include "tuning_param.h"

#include <pugixml.hpp>

namespace halvo {

// Where the keys stand in a tuning document.
constexpr const char *tuning_root_name = "UNIFORM_SD_12345";
constexpr const char *tuning_node_name = "tuning_param";
constexpr const char *tuning_node_path = "UNIFORM_SD_12345/tuning_param";

// Opens the document at `path`, reads every key into `record` (which the
// caller has zeroed) and closes it. 0 when the document opened, 1 when not.
int tuning_param_load(const char *path, tuning_param *record);

// Reads all keys, in record order, from an open document (or none when
// `xml_doc` is null) into `record`. A key text that does not hold exactly one
// token is not stored, unless its "length" and "default" attributes apply.
// Returns 0.
int tuning_param_read(pugi::xml_document *xml_doc, tuning_param *record);

}  // namespace halvo
