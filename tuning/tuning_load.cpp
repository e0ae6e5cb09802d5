#include "tuning_load.h"

#include "qelt_xml.h"

namespace halvo {

namespace {

// Bytes of one field: every field holds exactly one value, so a key text with
// several tokens does not fit and the layer stores none of them.
size_t field_size(const tuning_key &key) { return qelt_xml_type_width(key.type); }

}  // namespace

int tuning_param_read(pugi::xml_document *xml_doc, tuning_param *record) {
    // The parameter element is found once for all keys. When the look-up
    // cannot be made, each key looks it up itself and logs why it fails.
    pugi::xml_node params;
    const bool found = qelt_xml_select_first(xml_doc, tuning_node_path, &params) == 0;
    for (const tuning_key &key : tuning_keys)
        qelt_xml_praser_get(xml_doc, found ? &params : nullptr, tuning_node_path, key.name,
                            tuning_field(record, key), field_size(key), key.type);
    return 0;
}

int tuning_param_load(const char *path, tuning_param *record) {
    pugi::xml_document *doc = nullptr;
    const int opened = qelt_xml_init(&doc, path);
    tuning_param_read(doc, record);
    qelt_xml_praser_deinit(&doc);
    return opened;
}

}  // namespace halvo
