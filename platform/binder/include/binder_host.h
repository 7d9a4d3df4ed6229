// Host-only controls of the binder layer, for tests and simulations.
#pragma once

#include <android/binder_status.h>

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

// Every later AServiceManager_addService answers `result` without registering (EX_NONE restores
// normal behaviour). The environment variable KV_BINDER_ADD_SERVICE_RESULT sets the same at start.
KV_EXPORT void binder_host_set_add_service_result(binder_exception_t result);

// Removes a service this process added: its registry entry goes, and the registry's reference to
// the object is dropped (the object ends with its last other reference). EX_ILLEGAL_ARGUMENT
// when the name is not registered by this process.
KV_EXPORT binder_exception_t binder_host_remove_service(const char* instance);

// Number of transactions this process has sent to other processes (for tests of caching).
KV_EXPORT uint64_t binder_host_remote_transaction_count(void);

// Number of endpoints this process watches for death now (for tests of the watch's bounds).
KV_EXPORT size_t binder_host_watch_count(void);

#ifdef __cplusplus
}
#endif
