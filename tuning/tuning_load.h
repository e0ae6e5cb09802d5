// Loading of the tuning document into the parameter record.
#pragma once

#include "tuning_param.h"

namespace halvo {

// Opens the document at `path`, reads every key into `record` (which the
// caller has zeroed) and closes it. 0 when the document opened, 1 when not.
int tuning_param_load(const char *path, tuning_param *record);

}  // namespace halvo
