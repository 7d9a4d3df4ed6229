#include "SensorService.h"

#include "TouchFeatureImpl.h"

#include <utility>

namespace aidl::vendor::korvan::hw::touchfeature {

SensorService::SensorService(std::shared_ptr<TouchFeatureImpl> touchFeature)
    : touchFeature_(std::move(touchFeature)) {}

SensorService::~SensorService() = default;

void SensorService::resumeSuspendCallback(int /*touchIndex*/, suspend_state state) {
    if (state == TOUCH_RESUMED)
        enableSensorService();
    else
        disableSensorService();
}

void SensorService::enableSensorService() {}

void SensorService::disableSensorService() {}

}  // namespace aidl::vendor::korvan::hw::touchfeature
