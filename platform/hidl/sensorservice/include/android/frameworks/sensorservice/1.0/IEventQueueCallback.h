// Receives the events of the sensors enabled on an event queue (one-way calls).
#pragma once

#include <android/hardware/sensors/1.0/types.h>
#include <hidl/HidlSupport.h>

namespace android::frameworks::sensorservice::V1_0 {

class IEventQueueCallback : public ::android::hidl::base::V1_0::IBase {
  public:
    static constexpr const char* descriptor =
            "android.frameworks.sensorservice@1.0::IEventQueueCallback";
    virtual ::android::hardware::Return<void> onEvent(
            const ::android::hardware::sensors::V1_0::Event& event) = 0;
};

}  // namespace android::frameworks::sensorservice::V1_0
