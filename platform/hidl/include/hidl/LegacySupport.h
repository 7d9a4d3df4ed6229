// Registration of a passthrough implementation as a service of this process.
#pragma once

#include <hidl/HidlSupport.h>
#include <utils/Errors.h>

#include <string>

namespace android::hardware {

// Loads the passthrough implementation of Interface and registers it under `name`.
template <class Interface>
status_t registerPassthroughServiceImplementation(const std::string& name = "default") {
    sp<Interface> service = Interface::getService(name, /*getStub=*/true);
    if (service == nullptr) return UNKNOWN_ERROR;
    return service->registerAsService(name);
}

}  // namespace android::hardware
