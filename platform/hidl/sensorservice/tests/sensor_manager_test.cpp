// The sensor manager is found by its instance name; a missing instance gives null at once.
#include <android/frameworks/sensorservice/1.0/ISensorManager.h>

#include "temp_device_root.h"

#include <gtest/gtest.h>

namespace {

using android::sp;
using android::frameworks::sensorservice::V1_0::IEventQueueCallback;
using android::frameworks::sensorservice::V1_0::ISensorManager;
using android::frameworks::sensorservice::V1_0::Result;
using android::hardware::hidl_vec;
using android::hardware::Return;
using android::hardware::Void;
using android::hardware::sensors::V1_0::SensorInfo;

// A manager with a single sensor whose handle, 7, is the value the test looks for; its
// createEventQueue refuses with a null queue.
class OneSensor : public ISensorManager {
  public:
    Return<void> getSensorList(getSensorList_cb cb) override {
        SensorInfo s;
        s.sensorHandle = 7;
        cb(hidl_vec<SensorInfo>{s}, Result::OK);
        return Void();
    }
    Return<void> createEventQueue(const sp<IEventQueueCallback>&, createEventQueue_cb cb) override {
        cb(nullptr, Result::NO_INIT);
        return Void();
    }
};

// Looks up "default" before registration to show that null is the answer until then, and "other"
// afterwards to show that one instance does not answer for another.
TEST(SensorManagerRegistry, InstancesAreFoundByName) {
    testsupport::TempDeviceRoot root;
    EXPECT_EQ(ISensorManager::getService("default"), nullptr);
    sp<OneSensor> manager = new OneSensor;
    ASSERT_EQ(manager->registerAsService("default"), 0);
    sp<ISensorManager> found = ISensorManager::getService("default");
    ASSERT_NE(found, nullptr);
    // Starts at -1 so that a callback that never ran is noticed. An ASSERT inside the lambda
    // leaves only the lambda, and the handle check below then fails as well.
    int handle = -1;
    ASSERT_TRUE(found->getSensorList([&](const hidl_vec<SensorInfo>& list, Result r) {
                         ASSERT_EQ(r, Result::OK);
                         ASSERT_EQ(list.size(), 1u);
                         handle = list[0].sensorHandle;
                     }).isOk());
    EXPECT_EQ(handle, 7);
    EXPECT_EQ(ISensorManager::getService("other"), nullptr);
}

}  // namespace
