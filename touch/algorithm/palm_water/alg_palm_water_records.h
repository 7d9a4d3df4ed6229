// The palm detection's part of the algorithm context.
#pragma once

#include <stdint.h>

// Palm state of the palm detection.
struct alg_palm_state {
    uint8_t palm_active;  // a palm is in force
    int32_t palm_hold;    // frames the detection is still held after the last detecting frame
    int32_t reserved[6];
};
