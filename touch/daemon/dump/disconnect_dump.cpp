// The disconnection dump thread "touch-disconnect-dump": writes the break-line history when the
// algorithm reports a finger that broke off.
//
// Locks: the command lock comes before the disconnect-dump mutex. The disconnect-dump mutex guards
// the request count and the waiting and thread-exists flags; the frame loop takes it (under the
// command lock) only to count a request and signal. The thread takes the requests under it and
// writes the files after releasing it, so the frame loop never waits for a dump and a request made
// while a dump is written is not lost.
#include "dump_internal.h"

#include "thp_cmd.h"
#include "thp_log.h"
#include "thp_locks.h"

#include <pthread.h>
#include <sys/prctl.h>

#include <ctime>

namespace {

pthread_mutex_t g_mutex = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t g_cond;
bool g_cond_ready = false;
bool g_thread_exists = false;
bool g_waiting = false;
unsigned g_requests = 0;

void* disconnect_dump_thread(void* arg) {
    auto* param = static_cast<touch_param*>(arg);
    prctl(PR_SET_NAME, "touch-disconnect-dump", 0, 0, 0);
    const bool detecting = [param] {
        CmdLock cmd;
        return param->disconnect_param.is_disconnect_detect != 0;
    }();
    // Detection switched off before the thread ran: end, and let a later switch-on start again.
    if (!detecting) {
        thp::MutexGuard guard(&g_mutex);
        g_thread_exists = false;
        return nullptr;
    }
    for (;;) {
        {
            thp::MutexGuard guard(&g_mutex);
            g_waiting = true;
            while (g_requests == 0) pthread_cond_wait(&g_cond, &g_mutex);
            g_waiting = false;
            g_requests = 0;  // requests made while one dump is written are served by the next
        }
        thpdump::breakline_save(param);
    }
    return nullptr;
}

}  // namespace

extern "C" {

int disconnect_dump_pthread_init(void) {
    int r = 0;
    {
        thp::MutexGuard guard(&g_mutex);
        if (g_cond_ready) return 0;
        pthread_condattr_t attr;
        pthread_condattr_init(&attr);
        pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
        r = pthread_cond_init(&g_cond, &attr);
        pthread_condattr_destroy(&attr);
        if (r == 0) {
            g_cond_ready = true;
            g_thread_exists = false;
            g_waiting = false;
        }
    }
    if (r != 0) {
        thp_dae_log(THP_LOG_ERR, "%s:disconnect_dump_pthread_init fail",
                    "disconnect_dump_pthread_init");
        return -1;
    }
    return 0;
}

int thp_disconnect_dump_init(struct touch_param* param) {
    const char* const fn = "thp_disconnect_dump_init";
    if (param == nullptr || param->disconnect_param.is_disconnect_detect == 0) return 0;
    if (disconnect_dump_pthread_init() != 0) return -1;
    static pthread_t thread;
    bool existed = false;
    int r = 0;
    pthread_t id{};
    {
        thp::MutexGuard guard(&g_mutex);
        existed = g_thread_exists;
        if (!existed) {
            r = pthread_create(&thread, nullptr, disconnect_dump_thread, param);
            if (r == 0) {
                pthread_detach(thread);
                g_thread_exists = true;
            }
        }
        id = thread;
    }
    if (existed) {
        thp_dae_log(THP_LOG_STATE, "%s:thp disconnect dump thread already exist, id:%lu", fn,
                    static_cast<unsigned long>(id));
        return 0;
    }
    if (r != 0) {
        thp_dae_log(THP_LOG_ERR, "%s:create thread for thp disconnect dump failed, result is %d",
                    fn, r);
        return -1;
    }
    thp_dae_log(THP_LOG_STATE, "%s:success create thp disconnect dump thread, id:%lu", fn,
                static_cast<unsigned long>(id));
    return 0;
}

void thp_disconnect_dump_signal(void) {
    thp::MutexGuard guard(&g_mutex);
    if (g_thread_exists) {
        ++g_requests;
        if (g_waiting) pthread_cond_signal(&g_cond);
    }
}

}  // extern "C"
