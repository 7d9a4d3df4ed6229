// Result codes of the sensor manager service: OK or the reason a request failed.
#pragma once

#include <cstdint>

namespace android::frameworks::sensorservice::V1_0 {

enum class Result : int32_t {
    OK = 0,
    NOT_EXIST,
    NO_MEMORY,
    NO_INIT,
    PERMISSION_DENIED,
    BAD_VALUE,
    INVALID_OPERATION,
};

}  // namespace android::frameworks::sensorservice::V1_0
