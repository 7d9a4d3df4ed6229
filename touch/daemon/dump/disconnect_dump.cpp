// The disconnection dump thread "touch-disconnect-dump": writes the break-line history when the
// algorithm reports a finger that broke off.
//
// Locks: the command lock comes before the disconnect-dump mutex. The disconnect-dump mutex (in the
// feature's record of the daemon's context, thp_context.h) guards the request count and the
// thread's state; the frame loop takes it (under the command lock) only to count a request and
// signal. The thread takes the requests under it and writes the files after releasing it, so the
// frame loop never waits for a dump and a request made while a dump is written is not lost.
#include "dump_internal.h"

#include "thp_cmd.h"
#include "thp_context.h"
#include "thp_log.h"
#include "thp_locks.h"

#include <pthread.h>
#include <sys/prctl.h>

#include <ctime>

namespace {

thp_disconnect_dump_state& state() {
    return thp_daemon_context().disconnect_dump;
}

void* disconnect_dump_thread(void* arg) {
    auto* param = static_cast<touch_param*>(arg);
    prctl(PR_SET_NAME, "touch-disconnect-dump", 0, 0, 0);
    const bool detecting = [param] {
        CmdLock cmd;
        return param->disconnect_param.is_disconnect_detect != 0;
    }();
    // Detection switched off before the thread ran: end, and let a later switch-on start again.
    thp_disconnect_dump_state& st = state();
    if (!detecting) {
        thp::MutexGuard guard(&st.mutex);
        st.thread = thp_dump_thread::absent;
        return nullptr;
    }
    for (;;) {
        {
            thp::MutexGuard guard(&st.mutex);
            st.thread = thp_dump_thread::waiting;
            while (st.requests == 0) pthread_cond_wait(&st.cond, &st.mutex);
            st.thread = thp_dump_thread::running;
            st.requests = 0;  // requests made while one dump is written are served by the next
        }
        thpdump::breakline_save(param);
    }
    return nullptr;
}

}  // namespace

extern "C" {

int disconnect_dump_pthread_init(void) {
    thp_disconnect_dump_state& st = state();
    int r = 0;
    {
        thp::MutexGuard guard(&st.mutex);
        if (st.cond_ready) return 0;
        pthread_condattr_t attr;
        pthread_condattr_init(&attr);
        pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
        r = pthread_cond_init(&st.cond, &attr);
        pthread_condattr_destroy(&attr);
        if (r == 0) {
            st.cond_ready = true;
            st.thread = thp_dump_thread::absent;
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
        thp_disconnect_dump_state& st = state();
        thp::MutexGuard guard(&st.mutex);
        existed = st.thread != thp_dump_thread::absent;
        if (!existed) {
            r = pthread_create(&thread, nullptr, disconnect_dump_thread, param);
            if (r == 0) {
                pthread_detach(thread);
                st.thread = thp_dump_thread::running;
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
    thp_disconnect_dump_state& st = state();
    thp::MutexGuard guard(&st.mutex);
    if (st.thread != thp_dump_thread::absent) {
        ++st.requests;
        if (st.thread == thp_dump_thread::waiting) pthread_cond_signal(&st.cond);
    }
}

}  // extern "C"
