// "touch-cmd-fo": hands every record of the driver command ring to thp_daemon_cmd_process.
#include "cmd_channel.h"
#include "thp_context.h"
#include "thp_daemon.h"
#include "thp_log.h"
#include "thp_stages.h"

#include <pthread.h>
#include <sys/prctl.h>

namespace {

thp_cmd_state& state() {
    return thp_daemon_context().cmd;
}

void* daemon_thread_routine(void* arg) {
    thp_dae_log(THP_LOG_STATE, "%s:Enter", "daemon_thread_routine");
    prctl(PR_SET_NAME, "touch-cmd-fo", 0, 0, 0);
    auto consumer = reinterpret_cast<thp_cmd_consumer>(arg);
    if (consumer == nullptr) return nullptr;
    for (;;) consumer();
    return nullptr;
}

}  // namespace

extern "C" {

int thp_daemon_cmd_init(struct touch_param* param, thp_cmd_consumer consumer) {
    if (param == nullptr) return -1;
    thp_daemon_timer_init();
    // Registered before the thread starts: its first record must find the parameter block.
    __atomic_store_n(&state().param, param, __ATOMIC_RELEASE);
    pthread_t thread;
    if (pthread_create(&thread, nullptr, daemon_thread_routine,
                       reinterpret_cast<void*>(consumer)) != 0) {
        thp_dae_log(THP_LOG_ERR, "%s:err create thread fail", "thp_daemon_cmd_init");
        // Start-up fails: commands are refused again (the timers are deleted by start-up).
        __atomic_store_n(&state().param, static_cast<touch_param*>(nullptr), __ATOMIC_RELEASE);
        return -1;
    }
    pthread_detach(thread);
    return 0;
}

struct touch_param* thp_daemon_cmd_param(void) {
    return __atomic_load_n(&state().param, __ATOMIC_ACQUIRE);
}

void thp_daemon_cmd_consume(void) {
    common_data* data = hal_cmd_pop();
    int forward = 0;
    thp_daemon_cmd_process(data, &forward);
}

}  // extern "C"
