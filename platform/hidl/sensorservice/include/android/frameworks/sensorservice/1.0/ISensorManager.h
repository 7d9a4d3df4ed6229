// The sensor manager service: lists the sensors and creates event queues. Served and reached
// over the host binder under "<descriptor>/<instance>".
#pragma once

#include <android/frameworks/sensorservice/1.0/IEventQueue.h>
#include <android/frameworks/sensorservice/1.0/IEventQueueCallback.h>
#include <android/frameworks/sensorservice/1.0/types.h>
#include <android/hardware/sensors/1.0/types.h>
#include <hidl/HidlSupport.h>

#include <functional>
#include <string>

namespace android::frameworks::sensorservice::V1_0 {

class ISensorManager : public ::android::hidl::base::V1_0::IBase {
  public:
    static constexpr const char* descriptor =
            "android.frameworks.sensorservice@1.0::ISensorManager";

    using getSensorList_cb = std::function<void(
            const ::android::hardware::hidl_vec<::android::hardware::sensors::V1_0::SensorInfo>&,
            Result)>;
    virtual ::android::hardware::Return<void> getSensorList(getSensorList_cb cb) = 0;

    using createEventQueue_cb = std::function<void(const sp<IEventQueue>&, Result)>;
    virtual ::android::hardware::Return<void> createEventQueue(
            const sp<IEventQueueCallback>& callback, createEventQueue_cb cb) = 0;

    // The registered service of that instance, or null when none is registered (not waited for).
    static sp<ISensorManager> getService(const std::string& instance = "default");
    // Registers this object under its instance name; 0 on success.
    int registerAsService(const std::string& instance = "default");
};

}  // namespace android::frameworks::sensorservice::V1_0
