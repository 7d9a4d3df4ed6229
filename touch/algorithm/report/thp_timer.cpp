#include "thp_timer.h"

#include "utils/unique_fd.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace {

#if defined(__SANITIZE_THREAD__)
constexpr bool kTimerfd = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool kTimerfd = true;
#else
constexpr bool kTimerfd = false;
#endif
#else
constexpr bool kTimerfd = false;
#endif

struct Expiry {
    thp_timer* timer;
    void (*handler)(union sigval);
    union sigval value;
};

void* expiry_thread(void* arg) {
    const Expiry expiry = *static_cast<Expiry*>(arg);
    delete static_cast<Expiry*>(arg);
    expiry.handler(expiry.value);
    __atomic_sub_fetch(&expiry.timer->running, 1, __ATOMIC_RELEASE);
    return nullptr;
}

// As the C library does for thread notification: every expiry (expiries that came while the
// reader was busy count as one) runs the handler on a new detached thread, so handlers run
// alongside each other and a blocked one holds up neither the reader nor the next expiry. A
// thread that cannot be started loses its expiry.
void start_expiry(thp_timer* t) {
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return;
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    auto* expiry = new Expiry{t, t->handler, t->value};
    __atomic_add_fetch(&t->running, 1, __ATOMIC_RELAXED);
    pthread_t thread;
    if (pthread_create(&thread, &attr, expiry_thread, expiry) != 0) {
        delete expiry;
        __atomic_sub_fetch(&t->running, 1, __ATOMIC_RELEASE);
    }
    pthread_attr_destroy(&attr);
}

void* timerfd_thread(void* arg) {
    thp_timer* t = static_cast<thp_timer*>(arg);
    pollfd fds[2] = {{t->timer_fd, POLLIN, 0}, {t->stop_fd, POLLIN, 0}};
    for (;;) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return nullptr;
        }
        if (fds[1].revents != 0) return nullptr;
        uint64_t expiries = 0;
        if (read(t->timer_fd, &expiries, sizeof expiries) == static_cast<ssize_t>(sizeof expiries))
            start_expiry(t);
    }
}

}  // namespace

int thp_timer_create(thp_timer* t, clockid_t clock, void (*handler)(union sigval),
                     union sigval value) {
    t->handler = handler;
    t->value = value;
    t->created = 0;
    if (!kTimerfd) {
        sigevent ev{};
        ev.sigev_notify = SIGEV_THREAD;
        ev.sigev_notify_function = handler;
        ev.sigev_value = value;
        if (timer_create(clock, &ev, &t->id) != 0) return -1;
        t->created = 1;
        return 0;
    }
    // Owned here until the reading thread runs; the timer holds them from then on.
    platform::UniqueFd timer_fd(timerfd_create(clock, TFD_CLOEXEC | TFD_NONBLOCK));
    platform::UniqueFd stop_fd(eventfd(0, EFD_CLOEXEC));
    t->timer_fd = timer_fd.get();
    t->stop_fd = stop_fd.get();
    pthread_t thread;
    if (!timer_fd || !stop_fd || pthread_create(&thread, nullptr, timerfd_thread, t) != 0)
        return -1;
    static_cast<void>(timer_fd.release());
    static_cast<void>(stop_fd.release());
    t->thread = thread;
    t->created = 1;
    return 0;
}

int thp_timer_settime(thp_timer* t, const itimerspec* when) {
    if (!t->created) return -1;
    if (kTimerfd) return timerfd_settime(t->timer_fd, 0, when, nullptr);
    return timer_settime(t->id, 0, when, nullptr);
}

void thp_timer_delete(thp_timer* t) {
    if (!t->created) return;
    t->created = 0;
    if (!kTimerfd) {
        timer_delete(t->id);
        return;
    }
    // The descriptors go with the timer, once the handlers already started have ended.
    const platform::UniqueFd timer_fd(t->timer_fd);
    const platform::UniqueFd stop_fd(t->stop_fd);
    const uint64_t one = 1;
    if (write(stop_fd.get(), &one, sizeof one) == static_cast<ssize_t>(sizeof one))
        pthread_join(t->thread, nullptr);
    while (__atomic_load_n(&t->running, __ATOMIC_ACQUIRE) != 0) usleep(100);
}
