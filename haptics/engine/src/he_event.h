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
struct actuator_info;
struct convert_info;
struct prebak_info;

inline constexpr int kHeContinuous = 0x1000;
inline constexpr int kHeTransient = 0x1001;
inline constexpr int kKindTransient = 1;
inline constexpr int kKindContinuous = 2;

// Converts the records at he (length in bytes) for actuator vib_index into block, which the
// caller has filled with 0xFF bytes. tuning is that actuator's; conv carries the JND settings
// (actuator 0's).
void convert_he_events(int vib_index, const tuning_blocks* tuning, const convert_info* conv,
                       const int* he, int length, he_block* block);

// Effect id of a transient for its frequency parameter (0x3000 when out of range).
int transient_id(int frequency);

// Strength of an event from its intensity and frequency parameter.
int strength_curve(const actuator_info& info, const convert_info& conv, int type, double intensity,
                   int frequency);

// Whether an event of a block plays on actuator vib_id.
inline bool plays_on(const he_internal_event& e, int vib_id) {
    return e.target == 0 || e.target == vib_id + 1;
}
inline bool playable_kind(const he_internal_event& e) {
    return e.kind == kKindTransient || e.kind == kKindContinuous;
}

// Looper effect duration in ms (the effect's length at the strength's level, 41.666668 us a
// sample, plus 1).
int looper_effect_duration(const prebak_info* prebak, int effect_id, int strength);

// Use time of the last record of an HE list (records at he, length in bytes), in ms.
int pattern_use_time(const prebak_info* prebak, const int* he, int length);

}  // namespace quavrel
