// The service registry.
#pragma once

#include <android/binder_ibinder.h>

#ifdef __cplusplus
extern "C" {
#endif

KV_EXPORT binder_exception_t AServiceManager_addService(AIBinder* binder, const char* instance);
// Returns at once: the service, or null when it is not registered or its process is gone.
KV_EXPORT AIBinder* AServiceManager_checkService(const char* instance);
// Waits up to five seconds for the service.
KV_EXPORT AIBinder* AServiceManager_getService(const char* instance);
// Waits until the service is registered.
KV_EXPORT AIBinder* AServiceManager_waitForService(const char* instance);

#ifdef __cplusplus
}
#endif
