// The 520-byte command and notification record of the touch stack, as the service builds it for
// the daemon library and the touch driver. Little-endian, packed.
#pragma once

#include <cstddef>
#include <cstdint>

namespace aidl::vendor::korvan::hw::touchfeature {

constexpr int kCommonDataValueNum = 128;

struct __attribute__((packed)) common_data {
    uint8_t id;     // touch id, 0 or 1
    uint8_t cmd;    // common_data_cmd
    uint16_t mode;  // common_data_mode
    uint16_t size;  // number of values, or length of the answer text
    uint16_t reserved;
    int32_t value[kCommonDataValueNum];
};
static_assert(sizeof(common_data) == 520);
static_assert(offsetof(common_data, id) == 0);
static_assert(offsetof(common_data, cmd) == 1);
static_assert(offsetof(common_data, mode) == 2);
static_assert(offsetof(common_data, size) == 4);
static_assert(offsetof(common_data, reserved) == 6);
static_assert(offsetof(common_data, value) == 8);

enum common_data_cmd : uint8_t {
    COMMON_DATA_CMD_SET = 0,
    COMMON_DATA_CMD_GET_CUR = 1,
    COMMON_DATA_CMD_GET_DEFAULT = 2,
    COMMON_DATA_CMD_GET_MIN = 3,
    COMMON_DATA_CMD_GET_MAX = 4,
    COMMON_DATA_CMD_GET_FOUR = 5,
    COMMON_DATA_CMD_RESET = 6,
    COMMON_DATA_CMD_SET_LONG = 7,
};

// Feature numbers the service itself looks at; any other 16-bit number passes through.
enum common_data_mode : uint16_t {
    COMMON_DATA_MODE_GAME = 0,
    COMMON_DATA_MODE_SUSPEND = 27,
    COMMON_DATA_MODE_SENSOR = 28,
    COMMON_DATA_MODE_WATERPROOF = 100,
};

// The daemon library's command entry: answers or applies the record and clears *forward when
// the record needs no driver.
using thp_cmd_process_fn = int (*)(common_data* data, int* forward);

}  // namespace aidl::vendor::korvan::hw::touchfeature
