#include "sensor_note.h"

namespace halvo_replay {

namespace {

struct sensor_use {
    bool gyro = false, acc = false, analysed = false;
};

sensor_use use_of(const run_result &r) {
    sensor_use u;
    for (const frame_input &f : r.inputs) {
        u.gyro = u.gyro || (f.gyro.present && f.gyro.count > 0);
        u.acc = u.acc || (f.acc.present && f.acc.count > 0);
    }
    for (const frame_result &f : r.frames) u.analysed = u.analysed || f.cls == frame_class::analysed;
    return u;
}

// Whether an analysed frame of `r` wrote output `name`.
bool written(const run_result &r, const char *name) {
    const int k = output_index(name);
    if (k < 0) return false;
    for (const frame_result &f : r.frames)
        if (f.cls == frame_class::analysed && f.written[static_cast<size_t>(k)]) return true;
    return false;
}

}  // namespace

std::string missing_sensor_note(const std::vector<run_result> &runs) {
    bool no_samples = false, no_acc = false;
    size_t affected = 0;
    for (const run_result &r : runs) {
        const sensor_use u = use_of(r);
        if (!u.analysed) continue;
        const bool stability = !u.gyro && !u.acc && !written(r, "stable_flag");
        const bool posture = !u.acc && !written(r, "phone_posture");
        if (!stability && !posture) continue;
        no_samples = no_samples || stability;
        no_acc = no_acc || posture;
        ++affected;
    }
    if (affected == 0) return "";
    std::string note = "halvomide-replay: note: ";
    note += no_samples ? "stable_flag, local_movement_flag, diff_ratio, " : "";
    note += "phone_posture and in_out_flag are not written (-): ";
    note += no_samples ? "the frames carry no gyroscope or accelerometer samples"
                       : "the frames carry no accelerometer samples";
    if (runs.size() > 1) note += " in " + std::to_string(affected) + " of " + std::to_string(runs.size()) + " inputs";
    note += "; give --acc X,Y,Z (0,0,9.8 for a phone lying flat) and --gyro X,Y,Z, a --sensor-log FILE of real "
            "samples, or gyro and acc in a manifest\n";
    return note;
}

}  // namespace halvo_replay
