// The relay of the hand and recline sensors to the touch stack, switched by the panel's suspend
// and resume notices. Until the sensor manager is reachable here the relay is inert: it neither
// enables sensors nor registers for the notices.
#pragma once

#include <memory>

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

class SensorService : public ResumeSuspendCallbackInterface {
  public:
    explicit SensorService(std::shared_ptr<TouchFeatureImpl> touchFeature);
    void resumeSuspendCallback(int touchIndex, suspend_state state) override;
    ~SensorService() override;

    void enableSensorService();
    void disableSensorService();

  private:
    std::shared_ptr<TouchFeatureImpl> touchFeature_;
};

}  // namespace aidl::vendor::korvan::hw::touchfeature
