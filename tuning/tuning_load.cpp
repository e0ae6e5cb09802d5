#include "tuning_load.h"

namespace halvo {

// Document reading comes with the XML access layer; until then nothing is read.
int tuning_param_load(const char *, tuning_param *) { return 1; }

}  // namespace halvo
