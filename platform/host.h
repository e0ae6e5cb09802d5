// Host-only hooks of the desktop platform layer, for tests and tools.
#pragma once

namespace halvo {

// Receives every log line instead of stderr while installed; null restores stderr.
typedef void (*host_log_sink)(void *context, int priority, const char *tag, const char *message);
void host_set_log_sink(host_log_sink sink, void *context);

}  // namespace halvo
