#include "thp_log.h"

#include <android/log.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace {

// The level is set by start-up and by commands while every thread logs: an atomic, read relaxed
// (a message logged just around a change may use either level).
struct ModuleLogger {
    const char* tag;
    std::atomic<int> level;
};

ModuleLogger g_hal{"[THP-HAL]", THP_LOG_DETAIL};
ModuleLogger g_dae{"[THP-DAE]", THP_LOG_DETAIL};
ModuleLogger g_app{"[THP-APP]", THP_LOG_DETAIL};
ModuleLogger g_alg{"[THP-ALG]", THP_LOG_DETAIL};

constexpr size_t kLineBufferSize = 8192;

__attribute__((format(printf, 2, 0))) void module_vlog(const ModuleLogger& m, const char* fmt,
                                                       va_list ap) {
    char buf[kLineBufferSize];
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    thp_log_callback(buf);
    __android_log_print(ANDROID_LOG_INFO, m.tag, "%s\n", buf);
}

}  // namespace

// The level test comes first: nothing is formatted for a message the module does not keep.
#define THP_DEFINE_LOGGER(name, module)                                   \
    void name(int level, const char* fmt, ...) {                          \
        if (level > module.level.load(std::memory_order_relaxed)) return; \
        va_list ap;                                                       \
        va_start(ap, fmt);                                                \
        module_vlog(module, fmt, ap);                                     \
        va_end(ap);                                                       \
    }                                                                     \
    void name##_set_level(int level) {                                    \
        module.level.store(level, std::memory_order_relaxed);             \
    }

extern "C" {

THP_DEFINE_LOGGER(thp_hal_log, g_hal)
THP_DEFINE_LOGGER(thp_dae_log, g_dae)
THP_DEFINE_LOGGER(thp_app_log, g_app)
THP_DEFINE_LOGGER(thp_alg_log, g_alg)

void hal_log_array(const uint8_t* bytes, int count) {
    if (bytes == nullptr || count <= 0) return;
    char line[256];
    int used = 0;
    line[0] = '\0';
    for (int i = 0; i < count; ++i) {
        used += std::snprintf(line + used, sizeof line - used, "%02x ", bytes[i]);
        if ((i + 1) % 16 == 0) {
            thp_hal_log(THP_LOG_STATE, "%s:%s", "hal_log_array", line);
            used = 0;
            line[0] = '\0';
        }
    }
    if (used > 0) thp_hal_log(THP_LOG_STATE, "%s:%s\n", "hal_log_array", line);
}

}  // extern "C"
