// Sidecar files of dump directories and raw streams, which carry no per-frame
// values of their own: a per-frame CSV (keyed by frame number or dump time)
// with bv, light_value, LLS_cap_flag, a face and one sensor sample per frame,
// and a sensor log of samples matched to the frames.
//
// Per-frame sidecar: a header line naming the columns, the first `frame` or
// `time`, the others any of bv, light_value, LLS_cap_flag, face_left,
// face_top, face_width, face_height (all four or none; empty cells: no face in
// that frame), gyro_x, gyro_y, gyro_z, acc_x, acc_y, acc_z (all three of a
// sensor: one sample per frame). Every frame of the input needs exactly one
// row and every row a frame of the input; a column left out keeps the value
// of the command line.
//
// Sensor log: the columns `time` or `frame`, then `sensor` (gyro or acc), x,
// y, z. Keyed by time, frame i takes the samples after the time of frame i-1
// up to its own (the first frame every sample up to its time; samples after
// the last frame are not used); keyed by frame, a frame takes its rows in
// file order. A frame keeps its last 128 samples per sensor. A sensor that
// the log names is given to every frame, with no sample where none fell.
#pragma once

#include "inputs.h"

#include <string>

namespace halvo_replay {

// Applies the sidecar text to `seq`'s frames; `path` names it in errors.
void apply_sidecar(sequence &seq, const std::string &text, const std::string &path);

// Applies the sensor log text to `seq`'s frames.
void apply_sensor_log(sequence &seq, const std::string &text, const std::string &path);

// The same from files.
void load_sidecar(sequence &seq, const std::string &path);
void load_sensor_log(sequence &seq, const std::string &path);

}  // namespace halvo_replay
