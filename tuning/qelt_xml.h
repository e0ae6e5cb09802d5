// XML access layer: plain pointer-and-status functions over the pugixml DOM
// and XPath, with typed value reads. Every function returns 0 for success and
// 1 for failure unless stated otherwise, logs its argument errors under the
// tag "qelt_xml" and lets no exception through.
//
// Readers are given the size of their destination in bytes and never write
// past it: a text with more tokens than the destination holds is not stored
// at all (its tokens are still counted), so no partial value is left behind.
#pragma once

#include <pugixml.hpp>

#include <cstddef>
#include <cstdint>

namespace halvo {

// How a reader converts a token and how wide each stored element is.
enum qelt_xml_data_type : uint32_t {
    qelt_xml_type_bool = 0,           // "BOOL", 8 bits: 1 when the integer is non-zero
    qelt_xml_type_int8 = 1,           // "int8", low 8 bits of the integer
    qelt_xml_type_uint8 = 2,          // "uint8", low 8 bits of the integer
    qelt_xml_type_int16 = 3,          // "int16", low 16 bits of the integer
    qelt_xml_type_uint16 = 4,         // "uint16", low 16 bits of the integer
    qelt_xml_type_int = 5,            // "int", 32-bit integer
    qelt_xml_type_uint = 6,           // "uint", 32-bit integer, converted as "int"
    qelt_xml_type_float = 7,          // "float", decimal floating point rounded to single
    qelt_xml_type_string = 8,         // "string", the token and its zero byte
    qelt_xml_type_long = 9,           // "long", 64-bit integer
    qelt_xml_type_unsigned_long = 10, // "unsigned long", 64-bit integer, converted as "long"
    qelt_xml_type_double = 11,        // "double", decimal floating point
};

// Longest text (bytes, without the zero byte) that the readers convert and
// the type check compares; longer texts are not read.
constexpr size_t qelt_xml_text_max = 255;

// Type name of a code ("int" for 5), or nullptr for an unknown code.
const char *qelt_xml_type_name(uint32_t data_type);
// Bytes of one stored element of a number or Boolean code; 0 for "string"
// and for unknown codes.
size_t qelt_xml_type_width(uint32_t data_type);

// Parses the file at `path` into `doc` when it is a regular file, opened and
// checked once: a directory, device or FIFO gives status_io_error without
// being read, a file that cannot be opened status_file_not_found.
pugi::xml_parse_result qelt_xml_load_regular_file(pugi::xml_document *doc, const char *path);

// Opens the document at `xml_file` (a regular file) into `*xml_doc`. On
// failure the handle is left as it was and nothing remains allocated.
int qelt_xml_init(pugi::xml_document **xml_doc, const char *xml_file);
// Closes the document held by `*xml_doc` and sets the handle to null.
int qelt_xml_praser_deinit(pugi::xml_document **xml_doc);

// First node selected by the XPath expression `node_tag` from the document,
// stored into `*node` (an empty node when nothing matches: status 1). An
// expression that is not valid XPath 1.0 stores nothing and returns 1.
int qelt_xml_get_node_by_tag(pugi::xml_document *xml_doc, const char *node_tag,
                             pugi::xml_node *node);
// The first node `node_tag` selects, as qelt_xml_praser_get looks it up:
// 0 with `*node` set (an empty node when nothing matches), 1 without a log
// line when the look-up cannot be made (bad argument, invalid XPath, out of
// memory).
int qelt_xml_select_first(pugi::xml_document *xml_doc, const char *node_tag, pugi::xml_node *node);
// First child element of `*node` named `name`; 1 when there is none.
int qelt_xml_get_child_node_by_tag(pugi::xml_node *node, const char *name,
                                   pugi::xml_node *child_node);
// First child node of `*node`, of any node type; 1 when there is none.
int qelt_xml_get_first_child(pugi::xml_node *node, pugi::xml_node *node_first);
// Next sibling of `*node`; 1 when there is none.
int qelt_xml_get_next_child(pugi::xml_node *node, pugi::xml_node *node_next);

// Node storage on the heap (an empty node), or nullptr when out of memory.
pugi::xml_node *qelt_xml_new_node();
// Frees a node made by qelt_xml_new_node and sets the pointer to null.
int qelt_xml_delete_node(pugi::xml_node **node);

// Reads the text of the child element `name` of a node into `value`
// (`value_size` bytes), converted as `data_type`. The node is `*node` when
// `node` is given, else the first match of `node_tag` from the document.
// The element's "length" attribute, when present and non-zero, is the number
// of tokens the text must hold; otherwise its "default" attribute is stored.
// 1 for a bad argument, 0 in every other case, also when nothing was stored.
int qelt_xml_praser_get(pugi::xml_document *xml_doc, pugi::xml_node *node, const char *node_tag,
                        const char *name, void *value, size_t value_size, uint32_t data_type);

// Reads attribute `attribute_name` of `*node` into `attribute_value`
// (`value_size` bytes); 1 when the attribute gives no token.
int qelt_xml_praser_get_attribute_value(pugi::xml_node *node, const char *attribute_name,
                                        void *attribute_value, size_t value_size,
                                        uint32_t data_type);

// Value parser: splits `text` at spaces (code 32) only and stores token i as
// element i of `value`; "string" copies every token to the start. Returns
// the number of tokens. Stores nothing when the text is longer than
// qelt_xml_text_max or its tokens do not all fit into `value_size` bytes.
int qelt_xml_parse_value(const char *text, void *value, size_t value_size, uint32_t data_type);

// 0 when `type_text` is the type name of `data_type` (or the code is
// unknown), 1 when it differs.
int qelt_xml_check_type(const char *type_text, uint32_t data_type);

}  // namespace halvo
