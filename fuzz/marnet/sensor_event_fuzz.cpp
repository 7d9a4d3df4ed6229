// Sensor events as the relay turns them into the touch stack's sensor mode value: any sequence of
// hand, recline and other events with any float data (NaN and infinities included). Input: records
// of 9 bytes, a type selector (value % 3: hand, recline, another type) then x and y.
#include "SensorService.h"

#include <cstdint>
#include <cstring>

using aidl::vendor::korvan::hw::touchfeature::kHandSensorType;
using aidl::vendor::korvan::hw::touchfeature::kReclineSensorType;
using aidl::vendor::korvan::hw::touchfeature::sensor_relay_value;
using aidl::vendor::korvan::hw::touchfeature::SensorRelayState;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    SensorRelayState state;
    for (; size >= 9; data += 9, size -= 9) {
        const int32_t type = data[0] % 3 == 0   ? kHandSensorType
                             : data[0] % 3 == 1 ? kReclineSensorType
                                                : static_cast<int32_t>(data[0]);
        float x, y;
        std::memcpy(&x, data + 1, 4);
        std::memcpy(&y, data + 5, 4);
        const SensorRelayState before = state;
        int send = -1;
        const bool sent = sensor_relay_value(&state, type, x, y, &send);
        // A value goes out only for the two sensors, and only when it changes.
        if (sent && type != kHandSensorType && type != kReclineSensorType) __builtin_trap();
        if (sent && state.lastHand == before.lastHand && state.lastRecline == before.lastRecline)
            __builtin_trap();
        if (!sent && (state.lastHand != before.lastHand || state.lastRecline != before.lastRecline))
            __builtin_trap();
    }
    return 0;
}
