// Host-only controls of the binder layer, for tests and simulations.
#pragma once

#include <android/binder_status.h>

#ifdef __cplusplus
extern "C" {
#endif

// Every later AServiceManager_addService answers `result` without registering (EX_NONE restores
// normal behaviour). The environment variable KV_BINDER_ADD_SERVICE_RESULT sets the same at start.
KV_EXPORT void binder_host_set_add_service_result(binder_exception_t result);

// Number of transactions this process has sent to other processes (for tests of caching).
KV_EXPORT uint64_t binder_host_remote_transaction_count(void);

#ifdef __cplusplus
}
#endif
