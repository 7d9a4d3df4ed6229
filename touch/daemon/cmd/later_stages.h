// The call record of stages that the command handlers call in modules built by later work: such a
// stage stands here as a weak function that records its call until its module replaces it. Every
// such stage is built now; the record stays for the next one.
#pragma once

#include "common_data.h"

#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

struct touch_param;

// Calls recorded by the stages (tests): how often the stage ran and the argument of its last call
// (the flag, the value or the record's mode; 0 for stages without one).
int later_stage_calls(const char* name);
int later_stage_last_arg(const char* name);
void later_stages_reset(void);

#ifdef __cplusplus
}
#endif
