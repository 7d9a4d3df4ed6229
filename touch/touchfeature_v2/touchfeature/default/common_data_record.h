// The command and notification record of the touch stack as the service uses it: the daemon's
// own record and command numbers, and the feature numbers the service itself looks at.
#pragma once

#include "common_data.h"

#include <cstdint>

namespace aidl::vendor::korvan::hw::touchfeature {

using ::common_data;
using ::common_data_cmd;

constexpr int kCommonDataValueNum = COMMON_DATA_VALUE_NUM;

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
