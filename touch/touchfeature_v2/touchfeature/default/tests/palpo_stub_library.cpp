// Stand-ins for the daemon library, built in three forms: with both entries (the daemon "runs"
// for a short while and its command entry takes every record), with thp_daemon_main alone, and
// with neither.
#include "common_data.h"
#include "kv_export.h"

#include <chrono>
#include <thread>

#define STUB_EXPORT extern "C" KV_EXPORT

#if defined(STUB_DAEMON_MAIN)
STUB_EXPORT int thp_daemon_main() {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return 0;
}
#else
STUB_EXPORT int palpo_stub_marker() {
    return 0;
}
#endif

#if defined(STUB_CMD_PROCESS)
// Takes every record and answers 4000 + its mode.
STUB_EXPORT int thp_daemon_cmd_process(common_data* data, int* forward) {
    *forward = 0;
    return 4000 + data->mode;
}
#endif
