// The eSE power-manager interface, as far as its service process uses it: the implementation
// comes from its passthrough library and is registered under an instance name.
#pragma once

#include "kv_export.h"

#include <hidl/HidlSupport.h>
#include <kv_export.h>
#include <utils/Errors.h>

#include <string>

namespace vendor::yvo::esepowermanager::V1_1 {

class KV_EXPORT IEsePowerManager
    : public android::hidl::base::V1_0::IBase {
  public:
    static const char* descriptor;

    // getStub: the passthrough implementation of this process (loaded from its library);
    // otherwise the registered service, waited for as HIDL clients do.
    static android::sp<IEsePowerManager> getService(const std::string& serviceName = "default",
                                                    bool getStub = false);
    android::status_t registerAsService(const std::string& serviceName = "default");
};

}  // namespace vendor::yvo::esepowermanager::V1_1
