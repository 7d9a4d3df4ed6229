// Thread-pool calls of the HIDL runtime, mapped onto the host binder's process state: a HIDL
// service and a binder service of one process share the one pool.
#pragma once

#include <cstddef>

namespace android::hardware {

// Sets the pool's size; callerWillJoin says whether the calling thread joins it later.
void configureRpcThreadpool(size_t maxThreads, bool callerWillJoin);
// The calling thread serves calls; returns only when the process ends.
void joinRpcThreadpool();

}  // namespace android::hardware
