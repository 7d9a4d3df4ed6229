// The parameter loader: reads the configuration file that the driver's hw_info names and fills
// the panel geometry of hw_project_info and every value of touch_param.
#pragma once

#include <stdint.h>

#include "thp_param.h"

#ifdef __cplusplus
extern "C" {
#endif

// Loads "/odm/firmware/<config_file_name>", else "/vendor/firmware/<config_file_name>", into
// both blocks. hw_info must already hold the driver's record. On success the
// hardware-information-valid byte of hw_project_info is 1; it stays 0 when no usable
// configuration was found or its panel geometry is beyond what the daemon can hold.
void hal_get_param_from_h(struct touch_param* param, struct hw_project_info* hw);

// The coordinate mapping tables built by the last load: x and y, hw.hal_node_num values each
// (node i = row * columns + column). NULL before a successful load.
void hal_get_mapping(int32_t** mapping_x, int32_t** mapping_y);

// Selects the frame layout: 0 layout A, 1 layout B, 2 layout C, anything else A. Provided by the
// frame decoding; the loader calls it with project_infor.frame_data_type.
void frame_data_ops_select(int frame_data_type);

#ifdef __cplusplus
}
#endif
