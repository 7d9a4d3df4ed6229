/*
 * Forwards HIDL's thread-pool calls to the binder pool, setting the maximum before starting the
 * threads; callerWillJoin has no effect.
 */
#include <android/binder_process.h>
#include <hidl/HidlTransportSupport.h>
#include <kv_export.h>

namespace android::hardware {

KV_EXPORT void configureRpcThreadpool(size_t maxThreads, bool /*callerWillJoin*/) {
    ABinderProcess_setThreadPoolMaxThreadCount(static_cast<uint32_t>(maxThreads));
    ABinderProcess_startThreadPool();
}

KV_EXPORT void joinRpcThreadpool() { ABinderProcess_joinThreadPool(); }

}  // namespace android::hardware
