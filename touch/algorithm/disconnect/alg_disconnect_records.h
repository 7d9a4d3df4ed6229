// The disconnection detection's part of the algorithm context: the phase records it keeps on
// every block.
#pragma once

#include <stdint.h>

// One tracked phase of a block, used by the disconnection detection.
struct phase_record {
    int32_t kind;
    int32_t id;
    int32_t partner;
    int32_t count;
    int32_t dis;
    int32_t peak_avg;
    int32_t x;
    int32_t y;
    int32_t down_cnt;
    int32_t edge_corner_flag;
};
