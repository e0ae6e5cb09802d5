// Host-only hooks of the desktop platform layer, for tests and tools.
#pragma once

namespace halvo {

// Receives every log line instead of stderr while installed; null restores stderr.
typedef void (*host_log_sink)(void *context, int priority, const char *tag, const char *message);
void host_set_log_sink(host_log_sink sink, void *context);

// The environment variable of the tag filter: logcat-style filter rules TAG:P
// separated by blanks, P one of V D I W E F S (either case; a TAG alone
// means TAG:V), "*" for every tag not named. A line reaches stderr when its
// priority is at least that of its tag's rule; the last rule of a tag
// counts, a named tag before "*", and without either every line passes.
// Malformed rules are skipped. A sink receives every line unfiltered.
constexpr const char *host_log_filter_variable = "HALVOMIDE_LOG_FILTER";

// The least Android priority that `filter` (the variable's text, or null)
// lets through for `tag`: 2 (V) to 8 (S, nothing).
int host_log_filter_threshold(const char *filter, const char *tag);

}  // namespace halvo
