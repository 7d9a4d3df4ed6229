// The core's part of the algorithm context: the frame fields it keeps.
#pragma once

#include <stdint.h>

// Frame fields the algorithm keeps, the frame-set index and the baseline bookkeeping.
struct alg_frame_info {
    int64_t frame_cnt;
    int32_t frame_set;  // always 0: every "set" array is used at index 0
    uint8_t frame_type;
    uint8_t freq_group;    // bits 4-6 of the base-trace flags (base mode 2)
    uint8_t ic_water_bit;  // bit 7 of the base-trace flags (base mode 2)
    uint8_t reserved_15;
    int32_t freq_no;
    int32_t noise_M;
    int32_t noise[6];      // noise_r0 to noise_r3 and the two words after them
    int32_t raw_flatness;  // base mode 2
    // Baseline bookkeeping.
    int64_t base_time_us;
    int32_t base_state;
    int32_t base_freq;
    int32_t base_raw_flatness;
};
