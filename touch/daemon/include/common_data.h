// The 520-byte command and notification record of the touch stack. The same bytes travel through
// the driver, the touch feature service, the command socket and the answer file.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define COMMON_DATA_VALUE_NUM 128

struct common_data {
    uint8_t id;     // touch id, 0 or 1
    uint8_t cmd;    // common_data_cmd
    uint16_t mode;  // common_data_mode, the feature number
    uint16_t size;  // number of values, or length of the answer text
    uint16_t reserved;
    int32_t value[COMMON_DATA_VALUE_NUM];
};

enum common_data_cmd {
    COMMON_DATA_CMD_SET = 0,
    COMMON_DATA_CMD_GET_CUR = 1,
    COMMON_DATA_CMD_GET_DEFAULT = 2,
    COMMON_DATA_CMD_GET_MIN = 3,
    COMMON_DATA_CMD_GET_MAX = 4,
    COMMON_DATA_CMD_GET_FOUR = 5,
    COMMON_DATA_CMD_RESET = 6,
    COMMON_DATA_CMD_SET_LONG = 7,
    COMMON_DATA_CMD_SET_IC = 8,
    COMMON_DATA_CMD_GET_IC = 9,
    COMMON_DATA_CMD_POCKET_STATE = 11,
};

#ifdef __cplusplus
}
static_assert(sizeof(common_data) == 520);
static_assert(offsetof(common_data, id) == 0);
static_assert(offsetof(common_data, cmd) == 1);
static_assert(offsetof(common_data, mode) == 2);
static_assert(offsetof(common_data, size) == 4);
static_assert(offsetof(common_data, reserved) == 6);
static_assert(offsetof(common_data, value) == 8);
#endif
