// The endpoint of a process that listens and takes no connection: a Unix socket listening with a
// backlog of 0 that test connections have filled, so that a further connect finds it full.
#pragma once

#include <unix_socket.h>

#include <errno.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace testsupport {

class FullBacklog {
  public:
    FullBacklog() = default;
    FullBacklog(const FullBacklog&) = delete;
    FullBacklog& operator=(const FullBacklog&) = delete;
    ~FullBacklog() { release(); }

    // Listens at path and connects until the backlog is full. False when it cannot listen.
    bool open(const std::string& path) {
        listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (platform::unix_socket::bind_path(listener_, path) != 0 || listen(listener_, 0) != 0)
            return false;
        for (;;) {
            const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            if (platform::unix_socket::connect_path(fd, path) != 0) {
                full_errno_ = errno;
                close(fd);
                return true;
            }
            fillers_.push_back(fd);
        }
    }
    // What the connect that found the backlog full failed with (EAGAIN).
    int full_errno() const { return full_errno_; }

    // Closes the filling connections and the listener: connects that wait on it go on.
    void release() {
        for (int fd : fillers_) close(fd);
        fillers_.clear();
        if (listener_ >= 0) close(listener_);
        listener_ = -1;
    }

  private:
    int listener_ = -1;
    int full_errno_ = 0;
    std::vector<int> fillers_;
};

}  // namespace testsupport
