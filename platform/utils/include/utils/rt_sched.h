// Real-time scheduling of the calling thread, shared by the touch daemon, the touch feature
// service and the touch-condition models. Each caller keeps its own policy, priority and logs.
#pragma once

#include <pthread.h>
#include <sched.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace platform {

// Set (to anything but "0") to keep threads off SCHED_FIFO: a spinning real-time thread must never
// starve a development machine (tests and the demo set it).
constexpr const char* kNoSchedFifoEnv = "KV_NO_SCHED_FIFO";

inline bool sched_fifo_disabled() {
    const char* v = std::getenv(kNoSchedFifoEnv);
    return v != nullptr && v[0] != '\0' && std::strcmp(v, "0") != 0;
}

// The policy as the scheduling logs name it.
inline const char* sched_policy_name(int policy) {
    switch (policy) {
        case SCHED_FIFO:
            return "FIFO";
        case SCHED_RR:
            return "RR";
        case SCHED_OTHER:
            return "OTHER";
        default:
            return "unknown";
    }
}

// Moves the calling thread to policy at priority: 0, or -1 with errno set.
inline int set_thread_sched(int policy, int priority) {
    sched_param param{};
    param.sched_priority = priority;
    const int error = pthread_setschedparam(pthread_self(), policy, &param);
    if (error == 0) return 0;
    errno = error;
    return -1;
}

struct ThreadSched {
    int policy = 0;
    int priority = 0;
};

// The calling thread's policy and priority as they are now.
inline ThreadSched current_thread_sched() {
    ThreadSched now;
    sched_param param{};
    pthread_getschedparam(pthread_self(), &now.policy, &param);
    now.priority = param.sched_priority;
    return now;
}

}  // namespace platform
