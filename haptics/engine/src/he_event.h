// HE haptic-effect events: the outside record and the per-actuator event block the performer
// plays.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quavrel {

// One outside event record: 55 little-endian 32-bit words.
struct HeEvent {
    int32_t type;  // 0x1000 continuous, 0x1001 transient
    int32_t time_ms;
    int32_t intensity;
    int32_t frequency;
    int32_t duration_ms;
    int32_t target;
    int32_t point_count;
    int32_t points[16][3];  // time ms, intensity percent, frequency offset
};
static_assert(sizeof(HeEvent) == 220);

// One internal event: 54 words.
struct he_internal_event {
    int32_t kind;  // 1 transient, 2 continuous, anything else ends the block
    int32_t time_ms;
    int32_t effect_id;
    int32_t strength;
    int32_t target;
    int32_t point_count;
    int32_t points[16][3];  // time ms, strength, frequency Hz
};
static_assert(sizeof(he_internal_event) == 216);

inline constexpr int kHeBlockEvents = 16;
struct he_block {
    he_internal_event events[kHeBlockEvents];
};
static_assert(sizeof(he_block) == 3456);

struct tuning_blocks;

// Converts the records at he (length in bytes) for actuator vib_index into block, which the
// caller has filled with 0xFF bytes.
void convert_he_events(int vib_index, const tuning_blocks* tuning, const int* he, int length,
                       he_block* block);

}  // namespace quavrel
