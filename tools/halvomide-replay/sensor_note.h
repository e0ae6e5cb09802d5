// Why the sensor-driven outputs stay "-": frames without gyroscope or
// accelerometer samples leave the stability stage (either sensor) and the
// posture and indoor/outdoor stage (the accelerometer) without their input.
#pragma once

#include "running.h"

#include <string>
#include <vector>

namespace halvo_replay {

// One note for the whole run ("" when none applies): the outputs that no
// analysed frame wrote because the frames carried no samples, and what to
// pass for them.
std::string missing_sensor_note(const std::vector<run_result> &runs);
std::string missing_sensor_note(const std::vector<run_tally> &runs);

}  // namespace halvo_replay
