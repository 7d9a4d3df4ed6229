// An event queue of the sensor manager: sensors are switched on and off on it, and their events
// go to the callback the queue was created with.
#pragma once

#include <android/frameworks/sensorservice/1.0/types.h>
#include <hidl/HidlSupport.h>

#include <cstdint>

namespace android::frameworks::sensorservice::V1_0 {

class IEventQueue : public ::android::hidl::base::V1_0::IBase {
  public:
    static constexpr const char* descriptor = "android.frameworks.sensorservice@1.0::IEventQueue";
    virtual ::android::hardware::Return<Result> enableSensor(int32_t sensorHandle,
                                                             int32_t samplingPeriodUs,
                                                             int64_t maxBatchReportLatencyNs) = 0;
    virtual ::android::hardware::Return<Result> disableSensor(int32_t sensorHandle) = 0;
};

}  // namespace android::frameworks::sensorservice::V1_0
