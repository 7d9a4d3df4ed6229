// A POSIX timer whose expiries call a handler on a thread of its own. Normally a SIGEV_THREAD
// timer; in thread-sanitizer builds, whose runtime cannot follow the helper thread glibc starts
// for SIGEV_THREAD timers, the expiries come from a timerfd read by a thread of ours instead.
// The handler runs with none of this helper's state locked.
#pragma once

#include <pthread.h>
#include <signal.h>
#include <time.h>

struct thp_timer {
    timer_t id;
    int timer_fd;  // timerfd builds: the timer and the stop event, and the reading thread
    int stop_fd;
    pthread_t thread;
    void (*handler)(union sigval);
    union sigval value;
    int created;
};

// 0 on success. The timer starts disarmed.
int thp_timer_create(struct thp_timer* t, clockid_t clock, void (*handler)(union sigval),
                     union sigval value);
// As timer_settime with relative times: a zero it_value disarms.
int thp_timer_settime(struct thp_timer* t, const struct itimerspec* when);
// Disarms and frees the timer; not from its own handler (the reading thread is joined).
void thp_timer_delete(struct thp_timer* t);
