/*
 * Looks up and registers the interface by descriptor and instance name. A lookup yields either the
 * implementation loaded into this process or a proxy around the registered service's binder, and
 * null when neither is found.
 */
#include "kv_export.h"
#include <vendor/yvo/esepowermanager/1.1/IEsePowerManager.h>

#include <hidl/ServiceManagement.h>
#include <kv_export.h>

namespace vendor::yvo::esepowermanager::V1_1 {

namespace {

// Adds no calls of its own; it holds the reference to the remote binder for as long as the proxy
// lives.
class BpHwEsePowerManager : public IEsePowerManager {
  public:
    explicit BpHwEsePowerManager(ndk::SpAIBinder binder) : binder_(std::move(binder)) {}

  private:
    ndk::SpAIBinder binder_;
};

}  // namespace

KV_EXPORT const char* IEsePowerManager::descriptor =
        "vendor.yvo.esepowermanager@1.1::IEsePowerManager";

android::sp<IEsePowerManager> IEsePowerManager::getService(const std::string& serviceName,
                                                           bool getStub) {
    namespace details = android::hardware::details;
    if (getStub) {
        // fetchPassthrough returns the base type, hence the downcast; a null result stays null
        // through it.
        auto* impl = static_cast<IEsePowerManager*>(
                details::fetchPassthrough(descriptor, serviceName));
        return android::sp<IEsePowerManager>(impl);
    }
    ndk::SpAIBinder binder = details::waitForService(descriptor, serviceName);
    if (binder.get() == nullptr) return nullptr;
    return android::sp<IEsePowerManager>(new BpHwEsePowerManager(std::move(binder)));
}

android::status_t IEsePowerManager::registerAsService(const std::string& serviceName) {
    return android::hardware::details::registerService(this, descriptor, serviceName);
}

}  // namespace vendor::yvo::esepowermanager::V1_1
