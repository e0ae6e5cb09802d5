// The XML value reader with arbitrary text, data type, "length" and
// "default": qelt_xml_parse_value on the raw text, then qelt_xml_praser_get
// on an element that carries the text and the two attributes. The value
// buffer is exactly as large as the size the reader is given, so a write
// past it is an AddressSanitizer finding; a number text that does not fit,
// or bytes written past the stored elements, stop the target.
//
// Input: a data type byte, a size byte, then the text, "length" and
// "default" separated by zero bytes (missing parts are empty; a missing
// separator leaves the attribute out).
#include "base/log.h"
#include "platform/host.h"
#include "tuning/qelt_xml.h"

#include <pugixml.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Next zero-terminated part of the input; false when the input has ended.
bool next_part(const uint8_t *&p, const uint8_t *end, std::string *out) {
    if (p >= end) return false;
    const uint8_t *q = p;
    while (q < end && *q != 0) ++q;
    out->assign(reinterpret_cast<const char *>(p), static_cast<size_t>(q - p));
    p = q < end ? q + 1 : end;
    return true;
}

}  // namespace

#if !defined(HALVO_FUZZ_NO_ENTRY)
extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    halvo::host_set_log_sink([](void *, int, const char *, const char *) {}, nullptr);
    return 0;
}
#endif

// One input; also replayed by the regression tests of the test suite.
namespace halvo_fuzz {
int xml_value_input(const uint8_t *data, size_t size) {
    if (size < 2) return 0;
    const uint32_t data_type = data[0] % 13;  // the twelve codes and one unknown
    const size_t value_size = data[1];        // 0..255 bytes, as a caller might give
    const uint8_t *p = data + 2;
    const uint8_t *end = data + size;
    std::string text, length, fallback;
    next_part(p, end, &text);
    const bool has_length = next_part(p, end, &length);
    const bool has_default = next_part(p, end, &fallback);

    // An exact-size heap block (at least one byte so that it is a real block).
    unsigned char *value = static_cast<unsigned char *>(malloc(value_size ? value_size : 1));
    if (value == nullptr) return 0;
    // The reader stores a number element per token only when every token
    // fits, and never writes past the elements it stores.
    memset(value, 0xa5, value_size);
    const int count = halvo::qelt_xml_parse_value(text.c_str(), value, value_size, data_type);
    const size_t width = halvo::qelt_xml_type_width(data_type);
    if (count < 0) __builtin_trap();
    if (width > 0) {
        const bool fits = text.size() <= halvo::qelt_xml_text_max && static_cast<size_t>(count) * width <= value_size;
        const size_t untouched_from = fits ? static_cast<size_t>(count) * width : 0;
        for (size_t i = untouched_from; i < value_size; ++i)
            if (value[i] != 0xa5) __builtin_trap();
    }

    pugi::xml_document doc;
    pugi::xml_node root = doc.append_child("r");
    pugi::xml_node element = root.append_child("k");
    element.append_attribute("type") = halvo::qelt_xml_type_name(data_type) ? halvo::qelt_xml_type_name(data_type) : "";
    if (has_length) element.append_attribute("length") = length.c_str();
    if (has_default) element.append_attribute("default") = fallback.c_str();
    element.append_child(pugi::node_pcdata).set_value(text.c_str());
    halvo::qelt_xml_praser_get(&doc, &root, nullptr, "k", value, value_size, data_type);
    halvo::qelt_xml_praser_get(&doc, nullptr, "/r", "k", value, value_size, data_type);
    halvo::qelt_xml_praser_get_attribute_value(&element, "default", value, value_size, data_type);
    free(value);
    return 0;
}
}  // namespace halvo_fuzz

#if !defined(HALVO_FUZZ_NO_ENTRY)
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    return halvo_fuzz::xml_value_input(data, size);
}
#endif
