#include "kinora.h"
#include "kinora_log_levels.h"

#include <android/log.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace {
std::atomic<int> gLogLevel{KINORA_LOG_DETAIL};
}

extern "C" {

void KINORA_THP_LOG(int level, const char* format, ...) {
    if (level > gLogLevel.load(std::memory_order_relaxed) || format == nullptr) return;
    char buf[8192];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    thp_log_callback(buf);
    __android_log_print(ANDROID_LOG_INFO, "[Kinora]", "%s\n", buf);
}

void kinora_log_set_level(int level) {
    gLogLevel.store(level, std::memory_order_relaxed);
}

// Weak and empty: the daemon executable defines its own to feed the save-log file.
KV_WEAK_EXPORT void thp_log_callback(const char*) {}

}  // extern "C"
