// Sensor descriptions and events of the sensors HAL, as the sensor manager hands them out.
#pragma once

#include <hidl/HidlSupport.h>

#include <cstdint>

namespace android::hardware::sensors::V1_0 {

// Sensor types are plain numbers here; vendor types lie above 0x10000.
enum class SensorType : int32_t {};

struct SensorInfo {
    int32_t sensorHandle = 0;
    hidl_string name;
    hidl_string vendor;
    int32_t version = 0;
    SensorType type{};
    hidl_string typeAsString;
    float maxRange = 0;
    float resolution = 0;
    float power = 0;
    int32_t minDelay = 0;
    int32_t maxDelay = 0;
    uint32_t flags = 0;
};

// Up to 16 values; their meaning depends on the sensor type.
struct EventPayload {
    float data[16] = {};
};

struct Event {
    int64_t timestamp = 0;
    int32_t sensorHandle = 0;
    SensorType sensorType{};
    EventPayload u;
};

}  // namespace android::hardware::sensors::V1_0
