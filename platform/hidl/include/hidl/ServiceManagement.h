// Registration and lookup of HIDL services on this host: a HIDL service is a binder object
// registered as "<descriptor>/<instance>" with the host binder's service registry; a
// passthrough implementation is a library "/vendor/lib64/hw/<package>@<version>-impl.so" under
// the device root that exports HIDL_FETCH_<interface>.
#pragma once

#include <android/binder_auto_utils.h>
#include <hidl/HidlSupport.h>
#include <utils/Errors.h>

#include <string>

namespace android::hardware::details {

// Serves `service` under "<descriptor>/<instance>"; the registered binder keeps it alive.
// OK, or the registry's refusal as a negative status.
status_t registerService(const sp<hidl::base::V1_0::IBase>& service, const char* descriptor,
                         const std::string& instance);

// Waits for "<descriptor>/<instance>" as a HIDL client's getService does; on this host the wait
// ends after KV_HIDL_GET_SERVICE_TIMEOUT_MS milliseconds (default 5000) with an empty binder.
ndk::SpAIBinder waitForService(const char* descriptor, const std::string& instance);

// The implementation object that HIDL_FETCH_<interface>(instance) of the passthrough library of
// `fqName` ("vendor.x.y@1.1::IFoo") returns, or null (the reason is logged).
hidl::base::V1_0::IBase* fetchPassthrough(const std::string& fqName, const std::string& instance);

}  // namespace android::hardware::details
