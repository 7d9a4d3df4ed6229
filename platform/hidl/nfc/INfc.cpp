/*
 * Finds and registers the NFC service under its descriptor and instance name, wrapping a found
 * binder in a proxy.
 */
#include "kv_export.h"
#include <android/hardware/nfc/1.2/INfc.h>

#include <hidl/ServiceManagement.h>
#include <kv_export.h>

namespace android::hardware::nfc::V1_2 {

namespace {

// A remote NFC service: holds its binder.
class BpHwNfc : public INfc {
  public:
    explicit BpHwNfc(ndk::SpAIBinder binder) : binder_(std::move(binder)) {}

  private:
    ndk::SpAIBinder binder_;
};

}  // namespace

KV_EXPORT const char* INfc::descriptor =
        "android.hardware.nfc@1.2::INfc";

// getStub is ignored: even a caller that passes true waits for the registered service.
sp<INfc> INfc::getService(const std::string& serviceName, bool /*getStub*/) {
    ndk::SpAIBinder binder = details::waitForService(descriptor, serviceName);
    // An empty binder means the wait ended without a service.
    if (binder.get() == nullptr) return nullptr;
    return sp<INfc>(new BpHwNfc(std::move(binder)));
}

status_t INfc::registerAsService(const std::string& serviceName) {
    return details::registerService(this, descriptor, serviceName);
}

}  // namespace android::hardware::nfc::V1_2
