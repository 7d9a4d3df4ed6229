// The relay of the hand and recline sensors to the touch stack: their events become
// setModeValue(0, 28, value) on the service's own TouchFeatureImpl, sent only when the value
// changes; the sensors follow the panel (enabled on resume, disabled on suspend).
#pragma once

#include <android/frameworks/sensorservice/1.0/ISensorManager.h>

#include <cstdint>
#include <memory>
#include <mutex>

namespace aidl::vendor::korvan::hw::touchfeature {

class TouchFeatureImpl;

// 0 resumed, non-zero suspended.
enum suspend_state : int {
    TOUCH_RESUMED = 0,
    TOUCH_SUSPENDED = 1,
};

// Receives the suspend and resume notices of the touch driver (on the notification thread).
class ResumeSuspendCallbackInterface {
  public:
    virtual void resumeSuspendCallback(int touchIndex, suspend_state state) = 0;
    virtual ~ResumeSuspendCallbackInterface() = default;
};

constexpr int32_t kHandSensorType = 0x01FA26B0;
constexpr int32_t kReclineSensorType = 0x01FA265D;
constexpr int32_t kHandSamplingPeriodUs = 400000;
constexpr int32_t kReclineSamplingPeriodUs = 1000000;
constexpr int64_t kSensorBatchLatencyNs = 0;

// The relay's value rules over its last sent values. Returns true with the value to send when an
// event of `type` with data (x, y) changes what was sent; false for other types, unchanged
// values, and values that are not finite.
struct SensorRelayState {
    int lastRecline = 129;  // never a rounded sensor value: the first recline event is sent
    int lastHand = 0;
};
bool sensor_relay_value(SensorRelayState* state, int32_t type, float x, float y, int* send);

// Receives the sensor events (on the binder thread that delivers them).
class SensorServiceCallback
    : public ::android::frameworks::sensorservice::V1_0::IEventQueueCallback {
  public:
    explicit SensorServiceCallback(std::shared_ptr<TouchFeatureImpl> touchFeature);
    ::android::hardware::Return<void> onEvent(
            const ::android::hardware::sensors::V1_0::Event& event) override;

  private:
    std::shared_ptr<TouchFeatureImpl> touchFeature_;
};

class SensorService : public ResumeSuspendCallbackInterface {
  public:
    explicit SensorService(std::shared_ptr<TouchFeatureImpl> touchFeature);
    void resumeSuspendCallback(int touchIndex, suspend_state state) override;
    ~SensorService() override;

    void enableSensorService();
    void disableSensorService();
    // 0 when the sensor manager lists a sensor of that type (its description is kept), else -1.
    int getDefaultSensor(int type);

  private:
    void switchSensors(bool enable);

    // Lock order: switchMutex_ alone. It is held across the sensor manager's enable and disable
    // calls so that a resume and a suspend never interleave their switches; the sensor manager
    // never calls back into this object while it answers them.
    std::mutex switchMutex_;
    ::android::sp<::android::frameworks::sensorservice::V1_0::ISensorManager> mSmgr;
    ::android::sp<::android::frameworks::sensorservice::V1_0::IEventQueue> mSensorEventQueue;
    ::android::sp<SensorServiceCallback> mCallback;
    ::android::hardware::sensors::V1_0::SensorInfo mSensorInfo;
};

}  // namespace aidl::vendor::korvan::hw::touchfeature
