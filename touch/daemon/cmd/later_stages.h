// Stages that the command handlers call in modules built by later work: the disconnection
// statistics. Until those modules exist each stage only records its call; the stages are weak,
// so a module's own definition replaces them.
#pragma once

#include "common_data.h"

#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

struct touch_param;

const char* get_disconnect_detect_info(void);

// Calls recorded by the stages (tests): how often the stage ran and the argument of its last call
// (the flag, the value or the record's mode; 0 for stages without one).
int later_stage_calls(const char* name);
int later_stage_last_arg(const char* name);
void later_stages_reset(void);

#ifdef __cplusplus
}
#endif
