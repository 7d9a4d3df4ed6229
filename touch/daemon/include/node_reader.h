// A reader thread of the touch node (the frame reader "touch-frame-fi", the command reader
// "touch-cmd-fi"). It runs for the life of the process, unless a start-up that fails after starting
// it stops it again: its stop event, once written, stays readable, so that every wait of the
// thread ends. Start and stop are called by start-up only; the thread itself only waits.
#pragma once

#include "device_seam.h"
#include "thp_log.h"
#include "touch_hal.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace thp {

class NodeReader {
  public:
    using Log = void (*)(int level, const char* fmt, ...);

    // Starts the thread; 0, or the error number (no stop event, or no thread).
    int start(void* (*body)(void*)) {
        stop_fd_ = eventfd(0, EFD_CLOEXEC);
        const int err = stop_fd_ < 0 ? errno : pthread_create(&thread_, nullptr, body, nullptr);
        if (err != 0) stop();
        started_ = err == 0;
        return err;
    }

    // Wakes the thread's waits, joins it and closes the stop event; nothing when not started.
    void stop() {
        if (started_) {
            const uint64_t one = 1;
            if (write(stop_fd_, &one, sizeof one) != static_cast<ssize_t>(sizeof one)) {
                // An event counter that cannot take one more is readable already.
            }
            pthread_join(thread_, nullptr);
            started_ = false;
        }
        if (stop_fd_ >= 0) close(stop_fd_);
        stop_fd_ = -1;
    }

    // Pauses the thread for ms; false when it is to stop.
    bool pause(int ms) const {
        struct pollfd p = {stop_fd_, POLLIN, 0};
        return poll(&p, 1, ms) <= 0;
    }

    // Waits until the touch node signals one of `events` (true) or the thread is to stop (false).
    // A node in error is logged once (as `fn` through `log`) and polled again after a pause of
    // pause_ms, so that a real-time thread never spins.
    bool wait_node(short events, Log log, const char* fn, int pause_ms) {
        for (;;) {
            struct pollfd pfd[2] = {{hal_touch_fd(), events, 0}, {stop_fd_, POLLIN, 0}};
            const int r = devseam::dev_poll(pfd, 2, -1);
            if (r > 0 && (pfd[1].revents & POLLIN)) return false;
            if (r > 0 && (pfd[0].revents & (POLLERR | POLLHUP | POLLNVAL)) == 0) return true;
            if (r < 0 && errno == EINTR) continue;
            if (!error_logged_) {
                log(THP_LOG_ERR, "%s:err poll result %d, events 0x%x", fn, r,
                    static_cast<unsigned>(pfd[0].revents));
                error_logged_ = true;
            }
            if (!pause(pause_ms)) return false;
        }
    }

  private:
    pthread_t thread_{};
    bool started_ = false;
    int stop_fd_ = -1;
    bool error_logged_ = false;  // the thread's own
};

}  // namespace thp
