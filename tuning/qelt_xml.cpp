/*
 * Loads XML files through pugixml and reads typed values from their nodes. qelt_xml_init hands the
 * caller a document, the lookup functions fill node handles that point into it, and
 * qelt_xml_praser_deinit deletes it, after which those handles must not be used. Typed reads of
 * elements and attributes both end in qelt_xml_parse_value, which splits a text at spaces and
 * checks that the tokens fit before store_token writes them. XPath and allocation exceptions
 * raised in the lookups are caught and become return codes.
 */
#include "qelt_xml.h"

#include "base/log.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace halvo {

namespace {

// Indexed by the data type number, so the order must match the type constants. The spelling
// matters too, because qelt_xml_check_type compares it with the document's text exactly.
constexpr const char *type_names[] = {
    "BOOL", "int8", "uint8", "int16", "uint16", "int", "uint",
    "float", "string", "long", "unsigned long", "double",
};
constexpr uint32_t type_count = sizeof type_names / sizeof type_names[0];

// A 255-byte text holds at most 128 tokens.
constexpr int max_tokens = (qelt_xml_text_max + 1) / 2;

// Integer reading of atoi and atol (blanks, optional sign, decimal digits),
// saturated at the bounds of the result type instead of wrapping.
int64_t to_int64(const char *token) { return strtoll(token, nullptr, 10); }

// Double to single precision with IEEE round-to-nearest, overflow included
// (a plain cast of a value beyond the float range is not defined in C++).
float to_single(double d) {
    // The bound lies halfway between the largest float and 2^128, where round-to-nearest goes to
    // infinity. NaN fails both comparisons and reaches the cast.
    if (d >= 0x1.ffffffp127) return HUGE_VALF;
    if (d <= -0x1.ffffffp127) return -HUGE_VALF;
    return static_cast<float>(d);
}

int32_t to_int32(const char *token) {
    // Read in 64 bits first so that the clamping sees the real size: "3000000000" becomes
    // 2147483647. A token without leading digits reads as 0.
    const long long v = strtoll(token, nullptr, 10);
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(v);
}

// Writes without checking the room; qelt_xml_parse_value has already compared the tokens with the
// size of the destination.
void store_token(const char *token, unsigned char *dest, int index, uint32_t data_type) {
    // The byte offset of the element. The values are copied with memcpy, so `dest` needs no
    // particular alignment.
    const size_t at = static_cast<size_t>(index) * qelt_xml_type_width(data_type);
    switch (data_type) {
    case qelt_xml_type_bool: {
        // Any number other than 0 is stored as 1, so a BOOL element holds no other byte.
        const uint8_t v = to_int32(token) != 0 ? 1 : 0;
        memcpy(dest + at, &v, 1);
        break;
    }
    case qelt_xml_type_int8:
    case qelt_xml_type_uint8: {
        // Keeps the low 8 bits, which serves the signed and the unsigned type alike: -1 is stored
        // as 255 and 300 as 44.
        const uint8_t v = static_cast<uint8_t>(static_cast<uint32_t>(to_int32(token)) & 0xffu);
        memcpy(dest + at, &v, 1);
        break;
    }
    case qelt_xml_type_int16:
    case qelt_xml_type_uint16: {
        // The low 16 bits, in the same way: 70000 is stored as 4464.
        const uint16_t v = static_cast<uint16_t>(static_cast<uint32_t>(to_int32(token)) & 0xffffu);
        memcpy(dest + at, &v, 2);
        break;
    }
    case qelt_xml_type_int:
    case qelt_xml_type_uint: {
        const int32_t v = to_int32(token);
        memcpy(dest + at, &v, 4);
        break;
    }
    case qelt_xml_type_float: {
        const float v = to_single(strtod(token, nullptr));
        memcpy(dest + at, &v, 4);
        break;
    }
    case qelt_xml_type_string:
        // The index is not used: each token goes to the start of `dest`, so of "ab cd" the text
        // "cd" remains.
        memcpy(dest, token, strlen(token) + 1);
        break;
    case qelt_xml_type_long:
    case qelt_xml_type_unsigned_long: {
        const int64_t v = to_int64(token);
        memcpy(dest + at, &v, 8);
        break;
    }
    case qelt_xml_type_double: {
        const double v = strtod(token, nullptr);
        memcpy(dest + at, &v, 8);
        break;
    }
    default:
        break;
    }
}

// The node that `node_tag` selects first from the document (empty when none).
// Throws what pugixml throws: xpath_exception or std::bad_alloc.
pugi::xml_node select_first(pugi::xml_document *doc, const char *node_tag) {
    const pugi::xpath_node_set result = doc->select_nodes(node_tag);
    return result.empty() ? pugi::xml_node() : result[0].node();
}

// Reads all of the open regular file `fd` of `size` bytes and parses it.
pugi::xml_parse_result parse_file_bytes(pugi::xml_document *doc, int fd, size_t size) {
    pugi::xml_parse_result result;
    // malloc(0) may return null, which would be mistaken for lack of memory, so an empty file
    // still asks for one byte.
    char *bytes = static_cast<char *>(malloc(size > 0 ? size : 1));
    if (bytes == nullptr) {
        result.status = pugi::status_out_of_memory;
        return result;
    }
    size_t got = 0;
    // read may deliver less than asked for, so it is repeated until the expected size is reached.
    // A call interrupted by a signal is retried.
    while (got < size) {
        const ssize_t n = read(fd, bytes + got, size - got);
        if (n < 0 && errno == EINTR) continue;
        // An error, or the end of a file that became shorter since its size was taken.
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    // A partial file is reported as an I/O error and not parsed, as its text would be cut off.
    if (got < size) {
        result.status = pugi::status_io_error;
    } else {
        result = doc->load_buffer(bytes, got);
    }
    // load_buffer parses a copy of its own, so the document does not depend on these bytes.
    free(bytes);
    return result;
}

}  // namespace

pugi::xml_parse_result qelt_xml_load_regular_file(pugi::xml_document *doc, const char *path) {
    pugi::xml_parse_result result;
    // Non-blocking, so that opening a FIFO does not wait for a writer.
    const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        result.status = pugi::status_file_not_found;
        return result;
    }
    struct stat st;
    // The open descriptor is examined, not the path, so the check and the reading concern the same
    // file. Directories, pipes and devices are refused. The size comparison matters where size_t
    // is narrower than the file size.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) > SIZE_MAX) {
        result.status = pugi::status_io_error;
    } else {
        result = parse_file_bytes(doc, fd, static_cast<size_t>(st.st_size));
    }
    close(fd);
    return result;
}

// The quiet counterpart of qelt_xml_get_node_by_tag: it logs nothing, and a tag without a match is
// a success that leaves an empty node. Callers have to test the node themselves.
int qelt_xml_select_first(pugi::xml_document *xml_doc, const char *node_tag, pugi::xml_node *node) {
    if (xml_doc == nullptr || node_tag == nullptr || node == nullptr) return 1;
    try {
        *node = select_first(xml_doc, node_tag);
    } catch (const pugi::xpath_exception &) {
        return 1;
    } catch (const std::bad_alloc &) {
        return 1;
    }
    return 0;
}

const char *qelt_xml_type_name(uint32_t data_type) {
    return data_type < type_count ? type_names[data_type] : nullptr;
}

// Strings have no fixed width and give 0, as unknown types do, so a caller must rule out both
// before dividing by the result.
size_t qelt_xml_type_width(uint32_t data_type) {
    switch (data_type) {
    case qelt_xml_type_bool:
    case qelt_xml_type_int8:
    case qelt_xml_type_uint8: return 1;
    case qelt_xml_type_int16:
    case qelt_xml_type_uint16: return 2;
    case qelt_xml_type_int:
    case qelt_xml_type_uint:
    case qelt_xml_type_float: return 4;
    case qelt_xml_type_long:
    case qelt_xml_type_unsigned_long:
    case qelt_xml_type_double: return 8;
    default: return 0;
    }
}

// Returns the number of tokens found, not of values stored: it is the full count even when they do
// not fit. A blank text gives 0 and leaves `value` untouched.
int qelt_xml_parse_value(const char *text, void *value, size_t value_size, uint32_t data_type) {
    if (text == nullptr) text = "";
    const size_t length = strlen(text);
    // The working buffer has a fixed size. A longer text is dropped as a whole instead of being
    // cut, since a cut could shorten its last number.
    if (length > qelt_xml_text_max) {
        xml_log(" qelt_xml_parse_value: text of %zu bytes over %zu, not read\n", length,
                qelt_xml_text_max);
        return 0;
    }
    char buffer[qelt_xml_text_max + 1];
    // The copy includes the terminator and is modified below, while `text` stays as it was.
    memcpy(buffer, text, length + 1);

    // Split at spaces only; tabs and line breaks stay inside their token.
    const char *tokens[max_tokens];
    int count = 0;
    char *p = buffer;
    // Each round skips spaces, records where a token starts and ends it in place with a null byte.
    // "1 2  3" gives three tokens, as repeated spaces do not produce empty ones.
    for (;;) {
        while (*p == ' ') ++p;
        if (*p == '\0') break;
        tokens[count++] = p;
        while (*p != ' ' && *p != '\0') ++p;
        // The last token already ends at the terminator; stepping past it would leave the text.
        if (*p == '\0') break;
        *p++ = '\0';
    }

    // Has to come before the size check, where an unknown type's width of 0 would be a divisor.
    // The count is still returned.
    if (data_type >= type_count) {
        for (int i = 0; i < count; ++i) xml_log("  unknown data_type: %d\n", static_cast<int>(data_type));
        return count;
    }

    // Every token must fit, or none is stored: no partial value is left.
    bool fits = true;
    if (data_type == qelt_xml_type_string) {
        // Strings overwrite one another at the start of the buffer, so each must fit alone, with
        // its terminator.
        for (int i = 0; i < count && fits; ++i) fits = strlen(tokens[i]) + 1 <= value_size;
    } else {
        // Dividing the room avoids an overflow from multiplying the count: 12 bytes hold 3 ints,
        // so a fourth token makes the check fail.
        fits = static_cast<size_t>(count) <= value_size / qelt_xml_type_width(data_type);
    }
    if (!fits) {
        xml_log(" qelt_xml_parse_value: %d tokens do not fit into %zu bytes, not stored\n", count,
                value_size);
        return count;
    }

    unsigned char *dest = static_cast<unsigned char *>(value);
    for (int i = 0; i < count; ++i) store_token(tokens[i], dest, i, data_type);
    return count;
}

// Returns 0 for a match and 1 for a different name. An unknown data type is only logged and also
// gives 0.
int qelt_xml_check_type(const char *type_text, uint32_t data_type) {
    if (data_type >= type_count) {
        xml_log("  unknown data_type: %d\n", static_cast<int>(data_type));
        return 0;
    }
    if (type_text == nullptr) type_text = "";
    // A text over the working buffer's 255 bytes can name no type.
    if (strlen(type_text) > qelt_xml_text_max) return 1;
    return strcmp(type_text, type_names[data_type]) == 0 ? 0 : 1;
}

// On success the caller owns the document and releases it with qelt_xml_praser_deinit. *xml_doc is
// written only then, so after a failure it keeps its former value. A document it already pointed
// to is not deleted here.
int qelt_xml_init(pugi::xml_document **xml_doc, const char *xml_file) {
    xml_log("qelt_xml_init enter\n");
    if (xml_doc == nullptr) {
        xml_log(" xml_doc is null\n");
        return 1;
    }
    if (xml_file == nullptr) {
        xml_log(" xml_file is null\n");
        return 1;
    }
    pugi::xml_document *doc = nullptr;
    try {
        doc = new pugi::xml_document();
    } catch (const std::bad_alloc &) {
        xml_log(" doc is null\n");
        return 1;
    }
    // Every failure (out of memory included) is reported in the status.
    const pugi::xml_parse_result result = qelt_xml_load_regular_file(doc, xml_file);
    if (result.status != pugi::status_ok) {
        xml_log(" xml_file[%s]\n", xml_file);
        xml_log(" load_file_result [%d]\n", static_cast<int>(result.status));
        // The document has not been handed out yet, so it must be deleted here.
        delete doc;
        return 1;
    }
    *xml_doc = doc;
    xml_log("qelt_xml_init end\n");
    return 0;
}

// Clears the caller's pointer after deleting, so a second call reports 1 instead of deleting
// twice. Copies of the pointer elsewhere are not cleared.
int qelt_xml_praser_deinit(pugi::xml_document **xml_doc) {
    xml_log("qelt_xml_praser_deinit enter\n");
    if (xml_doc == nullptr) {
        xml_log(" xml_doc is null\n");
        return 1;
    }
    if (*xml_doc == nullptr) {
        xml_log(" *xml_doc is NULL\n");
        return 1;
    }
    delete *xml_doc;
    *xml_doc = nullptr;
    xml_log("qelt_xml_praser_deinit end\n");
    return 0;
}

int qelt_xml_get_node_by_tag(pugi::xml_document *xml_doc, const char *node_tag,
                             pugi::xml_node *node) {
    if (xml_doc == nullptr) {
        xml_log("qelt_xml_get_node_by_tag: xml_doc is null\n");
        return 1;
    }
    if (node_tag == nullptr) {
        xml_log("qelt_xml_get_node_by_tag: node_tag is null\n");
        return 1;
    }
    if (node == nullptr) {
        xml_log("qelt_xml_get_node_by_tag: node is null\n");
        return 1;
    }
    try {
        *node = select_first(xml_doc, node_tag);
    } catch (const pugi::xpath_exception &e) {
        xml_log("qelt_xml_get_node_by_tag: invalid xpath [%s]: %s\n", node_tag, e.what());
        return 1;
    } catch (const std::bad_alloc &) {
        xml_log("qelt_xml_get_node_by_tag: out of memory\n");
        return 1;
    }
    // No match counts as a failure here, but *node has been overwritten with the empty node by
    // then.
    if (node->empty()) {
        xml_log("qelt_xml_get_node_by_tag: get node fail\n");
        return 1;
    }
    return 0;
}

// Looks at direct children only. *child_node is assigned even when nothing is found, and is then
// empty.
int qelt_xml_get_child_node_by_tag(pugi::xml_node *node, const char *name,
                                   pugi::xml_node *child_node) {
    if (child_node == nullptr) {
        xml_log("qelt_xml_get_child_node_by_tag\uff1achild_node is null\n");
        return 1;
    }
    if (node == nullptr) {
        xml_log("qelt_xml_get_child_node_by_tag\uff1a node is null\n");
        return 1;
    }
    if (name == nullptr) {
        xml_log("qelt_xml_get_child_node_by_tag\uff1a name is null\n");
        return 1;
    }
    *child_node = node->child(name);
    return child_node->empty() ? 1 : 0;
}

// Starts a walk over the children that qelt_xml_get_next_child continues; either returns 1 when
// there is no further node.
int qelt_xml_get_first_child(pugi::xml_node *node, pugi::xml_node *node_first) {
    if (node_first == nullptr) {
        xml_log("qelt_xml_get_first_child\uff1anode_first is null\n");
        return 1;
    }
    if (node == nullptr) {
        xml_log("qelt_xml_get_first_child\uff1a node is null\n");
        return 1;
    }
    *node_first = node->first_child();
    return node_first->empty() ? 1 : 0;
}

// Both arguments may point to the same node, since the sibling is determined before the
// assignment. A loop can therefore advance a single handle.
int qelt_xml_get_next_child(pugi::xml_node *node, pugi::xml_node *node_next) {
    if (node == nullptr) {
        xml_log("qelt_xml_get_next_child\uff1a node is null\n");
        return 1;
    }
    if (node_next == nullptr) {
        xml_log("qelt_xml_get_next_child\uff1a node_next is null\n");
        return 1;
    }
    *node_next = node->next_sibling();
    return node_next->empty() ? 1 : 0;
}

// Allocates only a handle, empty at first, which must be released with qelt_xml_delete_node.
pugi::xml_node *qelt_xml_new_node() {
    try {
        return new pugi::xml_node();
    } catch (const std::bad_alloc &) {
        xml_log("qelt_xml_new_node: node is null\n");
        return nullptr;
    }
}

int qelt_xml_delete_node(pugi::xml_node **node) {
    if (node == nullptr) {
        xml_log("qelt_xml_delete_node: node is null\n");
        return 1;
    }
    if (*node == nullptr) {
        xml_log("qelt_xml_delete_node: *node is NULL\n");
        return 1;
    }
    // Deletes the handle alone; the element it referred to stays in the document.
    delete *node;
    *node = nullptr;
    return 0;
}

int qelt_xml_praser_get(pugi::xml_document *xml_doc, pugi::xml_node *node, const char *node_tag,
                        const char *name, void *value, size_t value_size, uint32_t data_type) {
    if (value == nullptr) {
        xml_log("qelt_xml_praser_get:value is null\n");
        return 1;
    }
    if (xml_doc == nullptr) {
        xml_log("qelt_xml_praser_get:xml_doc is null\n");
        return 1;
    }
    pugi::xml_node parent;
    // A given node takes precedence, and `node_tag` is then not looked at.
    if (node != nullptr) {
        parent = *node;
    } else if (node_tag == nullptr) {
        xml_log("qelt_xml_praser_get:node and node_tag is null\n");
        return 1;
    } else {
        // Looked up afresh on every call; nothing is cached.
        try {
            parent = select_first(xml_doc, node_tag);
        } catch (const pugi::xpath_exception &e) {
            xml_log("qelt_xml_praser_get:invalid xpath [%s]: %s\n", node_tag, e.what());
            return 1;
        } catch (const std::bad_alloc &) {
            xml_log("qelt_xml_praser_get:out of memory\n");
            return 1;
        }
    }
    if (name == nullptr) {
        xml_log("qelt_xml_praser_get:name is null\n");
        return 1;
    }

    // pugixml accepts calls on empty nodes and returns empty results. A missing parent or element
    // therefore is no error here: its text is empty, nothing is stored, the length reads as 0 and
    // the function returns 0, leaving the caller's value as it was.
    const pugi::xml_node element = parent.child(name);
    const char *external_type = element.attribute("type").value();
    // A differing type is logged but does not stop the read; `data_type` decides how the text is
    // stored.
    if (qelt_xml_check_type(external_type, data_type) != 0)
        xml_log(" qelt_xml_praser_get: name:%s, internal_type:%d, external_type: %s\n", name,
                static_cast<int>(data_type), external_type);

    // The element's text is its first child node, so <a>1 2</a> yields "1 2".
    const char *text = element.first_child().value();
    const int count = qelt_xml_parse_value(text, value, value_size, data_type);

    // The number of values the element declares. An absent attribute reads as 0, which switches
    // the comparison off.
    const int length = to_int32(element.attribute("length").value());
    if (length == 0 || length == count) return 0;

    // The declared length does not match, for example 3 with the text "1 2", so the default is
    // read over what was stored above. Tokens it does not have leave the earlier values in place.
    const char *default_text = element.attribute("default").value();
    qelt_xml_parse_value(default_text, value, value_size, data_type);
    xml_log(" qelt_xml_praser_get: name:%s, length:%d, value:%s, defalt_value: %s\n", name, length,
            text, default_text);
    return 0;
}

int qelt_xml_praser_get_attribute_value(pugi::xml_node *node, const char *attribute_name,
                                        void *attribute_value, size_t value_size,
                                        uint32_t data_type) {
    if (node == nullptr) {
        xml_log("qelt_xml_praser_get_attribute_value: node is null\n");
        return 1;
    }
    if (attribute_value == nullptr) {
        xml_log("qelt_xml_praser_get_attribute_value: attribute_value is null\n");
        return 1;
    }
    if (attribute_name == nullptr) {
        xml_log("qelt_xml_praser_get_attribute_value: attribute_name is null\n");
        return 1;
    }
    const char *text = node->attribute(attribute_name).value();
    // Unlike in qelt_xml_praser_get, an attribute that is absent or blank is a failure, because no
    // token was found.
    if (qelt_xml_parse_value(text, attribute_value, value_size, data_type) == 0) {
        xml_log("qelt_xml_praser_get_attribute_value: external_attribute_value is null\n");
        return 1;
    }
    return 0;
}

}  // namespace halvo
