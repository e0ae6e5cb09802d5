/*
 * Adapts the core's table of explained entries to the replay: explain_sources describes the
 * columns, built once, and explained_values reads one frame. Both follow the table's order, so an
 * index means the same column in each.
 */
#include "explain_columns.h"

#include "workbench/explained_table.h"

namespace halvo_replay {

const std::vector<explain_source> &explain_sources() {
    static const std::vector<explain_source> sources = [] {
        std::vector<explain_source> all;
        for (const halvo::explained_entry &e : halvo::explained_entries())
            all.push_back({explain_column{e.name, e.is_float, e.codes, e.width}, e.get, e.unit});
        return all;
    }();
    return sources;
}

std::vector<std::optional<double>> explained_values(const halvo::frame_explain &e) {
    const std::vector<halvo::explained_entry> &entries = halvo::explained_entries();
    std::vector<std::optional<double>> values(entries.size());
    for (size_t c = 0; c < entries.size(); ++c)
        if (halvo::explained_present(entries[c], e)) values[c] = entries[c].get(e);
    return values;
}

}  // namespace halvo_replay
