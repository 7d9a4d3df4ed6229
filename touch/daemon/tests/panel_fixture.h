// Panel descriptions for tests: the sample panel (18 x 40) or any other geometry.
#pragma once

#include "thp_param.h"

#include <cstring>

// Builds a zeroed panel description in which the driver half and the configuration half agree on
// one geometry. Node and line counts are derived from it: the default 18 x 40 gives 720 nodes and
// 58 lines. The 8-bit row and column fields limit each side to 255.
inline hw_project_info make_panel(int rows = 18, int columns = 40, int third = 0,
                                  int frame_pages = 1) {
    hw_project_info info;
    std::memset(&info, 0, sizeof info);
    info.info.rx_num = static_cast<uint16_t>(rows);
    info.info.tx_num = static_cast<uint16_t>(columns);
    info.info.frame_data_page_size = static_cast<uint8_t>(frame_pages);
    info.info.frame_data_buf_size = 16;
    info.info.raw_data_page_size = 3;
    info.info.raw_data_buf_size = 3;
    info.hw.hal_row_num = static_cast<uint8_t>(rows);
    info.hw.hal_col_num = static_cast<uint8_t>(columns);
    info.hw.hal_node_num = static_cast<uint16_t>(rows * columns);
    info.hw.hal_snode_num = static_cast<uint16_t>(rows + columns);
    info.hw.hal_nnode_num = static_cast<uint16_t>(third);
    info.hw_info_valid = 1;
    return info;
}
