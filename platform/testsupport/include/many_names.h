// Many endpoint names of one process, as a client can make them: links to one listening socket
// of this process. A thread accepts every connection made to any of them and holds it until its
// peer closes it, as a process whose endpoint serves would.
#pragma once

#include <device_root.h>
#include <unix_socket.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

class ManyNames {
  public:
    // Listens at the endpoint `listener` (a name under /dev/socket/binder of the device root).
    explicit ManyNames(const std::string& listener)
        : listen_path_(platform::device_path(kDir + listener)) {
        std::filesystem::create_directories(std::filesystem::path(listen_path_).parent_path());
        listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        ok_ = platform::unix_socket::bind_path(listener_, listen_path_) == 0 &&
              listen(listener_, 4096) == 0;
        if (ok_) acceptor_ = std::thread([this] { serve(); });
    }
    ~ManyNames() {
        stop_ = true;
        if (acceptor_.joinable()) acceptor_.join();
        for (const std::string& p : links_) unlink(p.c_str());
        unlink(listen_path_.c_str());
        close(listener_);
    }
    ManyNames(const ManyNames&) = delete;
    ManyNames& operator=(const ManyNames&) = delete;

    bool ok() const { return ok_; }
    // Makes `name` a further name of the listening socket.
    bool add(const std::string& name) {
        const std::string path = platform::device_path(kDir + name);
        std::error_code ec;
        std::filesystem::create_symlink(listen_path_, path, ec);
        if (!ec) links_.push_back(path);
        return !ec;
    }
    size_t held() const { return held_.load(); }  // connections open now

  private:
    static constexpr const char* kDir = "/dev/socket/binder/";

    void serve() {
        std::vector<pollfd> fds{{listener_, POLLIN, 0}};
        while (!stop_.load()) {
            if (poll(fds.data(), fds.size(), 20) <= 0) continue;
            for (size_t i = fds.size(); i-- > 1;) {
                if (fds[i].revents == 0) continue;
                close(fds[i].fd);  // the peer never writes: it closed
                fds.erase(fds.begin() + static_cast<std::ptrdiff_t>(i));
            }
            if ((fds[0].revents & POLLIN) != 0) {
                for (int fd; (fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;)
                    fds.push_back({fd, POLLIN, 0});
            }
            held_ = fds.size() - 1;
        }
        for (size_t i = 1; i < fds.size(); ++i) close(fds[i].fd);
    }

    std::string listen_path_;
    int listener_ = -1;
    bool ok_ = false;
    std::vector<std::string> links_;
    std::atomic<bool> stop_{false};
    std::atomic<size_t> held_{0};
    std::thread acceptor_;
};

}  // namespace testsupport
