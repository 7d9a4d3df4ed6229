#include "remote_protocol.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace devseam::remote {

bool send_message(int sock, const void* header, size_t header_size, const void* payload,
                  size_t payload_size, int fd) {
    iovec iov[2] = {{const_cast<void*>(header), header_size},
                    {const_cast<void*>(payload), payload_size}};
    msghdr msg{};
    msg.msg_iov = iov;
    msg.msg_iovlen = payload_size > 0 ? 2 : 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    if (fd >= 0) {
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        cmsghdr* c = CMSG_FIRSTHDR(&msg);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(c), &fd, sizeof fd);
    }
    for (;;) {
        ssize_t n = ::sendmsg(sock, &msg, MSG_NOSIGNAL);
        if (n >= 0) return static_cast<size_t>(n) == header_size + payload_size;
        if (errno != EINTR) return false;
    }
}

bool receive_message(int sock, void* header, size_t header_size, std::vector<uint8_t>* payload,
                     int* fd) {
    thread_local std::vector<uint8_t> buf;
    buf.resize(header_size + kMaxPayload + 64);
    iovec iov{buf.data(), buf.size()};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    if (fd) *fd = -1;
    ssize_t n;
    do {
        n = ::recvmsg(sock, &msg, MSG_CMSG_CLOEXEC);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) {
        if (n == 0) errno = 0;
        return false;
    }
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS) {
            int passed;
            std::memcpy(&passed, CMSG_DATA(c), sizeof passed);
            if (fd)
                *fd = passed;
            else
                ::close(passed);
        }
    }
    if (static_cast<size_t>(n) < header_size) {
        errno = EPROTO;
        return false;
    }
    std::memcpy(header, buf.data(), header_size);
    if (payload) payload->assign(buf.begin() + static_cast<long>(header_size), buf.begin() + n);
    return true;
}

namespace {

template <typename Call>
int with_address(int sock, const std::string& path, Call call) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() < sizeof addr.sun_path) {
        std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
        return call(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    }
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        errno = ENAMETOOLONG;
        return -1;
    }
    int dir = ::open(slash == 0 ? "/" : path.substr(0, slash).c_str(),
                     O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return -1;
    std::string shortened = "/proc/self/fd/" + std::to_string(dir) + path.substr(slash);
    int r = -1;
    if (shortened.size() < sizeof addr.sun_path) {
        std::memcpy(addr.sun_path, shortened.c_str(), shortened.size() + 1);
        r = call(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    } else {
        errno = ENAMETOOLONG;
    }
    int saved = errno;
    ::close(dir);
    errno = saved;
    return r;
}

}  // namespace

int bind_path(int sock, const std::string& path) {
    return with_address(sock, path, ::bind);
}

int connect_path(int sock, const std::string& path) {
    return with_address(sock, path, [](int s, const sockaddr* a, socklen_t l) {
        int r;
        do {
            r = ::connect(s, a, l);
        } while (r < 0 && errno == EINTR);
        return r;
    });
}

}  // namespace devseam::remote
