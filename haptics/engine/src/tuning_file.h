// The per-actuator tuning file: SHA-1 digest, enciphered payload, and the four blocks it is read
// into (actuator model, prebaked effect libraries, looper and conversion settings).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace quavrel {

// Entries of actuator_info::values.
enum actuator_entry : int {
    kWorkingF0 = 1,
    kConfiguredF0 = 2,
    kReferenceF0 = 3,
    kOutputLimit = 4,
    kCoilResistance = 5,
    kCoilInductance = 6,
    kForceFactor = 7,
    kMovingMass = 8,
    kStiffness = 9,
    kMechanicalDamping = 10,
    kLegacyTableA = 11,
    kLegacyTableB = 95,
    kAmplitudeLimitTable = 179,
    kFrequencyTable = 691,
    kActuatorDoubles = 947,
};

struct actuator_info {
    double values[kActuatorDoubles];
    int32_t valid;  // nonzero when the file was read completely
    int32_t lo;
    int32_t hi;
    int32_t reserved;
    double freq_coef;
    double jnd_coef;
};
static_assert(sizeof(actuator_info) == 7608);
static_assert(offsetof(actuator_info, valid) == 947 * 8);
static_assert(offsetof(actuator_info, freq_coef) == 7592);

struct prebak_effect {
    int32_t number = 0;
    uint32_t length[3] = {0, 0, 0};
    std::vector<int8_t> samples[3];  // one private copy per level
};

struct prebak_library {
    char version[4] = {0, 0, 0, 0};
    uint32_t count = 0;
    std::vector<prebak_effect> effects;
};

struct prebak_info {
    int32_t valid = 0;
    prebak_library def;
    prebak_library jnd;
};

struct looper_info {
    uint64_t interrupt_protect_time;  // ms
    double reserved_value;            // kept from the file, not used by playback
};
static_assert(sizeof(looper_info) == 16);

struct convert_info {
    double jnd_value;
    double jnd_step;
};
static_assert(sizeof(convert_info) == 16);

// The four blocks of one actuator. Shared: a performer keeps the blocks it was made with alive
// even when a later initialisation reads fresh ones.
struct tuning_blocks {
    actuator_info actuator{};
    prebak_info prebak;
    looper_info looper{};
    convert_info convert{};
};

// Limits of the file as this engine accepts it.
inline constexpr size_t kTuningDigestSize = 20;
inline constexpr size_t kTuningHeaderSize = 216;  // fixed payload header
inline constexpr size_t kTuningMaxFileSize = 16u << 20;
inline constexpr uint32_t kTuningMaxVersion = 4;

// Reads and checks one tuning file (a system path, through the device seam). Always returns
// freshly allocated blocks; their valid flags tell whether the file was accepted.
std::shared_ptr<tuning_blocks> read_tuning_file(const char* path);

// Parses a deciphered payload into blocks (the part of the reading after the digest check).
// Returns false when the payload is refused; exposed for tests and fuzzing.
bool parse_tuning_payload(const uint8_t* payload, size_t size, tuning_blocks& out);

// Strength level of a player's strength (0 below 70, 1 from 70 to 89, 2 from 90).
int strength_level(uint32_t strength);

struct effect_view {
    const int8_t* samples = nullptr;
    uint32_t length = 0;
};

// Looks a prebaked effect up: ids 0x1000..0x2FFF in the default library as effect number
// id - 0x1000 + 1, ids 0x3001..0x6FFF in the JND library as id - 0x3001 + 1; any other id, a
// missing block or a bad level gives an empty effect.
effect_view lookup_effect(const prebak_info* prebak, int effect_id, int level);

// Checked accessors: nullptr (with the log lines) when the block is missing or not valid.
const actuator_info* checked_actuator_info(const tuning_blocks* t);
const looper_info* checked_looper_info(const tuning_blocks* t);
const convert_info* checked_convert_info(const tuning_blocks* t);

// Library version texts, logged at debug level.
const char* default_library_version(const tuning_blocks* t);
const char* jnd_library_version(const tuning_blocks* t);

}  // namespace quavrel
