#include "workbench/explained_table.h"

namespace halvo {

namespace {

const std::vector<std::string> exposure_branches = {"narrow", "dark_high_dynamic", "dark_plain", "over_exposed",
                                                    "under_exposed", "flat", "steep", "peaks", "no_peak_rule"};
const std::vector<std::string> light_branches = {"not_dark", "no_bright", "light", "compact_bulb", "strong_bulb"};
const std::vector<std::string> stability_paths = {"tripod", "hand_held", "moving"};
const std::vector<std::string> stability_measures = {"plain", "shift_compensated", "moving", "too_dark",
                                                     "no_central_window"};
const std::vector<std::string> lls_branches = {"off", "capturing", "below_lls_in", "above_lls_out", "held"};
const std::vector<std::string> flash_branches = {"fire", "release", "latched"};

const std::vector<std::string> no_codes;

constexpr int exposure = exposure_index;
constexpr int colour = colour_index;
constexpr int stability = stability_index;
constexpr int posture = posture_index;
constexpr int decision = -1;

explained_entry number(const char *name, bool is_float, int width, double (*get)(const frame_explain &), int unit) {
    return {name, is_float, &no_codes, width, get, unit};
}

explained_entry code(const char *name, const std::vector<std::string> &codes, int width,
                    double (*get)(const frame_explain &), int unit) {
    return {name, false, &codes, width, get, unit};
}

#define EX(expr) [](const frame_explain &e) -> double { return static_cast<double>(expr); }

std::vector<explained_entry> exposure_columns() {
    return {
        code("exposure_branch", exposure_branches, 17, EX(e.exposure.branch), exposure),
        number("image_mean", true, 8, EX(e.exposure.image_mean), exposure),
        number("face_avg", true, 8, EX(e.exposure.face_avg), exposure),
        number("face_darkness", true, 0, EX(e.exposure.face_mean_difference), exposure),
        number("face_halves", true, 0, EX(e.exposure.face_side_difference), exposure),
        number("dark_or_light", false, 0, EX(e.exposure.dark_or_light), exposure),
        number("narrow_ratio", true, 0, EX(e.exposure.narrow_ratio), exposure),
        number("narrow_threshold", true, 0, EX(e.exposure.narrow_threshold), exposure),
        number("shadow_share", true, 0, EX(e.exposure.shadow_share), exposure),
        number("highlight_share", true, 0, EX(e.exposure.highlight_share), exposure),
        number("hist_steepness", true, 0, EX(e.exposure.hist_steepness), exposure),
        number("low_share_1", true, 0, EX(e.exposure.low_share_1), exposure),
        number("peak_count", false, 0, EX(e.exposure.peak_count), exposure),
        number("peak_spread", false, 0, EX(e.exposure.peak_spread), exposure),
        number("peak_mass", true, 0, EX(e.exposure.peak_mass), exposure),
    };
}

std::vector<explained_entry> colour_columns() {
    return {
        number("dark_share", true, 0, EX(e.colour.dark_share), colour),
        number("bright_share", true, 0, EX(e.colour.bright_share), colour),
        number("bulb_dark_share", true, 0, EX(e.colour.bulb_dark_share), colour),
        number("bulb_bright_share", true, 0, EX(e.colour.bulb_bright_share), colour),
        number("mean_r", false, 0, EX(e.colour.mean_r), colour),
        number("mean_g", false, 0, EX(e.colour.mean_g), colour),
        number("mean_b", false, 0, EX(e.colour.mean_b), colour),
        code("light_branch", light_branches, 12, EX(e.colour.light), colour),
        number("bright_samples", false, 0, EX(e.colour.bright_samples), colour),
        number("bulb_spread", true, 9, EX(e.colour.position_spread), colour),
        number("hue_gate", false, 0, EX(e.colour.hue_gate ? 1 : 0), colour),
        number("hue_peak", false, 0, EX(e.colour.hue_peak), colour),
        number("hue_share", true, 0, EX(e.colour.hue_share), colour),
        number("colour_spread", false, 7, EX(e.colour.channel_spread), colour),
    };
}

std::vector<explained_entry> stability_columns() {
    return {
        code("stability_path", stability_paths, 9, EX(e.stability.stable_flag), stability),
        number("stable_value", true, 9, EX(e.stability.stable_value), stability),
        number("axis_statistic_x", true, 0, EX(e.stability.axis_statistic[0]), stability),
        number("axis_statistic_y", true, 0, EX(e.stability.axis_statistic[1]), stability),
        number("axis_statistic_z", true, 0, EX(e.stability.axis_statistic[2]), stability),
        number("mean_luma", false, 0, EX(e.stability.mean_luma), stability),
        code("stability_measure", stability_measures, 17, EX(e.stability.measure), stability),
        number("measured_ratio", true, 0, EX(e.stability.measured_ratio), stability),
        number("smoothed_diff", true, 8, EX(e.stability.smoothed_diff), stability),
        number("movement_threshold", true, 8, EX(e.stability.threshold), stability),
    };
}

std::vector<explained_entry> posture_and_decision_columns() {
    return {
        number("acc_z", true, 0, EX(e.posture.acc_z), posture),
        number("previous_level", false, 0, EX(e.posture.previous_level), posture),
        number("search_start", false, 0, EX(e.posture.search_start), posture),
        number("template_index", false, 0, EX(e.posture.template_index), posture),
        number("posture_level", false, 5, EX(e.posture.level), posture),
        number("posture_light", false, 0, EX(e.posture.light), posture),
        number("light_up", false, 0, EX(e.posture.light_up), posture),
        number("light_down", false, 0, EX(e.posture.light_down), posture),
        number("dark_value", false, 0, EX(e.posture.dark_value), posture),
        number("posture_in_out", false, 0, EX(e.posture.in_out), posture),
        code("lls_branch", lls_branches, 12, EX(e.lls.branch), decision),
        code("flash_branch", flash_branches, 7, EX(e.flash.branch), decision),
        number("flash_released", false, 0, EX(e.flash.released ? 1 : 0), decision),
    };
}

#undef EX

}  // namespace

const std::vector<explained_entry> &explained_entries() {
    static const std::vector<explained_entry> entries = [] {
        std::vector<explained_entry> all;
        for (auto part : {exposure_columns, colour_columns, stability_columns, posture_and_decision_columns})
            for (explained_entry &s : part()) all.push_back(s);
        return all;
    }();
    return entries;
}

bool explained_present(const explained_entry &entry, const frame_explain &e) {
    if (entry.unit < 0) return true;
    return e.path == frame_path::analysed && e.outcome[entry.unit] == unit_status::ran;
}

}  // namespace halvo
