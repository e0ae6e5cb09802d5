/*
 * Tallies each run and builds one note that names the outputs left unwritten for want of sensor
 * samples, along with the options that supply them.
 */
#include "sensor_note.h"

namespace halvo_replay {

namespace {

// Whether an analysed frame of the sequence wrote output `name`.
bool written(const run_tally &t, const char *name) {
    const int k = output_index(name);
    return k >= 0 && t.analysed_wrote[static_cast<size_t>(k)];
}

}  // namespace

std::string missing_sensor_note(const std::vector<run_result> &runs) {
    std::vector<run_tally> tallies;
    for (const run_result &r : runs) tallies.push_back(tally_of(r));
    return missing_sensor_note(tallies);
}

std::string missing_sensor_note(const std::vector<run_tally> &runs) {
    bool no_samples = false, no_acc = false;
    size_t affected = 0;
    for (const run_tally &t : runs) {
        // A run without an analysed frame had no chance to write these outputs, so it is no
        // evidence of missing samples.
        if (t.classes[static_cast<int>(frame_class::analysed)] == 0) continue;
        // Stability lacks input only when both sensors are absent, posture as soon as the
        // accelerometer is; a run with gyroscope samples alone can therefore count for posture
        // only.
        const bool stability = !t.gyro && !t.acc && !written(t, "stable_flag");
        const bool posture = !t.acc && !written(t, "phone_posture");
        if (!stability && !posture) continue;
        no_samples = no_samples || stability;
        no_acc = no_acc || posture;
        ++affected;
    }
    if (affected == 0) return "";
    std::string note = "halvomide-replay: note: ";
    // One affected run without either sensor is enough to make the shared note use the longer
    // list.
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
