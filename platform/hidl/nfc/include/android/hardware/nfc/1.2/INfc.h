// The NFC hardware service interface, as far as its clients here use it: fetched and kept.
#pragma once

#include "kv_export.h"

#include <hidl/HidlSupport.h>
#include <kv_export.h>
#include <utils/Errors.h>

#include <string>

namespace android::hardware::nfc::V1_2 {

class KV_EXPORT INfc : public hidl::base::V1_0::IBase {
  public:
    static const char* descriptor;

    // Waits for the service (on this host, up to the wait of ServiceManagement.h) and returns
    // it, or null.
    static sp<INfc> getService(const std::string& serviceName = "default", bool getStub = false);
    status_t registerAsService(const std::string& serviceName = "default");
};

}  // namespace android::hardware::nfc::V1_2
