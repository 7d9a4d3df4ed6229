// A POSIX timer whose expiries each call a handler on a new thread. Normally a SIGEV_THREAD
// timer. In thread-sanitizer builds a timerfd read by a thread of ours stands in for it: glibc
// starts the helper thread of SIGEV_THREAD timers, and the thread of every expiry, inside the C
// library where the sanitizer's thread interception never sees them, and its runtime crashes at
// their first allocation. Our reader starts one detached thread per expiry the same way, so the
// handlers' threading (one thread per expiry, several at once when handlers block) is what the
// sanitizer checks. The handler runs with none of this helper's state locked.
#pragma once

#include <pthread.h>
#include <signal.h>
#include <time.h>

struct thp_timer {
    timer_t id;
    int timer_fd;  // timerfd builds: the timer and the stop event, and the reading thread
    int stop_fd;
    pthread_t thread;
    int running;  // timerfd builds: expiry threads started and not yet ended
    void (*handler)(union sigval);
    union sigval value;
    int created;
};

// 0 on success. The timer starts disarmed.
int thp_timer_create(struct thp_timer* t, clockid_t clock, void (*handler)(union sigval),
                     union sigval value);
// As timer_settime with relative times: a zero it_value disarms.
int thp_timer_settime(struct thp_timer* t, const struct itimerspec* when);
// Disarms and frees the timer; not from its own handler, nor holding a lock a handler takes (the
// reading thread is joined). In timerfd builds it returns once the handlers already started have
// ended; with a SIGEV_THREAD timer, as with timer_delete, one may still be running.
void thp_timer_delete(struct thp_timer* t);
