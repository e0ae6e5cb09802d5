#include "python_tables.h"
#include "running.h"

#include <cctype>
#include <string_view>
#include <type_traits>

namespace halvo_replay {

const char *const python_tables_command =
    "build/tools/halvomide-replay/halvomide-python-tables > python/src/halvomide/_outputs.py";

namespace {

std::string python_text(std::string_view s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

void add_output(std::string &out, const char *name, bool is_float, const char *unit, const char *kind,
                const char *stage) {
    if (std::string_view(kind) == "input") return;
    out += "    (" + python_text(name) + ", " + python_text(is_float ? "f32" : "i32") + ", " + python_text(unit) +
           ", " + python_text(kind) + ", " + python_text(stage) + "),\n";
}

std::string upper(std::string s) {
    for (char &c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

const char *python_bool(bool b) { return b ? "True" : "False"; }

// The frame classes' names and the class of every case of the rule.
std::string frame_class_rule() {
    std::string out = "\n# The frame classes' names.\n";
#define HALVO_FRAME_CLASS_TEXT(name, text) out += upper(#name) + " = " + python_text(text) + "\n";
    HALVO_FRAME_CLASSES(HALVO_FRAME_CLASS_TEXT)
#undef HALVO_FRAME_CLASS_TEXT
    out += "\n# The class of a frame (docs/tools.md): (marker_kept, run_wrote, after_warm_up) -> class.\n"
           "FRAME_CLASS_RULE = {\n";
    for (const bool kept : {false, true})
        for (const bool wrote : {false, true})
            for (const bool after : {false, true})
                out += std::string("    (") + python_bool(kept) + ", " + python_bool(wrote) + ", " + python_bool(after) +
                       "): " + python_text(class_name(frame_class_of(kept, wrote, after))) + ",\n";
    return out + "}\n";
}

}  // namespace

std::string python_tables_module() {
    std::string out = std::string("# Generated from api/run_outputs.def; do not edit. Rewrite it with\n#   ") +
                      python_tables_command + "\n";
    out += "\n# The outputs of the run record in record order: name, word (i32, f32), what\n"
           "# it counts, kind (a decision's code, a measure, a value only logged) and the\n"
           "# stage or decision call that writes it.\n"
           "OUTPUTS = (\n";
#define HALVO_RUN_OUTPUT(name, type, unit, kind, stage, ...) \
    add_output(out, #name, std::is_same<type, float>::value, unit, #kind, #stage);
#include "api/run_outputs.def"
#undef HALVO_RUN_OUTPUT
    out += ")\n";
    return out + frame_class_rule();
}

}  // namespace halvo_replay
