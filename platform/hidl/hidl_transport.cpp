#include <android/binder_process.h>
#include <hidl/HidlTransportSupport.h>

#define KV_EXPORT __attribute__((visibility("default")))

namespace android::hardware {

KV_EXPORT void configureRpcThreadpool(size_t maxThreads, bool /*callerWillJoin*/) {
    ABinderProcess_setThreadPoolMaxThreadCount(static_cast<uint32_t>(maxThreads));
    ABinderProcess_startThreadPool();
}

KV_EXPORT void joinRpcThreadpool() { ABinderProcess_joinThreadPool(); }

}  // namespace android::hardware
