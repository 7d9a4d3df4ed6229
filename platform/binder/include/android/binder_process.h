// The process's binder worker pool.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include <android/binder_status.h>

#ifdef __cplusplus
extern "C" {
#endif

// Starting and joining forward to the binder layer; setting the thread count does too, and always
// returns true.
KV_EXPORT void ABinderProcess_startThreadPool(void);
KV_EXPORT bool ABinderProcess_setThreadPoolMaxThreadCount(uint32_t numThreads);
KV_EXPORT void ABinderProcess_joinThreadPool(void);

#ifdef __cplusplus
}
#endif
