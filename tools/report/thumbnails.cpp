// The thumbnails of a sequence: the first analysed frame, every frame where
// a decision output changes and the first frame of every run of frames that
// disagree with the labels, with what happened written under it.
#include "fields.h"
#include "image.h"
#include "report.h"
#include "timeline.h"

#include <algorithm>
#include <string>
#include <vector>

namespace halvo_report {

namespace {

// The index is a position in the sequence's frames, not the frame number. The lines are joined
// into the page unescaped, so whoever adds one must escape its text first.
struct thumb_event {
    size_t index = 0;
    std::vector<std::string> lines;  // HTML
};

std::string code_text(const std::string &output, int32_t v) {
    const char *m = code_meaning(output, v);
    return std::to_string(v) + (m ? " (" + html_escape(m) + ")" : "");
}

// Walks the frames once in order, comparing each decision with its last known value. A frame that
// yields no line yields no event.
std::vector<thumb_event> decision_events(const sequence_report &s) {
    std::vector<thumb_event> events;
    const auto &fields = decision_fields();
    std::vector<std::optional<int32_t>> last(fields.size());
    bool seen_analysed = false;
    for (size_t i = 0; i < s.frames.size(); ++i) {
        const frame_record &f = s.frames[i];
        thumb_event e;
        e.index = i;
        if (!seen_analysed && f.cls == frame_class::analysed) {
            seen_analysed = true;
            e.lines.push_back("<b>first analysed frame</b>");
        }
        for (size_t k = 0; k < fields.size(); ++k) {
            const std::optional<int32_t> &v = f.*(fields[k].member);
            // A frame without a value leaves the last one standing: 1, none, 1 is no change, while
            // 1, none, 2 is reported on the third frame. The first value seen is never a change.
            if (!v) continue;
            if (last[k] && *last[k] != *v) {
                std::string line = "<b class=\"mono\">" + std::string(fields[k].name) + "</b> " +
                                   std::to_string(*last[k]) + " &rarr; " + code_text(fields[k].name, *v);
                const auto why = f.reasons.find(fields[k].name);
                if (why != f.reasons.end()) line += "<br><i>" + html_escape(why->second) + "</i>";
                e.lines.push_back(line);
            }
            last[k] = v;
        }
        for (const auto &[output, what] : f.disagreements)
            e.lines.push_back("<b class=\"mono\">" + html_escape(output) + "</b> <span class=\"note\">disagrees with the "
                              "labels</span>: " + html_escape(what));
        if (!e.lines.empty()) events.push_back(std::move(e));
    }
    return events;
}

// The widest thumbnail, from the option's width down, whose PNG fits its
// share of the byte budget; drawn at least 120 pixels wide.
std::string thumbnail_image(const sequence_report &s, const frame_record &f, size_t index, const report_options &o,
                            thumbnail_budget &budget) {
    // Declared outside the branch because bytes may point to it until the image is drawn.
    std::vector<uint8_t> loaded;
    const std::vector<uint8_t> *bytes = &f.nv21;
    if (bytes->empty()) {
        // An empty result tells the caller that no pixels could be had.
        if (!s.load_frame || !s.load_frame(index, loaded)) return "";
        bytes = &loaded;
    }
    // What one thumbnail leaves unused passes to the later ones: 1000 bytes for 4 give 250 each,
    // and if the first takes 100, the next may take 900 / 3 = 300.
    const size_t share = budget.bytes / std::max<size_t>(1, budget.planned);
    rgb_image img;
    std::string png;
    // From 160 the widths tried are 160, 120, 90, 67 and then 64, as 50 is raised to it. That last
    // image is kept even when it exceeds the share, which ends the loop.
    for (int width = o.thumbnail_width;; width = width * 3 / 4) {
        img = nv21_thumbnail(*bytes, s.width, s.height, std::max(width, 64), f.face_rect);
        png = encode_png(img);
        if (png.size() <= share || width <= 64) break;
    }
    // The sizes are unsigned, so an image larger than what is left must bring the budget to zero
    // and not wrap.
    budget.bytes -= std::min(budget.bytes, png.size());
    // Narrow images are shown at the smallest whole multiple reaching 120: 64 gives 183 / 64 = 2,
    // so 128.
    const int shown = img.width >= 120 ? img.width : img.width * ((119 + img.width) / img.width);
    return "<img class=\"thumb\" width=\"" + std::to_string(shown) + "\" alt=\"frame " + std::to_string(f.number) +
           "\" src=\"data:image/png;base64," + base64(png) + "\">";
}

}  // namespace

size_t thumbnail_events(const sequence_report &s) { return decision_events(s).size(); }

// The budget is changed in place, so a later call with the same one gets only what this call left.
std::string thumbnails_html(const sequence_report &s, const report_options &o, thumbnail_budget &budget) {
    const std::vector<thumb_event> events = decision_events(s);
    std::string out = "<h3 style=\"font-family:sans-serif\">Decision changes (" + std::to_string(events.size()) +
                      " frames)</h3><div class=\"gallery\">";
    size_t left_out = 0;
    for (const thumb_event &e : events) {
        // Goes on without drawing, so that the note below can count every event left out.
        if (budget.slots == 0) {
            ++left_out;
            continue;
        }
        const frame_record &f = s.frames[e.index];
        const std::string img = thumbnail_image(s, f, e.index, o, budget);
        // A frame without an image keeps its caption but uses no slot.
        if (!img.empty()) --budget.slots;
        // Falls even when no image was made, so the remaining thumbnails share the bytes.
        if (budget.planned > 0) --budget.planned;
        out += "<figure class=\"thumb\" data-frame=\"" + std::to_string(f.number) + "\">" + img + "<figcaption>frame " + std::to_string(f.number) + " (" +
               class_name(f.cls) + ")";
        for (const std::string &l : e.lines) out += "<br>" + l;
        out += "</figcaption></figure>";
    }
    out += "</div>";
    if (left_out > 0)
        out += "<p class=\"note\">" + std::to_string(left_out) + " more frames with a decision change are left out: " +
               "the report holds at most " + std::to_string(o.max_thumbnails) + " thumbnails.</p>";
    if (events.empty()) out += "<p>No frame was analysed and no decision changed.</p>";
    return out;
}

}  // namespace halvo_report
