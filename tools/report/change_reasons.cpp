/*
 * Turns a changed decision on one frame into a line of text that sets the deciding measures beside
 * their bounds. change_reason picks a helper by the output's name, and the helper reads measures
 * from the frame record or from the explained values. Where a tuning key gives the bound, versus
 * and bound_text look up the threshold table and the document's key values. Parts that are absent
 * show as "?", so a reason is still built from what is known. An output that no rule covers gives
 * an empty string.
 */
#include "change_reasons.h"

#include "fields.h"
#include "timeline.h"

namespace halvo_report {

namespace {

// "key/10 = 3" (or "key = 3"): the bound a key gives `measure`, as the
// threshold table states it; "key ?" when the document lacks the key.
std::string bound_text(const std::string &measure, const std::string &key, const std::map<std::string, double> &values,
                       std::optional<double> *bound = nullptr) {
    // Measure and key must both match a table row, because the divisor and mask belong to the
    // pair. With divisor 10 and a key value of 35 the text is "key/10 = 3.5", and the same 3.5
    // goes to *bound.
    for (const measure_threshold &t : measure_thresholds()) {
        if (measure != t.measure || key != t.key) continue;
        const auto it = values.find(key);
        if (it == values.end()) break;
        const double b = threshold_bound(t, it->second);
        if (bound) *bound = b;
        std::string name = key;
        // The mask is named before the divisor because threshold_bound masks first and then
        // divides.
        if (t.mask_bits > 0) name += " (low " + std::to_string(t.mask_bits) + " bits)";
        if (t.divisor != 1) name += "/" + std::to_string(t.divisor);
        return name + " = " + value_text(b);
    }
    // Reached for a key the document lacks and also for a pair without a table row. *bound is left
    // as the caller set it, so callers pass an empty optional to tell the cases apart.
    return key + " ?";
}

// "name v >= key = b" when both are known, else the parts that are.
std::string versus(const std::string &measure, std::optional<double> v, const std::string &key,
                   const std::map<std::string, double> &values) {
    // Stays empty unless bound_text finds both the row and the key's value; the choice of relation
    // below depends on that.
    std::optional<double> bound;
    const std::string b = bound_text(measure, key, values, &bound);
    if (!v) return measure + " ? vs " + b;
    // An unknown bound gives the neutral "vs". Equality counts as reaching the bound: 10 against
    // 10 prints ">=", 9.5 against 10 prints "<".
    const char *rel = !bound ? "vs" : *v >= *bound ? ">=" : "<";
    return measure + " " + value_text(*v) + " " + rel + " " + b;
}

std::string stability_reason(const std::string &output, const explained_frame &e,
                             const std::map<std::string, double> &values) {
    // The path is printed or tested in both forms of the reason. For stable_flag both keys are
    // shown whichever path was taken, and the path's name tells the reader which one to look at.
    const std::string path = e.text("stability_path");
    if (output == "stable_flag")
        return "path " + path + ": " + versus("stable_value", e.value("stable_value"), "th1_tri", values) + ", " +
               versus("stable_value", e.value("stable_value"), "th2_han", values);
    std::string out = "smoothed_diff " + e.text("smoothed_diff") + " vs applied threshold " +
                      e.text("movement_threshold");
    // The applied threshold comes from the explained values, the text in brackets from the tuning
    // document. Paths other than these two have no key named here, so only the applied threshold
    // is shown.
    out += path == "tripod" ? " (" + bound_text("smoothed_diff", "thrd_tripod", values) + ")"
           : path == "hand_held" ? " (" + bound_text("smoothed_diff", "thrd_stable", values) + ")" : "";
    return out + ", measure " + e.text("stability_measure");
}

std::string colour_reason(const std::string &output, const frame_record &f, const explained_frame &e,
                          const std::map<std::string, double> &values) {
    // solid_color has its own pair of tests; the other outputs sent here, dark_bulb and
    // Dark_light, share the light branch text below.
    if (output == "solid_color")
        return versus("solid_ratio", f.solid_ratio, "solid_ratio_thd", values) + ", " +
               versus("colour_spread", e.value("colour_spread"), "diff_total_thd", values);
    return "light branch " + e.text("light_branch") + ": dark_share " + e.text("dark_share") + ", bright_share " +
           e.text("bright_share") + ", " + versus("bulb_spread", e.value("bulb_spread"), "scatter_thd", values);
}

// The measure and key of the test that chose the exposure branch.
std::string exposure_branch_test(const std::string &branch, const frame_record &f, const explained_frame &e,
                                 const std::map<std::string, double> &values) {
    // Both sides come from the explained values here, so no tuning key is looked up and no
    // relation is stated.
    if (branch == "narrow") return "narrow_ratio " + e.text("narrow_ratio") + " vs " + e.text("narrow_threshold");
    if (branch == "over_exposed") return versus("prop_bright", f.prop_bright, "f_overexp_thd", values);
    if (branch == "under_exposed") return versus("low_share_1", e.value("low_share_1"), "f_underexp_thd", values);
    if (branch == "flat" || branch == "steep")
        return versus("hist_steepness", e.value("hist_steepness"), "Hist_steep", values);
    if (branch == "dark_high_dynamic" || branch == "dark_plain") return versus("bv", f.bv, "bv_thd_dark", values);
    // Takes whatever branch name is not listed above, including the "?" that text() gives when the
    // frame has no exposure branch.
    return "peak_count " + e.text("peak_count") + ", peak_spread " + e.text("peak_spread");
}

std::string exposure_reason(const std::string &output, const frame_record &f, const explained_frame &e,
                            const std::map<std::string, double> &values) {
    // Only "flag" and "face" are sent here, so whatever is not "face" is explained through the
    // exposure branch.
    if (output == "face")
        return "face_avg " + e.text("face_avg") + ", " +
               versus("face_darkness", e.value("face_darkness"), "dif_face_thrd_1", values);
    const std::string branch = e.text("exposure_branch");
    return "exposure branch " + branch + ": " + exposure_branch_test(branch, f, e, values) + ", image_mean " +
           e.text("image_mean");
}

std::string bv_reason(const char *branch_column, const char *low_key, const char *high_key, const frame_record &f,
                      const explained_frame &e, const std::map<std::string, double> &values) {
    // The same bv is set against both keys, which shows where it lies between them. With bounds 3
    // and 8, a bv of 5 reads "bv 5 >= low_key = 3, bv 5 < high_key = 8".
    return std::string("branch ") + e.text(branch_column) + ": " + versus("bv", f.bv, low_key, values) + ", " +
           versus("bv", f.bv, high_key, values);
}

// The flash's hold branch ("latched": bv neither fires nor releases) keeps
// the latch; said with the state it keeps, so that flash 0 on it reads right.
std::string flash_hold_text(const frame_record &f, const explained_frame &e) {
    // Compares against the code's name, not its number, so this text depends on the flash_branch
    // column naming that code "latched". A frame without a flash value gets no addition.
    if (e.text("flash_branch") != "latched" || !f.flash) return "";
    return *f.flash == 1 ? " (the branch holds the latch: a flash fired and is not released, so flash stays 1)"
                         : " (the branch holds the latch: no flash is latched, so flash stays 0)";
}

}  // namespace

// Keeps references, not copies: both vectors must outlive this object.
explained_frame::explained_frame(const std::vector<halvo_replay::explain_column> &columns,
                                 const std::vector<std::optional<double>> &values)
    : columns_(columns), values_(values) {}

std::optional<double> explained_frame::value(const std::string &name) const {
    // Stops at the shorter of the two vectors, so a column that has no value slot counts as
    // absent. The first column with the name wins.
    for (size_t c = 0; c < columns_.size() && c < values_.size(); ++c)
        if (columns_[c].name == name) return values_[c];
    return std::nullopt;
}

std::string explained_frame::text(const std::string &name) const {
    for (size_t c = 0; c < columns_.size() && c < values_.size(); ++c)
        if (columns_[c].name == name) {
            // The empty check comes first because both lines below it need a value. A column with
            // codes prints the code's name, a column without codes prints the number.
            if (!values_[c]) return "?";
            if (!columns_[c].codes.empty()) return halvo_replay::explained_text(columns_[c], values_[c]);
            return value_text(*values_[c]);
        }
    return "?";
}

std::string change_reason(const std::string &output, const frame_record &f, const explained_frame &e,
                          const std::map<std::string, double> &values) {
    // The output's name is passed on because the helper words its two outputs differently.
    if (output == "stable_flag" || output == "local_movement_flag") return stability_reason(output, e, values);
    if (output == "solid_color" || output == "dark_bulb" || output == "Dark_light")
        return colour_reason(output, f, e, values);
    if (output == "flag" || output == "face") return exposure_reason(output, f, e, values);
    if (output == "phone_posture") return "acc_z " + e.text("acc_z") + ", template " + e.text("template_index");
    if (output == "in_out_flag")
        return "light " + e.text("posture_light") + " vs light_up " + e.text("light_up") + ", light_down " +
               e.text("light_down") + " (level " + e.text("posture_level") + ")";
    if (output == "LLS_ready_flag") return bv_reason("lls_branch", "lls_in", "lls_out", f, e, values);
    // The hold text is added for flash alone; for branches other than "latched" it is empty and
    // the bv comparison stands by itself.
    if (output == "flash")
        return bv_reason("flash_branch", "flash_BV_D", "flash_BV_U", f, e, values) + flash_hold_text(f, e);
    return "";
}

}  // namespace halvo_report
