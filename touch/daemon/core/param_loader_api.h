// The configuration loader's entries as start-up uses them.
#pragma once

#if __has_include("thp_param_loader.h")
#include "thp_param_loader.h"
#else
#include "thp_param.h"
extern "C" {
void hal_get_param_from_h(struct touch_param* param, struct hw_project_info* hw);
void hal_get_mapping(int32_t** mapping_x, int32_t** mapping_y);
}
#endif
