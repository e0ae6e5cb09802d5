// The XML access layer: value parser, type check, typed reads, node walking,
// document open and close, and the exact texts of its "qelt_xml" lines.
#include "support/guarded_buffer.h"
#include "support/test_support.h"
#include "tuning/qelt_xml.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

using namespace halvo;

namespace {

// Keeps just the captured messages logged under the qelt_xml tag, so a test can compare whole
// texts and a line from another part of the library does not disturb the comparison.
std::vector<std::string> xml_lines(const halvo_test::log_capture &log) { return log.messages("qelt_xml"); }

// A document parsed with the default options, as load_file uses them.
struct doc_from_text {
    // A parse error does not throw; it is left in result, so a test whose markup varies has to
    // check result itself. The text is read up to its first zero byte.
    explicit doc_from_text(const std::string &text) {
        doc = new pugi::xml_document();
        result = doc->load_string(text.c_str());
    }
    // Node handles point into the document's memory, so handles taken from doc must not be used
    // once this object goes out of scope.
    ~doc_from_text() { delete doc; }
    pugi::xml_document *doc;
    pugi::xml_parse_result result;
};

// Puts the elements directly under the two levels that path names. The names here and in path have
// to change together, otherwise the look-ups find no parent node.
std::string wrap(const std::string &elements) {
    return "<UNIFORM_SD_12345><tuning_param>" + elements + "</tuning_param></UNIFORM_SD_12345>";
}

constexpr const char *path = "UNIFORM_SD_12345/tuning_param";

}  // namespace

// One token per case: the stored bytes and the token count.
TEST(QeltXmlParse, ConvertsEachTypeAsTheCLibraryDoes) {
    struct row {
        const char *text;
        uint32_t type;
        int tokens;
        // Compared as a prefix: the listed bytes must match and the rest of the destination must
        // keep its fill. The uint16 row lists its low byte first, so the table expects a
        // little-endian host.
        std::vector<uint8_t> bytes;  // expected start of the destination
    };
    // The helpers copy the value's bytes with memcpy, so the expectation follows the host's byte
    // order. The uint row can use this signed helper because 42 has the same bytes either way.
    auto i32 = [](int32_t v) {
        std::vector<uint8_t> b(4);
        memcpy(b.data(), &v, 4);
        return b;
    };
    // Also used for the unsigned long row: a number past the range stops at INT64_MAX there, not
    // at the largest unsigned value.
    auto i64 = [](int64_t v) {
        std::vector<uint8_t> b(8);
        memcpy(b.data(), &v, 8);
        return b;
    };
    auto f32 = [](float v) {
        std::vector<uint8_t> b(4);
        memcpy(b.data(), &v, 4);
        return b;
    };
    auto f64 = [](double v) {
        std::vector<uint8_t> b(8);
        memcpy(b.data(), &v, 8);
        return b;
    };
    // Narrow integer types keep the low bits of a 32-bit conversion: 300 is 256 + 44 and stores
    // 44, 70000 is 0x11170 and stores 0x1170. Saturation comes first, so 4294967296 becomes
    // INT32_MAX, whose low byte is 255 and which counts as true for bool; wrapping would give 0 in
    // both. Bool converts a number and not a word, so "true" stores 0. In "ab cd" each string
    // token goes to the start of the destination, so the last one, cd, remains.
    const std::vector<row> rows = {
        {"300", qelt_xml_type_uint8, 1, {44}},
        {"-1", qelt_xml_type_uint8, 1, {255}},
        {"-1", qelt_xml_type_int8, 1, {255}},
        {"true", qelt_xml_type_bool, 1, {0}},
        {"2", qelt_xml_type_bool, 1, {1}},
        {"-7", qelt_xml_type_bool, 1, {1}},
        {"70000", qelt_xml_type_uint16, 1, {0x70, 0x11}},
        {"12abc", qelt_xml_type_int, 1, i32(12)},
        {"0x10", qelt_xml_type_int, 1, i32(0)},
        {"+42", qelt_xml_type_uint, 1, i32(42)},
        // Line breaks and tabs belong to the token they touch.
        {"\n\t5\n", qelt_xml_type_int, 1, i32(5)},
        // Beyond 32 bits the integer saturates instead of wrapping.
        {"99999999999", qelt_xml_type_int, 1, i32(INT32_MAX)},
        {"-99999999999", qelt_xml_type_int, 1, i32(INT32_MIN)},
        {"4294967296", qelt_xml_type_bool, 1, {1}},
        {"4294967296", qelt_xml_type_uint8, 1, {255}},
        {"5000000000", qelt_xml_type_long, 1, i64(5000000000LL)},
        {"99999999999999999999", qelt_xml_type_unsigned_long, 1, i64(INT64_MAX)},
        {"-99999999999999999999", qelt_xml_type_long, 1, i64(INT64_MIN)},
        {"1,5", qelt_xml_type_float, 1, f32(1.0f)},
        {"0.1", qelt_xml_type_float, 1, f32(static_cast<float>(0.1))},
        {"0x1p3", qelt_xml_type_float, 1, f32(8.0f)},
        {"abc", qelt_xml_type_float, 1, f32(0.0f)},
        {"1e60", qelt_xml_type_float, 1, f32(INFINITY)},
        {"0.1", qelt_xml_type_double, 1, f64(0.1)},
        {"ab cd", qelt_xml_type_string, 2, {'c', 'd', 0}},
        {"1   2", qelt_xml_type_int, 2, [] {
             // Three spaces separate the tokens just as one would, so the two integers lie next to
             // each other in 8 bytes and the count is 2.
             std::vector<uint8_t> b(8);
             const int32_t v[2] = {1, 2};
             memcpy(b.data(), v, 8);
             return b;
         }()},
        {"  7  ", qelt_xml_type_int, 1, i32(7)},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(std::string("text [") + r.text + "] type " + std::to_string(r.type));
        // The longest expected value takes 8 of these 16 bytes, so each row leaves filled bytes
        // behind it that reveal an element stored too wide.
        std::vector<uint8_t> dest(16, 0xAA);
        // The capacity is given in bytes. The return value counts tokens, including one such as
        // "abc" that converts to 0.
        EXPECT_EQ(qelt_xml_parse_value(r.text, dest.data(), dest.size(), r.type), r.tokens);
        EXPECT_EQ(std::vector<uint8_t>(dest.begin(), dest.begin() + r.bytes.size()), r.bytes);
        // Nothing beyond the stored elements changes.
        for (size_t i = r.bytes.size(); i < dest.size(); ++i) EXPECT_EQ(dest[i], 0xAA) << i;
    }
}

TEST(QeltXmlParse, EmptyOrSpacesOnlyStoresNothing) {
    for (const char *text : {"", " ", "     "}) {
        // Starts at a value other than 0, so that storing a zero for an empty text would show up
        // as a change.
        int32_t v = 123;
        EXPECT_EQ(qelt_xml_parse_value(text, &v, sizeof v, qelt_xml_type_int), 0);
        EXPECT_EQ(v, 123);
    }
}

// A text with more tokens than the destination holds stores none of them and
// never writes past the destination (the buffer ends at an inaccessible page).
TEST(QeltXmlParse, TooManyTokensStoreNothingAndNothingPastTheEnd) {
    halvo_test::log_capture log;
    halvo_test::guarded_buffer<int32_t> two(2);
    ASSERT_TRUE(two.ok());
    two[0] = 11;
    two[1] = 22;
    // Three integers need 12 bytes and 8 are given. The return value still counts all three
    // tokens, so a caller cannot take a non-zero result as proof that something was stored; it has
    // to compare the count with what its destination holds.
    EXPECT_EQ(qelt_xml_parse_value("1 2 3", two.data(), 2 * sizeof(int32_t), qelt_xml_type_int), 3);
    EXPECT_EQ(two[0], 11);
    EXPECT_EQ(two[1], 22);
    // Two integers fill the 8 bytes exactly, which is accepted and logs nothing.
    EXPECT_EQ(qelt_xml_parse_value("1 2", two.data(), 2 * sizeof(int32_t), qelt_xml_type_int), 2);
    EXPECT_EQ(two[0], 1);
    EXPECT_EQ(two[1], 2);

    halvo_test::guarded_buffer<char> text(4);
    ASSERT_TRUE(text.ok());
    memcpy(text.data(), "abc", 4);
    // "xy" would fit by itself, but "toolong" needs 8 bytes with its terminator. Neither is
    // stored, so the size of the whole text has to be settled before the first token is written.
    EXPECT_EQ(qelt_xml_parse_value("xy toolong", text.data(), 4, qelt_xml_type_string), 2);
    EXPECT_STREQ(text.data(), "abc");
    // Three characters and the terminator take the 4 bytes exactly.
    EXPECT_EQ(qelt_xml_parse_value("xyz", text.data(), 4, qelt_xml_type_string), 1);
    EXPECT_STREQ(text.data(), "xyz");

    EXPECT_EQ(xml_lines(log),
              (std::vector<std::string>{
                  " qelt_xml_parse_value: 3 tokens do not fit into 8 bytes, not stored\n",
                  " qelt_xml_parse_value: 2 tokens do not fit into 4 bytes, not stored\n"}));
}

TEST(QeltXmlParse, TextOver255BytesIsNotRead) {
    halvo_test::log_capture log;
    // 254 spaces and one digit make 255 bytes, the longest text that is still read.
    std::string at_limit = std::string(254, ' ') + "7";
    int32_t v = 0;
    EXPECT_EQ(qelt_xml_parse_value(at_limit.c_str(), &v, sizeof v, qelt_xml_type_int), 1);
    EXPECT_EQ(v, 7);
    EXPECT_TRUE(xml_lines(log).empty());

    // A cut text would give 1234 here; the whole text is refused instead.
    std::string over = std::string(252, ' ') + "12345";
    // 252 spaces and five digits make 257 bytes. The refusal returns 0, the same as an empty text,
    // and leaves the destination alone; the log line is what tells the two apart.
    v = 0;
    EXPECT_EQ(qelt_xml_parse_value(over.c_str(), &v, sizeof v, qelt_xml_type_int), 0);
    EXPECT_EQ(v, 0);
    EXPECT_EQ(xml_lines(log), std::vector<std::string>{" qelt_xml_parse_value: text of 257 bytes over 255, not read\n"});
    // A type name of 303 bytes is answered as a mismatch. The call comes after the log comparison,
    // so this test says nothing about a line it may write.
    EXPECT_EQ(qelt_xml_check_type((std::string(300, ' ') + "int").c_str(), qelt_xml_type_int), 1);
}

TEST(QeltXmlParse, UnknownCodeLogsPerTokenAndStoresNothing) {
    halvo_test::log_capture log;
    int32_t v = 5;
    // Code 12 is the first one past the known range of 0 to 11. The tokens are still counted, and
    // each one logs its own line, so two tokens give two equal lines.
    EXPECT_EQ(qelt_xml_parse_value("1 2", &v, sizeof v, 12), 2);
    EXPECT_EQ(v, 5);
    // An unknown code answers 0, the same as a matching name, so the result alone does not prove
    // that the types agree.
    EXPECT_EQ(qelt_xml_check_type("int", 40), 0);
    EXPECT_EQ(xml_lines(log), (std::vector<std::string>{"  unknown data_type: 12\n", "  unknown data_type: 12\n",
                                                         "  unknown data_type: 40\n"}));
}

TEST(QeltXmlCheckType, NamesCompareExactly) {
    // The position in this array is the type code. Other tests pass codes as bare numbers: 5 is
    // int and 7 is float.
    const char *names[] = {"BOOL", "int8", "uint8", "int16", "uint16", "int",
                           "uint", "float", "string", "long", "unsigned long", "double"};
    for (uint32_t code = 0; code < 12; ++code) {
        EXPECT_EQ(qelt_xml_check_type(names[code], code), 0) << code;
        EXPECT_STREQ(qelt_xml_type_name(code), names[code]);
    }
    // A mismatch returns 1. Letter case, a trailing space, an empty name and a name that merely
    // contains the right one all count as different.
    EXPECT_EQ(qelt_xml_check_type("INT", qelt_xml_type_int), 1);
    EXPECT_EQ(qelt_xml_check_type("int ", qelt_xml_type_int), 1);
    EXPECT_EQ(qelt_xml_check_type("", qelt_xml_type_int), 1);
    EXPECT_EQ(qelt_xml_check_type("uint", qelt_xml_type_int), 1);
}

TEST(QeltXmlGet, MatchingTypeStoresAndLogsNothing) {
    halvo_test::log_capture log;
    doc_from_text d(wrap("<frame_interval type=\"int\">7</frame_interval>"));
    int32_t v = 0;
    // With a null node the parent element is found through path; a given node would take
    // precedence over it.
    EXPECT_EQ(qelt_xml_praser_get(d.doc, nullptr, path, "frame_interval", &v, sizeof v, 5), 0);
    EXPECT_EQ(v, 7);
    EXPECT_TRUE(xml_lines(log).empty());
}

// Each case reads `name` with code 5 into four integers that start as 0.
TEST(QeltXmlGet, TypeLengthAndDefaultCases) {
    struct row {
        const char *element;
        std::vector<int32_t> expected;
        // Compared as a whole, so an empty list demands that the read logged nothing under the
        // tag.
        std::vector<std::string> lines;
    };
    // A type mismatch is logged, but the text is still converted with the caller's code, as the
    // uint row shows. The default comes in when the token count differs from length: "1 2 3"
    // counts 3, so length 4 replaces it with the four nines, while length 3 keeps 1, 2, 3 and the
    // untouched 0. For an absent element the external type is logged as empty and nothing is
    // stored.
    const std::vector<row> rows = {
        {"<v type=\"uint\">7</v>", {7, 0, 0, 0},
         {" qelt_xml_praser_get: name:v, internal_type:5, external_type: uint\n"}},
        {"<v type=\"int\" length=\"4\" default=\"9 9 9 9\">1 2 3</v>", {9, 9, 9, 9},
         {" qelt_xml_praser_get: name:v, length:4, value:1 2 3, defalt_value: 9 9 9 9\n"}},
        {"<v type=\"int\" length=\"3\" default=\"9 9 9 9\">1 2 3</v>", {1, 2, 3, 0}, {}},
        {"<v type=\"int\" length=\"1\" default=\"5\"></v>", {5, 0, 0, 0},
         {" qelt_xml_praser_get: name:v, length:1, value:, defalt_value: 5\n"}},
        // A length that the text misses without a default keeps what the text gave.
        {"<v type=\"int\" length=\"2\">4</v>", {4, 0, 0, 0},
         {" qelt_xml_praser_get: name:v, length:2, value:4, defalt_value: \n"}},
        // Without a length the default is never used.
        {"<v type=\"int\" default=\"5\"></v>", {0, 0, 0, 0}, {}},
        {"<v type=\"int\" length=\"0\" default=\"5\">   </v>", {0, 0, 0, 0}, {}},
        {"<w type=\"int\">1</w>", {0, 0, 0, 0},
         {" qelt_xml_praser_get: name:v, internal_type:5, external_type: \n"}},
        {"<v>3</v>", {3, 0, 0, 0}, {" qelt_xml_praser_get: name:v, internal_type:5, external_type: \n"}},
        // An element that begins with a child element has no text of its own.
        {"<v type=\"int\"><x>1</x>2</v>", {0, 0, 0, 0}, {}},
        {"<v type=\"int\"><![CDATA[ 6 ]]></v>", {6, 0, 0, 0}, {}},
        {"<v type=\"int\">&#x38;</v>", {8, 0, 0, 0}, {}},
        // Only the first element of a name counts.
        {"<v type=\"int\">1</v><v type=\"int\">2</v>", {1, 0, 0, 0}, {}},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.element);
        // Each row gets its own capture and document, so a line from one row cannot count for the
        // next.
        halvo_test::log_capture log;
        doc_from_text d(wrap(r.element));
        // Malformed markup in a row could otherwise pass for a missing element.
        ASSERT_TRUE(d.result);
        std::vector<int32_t> v(4, 0);
        // The result is 0 in all rows, also for a wrong type, a missing element or a count that
        // misses length. A caller learns of these from the log and from the values it set
        // beforehand.
        EXPECT_EQ(qelt_xml_praser_get(d.doc, nullptr, path, "v", v.data(), 4 * sizeof(int32_t), 5), 0);
        EXPECT_EQ(v, r.expected);
        EXPECT_EQ(xml_lines(log), r.lines);
    }
}

TEST(QeltXmlGet, DefaultIsBoundedByTheDestinationToo) {
    halvo_test::log_capture log;
    // Both texts hold two tokens, against a length of 1 and room for one integer. The count of 2
    // misses length, so the default is tried and meets the same capacity check; v keeps its 0 and
    // the call still returns 0.
    doc_from_text d(wrap("<v type=\"int\" length=\"1\" default=\"3 4\">1 2</v>"));
    halvo_test::guarded_buffer<int32_t> v(1);
    ASSERT_TRUE(v.ok());
    v[0] = 0;
    EXPECT_EQ(qelt_xml_praser_get(d.doc, nullptr, path, "v", v.data(), sizeof(int32_t), 5), 0);
    EXPECT_EQ(v[0], 0);
    // The two equal lines come from the text and then from the default; the summary line follows
    // both.
    EXPECT_EQ(xml_lines(log),
              (std::vector<std::string>{
                  " qelt_xml_parse_value: 2 tokens do not fit into 4 bytes, not stored\n",
                  " qelt_xml_parse_value: 2 tokens do not fit into 4 bytes, not stored\n",
                  " qelt_xml_praser_get: name:v, length:1, value:1 2, defalt_value: 3 4\n"}));
}

TEST(QeltXmlGet, GivenNodeAndBadArguments) {
    doc_from_text d(wrap("<v type=\"float\">2.5</v>"));
    pugi::xml_node node = d.doc->child("UNIFORM_SD_12345").child("tuning_param");
    float f = 0;
    halvo_test::log_capture log;
    // A given node is used and node_tag ignored.
    EXPECT_EQ(qelt_xml_praser_get(d.doc, &node, "nothing", "v", &f, sizeof f, 7), 0);
    EXPECT_EQ(f, 2.5f);
    EXPECT_TRUE(xml_lines(log).empty());

    f = 0;
    // A bad argument returns 1, unlike a missing element, which returns 0.
    EXPECT_EQ(qelt_xml_praser_get(d.doc, nullptr, nullptr, "v", &f, sizeof f, 7), 1);
    EXPECT_EQ(qelt_xml_praser_get(nullptr, nullptr, path, "v", &f, sizeof f, 7), 1);
    // Document and value are both null here and the value is reported, so value is tested before
    // the document.
    EXPECT_EQ(qelt_xml_praser_get(nullptr, nullptr, path, "v", nullptr, 4, 7), 1);
    EXPECT_EQ(qelt_xml_praser_get(d.doc, nullptr, path, nullptr, &f, sizeof f, 7), 1);
    EXPECT_EQ(qelt_xml_praser_get(d.doc, nullptr, "UNIFORM_SD_12345/[", "v", &f, sizeof f, 7), 1);
    EXPECT_EQ(f, 0.0f);
    const std::vector<std::string> lines = xml_lines(log);
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], "qelt_xml_praser_get:node and node_tag is null\n");
    EXPECT_EQ(lines[1], "qelt_xml_praser_get:xml_doc is null\n");
    EXPECT_EQ(lines[2], "qelt_xml_praser_get:value is null\n");
    EXPECT_EQ(lines[3], "qelt_xml_praser_get:name is null\n");
    // What follows the prefix is left unchecked, so the wording of the error description may
    // change.
    EXPECT_EQ(lines[4].rfind("qelt_xml_praser_get:invalid xpath [UNIFORM_SD_12345/[]: ", 0), 0u) << lines[4];
}

TEST(QeltXmlNode, GetNodeByTag) {
    doc_from_text d("<a><b id=\"1\"/><b id=\"2\"/></a>");
    halvo_test::log_capture log;
    pugi::xml_node n;
    // Two b elements match the path; the first in document order is the one returned.
    EXPECT_EQ(qelt_xml_get_node_by_tag(d.doc, "a/b", &n), 0);
    EXPECT_STREQ(n.attribute("id").value(), "1");
    EXPECT_TRUE(xml_lines(log).empty());

    // The failed look-up overwrites n, which held the first b, with an empty node.
    EXPECT_EQ(qelt_xml_get_node_by_tag(d.doc, "a/c", &n), 1);
    EXPECT_TRUE(n.empty());
    // A first entry that is an attribute gives an empty node.
    n = d.doc->first_child();
    EXPECT_EQ(qelt_xml_get_node_by_tag(d.doc, "a/b/@id", &n), 1);
    EXPECT_TRUE(n.empty());
    // Filled again because the next calls must leave n alone: a look-up that finds no node clears
    // it, while an expression that cannot be evaluated to nodes does not touch it.
    n = d.doc->first_child();
    EXPECT_EQ(qelt_xml_get_node_by_tag(d.doc, "a/b[", &n), 1);
    // "1 + 1" is valid XPath but yields a number and no node set, so it is reported like the
    // broken expression.
    EXPECT_EQ(qelt_xml_get_node_by_tag(d.doc, "1 + 1", &n), 1);
    EXPECT_FALSE(n.empty());  // left as it was
    EXPECT_EQ(qelt_xml_get_node_by_tag(nullptr, "a", &n), 1);
    EXPECT_EQ(qelt_xml_get_node_by_tag(d.doc, nullptr, &n), 1);
    EXPECT_EQ(qelt_xml_get_node_by_tag(d.doc, "a", nullptr), 1);

    const std::vector<std::string> lines = xml_lines(log);
    // Stops the test before the indexing below if a line is missing. The seven failed calls wrote
    // one line each, and the successful look-up wrote none.
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[0], "qelt_xml_get_node_by_tag: get node fail\n");
    EXPECT_EQ(lines[1], "qelt_xml_get_node_by_tag: get node fail\n");
    EXPECT_EQ(lines[2].rfind("qelt_xml_get_node_by_tag: invalid xpath [a/b[]: ", 0), 0u) << lines[2];
    EXPECT_EQ(lines[3].rfind("qelt_xml_get_node_by_tag: invalid xpath [1 + 1]: ", 0), 0u) << lines[3];
    EXPECT_EQ(lines[4], "qelt_xml_get_node_by_tag: xml_doc is null\n");
    EXPECT_EQ(lines[5], "qelt_xml_get_node_by_tag: node_tag is null\n");
    EXPECT_EQ(lines[6], "qelt_xml_get_node_by_tag: node is null\n");
}

TEST(QeltXmlNode, ChildFirstNextAndTheirMessages) {
    doc_from_text d("<a><!--c--><b/>text<c/></a>");
    pugi::xml_node a = d.doc->child("a");
    pugi::xml_node n;
    halvo_test::log_capture log;
    EXPECT_EQ(qelt_xml_get_child_node_by_tag(&a, "c", &n), 0);
    EXPECT_STREQ(n.name(), "c");
    // Names are case-sensitive, and a miss empties n without writing a line.
    EXPECT_EQ(qelt_xml_get_child_node_by_tag(&a, "C", &n), 1);
    EXPECT_TRUE(n.empty());
    pugi::xml_node first;
    EXPECT_EQ(qelt_xml_get_first_child(&a, &first), 0);  // comments are not kept
    EXPECT_STREQ(first.name(), "b");
    pugi::xml_node next;
    // Siblings include text nodes, so a caller that expects elements has to check the type of what
    // it gets.
    EXPECT_EQ(qelt_xml_get_next_child(&first, &next), 0);
    EXPECT_EQ(next.type(), pugi::node_pcdata);
    // The same handle serves as input and output, which lets a loop advance a single variable. The
    // next call starts at c, the last child, and returns 1.
    EXPECT_EQ(qelt_xml_get_next_child(&next, &next), 0);
    EXPECT_EQ(qelt_xml_get_next_child(&next, &next), 1);
    EXPECT_EQ(qelt_xml_get_first_child(&first, &n), 1);
    // Running out of siblings or having no children is a normal end of a walk: it returns 1
    // without a line. The null arguments below do log.
    EXPECT_TRUE(xml_lines(log).empty());

    EXPECT_EQ(qelt_xml_get_child_node_by_tag(&a, "b", nullptr), 1);
    EXPECT_EQ(qelt_xml_get_child_node_by_tag(nullptr, "b", &n), 1);
    EXPECT_EQ(qelt_xml_get_first_child(&a, nullptr), 1);
    EXPECT_EQ(qelt_xml_get_first_child(nullptr, &n), 1);
    EXPECT_EQ(qelt_xml_get_next_child(nullptr, &n), 1);
    EXPECT_EQ(qelt_xml_get_next_child(&a, nullptr), 1);
    EXPECT_EQ(qelt_xml_get_next_child(nullptr, nullptr), 1);  // node is tested first
    EXPECT_EQ(qelt_xml_get_first_child(nullptr, nullptr), 1);  // node_first is tested first
    const std::string colon = "\xEF\xBC\x9A";  // the full-width colon U+FF1A
    // Some messages have a space after the colon and some have none. The comparison is exact, so
    // these differences have to be kept.
    EXPECT_EQ(xml_lines(log), (std::vector<std::string>{
                                  "qelt_xml_get_child_node_by_tag" + colon + "child_node is null\n",
                                  "qelt_xml_get_child_node_by_tag" + colon + " node is null\n",
                                  "qelt_xml_get_first_child" + colon + "node_first is null\n",
                                  "qelt_xml_get_first_child" + colon + " node is null\n",
                                  "qelt_xml_get_next_child" + colon + " node is null\n",
                                  "qelt_xml_get_next_child" + colon + " node_next is null\n",
                                  "qelt_xml_get_next_child" + colon + " node is null\n",
                                  "qelt_xml_get_first_child" + colon + "node_first is null\n",
                              }));
}

TEST(QeltXmlNode, NewAndDeleteNode) {
    halvo_test::log_capture log;
    // The handle lives on the heap and belongs to the caller. It refers to no element until a
    // look-up fills it, and it has to go back through qelt_xml_delete_node.
    pugi::xml_node *node = qelt_xml_new_node();
    ASSERT_NE(node, nullptr);
    EXPECT_TRUE(node->empty());
    doc_from_text d(wrap("<v type=\"int\">3</v>"));
    EXPECT_EQ(qelt_xml_get_node_by_tag(d.doc, path, node), 0);
    int32_t v = 0;
    EXPECT_EQ(qelt_xml_praser_get(d.doc, node, nullptr, "v", &v, sizeof v, 5), 0);
    EXPECT_EQ(v, 3);
    // Takes the address of the pointer so that it can be set to null; the second call then finds
    // nothing to delete and is refused with 1.
    EXPECT_EQ(qelt_xml_delete_node(&node), 0);
    EXPECT_EQ(node, nullptr);
    EXPECT_EQ(qelt_xml_delete_node(&node), 1);
    EXPECT_EQ(qelt_xml_delete_node(nullptr), 1);
    EXPECT_EQ(xml_lines(log), (std::vector<std::string>{"qelt_xml_delete_node: *node is NULL\n",
                                                         "qelt_xml_delete_node: node is null\n"}));
}

TEST(QeltXmlAttribute, ReadsAndReportsMissingValues) {
    doc_from_text d("<a n=\"12 13\" s=\"  \" f=\"0.5\"/>");
    pugi::xml_node a = d.doc->child("a");
    halvo_test::log_capture log;
    int16_t two[2] = {0, 0};
    // The 4 bytes hold both int16 tokens: an attribute value is split at spaces just like element
    // text.
    EXPECT_EQ(qelt_xml_praser_get_attribute_value(&a, "n", two, sizeof two, qelt_xml_type_int16), 0);
    EXPECT_EQ(two[0], 12);
    EXPECT_EQ(two[1], 13);
    double f = 0;
    EXPECT_EQ(qelt_xml_praser_get_attribute_value(&a, "f", &f, sizeof f, qelt_xml_type_double), 0);
    EXPECT_EQ(f, 0.5);
    EXPECT_TRUE(xml_lines(log).empty());
    int32_t v = 9;
    // Unlike an element without text, an attribute that is absent or holds just spaces is an
    // error. Both cases return 1 with the same line, and v keeps its 9.
    EXPECT_EQ(qelt_xml_praser_get_attribute_value(&a, "s", &v, sizeof v, 5), 1);
    EXPECT_EQ(qelt_xml_praser_get_attribute_value(&a, "absent", &v, sizeof v, 5), 1);
    EXPECT_EQ(v, 9);
    EXPECT_EQ(qelt_xml_praser_get_attribute_value(nullptr, "n", &v, sizeof v, 5), 1);
    EXPECT_EQ(qelt_xml_praser_get_attribute_value(&a, "n", nullptr, sizeof v, 5), 1);
    EXPECT_EQ(qelt_xml_praser_get_attribute_value(&a, nullptr, &v, sizeof v, 5), 1);
    EXPECT_EQ(xml_lines(log),
              (std::vector<std::string>{
                  "qelt_xml_praser_get_attribute_value: external_attribute_value is null\n",
                  "qelt_xml_praser_get_attribute_value: external_attribute_value is null\n",
                  "qelt_xml_praser_get_attribute_value: node is null\n",
                  "qelt_xml_praser_get_attribute_value: attribute_value is null\n",
                  "qelt_xml_praser_get_attribute_value: attribute_name is null\n"}));
}

TEST(QeltXmlDocument, OpenCloseAndFailures) {
    halvo_test::temp_dir dir;
    const std::string good = dir.path() + "/good.xml";
    const std::string bad = dir.path() + "/bad.xml";
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before qelt_xml_init opens it.
    std::ofstream(good) << wrap("<v type=\"int\">1</v>");
    std::ofstream(bad) << "<a><b></a>";

    halvo_test::log_capture log;
    pugi::xml_document *doc = nullptr;
    EXPECT_EQ(qelt_xml_init(&doc, good.c_str()), 0);
    ASSERT_NE(doc, nullptr);
    // Closing sets the pointer to null, so the repeated call finds no document and returns 1.
    EXPECT_EQ(qelt_xml_praser_deinit(&doc), 0);
    EXPECT_EQ(doc, nullptr);
    EXPECT_EQ(qelt_xml_praser_deinit(&doc), 1);
    EXPECT_EQ(xml_lines(log), (std::vector<std::string>{"qelt_xml_init enter\n", "qelt_xml_init end\n",
                                                         "qelt_xml_praser_deinit enter\n",
                                                         "qelt_xml_praser_deinit end\n",
                                                         "qelt_xml_praser_deinit enter\n",
                                                         " *xml_doc is NULL\n"}));

    // Drops the lines of the first half, so the second comparison covers the failures alone.
    log.clear();
    // A non-null value that is compared but not dereferenced. Starting from null would not tell an
    // untouched pointer from one that was reset.
    pugi::xml_document *const marker = reinterpret_cast<pugi::xml_document *>(0x1);
    doc = marker;
    const std::string missing = dir.path() + "/missing.xml";
    EXPECT_EQ(qelt_xml_init(&doc, missing.c_str()), 1);
    EXPECT_EQ(qelt_xml_init(&doc, bad.c_str()), 1);
    EXPECT_EQ(qelt_xml_init(&doc, nullptr), 1);
    EXPECT_EQ(doc, marker);  // untouched on failure
    EXPECT_EQ(qelt_xml_init(nullptr, good.c_str()), 1);
    EXPECT_EQ(qelt_xml_praser_deinit(nullptr), 1);
    // A failed open logs its reason and no end line. The 1 for the missing file is pugixml's
    // status_file_not_found.
    EXPECT_EQ(xml_lines(log),
              (std::vector<std::string>{
                  "qelt_xml_init enter\n", " xml_file[" + missing + "]\n", " load_file_result [1]\n",
                  "qelt_xml_init enter\n", " xml_file[" + bad + "]\n",
                  " load_file_result [" + std::to_string(pugi::status_end_element_mismatch) + "]\n",
                  "qelt_xml_init enter\n", " xml_file is null\n",
                  "qelt_xml_init enter\n", " xml_doc is null\n",
                  "qelt_xml_praser_deinit enter\n", " xml_doc is null\n"}));
}

// The layer writes at debug priority whatever the library's level.
TEST(QeltXmlDocument, LinesIgnoreTheLogLevel) {
    halvo_test::log_level_scope quiet(0);
    halvo_test::log_capture log;
    pugi::xml_document *doc = nullptr;
    EXPECT_EQ(qelt_xml_praser_deinit(&doc), 1);
    // Counts lines of any tag, so output from elsewhere in the library would break this as well.
    ASSERT_EQ(log.lines().size(), 2u);
    for (const auto &line : log.lines()) {
        EXPECT_EQ(line.priority, 3);
        EXPECT_EQ(line.tag, "qelt_xml");
    }
}

namespace {

// pugixml's allocator, made to fail while `fail_pugixml_allocations` is set.
bool fail_pugixml_allocations = false;
// Kept at namespace scope because pugixml takes plain function pointers, which cannot carry an
// object.
pugi::allocation_function saved_allocate = nullptr;
void *failing_allocate(size_t size) { return fail_pugixml_allocations ? nullptr : saved_allocate(size); }

struct pugixml_out_of_memory {
    // The current allocator is saved before the switch, since failing_allocate forwards to it. The
    // deallocation function stays the same throughout, so memory obtained before the switch can be
    // freed after it and the other way round.
    pugixml_out_of_memory() {
        saved_allocate = pugi::get_memory_allocation_function();
        pugi::set_memory_management_functions(&failing_allocate, pugi::get_memory_deallocation_function());
    }
    // Also runs when an ASSERT leaves the test early, so later tests get the previous allocator
    // back.
    ~pugixml_out_of_memory() {
        fail_pugixml_allocations = false;
        pugi::set_memory_management_functions(saved_allocate, pugi::get_memory_deallocation_function());
    }
};

}  // namespace

// Out of memory inside pugixml: a load reports its status, an XPath look-up
// is caught and reported; nothing throws to the caller.
TEST(QeltXmlDocument, OutOfMemoryInsidePugixml) {
    halvo_test::temp_dir dir;
    const std::string good = dir.path() + "/good.xml";
    std::ofstream(good) << wrap("<v type=\"int\">1</v>");
    // Installed with failures still switched off. The flag is raised just around the calls under
    // test, so the loads and reads between them work.
    pugixml_out_of_memory oom;

    halvo_test::log_capture log;
    pugi::xml_document *doc = nullptr;
    fail_pugixml_allocations = true;
    EXPECT_EQ(qelt_xml_init(&doc, good.c_str()), 1);
    fail_pugixml_allocations = false;
    EXPECT_EQ(doc, nullptr);
    // The same file loads once memory is available again, so the failed attempt does not block a
    // retry.
    ASSERT_EQ(qelt_xml_init(&doc, good.c_str()), 0);

    pugi::xml_node node;
    int32_t v = 0;
    fail_pugixml_allocations = true;
    // Evaluating the expression needs memory of its own, so the look-up fails although the
    // document is already loaded.
    EXPECT_EQ(qelt_xml_get_node_by_tag(doc, path, &node), 1);
    EXPECT_EQ(qelt_xml_praser_get(doc, nullptr, path, "v", &v, sizeof v, 5), 1);
    fail_pugixml_allocations = false;
    EXPECT_EQ(v, 0);
    EXPECT_EQ(qelt_xml_praser_get(doc, nullptr, path, "v", &v, sizeof v, 5), 0);
    EXPECT_EQ(v, 1);
    EXPECT_EQ(qelt_xml_praser_deinit(&doc), 0);

    EXPECT_EQ(xml_lines(log),
              (std::vector<std::string>{
                  "qelt_xml_init enter\n", " xml_file[" + good + "]\n",
                  " load_file_result [" + std::to_string(pugi::status_out_of_memory) + "]\n",
                  "qelt_xml_init enter\n", "qelt_xml_init end\n",
                  "qelt_xml_get_node_by_tag: out of memory\n", "qelt_xml_praser_get:out of memory\n",
                  "qelt_xml_praser_deinit enter\n", "qelt_xml_praser_deinit end\n"}));
}
