// halvomide-tune: the template, the dump and the checker, in process and as
// the built command.
#if defined(HALVO_TUNE_TOOL)

#include "support/test_support.h"
#include "tune.h"
#include "api/pipeline.h"
#include "tuning/tuning_limits.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

using namespace halvo;

namespace {

// Builds the text in process, so that tests can edit it or compare it without running the command.
std::string template_text(const tuning_param &values) {
    std::ostringstream s;
    halvo_tune::write_template(s, values);
    return s.str();
}

// The template with the element line of `key` replaced by `element` (or
// removed when it is empty). Key i stands on line 4 + i.
std::string with_element(const std::string &key, const std::string &element) {
    // Starts from the values of template_values, which check without findings, so whatever the
    // checker reports comes from the replaced element.
    std::istringstream in(template_text(halvo_tune::template_values()));
    std::string out, line;
    while (std::getline(in, line)) {
        // The space after the name keeps a key from matching a longer one: "<peak_area_4 " does
        // not match the peak_area_4e line. The whole line is swapped, which works because the
        // template puts each key element on one line.
        if (line.find("<" + key + " ") != std::string::npos) {
            // A replacement with line breaks in it pushes the later keys down, and a removal pulls
            // them up. line_of_key stays right for the replaced key and those before it.
            if (!element.empty()) out += "    " + element + "\n";
        } else {
            out += line + "\n";
        }
    }
    return out;
}

int line_of_key(const char *name) {
    for (size_t i = 0; i < tuning_key_count; ++i)
        if (strcmp(tuning_keys[i].name, name) == 0) return 4 + static_cast<int>(i);
    return -1;
}

// Flattens findings to text such as "4: warning: ...", so one vector comparison covers line,
// severity, message, number and order, and a mismatch prints readably.
std::vector<std::string> render(const std::vector<halvo_tune::finding> &found) {
    std::vector<std::string> out;
    for (const auto &f : found)
        out.push_back(std::to_string(f.line) + (f.error ? ": error: " : ": warning: ") + f.message);
    return out;
}

// Commands are built by joining this path with arguments without quoting, so it must not contain
// spaces.
const std::string tool = HALVO_TUNE_TOOL;

}  // namespace

TEST(TuneTemplate, IsCompleteAndChecksClean) {
    const std::string text = template_text(halvo_tune::template_values());
    // Looks for the complete start tag with its type attribute, so a key written with the wrong
    // type is caught as well as a missing one.
    for (const tuning_key &k : tuning_keys) {
        const std::string open = std::string("<") + k.name + " type=\"" + k.type_name + "\">";
        EXPECT_NE(text.find(open), std::string::npos) << k.name;
    }
    // An empty list means that there are no warnings either, which the other tests here need of
    // their starting document.
    EXPECT_EQ(render(halvo_tune::check_document(text)), std::vector<std::string>{});
}

// Any record written as a template loads back bit for bit.
TEST(TuneTemplate, ValuesReadBackToTheSameBits) {
    tuning_param values = halvo_tune::template_values();
    // Values that are easily lost in decimal text: the most negative finite float, the smallest
    // normal one, the smallest subnormal one, one that needs nine digits, and a negative zero.
    const float floats[] = {0.1f, 1e-7f, -3.4028235e38f, 1.17549435e-38f, 1.4e-45f, 0.333333343f, -0.0f};
    size_t i = 0;
    for (const tuning_key &k : tuning_keys) {
        void *f = tuning_field(&values, k);
        // The running key index picks the value for every type. Floats cycle through the seven
        // entries above. A uint8 gets 250 + i cut to 8 bits, so index 5 would give 255 and index 6
        // would give 0.
        if (k.type == tuning_type_code_float) {
            memcpy(f, &floats[i % 7], 4);
        } else if (k.type == tuning_type_code_uint8) {
            *static_cast<uint8_t *>(f) = static_cast<uint8_t>(250 + i);
        } else if (tuning_limit_of(k) == nullptr) {
            // Integers without a limit alternate between the two ends of the 32-bit range: index 1
            // gives -2147483647 and index 2 gives 2147483645. Moving inwards by the index makes
            // the values differ, so two swapped fields would show. Integers that have a limit keep
            // their template value.
            const int32_t v = i % 2 ? INT32_MIN + static_cast<int32_t>(i) : INT32_MAX - static_cast<int32_t>(i);
            memcpy(f, &v, 4);
        }
        ++i;
    }
    halvo_test::temp_dir dir;
    const std::string path = dir.path() + "/t.xml";
    std::ofstream(path) << template_text(values);
    halvo_test::log_capture quiet;
    bool opened = false;
    const tuning_param back = halvo_tune::instance_values(path, &opened);
    EXPECT_TRUE(opened);
    // Bytes are compared because == would treat -0.0 and 0.0 as equal and so miss a lost sign.
    EXPECT_EQ(memcmp(&back, &values, sizeof values), 0);
}

// The shipped sample draws no finding at all: its version fields name it and
// the keys no stage reads stay 0.
TEST(TuneCheck, SampleDocumentIsClean) {
    std::ifstream in(HALVO_SAMPLE_TUNING);
    // Stops here if the sample can't be opened; otherwise an empty text would be checked and the
    // failure would look like malformed XML.
    ASSERT_TRUE(in);
    std::stringstream s;
    s << in.rdbuf();
    EXPECT_EQ(render(halvo_tune::check_document(s.str())), std::vector<std::string>{});
    // And it switches every stage on.
    halvo_test::log_capture quiet;
    bool opened = false;
    // The checker above worked on the text. This loads the same document by its path and looks at
    // the fields that result.
    const tuning_param p = halvo_tune::instance_values(HALVO_SAMPLE_TUNING, &opened);
    EXPECT_TRUE(opened);
    EXPECT_EQ(p.enabled_range, 1);
    EXPECT_EQ(p.enabled_color, 1);
    EXPECT_EQ(p.enabled_movement, 1);
    EXPECT_EQ(p.enabled_in_out, 1);
    EXPECT_EQ(p.enabled_lls, 1);
}

// One changed key element in an otherwise clean template: the findings.
TEST(TuneCheck, FindingsOfOneKey) {
    const int fi = line_of_key("frame_interval");
    const int hp = line_of_key("HP_range");
    const int dn = line_of_key("dark_narrow");
    const int dt = line_of_key("diff_thrd");
    // Most rows change frame_interval, so its line number is kept ready as text.
    const std::string fi_s = std::to_string(fi);
    // An empty `element` removes the key's line. `expected` lists the findings in the order in
    // which they must be reported.
    struct row {
        std::string key, element;
        std::vector<std::string> expected;
    };
    const std::vector<row> rows = {
        {"frame_interval", "<frame_interval type=\"float\">1</frame_interval>",
         {fi_s + ": error: key frame_interval: type \"float\" differs from the key's type \"int\"; the text is "
                 "read as int"}},
        {"frame_interval", "<frame_interval>1</frame_interval>",
         {fi_s + ": warning: key frame_interval has no type attribute; expected \"int\""}},
        {"frame_interval", "<frame_interval type=\"int\"></frame_interval>",
         {fi_s + ": error: key frame_interval: text \"\" holds 0 tokens, exactly one is read; the field holds 0",
          fi_s + ": error: key frame_interval: value 0 must be at least 1 (the reference queue needs a slot; "
                 "below 1 the movement analysis never runs); affects every output"}},
        {"frame_interval", "<frame_interval type=\"int\">\n      2\n    </frame_interval>",
         {fi_s + ": error: key frame_interval: text \"\\n      2\\n    \" holds 2 tokens, exactly one is read; "
                 "the field holds 0 (write the value directly between the tags, without indentation)",
          fi_s + ": error: key frame_interval: value 0 must be at least 1 (the reference queue needs a slot; "
                 "below 1 the movement analysis never runs); affects every output"}},
        {"frame_interval", "<frame_interval type=\"int\" length=\"1\" default=\"2\"></frame_interval>",
         {fi_s + ": error: key frame_interval: text \"\" holds 0 tokens, exactly one is read; the field holds 2"}},
        {"frame_interval", "<frame_interval type=\"int\" default=\"2\">1</frame_interval>",
         {fi_s + ": warning: key frame_interval: default is never used without a length"}},
        {"frame_interval", "<frame_interval type=\"int\">2abc</frame_interval>",
         {fi_s + ": error: key frame_interval: text \"2abc\" is not one decimal integer; it reads as 2"}},
        {"frame_interval", "<frame_interval type=\"int\">99999999999</frame_interval>",
         {fi_s + ": error: key frame_interval: value \"99999999999\" is outside the 32-bit range; it reads as "
                 "2147483647"}},
        {"frame_interval", "",
         {"3: error: key frame_interval is missing; it stays 0",
          "3: error: key frame_interval: value 0 must be at least 1 (the reference queue needs a slot; below 1 "
          "the movement analysis never runs); affects every output"}},
        {"dark_narrow", "<dark_narrow type=\"float\">1,5</dark_narrow>",
         {std::to_string(dn) + ": error: key dark_narrow: text \"1,5\" is not one number; it reads as 1"}},
        {"dark_narrow", "<dark_narrow type=\"float\">1e39</dark_narrow>",
         {std::to_string(dn) + ": error: key dark_narrow: text \"1e39\" is not a finite single-precision number"}},
        // The steep bound trunc(Hist_steep x 1.25) saturates from about 1.72e9.
        {"Hist_steep", "<Hist_steep type=\"float\">1.7e9</Hist_steep>", {}},
        {"Hist_steep", "<Hist_steep type=\"float\">1.8e9</Hist_steep>",
         {std::to_string(line_of_key("Hist_steep")) +
          ": warning: key Hist_steep: value 1.8e+09 makes the steep bound Hist_steep x 1.25 leave the "
          "32-bit range; it is taken as 2147483647; affects flag, high_dynamic_case"}},
        {"Hist_steep", "<Hist_steep type=\"float\">-2e9</Hist_steep>",
         {std::to_string(line_of_key("Hist_steep")) +
          ": warning: key Hist_steep: value -2e+09 makes the steep bound Hist_steep x 1.25 leave the "
          "32-bit range; it is taken as -2147483648; affects flag, high_dynamic_case"}},
        {"diff_thrd", "<diff_thrd type=\"uint8\">300</diff_thrd>",
         {std::to_string(dt) + ": error: key diff_thrd: value 300 is outside 0..255; a uint8 key keeps the low "
                               "8 bits: 44"}},
        // A limit matters as an error only while its stage is switched on.
        {"HP_range", "<HP_range type=\"int\">128</HP_range>",
         {std::to_string(hp) + ": warning: key HP_range: value 128 must be in 1..127 (every peak window of 2h+1 "
                               "bins must lie inside the 256 bins); it matters once enabled_range is 1; affects flag, "
                               "high_dynamic_case"}},
        {"enabled_range", "<enabled_range type=\"int\">2</enabled_range>",
         {std::to_string(line_of_key("enabled_range")) +
          ": warning: key enabled_range: value 2 must be 0 or 1 (a switch: only 1 turns the stage on, any other "
          "value is off); affects flag, face, backlit_face_confidence, prop_dark, prop_bright, high_dynamic_case, "
          "dark_or_light_case"}},
        {"flash_cap_D", "<flash_cap_D type=\"int\">1</flash_cap_D>",
         {std::to_string(line_of_key("flash_cap_D")) +
          ": warning: key flash_cap_D: value 1 must be 0 (the flash capture count stays 0, so any other value "
          "keeps a fired flash latched for good); affects flash"}},
        // Unknown elements, with the likely key; the key itself is then missing.
        {"frame_interval", "<Frame_interval type=\"int\">1</Frame_interval>",
         {"3: error: key frame_interval is missing; it stays 0",
          "3: error: key frame_interval: value 0 must be at least 1 (the reference queue needs a slot; below 1 "
          "the movement analysis never runs); affects every output",
          fi_s + ": warning: unknown element Frame_interval is ignored; did you mean frame_interval?"}},
        {"frame_interval",
         "<frame_interval type=\"int\">1</frame_interval><frame_intervl type=\"int\">1</frame_intervl>"
         "<frame_interval type=\"int\">2</frame_interval><zz/>",
         {fi_s + ": warning: unknown element frame_intervl is ignored; did you mean frame_interval?",
          fi_s + ": error: duplicate key frame_interval is ignored; the one at line " + fi_s + " counts",
          fi_s + ": warning: unknown element zz is ignored"}},
    };
    for (const row &r : rows) {
        // Several rows use the same key, so the element is the better label for a failure.
        SCOPED_TRACE(r.element);
        EXPECT_EQ(render(halvo_tune::check_document(with_element(r.key, r.element))), r.expected);
    }
}

// Pairs of keys whose values contradict each other as the decisions use
// them: one warning at the first key, with the outputs the two decide; none
// while the stage is switched off. Each document is the template with its
// stage switched on and the keys given.
TEST(TuneCheck, ContradictingPairsAreWarnedWithTheOutputsTheyAffect) {
    // `keys` are applied in order, with the stage's switch first where the pair has one. `first`
    // names the key whose line carries the warning.
    struct row {
        std::vector<std::pair<std::string, std::string>> keys;  // key, value
        std::string first;
        std::string expected;  // the warning after "LINE: warning: "
    };
    // The endings shared by rows of the same stage. `light` is the start of a phrase instead, and
    // the posture level is appended to it.
    const std::string exposure = "; affects dark_or_light_case, flag, high_dynamic_case, backlit_face_confidence";
    const std::string colour = "; affects Dark_light, dark_bulb, solid_color, solid_ratio, color_location";
    const std::string light = "in_out_flag 1 is never decided at posture level ";
    // Whether equal values contradict depends on the pair: low_thresd 40 with high_thresd 40 is
    // reported, while the wording for lls_in and lls_out says "above". Rows that set one key of a
    // pair rely on the template for the other, as dark_low3 1 does against a dark_high3 of 1. A
    // changed template value would therefore change these messages.
    const std::vector<row> rows = {
        {{{"enabled_range", "1"}, {"bv_thd_dark", "500"}, {"bv_thd_bright", "300"}}, "bv_thd_dark",
         "keys bv_thd_dark 500 and bv_thd_bright 300 contradict: bv_thd_dark is above bv_thd_bright, so a bv "
         "between them is dark although above bv_thd_bright, and avg_img_thd never decides" + exposure},
        {{{"enabled_range", "1"}, {"low_th1", "200"}, {"high_th1", "100"}}, "low_th1",
         "keys low_th1 200 and high_th1 100 contradict: low_th1 is above high_th1, so the bins from high_th1 to "
         "low_th1 - 1 count in both prop_dark and prop_bright; affects prop_dark, flag, high_dynamic_case, "
         "prop_bright"},
        {{{"enabled_range", "1"}, {"dark_low3", "1"}}, "dark_low3",
         "keys dark_low3 1 and dark_high3 1 contradict: dark_low3 is at or above dark_high3, so the dark-scene "
         "rule counts the bins from dark_high3 to dark_low3 as shadow and as highlight; affects flag, "
         "high_dynamic_case"},
        {{{"enabled_range", "1"}, {"peak_area_4e", "0.2"}, {"peak_area_4", "0.3"}}, "peak_area_4e",
         "keys peak_area_4e 0.200000003 and peak_area_4 0.300000012 contradict: peak_area_4e is at or below "
         "peak_area_4, so the combined four-peak test never decides: a peak_mass that meets peak_area_4 meets "
         "peak_area_4e alone; affects flag, high_dynamic_case"},
        {{{"enabled_range", "1"}, {"peak_dis_4e", "0"}}, "peak_dis_4e",
         "keys peak_dis_4e 0 and peak_dis_4 0 contradict: peak_dis_4e is at or below peak_dis_4, so the "
         "combined four-peak test never decides: a peak_spread above peak_dis_4 is above peak_dis_4e alone; "
         "affects flag, high_dynamic_case"},
        {{{"enabled_color", "1"}, {"low_thresd", "40"}, {"high_thresd", "40"}}, "low_thresd",
         "keys low_thresd 40 and high_thresd 40 contradict: low_thresd is at or above high_thresd, so a luma "
         "from high_thresd to low_thresd counts as dark and as bright" + colour},
        {{{"enabled_color", "1"}, {"low_thresd_bulb", "250"}, {"high_thresd_bulb", "30"}}, "low_thresd_bulb",
         "keys low_thresd_bulb 250 and high_thresd_bulb 30 contradict: low_thresd_bulb is at or above "
         "high_thresd_bulb, so a luma from high_thresd_bulb to low_thresd_bulb counts as bulb-dark and as "
         "bulb-bright" + colour},
        {{{"enabled_movement", "1"}, {"th1_tri", "0.5"}, {"th2_han", "0.25"}}, "th1_tri",
         "keys th1_tri 0.5 and th2_han 0.25 contradict: th1_tri is at or above th2_han, so hand-held "
         "(stable_flag 1) is never decided: a statistic above th1_tri is above th2_han too; affects stable_flag, "
         "local_movement_flag, diff_ratio"},
        {{{"enabled_in_out", "1"}, {"Acc_z_down_tmp2", "3.5"}, {"Acc_z_up_tmp2", "2"}}, "Acc_z_down_tmp2",
         "keys Acc_z_down_tmp2 3.5 and Acc_z_up_tmp2 2 contradict: Acc_z_down_tmp2 is above Acc_z_up_tmp2, so "
         "no acc_z lies within the bounds of posture level 2, so a search starting there never stays; affects "
         "phone_posture, in_out_flag"},
        {{{"enabled_in_out", "1"}, {"light_down_tmp5", "900"}, {"light_up_tmp5", "800"}}, "light_down_tmp5",
         "keys light_down_tmp5 900 and light_up_tmp5 800 contradict: light_down_tmp5 is at or above "
         "light_up_tmp5, so " + light + "5: a light below light_up_tmp5 is below light_down_tmp5 too; affects "
         "in_out_flag"},
        // Compared unsigned, as the decision does: -1 is the largest level.
        {{{"enabled_in_out", "1"}, {"light_down_tmp0", "-1"}, {"light_up_tmp0", "100"}}, "light_down_tmp0",
         "keys light_down_tmp0 -1 (unsigned 4294967295) and light_up_tmp0 100 contradict: light_down_tmp0 is at "
         "or above light_up_tmp0, so " + light + "0: a light below light_up_tmp0 is below light_down_tmp0 too; "
         "affects in_out_flag"},
        {{{"enabled_lls", "1"}, {"lls_in", "100"}, {"lls_out", "50"}}, "lls_in",
         "keys lls_in 100 and lls_out 50 contradict: lls_in is above lls_out, so no bv holds the state: below "
         "lls_in is ready, any other bv is above lls_out, so lls_out has no effect; affects LLS_ready_flag"},
        {{{"flash_BV_D", "200"}, {"flash_BV_U", "150"}}, "flash_BV_D",
         "keys flash_BV_D 200 and flash_BV_U 150 contradict: flash_BV_D is above flash_BV_U, so no bv holds a "
         "fired flash: every bv from flash_BV_D up is above flash_BV_U; affects flash"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.first);
        // Each row starts from a fresh template, so values don't carry over from one pair to the
        // next.
        std::string doc = template_text(halvo_tune::template_values());
        std::string quiet = doc;  // the same values with the stage left off
        for (const auto &[key, value] : r.keys) {
            // The key table is searched because the start tag to look for contains the key's type
            // name, which the row doesn't give.
            const tuning_key *k = nullptr;
            for (const tuning_key &t : tuning_keys)
                if (key == t.name) k = &t;
            // Must be fatal, since the type name is read through this pointer on the next line.
            ASSERT_NE(k, nullptr) << key;
            const std::string open = "<" + key + " type=\"" + k->type_name + "\">";
            // `at` is the first character of the value, just behind the start tag, and the value
            // runs up to the next '<'. Nothing but that text is replaced, so the line numbers stay
            // as in the template.
            const size_t at = doc.find(open) + open.size();
            doc.replace(at, doc.find('<', at) - at, value);
            // The offset found in `doc` is reused for `quiet`. This works because both receive the
            // same edits except for the switch, whose value is one digit before and after, so
            // later text stays at equal offsets. A switch value of another length would break
            // this.
            if (key.rfind("enabled_", 0) != 0) quiet.replace(at, quiet.find('<', at) - at, value);
        }
        // The list has exactly one entry, so a second warning at the other key of the pair would
        // fail too.
        EXPECT_EQ(render(halvo_tune::check_document(doc)),
                  std::vector<std::string>{std::to_string(line_of_key(r.first.c_str())) + ": warning: " +
                                           r.expected});
        // The flash pair has no switch in its row, so there is no switched-off document to compare
        // and the check is skipped.
        if (r.keys[0].first.rfind("enabled_", 0) == 0) {
            EXPECT_EQ(render(halvo_tune::check_document(quiet)), std::vector<std::string>{});
        }
    }
    // The pairs in their order: a level above every threshold, compared unsigned, is no contradiction.
    EXPECT_EQ(render(halvo_tune::check_document(with_element("light_up_tmp0",
                                                             "<light_up_tmp0 type=\"int\">-1</light_up_tmp0>"))),
              std::vector<std::string>{});
}

// A key that no stage reads, set to a value, is said to have no effect; a
// version field names the document and draws nothing.
TEST(TuneCheck, UnreadKeySetToAValueHasNoEffect) {
    // A null `expected` means that the document must draw no finding. The reserved key
    // i6_reserved5 appears both ways: -3 is reported and 0 is not, so the value decides and not
    // the key's presence.
    const struct {
        const char *key, *element, *expected;
    } rows[] = {
        {"f1_reserved1", "<f1_reserved1 type=\"float\">0.5</f1_reserved1>", "value 0.5 has no effect"},
        {"add2", "<add2 type=\"uint8\">7</add2>", "value 7 has no effect"},
        {"i6_reserved5", "<i6_reserved5 type=\"int\">-3</i6_reserved5>", "value -3 has no effect"},
        {"i6_reserved5", "<i6_reserved5 type=\"int\">0</i6_reserved5>", nullptr},
        {"version_major", "<version_major type=\"int\">7</version_major>", nullptr},
        {"version_micro", "<version_micro type=\"int\">-1</version_micro>", nullptr},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.element);
        const std::vector<std::string> found = render(halvo_tune::check_document(with_element(r.key, r.element)));
        // Has to come before the comparison below, which joins `expected` into a string and so
        // needs it to be non-null.
        if (r.expected == nullptr) {
            EXPECT_EQ(found, std::vector<std::string>{});
            continue;
        }
        EXPECT_EQ(found, std::vector<std::string>{std::to_string(line_of_key(r.key)) + ": warning: key " + r.key +
                                                  ": " + r.expected + ": no stage reads this key"});
    }
}

// The counterpart of the HP_range row in FindingsOfOneKey: there the stage is off and a value out
// of range is a warning, here the stage is on and the same kind of value is an error.
TEST(TuneCheck, HpRangeOutsideItsLimitIsAnErrorWithItsStageOn) {
    std::string doc = with_element("enabled_range", "<enabled_range type=\"int\">1</enabled_range>");
    // Spells out the template's value of 1. If the template came to hold another value, the search
    // would fail and replace would throw out_of_range, ending the test rather than checking an
    // unedited document.
    const std::string from = "<HP_range type=\"int\">1</HP_range>";
    doc.replace(doc.find(from), from.size(), "<HP_range type=\"int\">0</HP_range>");
    EXPECT_EQ(render(halvo_tune::check_document(doc)),
              std::vector<std::string>{std::to_string(line_of_key("HP_range")) +
                                       ": error: key HP_range: value 0 must be in 1..127 (every peak window of "
                                       "2h+1 bins must lie inside the 256 bins); affects flag, "
                                       "high_dynamic_case"});
}

TEST(TuneCheck, DocumentShapeFindings) {
    // The common ending of the findings after which nothing in the document is read.
    const std::string nothing = "; the library reads nothing and every value stays 0";
    struct row {
        std::string doc;
        std::vector<std::string> expected;
    };
    // Each of these problems ends the check with a single finding; the missing keys are not listed
    // on top. A wrong root is reported at the line of that root, which is 2 after an XML
    // declaration, and a missing tuning_param at the line of the root that should contain it.
    const std::vector<row> rows = {
        {"<UNIFORM_SD_12345>\n<tuning_param>\n<a></b>\n",
         {"3: error: malformed XML: Start-end tags mismatch (status 14)" + nothing}},
        {"", {"1: error: malformed XML: No document element found (status 16)" + nothing}},
        {"<?xml version=\"1.0\"?>\n<tuning>\n<tuning_param/></tuning>",
         {"2: error: root element is tuning, not UNIFORM_SD_12345" + nothing}},
        {"<UNIFORM_SD_12345>\n  <tuningparam/>\n</UNIFORM_SD_12345>",
         {"1: error: no tuning_param element in UNIFORM_SD_12345" + nothing}},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.doc);
        EXPECT_EQ(render(halvo_tune::check_document(r.doc)), r.expected);
    }
    // A second tuning_param is ignored, with a warning at its line.
    std::string doc = template_text(halvo_tune::template_values());
    const std::string end = "  </tuning_param>\n";
    doc.insert(doc.find(end) + end.size(), "  <tuning_param/>\n");
    EXPECT_EQ(render(halvo_tune::check_document(doc)),
              std::vector<std::string>{std::to_string(4 + tuning_key_count + 1) +
                                       ": warning: another tuning_param element is ignored; the first, at line 3, "
                                       "is read"});
}

TEST(TuneCommand, TemplatePipedIntoCheckIsClean) {
    // A pipeline's status is that of its last command, so the status tested here is the one from
    // check. If template wrote nothing, check would report a missing document element.
    const halvo_test::shell_result r = halvo_test::run_shell(tool + " template | " + tool + " check /dev/stdin");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, "");
}

TEST(TuneCommand, DumpOfTheTemplatePrintsItsValues) {
    halvo_test::temp_dir dir;
    const std::string path = dir.path() + "/t.xml";
    // Fatal, because the expected text is built from the file this command writes.
    ASSERT_EQ(halvo_test::run_shell(tool + " template -o " + path).status, 0);
    // The expected dump is derived from the template's text and not from the values in memory, so
    // the dump must print each value with the same characters that the template used.
    std::ifstream in(path);
    std::string line, expected;
    while (std::getline(in, line)) {
        // "    <key type="t">value</key>" -> "key = value"
        const size_t lt = line.find('<'), sp = line.find(' ', lt), gt = line.find('>'), close = line.find("</");
        // Skips the lines that are no key elements, such as the root and tuning_param tags. The
        // positions found above may be npos for them and are not used.
        if (line.find(" type=\"") == std::string::npos) continue;
        // For "    <lls_in type="int">0</lls_in>" the positions are lt 4, sp 11, gt 22 and close
        // 24, which gives 6 characters from 5, "lls_in", and 1 character from 23, "0".
        expected += line.substr(lt + 1, sp - lt - 1) + " = " + line.substr(gt + 1, close - gt - 1) + "\n";
    }
    const halvo_test::shell_result r = halvo_test::run_shell(tool + " dump " + path);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, expected);
    // Counted separately, since the comparison above would also hold if template and dump both
    // left out the same key.
    EXPECT_EQ(std::count(r.output.begin(), r.output.end(), '\n'), static_cast<long>(tuning_key_count));
    // The same through a pipe.
    EXPECT_EQ(halvo_test::run_shell(tool + " template | " + tool + " dump /dev/stdin").output, expected);
}

TEST(TuneCommand, ExitStatusAndCompilerStyleLines) {
    halvo_test::temp_dir dir;
    const std::string path = dir.path() + "/bad.xml";
    // The elements are left open on purpose. The value -1 plays no part, as the parse error comes
    // first.
    std::ofstream(path) << "<UNIFORM_SD_12345><tuning_param>\n<lib_interval type=\"int\">-1</lib_interval>";
    const halvo_test::shell_result bad = halvo_test::run_shell(tool + " check " + path);
    EXPECT_EQ(bad.status, 1);
    // rfind with position 0 tests for a prefix. The parser's own description after it is left open
    // here.
    EXPECT_EQ(bad.output.rfind(path + ":2: error: malformed XML: ", 0), 0u) << bad.output;

    // A file that can't be read has no line to name, so the message follows the path directly, and
    // the status is 1 as for a bad document.
    const halvo_test::shell_result missing = halvo_test::run_shell(tool + " check " + dir.path() + "/none.xml");
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.output, dir.path() + "/none.xml: error: cannot read the file: No such file or directory; "
                                           "the library reads nothing and every value stays 0\n");

    // A document with warnings only passes.
    const std::string warn = dir.path() + "/warn.xml";
    // A missing type attribute is a convenient case, because it gives a warning and no error.
    std::ofstream(warn) << with_element("frame_interval", "<frame_interval>1</frame_interval>");
    const halvo_test::shell_result w = halvo_test::run_shell(tool + " check " + warn);
    EXPECT_EQ(w.status, 0);
    EXPECT_EQ(w.output, warn + ":" + std::to_string(line_of_key("frame_interval")) +
                            ": warning: key frame_interval has no type attribute; expected \"int\"\n");
    // ... unless --werror counts warnings as errors; the memory note is no warning.
    const halvo_test::shell_result werror = halvo_test::run_shell(tool + " check --werror " + warn);
    // The option changes the status alone; the printed lines still say "warning", as the next
    // comparison shows.
    EXPECT_EQ(werror.status, 1);
    EXPECT_EQ(werror.output, w.output);
    // The sample has no findings, so the memory note is all that --size adds, and it must not
    // count as a warning.
    EXPECT_EQ(halvo_test::run_shell(tool + " check --werror --size 64x48 " + std::string(HALVO_SAMPLE_TUNING)).status, 0);

    // Dump of an unloadable document: all zero values and a failing status.
    const halvo_test::shell_result d = halvo_test::run_shell(tool + " dump " + dir.path() + "/none.xml 2>/dev/null");
    // The values are still printed although the load failed, so a script has to look at the status
    // to tell this from a document full of zeros.
    EXPECT_EQ(d.status, 1);
    EXPECT_NE(d.output.find("frame_interval = 0\n"), std::string::npos);

    // Command-line errors: 2, as in the other tools; --help is no error.
    for (const char *args : {"", " check", " bogus", " check --size"})
        EXPECT_EQ(halvo_test::run_shell(tool + args + " 2>/dev/null").status, 2) << args;
    // Asking for help succeeds, whereas running the tool without arguments is an error in the loop
    // above.
    EXPECT_EQ(halvo_test::run_shell(tool + " --help").status, 0);
}

// dump and template --from refuse a document the library cannot load, with
// pugixml's description, the line and the byte offset where it stopped.
TEST(TuneCommand, UnloadableDocumentIsRefusedWithTheParsersPlace) {
    halvo_test::temp_dir dir;
    const std::string bad = dir.path() + "/bad.xml";
    std::ofstream(bad) << "<UNIFORM_SD_12345>\n<tuning_param>\n<a></b>\n";
    const std::string cut = dir.path() + "/cut.xml";
    std::ofstream(cut) << template_text(halvo_tune::template_values()).substr(0, 300);
    const std::string mismatch = ":3: error: the library cannot load this tuning document: Start-end tags mismatch at "
                                 "byte offset 39 (status 14)";
    // dump adds that every value is 0, because it prints the values regardless; the message of
    // template --from ends without that. Reading through stdin must give the same line and offset
    // under the name /dev/stdin.
    const struct {
        std::string command, expected;
    } rows[] = {
        {"dump " + bad, bad + mismatch + "; every value is 0\n"},
        {"template --from " + bad, bad + mismatch + "\n"},
        {"dump /dev/stdin < " + bad, "/dev/stdin" + mismatch + "; every value is 0\n"},
        {"dump " + cut, cut + ":8: error: the library cannot load this tuning document: Start-end tags mismatch at "
                              "byte offset 299 (status 14); every value is 0\n"},
        {"dump " + dir.path() + "/none.xml", dir.path() + "/none.xml: error: the library cannot load this tuning "
                                                           "document: File was not found (status 1); every value is 0\n"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.command);
        // stderr is sent to the capture before stdout is discarded, so the zeros that dump prints
        // don't mix with the message.
        const halvo_test::shell_result got = halvo_test::run_shell(tool + " " + r.command + " 2>&1 >/dev/null");
        EXPECT_EQ(got.status, 1);
        EXPECT_EQ(got.output, r.expected);
    }
}

// check --size WxH: the memory note for that size, and a usage error for a
// size that is not one.
TEST(TuneCommand, CheckWithASizeReportsTheMemory) {
    // The template has no findings of its own, so the note has to be the first thing in the
    // output.
    const halvo_test::shell_result r = halvo_test::run_shell(tool + " template | " + tool + " check --size 640x480 /dev/stdin");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output.rfind("/dev/stdin: note: an instance for 640x480 frames takes ", 0), 0u) << r.output;
    // The byte count between the two fixed parts is not compared, so a change in buffer sizes does
    // not break the test. The bound is 2 to the power of 30.
    EXPECT_NE(r.output.find(" bytes of buffers (the bound is 1073741824)\n"), std::string::npos) << r.output;
    // A zero side, a missing side, a missing "x" and a third number are all wrong arguments and
    // give status 2. A well-formed size that is merely too large gives status 1 in
    // CheckWithAnUnsupportedSizeNamesTheFrameSize.
    for (const char *size : {"640", "0x480", "640x", "x480", "640x480x2"})
        EXPECT_EQ(halvo_test::run_shell(tool + " template | " + tool + " check --size " + size + " /dev/stdin 2>/dev/null").status, 2)
            << size;
}

// A directory as the document: refused with a message and exit 1, not an
// uncaught read error (check) or a parser asking for 2^63 bytes (dump).
TEST(TuneCommand, DirectoryIsRefused) {
    halvo_test::temp_dir dir;
    // The check row captures both streams, the dump row just stderr, since dump also prints its
    // zero values on stdout.
    const struct {
        std::string command, expected;
    } rows[] = {
        {"check " + dir.path() + " 2>&1", dir.path() + ": error: cannot read the file: Is a directory"},
        {"dump " + dir.path() + " 2>&1 >/dev/null",
         dir.path() + ": error: the library cannot load this tuning document: Not a regular file (status 2); "
                      "every value is 0\n"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.command);
        const halvo_test::shell_result got = halvo_test::run_shell(tool + " " + r.command);
        EXPECT_EQ(got.status, 1);
        // Compared as a prefix, which leaves the end of the message open: the check row stops
        // before whatever follows the system's error text.
        EXPECT_EQ(got.output.rfind(r.expected, 0), 0u) << got.output;
    }
}

// check --size with a frame size creation refuses: an error naming the frame
// size (the sanitizer build runs the tool too: no overflow on the way).
TEST(TuneCommand, CheckWithAnUnsupportedSizeNamesTheFrameSize) {
    // 65536 x 65536 is 2 to the power of 32, which would wrap to 0 in 32 bits. 46341 squared is
    // 2147488281, just above the largest int32 of 2147483647, while 46340 squared still fits. In
    // the last size the product fits but the width alone is at the limit.
    for (const char *size : {"65536x65536", "46341x46341", "2147483647x1"}) {
        SCOPED_TRACE(size);
        const halvo_test::shell_result r = halvo_test::run_shell(tool + " template | " + tool + " check --size " + size + " /dev/stdin 2>&1");
        // Status 1 and not 2, as the argument itself is a well-formed size.
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.output.find(std::string("an instance for ") + size +
                                " frames is refused: the frame size is not supported"),
                  std::string::npos)
            << r.output;
        // The refusal must be put down to the frame size alone and must not point the reader to a
        // tuning key.
        EXPECT_EQ(r.output.find("frame_interval"), std::string::npos) << r.output;
    }
}

#endif  // HALVO_TUNE_TOOL
