/*
 * Holds the table of explained columns in one fixed order and reads a frame's explain record
 * through it. Each entry ties a printable column to a getter and to the unit whose outcome decides
 * whether the value counts. The four group functions are joined once into a static list, and
 * explained_values() walks that list, so position c names the same column in the list and in a
 * frame's values. Reordering or inserting entries therefore moves columns in the reports, but
 * headings and values stay in step.
 */
#include "explain_columns.h"

namespace halvo_replay {

namespace {

using halvo::frame_explain;

// The getters hand over a branch as a plain number, so these names have to stand in the order of
// the core's numeric branch values. A name inserted in the middle would relabel every code after
// it.
const std::vector<std::string> exposure_branches = {"narrow", "dark_high_dynamic", "dark_plain", "over_exposed",
                                                    "under_exposed", "flat", "steep", "peaks", "no_peak_rule"};
const std::vector<std::string> light_branches = {"not_dark", "no_bright", "light", "compact_bulb", "strong_bulb"};
// Selected by the record's stable_flag, not by a branch value as in the other lists.
const std::vector<std::string> stability_paths = {"tripod", "hand_held", "moving"};
const std::vector<std::string> stability_measures = {"plain", "shift_compensated", "moving", "too_dark",
                                                     "no_central_window"};
const std::vector<std::string> lls_branches = {"off", "capturing", "below_lls_in", "above_lls_out", "held"};
const std::vector<std::string> flash_branches = {"fire", "release", "latched"};

// These index frame_explain::outcome in explained_values(), so they have to be the core's own unit
// indices.
constexpr int exposure = halvo::exposure_index;
constexpr int colour = halvo::colour_index;
constexpr int stability = halvo::stability_index;
constexpr int posture = halvo::posture_index;
// Negative on purpose: it marks a column without an entry in outcome, whose value is read on every
// frame.
constexpr int decision = -1;

// The empty code list is what marks a column as numeric for the formatters. A width of 0 keeps the
// column out of the table, while CSV and JSON Lines still carry it.
explain_source number(const char *name, bool is_float, int width, double (*get)(const frame_explain &), int unit) {
    return {explain_column{name, is_float, {}, width}, get, unit};
}

// The value is a code's whole number, hence is_float is false, and the table prints the code's
// text instead of a rounded number.
explain_source code(const char *name, const std::vector<std::string> &codes, int width,
                    double (*get)(const frame_explain &), int unit) {
    return {explain_column{name, false, codes, width}, get, unit};
}

// The lambda captures nothing, so it converts to the plain function pointer explain_source stores;
// `expr` may use nothing local but `e`. The cast brings enums, integers and floats to one type,
// and a double holds every 32-bit integer exactly.
#define EX(expr) [](const frame_explain &e) -> double { return static_cast<double>(expr); }

// A table column is as wide as the larger of its name and its width. The branch column gets 17 for
// "dark_high_dynamic", two more than its own name needs, whereas image_mean has width 8 but takes
// the 10 characters of its name.
std::vector<explain_source> exposure_columns() {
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

// The colour measures, most of them with width 0, so that the table shows just the light branch
// and the two spreads. The hue gate is a flag and is reported as 1 or 0.
std::vector<explain_source> colour_columns() {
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

// The three axis statistics are separate columns because an entry yields a single number. They
// depend on the same unit, so on any frame they are filled or empty together.
std::vector<explain_source> stability_columns() {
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

// Posture columns need their unit to have run, while the lls and flash columns carry `decision`.
// On a skipped frame the former are empty and the latter still hold values.
std::vector<explain_source> posture_and_decision_columns() {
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

const std::vector<explain_source> &explain_sources() {
    // Built on the first call. Initialisation of a local static is thread-safe, which matters
    // because sequences may be replayed on several threads, and the returned reference stays valid
    // from then on.
    static const std::vector<explain_source> sources = [] {
        std::vector<explain_source> all;
        // The order in the braces is the output order of the groups. The vector returned by part()
        // lives until its inner loop ends, so its entries can be moved out instead of copied.
        for (auto part : {exposure_columns, colour_columns, stability_columns, posture_and_decision_columns})
            for (explain_source &s : part()) all.push_back(std::move(s));
        return all;
    }();
    return sources;
}

// The result has one slot per column even when nothing ran. A column that does not apply stays an
// empty optional instead of being dropped, because readers find values by position.
std::vector<std::optional<double>> explained_values(const frame_explain &e) {
    const bool analysed = e.path == halvo::frame_path::analysed;
    const std::vector<explain_source> &sources = explain_sources();
    std::vector<std::optional<double>> values(sources.size());
    for (size_t c = 0; c < sources.size(); ++c) {
        const int unit = sources[c].unit;
        // The test for unit >= 0 has to come first: with -1 the rest is not evaluated, so outcome
        // is not indexed with a negative number. A unit column on an analysed frame is still left
        // empty if that unit's outcome is anything but `ran`.
        if (unit >= 0 && (!analysed || e.outcome[unit] != halvo::unit_status::ran)) continue;
        values[c] = sources[c].get(e);
    }
    return values;
}

}  // namespace halvo_replay
