/*
 * The workbench: the library's core for the desktop tools and the Python
 * package, with what the camera service does not need: the explain record of
 * the last frame as named values, and re-deciding a recorded clip under
 * changed bounds without its pixels. Built as its own shared library; not part
 * of the product library, whose exports it does not carry.
 *
 * Status values: 0 success, -1 failure (with the reason in the error buffer
 * where the call takes one, or from halvo_workbench_error).
 */
#ifndef HALVO_WORKBENCH_H
#define HALVO_WORKBENCH_H

#include "halvoramide.h"

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define HALVO_WORKBENCH_API __attribute__((visibility("default")))
#else
#define HALVO_WORKBENCH_API
#endif

typedef struct halvo_workbench halvo_workbench;

/* An instance for width x height frames from the tuning document at
 * `tuning_path`, loaded and limited as the product library does; null with
 * the reason in `error` (NUL-terminated, cut to error_size) when the document
 * cannot be read or the size is refused. */
HALVO_WORKBENCH_API halvo_workbench *halvo_workbench_create(const char *tuning_path, int32_t width,
                                                            int32_t height, char *error, size_t error_size);
HALVO_WORKBENCH_API void halvo_workbench_release(halvo_workbench *wb);

/* The three calls on one frame's record (run, LLS, flash), stopping at the
 * first that fails; the record's outputs are written as the product library
 * writes them. While recording, the frame's measures are kept. */
HALVO_WORKBENCH_API int32_t halvo_workbench_run(halvo_workbench *wb, scene_param *record);

/* What happened to the last run call's frame: 0 before the first call, then
 * 1 warm-up, 2 skipped, 3 analysed. */
HALVO_WORKBENCH_API int32_t halvo_workbench_frame_path(const halvo_workbench *wb);

/* From now on this library logs nothing and instances created afterwards
 * run with debug logging (and the debug dumps) off, whatever the host's
 * setting: for a tool whose log is another library's. */
HALVO_WORKBENCH_API void halvo_workbench_silence(void);

/* The named explain values, the same for every instance: their count and
 * the name of value i (null out of range). */
HALVO_WORKBENCH_API int32_t halvo_workbench_explain_count(void);
HALVO_WORKBENCH_API const char *halvo_workbench_explain_name(int32_t i);

/* The last frame's explain values: values[i] and present[i] (1 when the
 * frame has value i: a unit's values on an analysed frame whose unit ran,
 * the decisions' values always; 0 and a value of 0 otherwise) for the first
 * `count` names. Returns the number written. */
HALVO_WORKBENCH_API int32_t halvo_workbench_explain(const halvo_workbench *wb, double *values, uint8_t *present,
                                                    int32_t count);

/* Starts recording the frames run from now on, dropping any earlier
 * recording. */
HALVO_WORKBENCH_API void halvo_workbench_record(halvo_workbench *wb);
/* The number of frames recorded. */
HALVO_WORKBENCH_API int32_t halvo_workbench_recorded(const halvo_workbench *wb);

/* Decides the recorded frames again under the instance's tuning with
 * `set_count` changes "KEY=VALUE" (KEY a name of the key table, or NAME[i]
 * for the numbered key NAMEi), without the pixels: `records` holds one run
 * record per recorded frame as the caller prepared it for the calls, and the
 * decisions write their outputs. -1 with the reason in `error` for a malformed
 * change, a count that is not the recorded one, or a changed key that would
 * change what was measured (the message names those keys and their roles);
 * `records` is then untouched. */
HALVO_WORKBENCH_API int32_t halvo_workbench_redecide(const halvo_workbench *wb, const char *const *sets,
                                                     int32_t set_count, scene_param *records, int32_t record_count,
                                                     char *error, size_t error_size);

#ifdef __cplusplus
}
#endif

#endif
