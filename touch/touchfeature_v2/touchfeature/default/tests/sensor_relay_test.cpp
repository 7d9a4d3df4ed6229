// The relay's value rules: rounding, the y < 0.05 rule, only changes sent, the starting values,
// values that are not finite or do not fit.
#include "SensorService.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using aidl::vendor::korvan::hw::touchfeature::kHandSensorType;
using aidl::vendor::korvan::hw::touchfeature::kReclineSensorType;
using aidl::vendor::korvan::hw::touchfeature::sensor_relay_value;
using aidl::vendor::korvan::hw::touchfeature::SensorRelayState;

constexpr int kNone = -1;  // nothing sent
constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

struct Step {
    int32_t type;
    float x, y;
    int sent;
};

TEST(SensorRelayValues, EventSequencesSendOnlyChanges) {
    const Step steps[] = {
            {kReclineSensorType, 0.9f, 0, 129},    // r = 1 differs from the start value 129
            {kReclineSensorType, 1.2f, 0, kNone},  // r = 1 again
            {kReclineSensorType, 0.2f, 0, 130},    // r = 0
            {kReclineSensorType, 2.6f, 0, 130},    // r = 3: changed, so sent again
            {kReclineSensorType, 2.5f, 0, kNone},  // 2.5 rounds up to 3
            {kReclineSensorType, -0.5f, 0, 130},   // floor(0.0) = 0
            {kReclineSensorType, kNan, 0, kNone},
            {kReclineSensorType, 1e30f, 0, 130},    // saturated, never undefined
            {kReclineSensorType, 0.5f, kNan, 129},  // y is not the recline sensor's
            {kHandSensorType, 7.0f, 0.01f, kNone},  // y < 0.05 gives 0, as the start value
            {kHandSensorType, 2.4f, 1.0f, 2},
            {kHandSensorType, 2.4f, 0.05f, kNone},  // 0.05 is not below 0.05
            {kHandSensorType, -3.0f, 1.0f, 0},
            {kHandSensorType, 1e30f, 1.0f, 128},  // clamped to 128
            {kHandSensorType, 300.0f, 1.0f, kNone},
            {kHandSensorType, kInf, 1.0f, kNone},
            {kHandSensorType, 1.0f, kNan, kNone},
            {kHandSensorType, 127.5f, 1.0f, kNone},  // rounds to 128
            {kHandSensorType, 0.4f, 1.0f, 0},
            {0x01FA0000, 1.0f, 1.0f, kNone},  // another sensor
    };
    SensorRelayState state;
    int n = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE(::testing::Message() << "step " << n++ << " x " << s.x << " y " << s.y);
        int sent = kNone;
        const bool any = sensor_relay_value(&state, s.type, s.x, s.y, &sent);
        EXPECT_EQ(any, s.sent != kNone);
        EXPECT_EQ(sent, s.sent);
    }
}

}  // namespace
