// marnet: the touch feature service. Serves TouchFeatureImpl as the "default" instance of the
// touch feature interface and relays the sensors to the touch stack.
#define LOG_TAG "marnet"

#include "SensorService.h"
#include "TouchFeatureImpl.h"
#include "marnet_log.h"
#include "palpo_loader.h"

#include <android/binder_manager.h>
#include <android/binder_process.h>

#include <cstdlib>
#include <memory>
#include <string>

using aidl::vendor::korvan::hw::touchfeature::ITouchFeature;
using aidl::vendor::korvan::hw::touchfeature::SensorService;
using aidl::vendor::korvan::hw::touchfeature::TouchFeatureImpl;

namespace {
// Limit on the threads the binder driver may ask the pool to spawn; the main thread, which joins
// the pool itself, comes on top.
constexpr uint32_t kMaxBinderThreads = 10;
}  // namespace

int main() {
    // Must precede the service object: its constructor starts the loader thread, and a new thread
    // inherits the CPU mask and scheduling of its creator.
    aidl::vendor::korvan::hw::touchfeature::set_sched_policy();
    ABinderProcess_setThreadPoolMaxThreadCount(kMaxBinderThreads);

    std::shared_ptr<TouchFeatureImpl> touchFeature = ndk::SharedRefBase::make<TouchFeatureImpl>();
    if (!touchFeature) {
        MARNET_LOGE("Create TouchFeatureImpl FAILED!");
        return 1;
    }
    // Clients look the service up by this exact string, here
    // "vendor.korvan.hw.touchfeature.ITouchFeature/default".
    const std::string instance = std::string(ITouchFeature::descriptor) + "/default";
    binder_exception_t status =
            AServiceManager_addService(touchFeature->asBinder().get(), instance.c_str());
    MARNET_LOGI("Add TouchFeatureImpl Service!");
    if (status != EX_NONE) {
        __android_log_print(ANDROID_LOG_FATAL, LOG_TAG, "Check failed: status == STATUS_OK");
        std::abort();
    }

    ABinderProcess_startThreadPool();
    // Declared after touchFeature, so it is destroyed first and the service object outlives it.
    SensorService sensorService(touchFeature);
    sensorService.enableSensorService();
    // Blocks the main thread serving calls; the lines below run only if the pool ends, which
    // counts as a failure, hence the exit status 1.
    ABinderProcess_joinThreadPool();
    sensorService.disableSensorService();
    return 1;
}
