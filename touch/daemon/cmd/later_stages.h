// Stages that the command handlers call in modules built by later work: the edge filter's suspend
// hook. Until that module exists the stage only records its call; it is weak, so the module's own
// definition replaces it.
#pragma once

#include "common_data.h"

#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

struct touch_param;

void edge_filter_enter_suspend(bool suspend);

// Calls recorded by the stages (tests): how often the stage ran and the argument of its last call
// (the flag, the value or the record's mode; 0 for stages without one).
int later_stage_calls(const char* name);
int later_stage_last_arg(const char* name);
void later_stages_reset(void);

#ifdef __cplusplus
}
#endif
