// Loading of the tuning document: every key in record order through the XML
// layer, the document's shape, the one-token rule and the init log lines.
#include "support/test_support.h"
#include "tuning/tuning_load.h"

#include <gtest/gtest.h>
#include <pugixml.hpp>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using namespace halvo;

namespace {

// A distinct value per key, by its index in the record.
std::string value_text(size_t i, const tuning_key &key) {
    // The text is a function of index and type only, and expect_value repeats the same formula, so
    // the two must change together. Index 90 gives "90.25" for a float, "34" for a uint8 (290 -
    // 256) and "1090" for any other type.
    std::ostringstream s;
    // A quarter has an exact binary form, so the value survives the trip through text and can be
    // compared with plain equality.
    if (key.type == tuning_type_code_float)
        s << i << ".25";
    else if (key.type == tuning_type_code_uint8)
        s << (200 + i) % 256;
    else
        s << 1000 + static_cast<int>(i);
    return s.str();
}

// Finds the field through tuning_field, so it checks whichever member the key record points at.
// The key name is attached to each failure because the caller runs this in a loop over the whole
// table.
void expect_value(const tuning_param &p, size_t i, const tuning_key &key) {
    const void *field = tuning_field(&p, key);
    if (key.type == tuning_type_code_float) {
        float f;
        // The field arrives as an untyped pointer; copying its bytes reads it without relying on
        // alignment or aliasing.
        memcpy(&f, field, 4);
        EXPECT_EQ(f, static_cast<float>(static_cast<double>(i) + 0.25)) << key.name;
    } else if (key.type == tuning_type_code_uint8) {
        EXPECT_EQ(*static_cast<const uint8_t *>(field), (200 + i) % 256) << key.name;
    } else {
        int32_t v;
        memcpy(&v, field, 4);
        EXPECT_EQ(v, 1000 + static_cast<int>(i)) << key.name;
    }
}

// Elements come out in tuning_keys order, and each carries the record's own type_name as its type
// attribute. That agreement is what lets a full load run without a single mismatch line.
std::string all_keys(const std::string &indent = "  ") {
    std::string out;
    for (size_t i = 0; i < tuning_key_count; ++i) {
        const tuning_key &k = tuning_keys[i];
        out += indent + "<" + k.name + " type=\"" + k.type_name + "\">" + value_text(i, k) + "</" + k.name + ">\n";
    }
    return out;
}

// The keys text goes in verbatim, so callers can pass an empty string, XML comments or unknown
// elements. The two enclosing names matter: DocumentShape shows that other names there leave the
// fields at zero.
std::string document(const std::string &keys) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<UNIFORM_SD_12345>\n<tuning_param>\n" + keys +
           "</tuning_param>\n</UNIFORM_SD_12345>\n";
}

// Keeps the directory object alive for as long as the path is in use. dir must stay declared
// before path, because members are initialised in declaration order and path is built from
// dir.path().
struct doc_file {
    halvo_test::temp_dir dir;
    std::string path;
    explicit doc_file(const std::string &content) : path(dir.path() + "/tuning.xml") {
        // The stream is a temporary, destroyed at the end of this statement, so the content is
        // flushed and the file closed before a test loads it.
        std::ofstream(path, std::ios::binary) << content;
    }
};

// Compares raw bytes over the whole struct, so a change in a field the test never names is noticed
// too. A float holding -0.0 would count as changed.
bool all_zero(const tuning_param &p) {
    const tuning_param zero{};
    return memcmp(&p, &zero, sizeof p) == 0;
}

// The first two lines come before the key reads and the last two after them; ReadsInRecordOrder
// relies on that split by index. The spelling has to match the logged text byte for byte.
const std::vector<std::string> open_close = {"qelt_xml_init enter\n", "qelt_xml_init end\n",
                                             "qelt_xml_praser_deinit enter\n", "qelt_xml_praser_deinit end\n"};

// The leading space and the final newline are part of the message. An empty external stands for a
// key with no element in the document, so the line then ends in "external_type: " and the newline.
std::string mismatch(const char *name, int type, const std::string &external = "") {
    return " qelt_xml_praser_get: name:" + std::string(name) + ", internal_type:" + std::to_string(type) +
           ", external_type: " + external + "\n";
}

}  // namespace

// Comparing the complete list of lines, not just searching it, proves that no key logged a
// mismatch or a refused value.
TEST(TuningLoad, AllKeysFillEveryFieldWithOnlyOpenAndCloseLines) {
    doc_file f(document(all_keys()));
    halvo_test::log_capture log;
    tuning_param p{};
    EXPECT_EQ(tuning_param_load(f.path.c_str(), &p), 0);
    for (size_t i = 0; i < tuning_key_count; ++i) expect_value(p, i, tuning_keys[i]);
    EXPECT_EQ(log.messages("qelt_xml"), open_close);
    // Names the member directly instead of going through tuning_field, which ties diff_thrd to
    // index 90 of the table. The expected value is 290 - 256 = 34.
    EXPECT_EQ(p.diff_thrd, (200 + 90) % 256);  // field 91, read as an unsigned byte
}

// The reads follow the record order: with an empty tuning_param every key
// logs its type-mismatch line, in the order of the fields.
TEST(TuningLoad, ReadsInRecordOrder) {
    doc_file f(document(""));
    halvo_test::log_capture log;
    tuning_param p{};
    // Absent keys are not a failure: the load still returns 0 and leaves their fields alone.
    EXPECT_EQ(tuning_param_load(f.path.c_str(), &p), 0);
    std::vector<std::string> expected = {open_close[0], open_close[1]};
    for (const tuning_key &k : tuning_keys) expected.push_back(mismatch(k.name, static_cast<int>(k.type)));
    expected.push_back(open_close[2]);
    expected.push_back(open_close[3]);
    EXPECT_EQ(log.messages("qelt_xml"), expected);
    EXPECT_TRUE(all_zero(p));
}

TEST(TuningLoad, MissingOrMalformedFileLeavesZeros) {
    halvo_test::temp_dir dir;
    const std::string missing = dir.path() + "/none.xml";
    // The closing root tag is left out. The frame_interval element itself is complete, yet its 5
    // must not reach the struct, since the document as a whole does not parse.
    doc_file malformed("<UNIFORM_SD_12345><tuning_param><frame_interval type=\"int\">5</tuning_param>");
    for (const std::string &path : {missing, malformed.path}) {
        SCOPED_TRACE(path);
        halvo_test::log_capture log;
        tuning_param p{};
        EXPECT_EQ(tuning_param_load(path.c_str(), &p), 1);
        EXPECT_TRUE(all_zero(p));
        const std::vector<std::string> lines = log.messages("qelt_xml");
        // Three lines precede the key reads, one follows for each key, and two close the log. This
        // is an ASSERT because the indexing below would run past the end of a shorter list.
        ASSERT_EQ(lines.size(), 3 + tuning_key_count + 2);
        EXPECT_EQ(lines[1], " xml_file[" + path + "]\n");
        // A failed open does not cut the reads short: each key is still asked for and logs its own
        // line.
        for (size_t i = 0; i < tuning_key_count; ++i)
            EXPECT_EQ(lines[3 + i], "qelt_xml_praser_get:xml_doc is null\n");
        EXPECT_EQ(lines.back(), " *xml_doc is NULL\n");
    }
}

TEST(TuningLoad, DocumentShape) {
    struct row {
        const char *what;
        std::string content;
        int32_t frame_interval;
        int32_t lib_interval;
    };
    const std::string fi = "<frame_interval type=\"int\">5</frame_interval>";
    // All these documents are well-formed XML, so the load returns 0 even where the root or
    // tuning_param is not found; only the fields tell the cases apart. In the two-block case
    // lib_interval stays 0 because the second block is ignored whole, not merged into the first.
    const std::vector<row> rows = {
        {"wrong root", "<UNIFORM_SD_1234><tuning_param>" + fi + "</tuning_param></UNIFORM_SD_1234>", 0, 0},
        {"no tuning_param", "<UNIFORM_SD_12345><tuning>" + fi + "</tuning></UNIFORM_SD_12345>", 0, 0},
        {"two tuning_param, the first counts",
         "<UNIFORM_SD_12345><tuning_param>" + fi + "</tuning_param><tuning_param>"
         "<frame_interval type=\"int\">6</frame_interval><lib_interval type=\"int\">2</lib_interval>"
         "</tuning_param></UNIFORM_SD_12345>",
         5, 0},
        {"key in other case", document("<Frame_interval type=\"int\">5</Frame_interval>"), 0, 0},
        {"duplicate key, the first counts",
         document(fi + "<frame_interval type=\"int\">6</frame_interval>"), 5, 0},
        {"key order does not matter, unknown elements ignored",
         document("<lib_interval type=\"int\">3</lib_interval><extra>1</extra>" + fi), 5, 3},
        {"elements elsewhere ignored",
         "<UNIFORM_SD_12345><other>" + fi + "</other><tuning_param><lib_interval type=\"int\">1"
         "</lib_interval></tuning_param></UNIFORM_SD_12345>",
         0, 1},
        {"comments and declaration skipped",
         document("<!-- x --><frame_interval type=\"int\"><!-- y -->5</frame_interval>"), 5, 0},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        doc_file f(r.content);
        tuning_param p{};
        EXPECT_EQ(tuning_param_load(f.path.c_str(), &p), 0);
        EXPECT_EQ(p.frame_interval, r.frame_interval);
        EXPECT_EQ(p.lib_interval, r.lib_interval);
        // With the two expected fields cleared in a copy, any byte still set means a value landed
        // in the wrong place.
        tuning_param rest = p;
        rest.frame_interval = 0;
        rest.lib_interval = 0;
        EXPECT_TRUE(all_zero(rest));
    }
}

// Several keys end in "range", so a lookup that matched part of a name would fill one of the
// neighbours checked here.
TEST(TuningLoad, RangeIsAKeyOfItsOwn) {
    doc_file f(document("<range type=\"int\">7</range>"));
    tuning_param p{};
    EXPECT_EQ(tuning_param_load(f.path.c_str(), &p), 0);
    EXPECT_EQ(p.range, 7);
    EXPECT_EQ(p.enabled_range, 0);
    EXPECT_EQ(p.HP_range, 0);
    EXPECT_EQ(p.search_range, 0);
    tuning_param rest = p;
    rest.range = 0;
    EXPECT_TRUE(all_zero(rest));
}

// Each case writes one element for `frame_interval` (int), `diff_thrd`
// (uint8) or `dark_narrow` (float), next to its record neighbours, and checks
// the stored value, that the neighbours stay 0, and the key's layer lines.
TEST(TuningLoad, OneKeyTexts) {
    struct row {
        const char *element;
        const char *key;
        // A double holds each int32, uint8 and float value exactly, so one column serves all three
        // field types.
        double expected;
        std::vector<std::string> lines;
    };
    // A differing type attribute is logged but the value is still stored. For uint8, 300 wraps to
    // 300 - 256 = 44. Float text is read up to the first character that does not fit, so "1,5"
    // gives 1 and "abc" gives 0. The 0.1 row is narrowed to float first, because the double 0.1
    // would not compare equal to the stored field.
    const std::vector<row> rows = {
        {"<frame_interval type=\"int\">5</frame_interval>", "frame_interval", 5, {}},
        {"<frame_interval type=\"float\">5</frame_interval>", "frame_interval", 5,
         {mismatch("frame_interval", 5, "float")}},
        {"<frame_interval type=\"int\" length=\"1\" default=\"3\"></frame_interval>", "frame_interval", 3,
         {" qelt_xml_praser_get: name:frame_interval, length:1, value:, defalt_value: 3\n"}},
        {"<frame_interval type=\"int\" length=\"1\" default=\"3\">5</frame_interval>", "frame_interval", 5, {}},
        {"<frame_interval type=\"int\">  5  </frame_interval>", "frame_interval", 5, {}},
        {"<frame_interval type=\"int\">\n5\n</frame_interval>", "frame_interval", 5, {}},
        // A number on an indented line of its own is two tokens (the line
        // break, then the number): the text is refused and the field stays 0.
        {"<frame_interval type=\"int\">\n    5\n  </frame_interval>", "frame_interval", 0,
         {" qelt_xml_parse_value: 2 tokens do not fit into 4 bytes, not stored\n"}},
        {"<frame_interval type=\"int\">5 6</frame_interval>", "frame_interval", 0,
         {" qelt_xml_parse_value: 2 tokens do not fit into 4 bytes, not stored\n"}},
        // With a declared length the default stands in for such a text.
        {"<frame_interval type=\"int\" length=\"1\" default=\"3\">5 6</frame_interval>", "frame_interval", 3,
         {" qelt_xml_parse_value: 2 tokens do not fit into 4 bytes, not stored\n",
          " qelt_xml_praser_get: name:frame_interval, length:1, value:5 6, defalt_value: 3\n"}},
        {"<diff_thrd type=\"uint8\">300</diff_thrd>", "diff_thrd", 44, {}},
        {"<diff_thrd type=\"uint8\">20</diff_thrd>", "diff_thrd", 20, {}},
        {"<diff_thrd type=\"uint8\">200</diff_thrd>", "diff_thrd", 200, {}},
        {"<diff_thrd type=\"uint8\">1 2</diff_thrd>", "diff_thrd", 0,
         {" qelt_xml_parse_value: 2 tokens do not fit into 1 bytes, not stored\n"}},
        {"<dark_narrow type=\"float\">1,5</dark_narrow>", "dark_narrow", 1, {}},
        {"<dark_narrow type=\"float\">0.1</dark_narrow>", "dark_narrow", static_cast<float>(0.1), {}},
        {"<dark_narrow type=\"float\">abc</dark_narrow>", "dark_narrow", 0, {}},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.element);
        doc_file f(document(r.element));
        halvo_test::log_capture log;
        tuning_param p{};
        EXPECT_EQ(tuning_param_load(f.path.c_str(), &p), 0);
        double got = 0;
        tuning_param rest = p;
        // The last branch takes any other key to be dark_narrow, so a row for a fourth key needs a
        // branch of its own.
        if (std::string(r.key) == "frame_interval") {
            got = p.frame_interval;
            rest.frame_interval = 0;
        } else if (std::string(r.key) == "diff_thrd") {
            got = p.diff_thrd;
            rest.diff_thrd = 0;
        } else {
            got = p.dark_narrow;
            rest.dark_narrow = 0;
        }
        EXPECT_EQ(got, r.expected);
        EXPECT_TRUE(all_zero(rest));  // nothing spilled into another field
        // The key's own lines: all lines but open/close and the other keys' mismatch lines.
        std::vector<std::string> own;
        for (const std::string &line : log.messages("qelt_xml")) {
            // rfind with position 0 tests only for a prefix. The comma after the key stops a
            // longer name that begins with the same letters from passing as this key. Lines from
            // qelt_xml_parse_value carry no key name and are kept, which is right because the
            // document holds a single element.
            bool other = line.rfind(" qelt_xml_praser_get: name:", 0) == 0 &&
                         line.find("name:" + std::string(r.key) + ",") == std::string::npos;
            bool frame = std::find(open_close.begin(), open_close.end(), line) != open_close.end();
            if (!other && !frame) own.push_back(line);
        }
        EXPECT_EQ(own, r.lines);
    }
}

// A document as tuning engineers indent it, with values on lines of their own.
TEST(TuningLoad, IndentedFixture) {
    tuning_param p{};
    EXPECT_EQ(tuning_param_load(HALVO_TEST_DATA "/tuning_indented.xml", &p), 0);
    EXPECT_EQ(p.lib_interval, 2);     // one token: taken
    EXPECT_EQ(p.frame_interval, 0);   // value on an indented line: refused
    EXPECT_EQ(p.enabled_range, 4);    // refused, but its default stands in
    EXPECT_EQ(p.bv_thd_dark, 0);      // nothing spilled from enabled_range
}

// A failed tuning load does not fail halvoramide_init: both halves expect 0, and only the
// parameters and the log differ.
TEST(TuningLoad, InitLinesAndSuccessEitherWay) {
    halvo_test::log_level_scope keep(4);
    halvo_test::property_file props("persist.vendor.cam.halvomide.log=5\n");
    doc_file good(document("<lib_interval type=\"int\">2</lib_interval>"
                           "<frame_interval type=\"int\">3</frame_interval>"));
    halvo_test::temp_dir dir;
    const std::string missing = dir.path() + "/none.xml";

    {
        halvo_test::log_capture log;
        init_param ip{};
        // The init_param holds a bare pointer into the string, so the doc_file has to outlive the
        // init call.
        ip.xml_location = good.path.c_str();
        ip.img_width = 16;
        ip.img_height = 8;
        scene_handle *h = nullptr;
        // ASSERT rather than EXPECT, since the next lines dereference h.
        ASSERT_EQ(halvoramide_init(&h, &ip), 0);
        EXPECT_EQ(h->params->lib_interval, 2);
        EXPECT_EQ(h->params->frame_interval, 3);
        // The two intervals differ, so printing them in swapped order would be caught:
        // lib_interval is the 2 and frame_interval the 3.
        EXPECT_EQ(log.count("skip_inter: 2, ref_inter: 3\n"), 1);
        EXPECT_EQ(log.count("tuning is null!, use all 0 parameters\n"), 0);
        EXPECT_EQ(halvoramide_deinit(&h), 0);
    }
    {
        halvo_test::log_capture log;
        init_param ip{};
        ip.xml_location = missing.c_str();
        ip.img_width = 16;
        ip.img_height = 8;
        scene_handle *h = nullptr;
        ASSERT_EQ(halvoramide_init(&h, &ip), 0);
        tuning_param p = *h->params;
        EXPECT_TRUE(all_zero(p));
        bool found = false;
        // Walks the full records instead of using count, because tag and priority are checked
        // along with the text.
        for (const auto &line : log.lines())
            if (line.tag == "halvomide" && line.message == "tuning is null!, use all 0 parameters\n") {
                found = true;
                EXPECT_EQ(line.priority, 6);
            }
        // Without this flag the priority check would pass unnoticed when the line was never
        // logged.
        EXPECT_TRUE(found);
        EXPECT_EQ(log.count("skip_inter: 0, ref_inter: 0\n"), 0);
        EXPECT_EQ(halvoramide_deinit(&h), 0);
    }
}

// A directory or a FIFO is not read (a directory would make the parser ask
// for an allocation of 2^63 bytes; a FIFO would wait for a writer): the
// record stays all zero, as for a file that cannot be read.
TEST(TuningLoad, OnlyARegularFileIsRead) {
    halvo_test::temp_dir dir;
    const std::string fifo = dir.path() + "/fifo.xml";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string &path : {dir.path(), fifo}) {
        SCOPED_TRACE(path);
        halvo_test::log_capture log;
        tuning_param p{};
        EXPECT_EQ(tuning_param_load(path.c_str(), &p), 1);
        EXPECT_TRUE(all_zero(p));
        // The load's failure line: a read error, nothing parsed.
        const std::string failure = " load_file_result [" + std::to_string(pugi::status_io_error) + "]\n";
        EXPECT_TRUE(log.contains(failure, "qelt_xml"));
    }
}

namespace {

// pugixml's allocations counted while a counter is installed.
size_t pugixml_allocations = 0;
pugi::allocation_function plain_allocate = nullptr;
void *counting_allocate(size_t size) {
    ++pugixml_allocations;
    return plain_allocate(size);
}

struct pugixml_allocation_count {
    pugixml_allocation_count() {
        plain_allocate = pugi::get_memory_allocation_function();
        pugi::set_memory_management_functions(&counting_allocate, pugi::get_memory_deallocation_function());
        pugixml_allocations = 0;
    }
    ~pugixml_allocation_count() {
        pugi::set_memory_management_functions(plain_allocate, pugi::get_memory_deallocation_function());
    }
};

}  // namespace

// Every XPath look-up compiles its expression into a block of its own, so the
// allocations of a read count its look-ups of the parameter element: one for
// all keys, not one per key (a document with many elements took seconds).
TEST(TuningLoad, ParameterElementIsLookedUpOnce) {
    std::string many;
    for (int i = 0; i < 2000; ++i) many += "<x/>";
    doc_file f("<?xml version=\"1.0\"?>\n<UNIFORM_SD_12345>\n" + many + "<tuning_param>\n" + all_keys() +
               "</tuning_param>\n<tuning_param><frame_interval type=\"int\">7</frame_interval></tuning_param>\n" +
               "</UNIFORM_SD_12345>\n");
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_file(f.path.c_str()));
    tuning_param p{};
    {
        pugixml_allocation_count count;
        EXPECT_EQ(tuning_param_read(&doc, &p), 0);
        EXPECT_GE(pugixml_allocations, 1u);
        EXPECT_LE(pugixml_allocations, 4u);
    }
    // The first parameter element is read, as before.
    for (size_t i = 0; i < tuning_key_count; ++i) expect_value(p, i, tuning_keys[i]);
}
