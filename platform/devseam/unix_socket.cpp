/*
 * Opens, binds and connects Unix sockets by file path or abstract name, and moves bytes and
 * descriptors over them. The path calls go through one helper that builds the address and works
 * around its length limit; connect and listen add the creation of the socket on top. Failures come
 * back as -1 or an empty UniqueFd with the cause in errno. Interrupted connects, sends and
 * receives are retried here, so callers need not handle EINTR.
 */
#include "unix_socket.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <vector>

namespace platform::unix_socket {

namespace {

// Runs call(sock, address) with the address of path, shortened through the folder's descriptor
// when the path does not fit. errno is the one of the call that failed.
template <typename Call>
int with_address(int sock, const std::string& path, Call call) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // An address whose path starts with a zero byte means an abstract name on Linux, so an empty
    // path must not get through.
    if (path.empty()) {
        errno = ENOENT;
        return -1;
    }
    // Strictly less, to leave room for the terminator: 107 characters fit in 108 bytes.
    if (path.size() < sizeof addr.sun_path) {
        std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
        return call(sock, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    }
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        errno = ENAMETOOLONG;
        return -1;
    }
    // This descriptor must stay open until the call below has returned, because the shortened path
    // leads through it. With the only slash at position 0 the folder is the root itself.
    UniqueFd dir(::open(slash == 0 ? "/" : path.substr(0, slash).c_str(),
                        O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!dir) return -1;
    // With descriptor 5, "/long/folder/node" becomes "/proc/self/fd/5/node". Only the folder part
    // shrinks, so a very long last component can still be refused below.
    const std::string shortened = "/proc/self/fd/" + std::to_string(dir.get()) + path.substr(slash);
    if (shortened.size() >= sizeof addr.sun_path) {
        errno = ENAMETOOLONG;
        return -1;
    }
    std::memcpy(addr.sun_path, shortened.c_str(), shortened.size() + 1);
    return call(sock, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
}

int connect_retrying(int sock, const sockaddr* addr, socklen_t length) {
    int r;
    do {
        r = ::connect(sock, addr, length);
    } while (r < 0 && errno == EINTR);
    return r;
}

}  // namespace

int bind_path(int sock, const std::string& path) {
    return with_address(sock, path, ::bind);
}

int connect_path(int sock, const std::string& path) {
    return with_address(sock, path, connect_retrying);
}

// The zero byte in front marks the name as abstract, and the returned length sets where it ends:
// "abc" gives 2 + 1 + 3 = 6. Names are cut at 107 bytes.
socklen_t abstract_address(std::string_view name, sockaddr_un* addr) {
    std::memset(addr, 0, sizeof *addr);
    addr->sun_family = AF_UNIX;
    const size_t length = std::min(name.size(), sizeof addr->sun_path - 1);
    std::memcpy(addr->sun_path + 1, name.data(), length);
    return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + length);
}

int bind_abstract(int sock, std::string_view name) {
    sockaddr_un addr;
    const socklen_t length = abstract_address(name, &addr);
    // The exact length is needed, since trailing zero bytes would count as part of an abstract
    // name.
    return ::bind(sock, reinterpret_cast<const sockaddr*>(&addr), length);
}

int connect_abstract(int sock, std::string_view name) {
    sockaddr_un addr;
    const socklen_t length = abstract_address(name, &addr);
    return connect_retrying(sock, reinterpret_cast<const sockaddr*>(&addr), length);
}

UniqueFd connect(const std::string& path, int type) {
    UniqueFd sock(::socket(AF_UNIX, type | SOCK_CLOEXEC, 0));
    if (!sock || connect_path(sock.get(), path) != 0) return UniqueFd();
    return sock;
}

UniqueFd listen(const std::string& path, int type, int backlog) {
    UniqueFd sock(::socket(AF_UNIX, type | SOCK_CLOEXEC, 0));
    if (!sock || bind_path(sock.get(), path) != 0) return UniqueFd();
    if (::listen(sock.get(), backlog) != 0) {
        // The bind has created the socket file, so it is removed again; unlink may change errno,
        // which must still tell why listen failed. After a failed bind nothing is unlinked, as the
        // path may belong to another socket.
        const int saved = errno;
        ::unlink(path.c_str());
        errno = saved;
        return UniqueFd();
    }
    return sock;
}

int send_all(int sock, const iovec* iov, int iov_count, int pass_fd) {
    // A copy, because partial sends move the start of the entries and the caller's array is const.
    std::vector<iovec> rest(iov, iov + iov_count);
    msghdr msg{};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    if (pass_fd >= 0) {
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        cmsghdr* c = CMSG_FIRSTHDR(&msg);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(c), &pass_fd, sizeof pass_fd);
    }
    size_t first = 0;
    while (first < rest.size() && rest[first].iov_len == 0) ++first;
    // A descriptor needs at least one byte to travel with.
    if (first == rest.size() && pass_fd < 0) return 0;
    for (;;) {
        msg.msg_iov = rest.data() + first;
        msg.msg_iovlen = rest.size() - first;
        // With MSG_NOSIGNAL a closed peer gives EPIPE instead of a SIGPIPE that could end the
        // process.
        ssize_t n = ::sendmsg(sock, &msg, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        // Whatever is left goes without the descriptor, which has been sent.
        msg.msg_control = nullptr;
        msg.msg_controllen = 0;
        auto sent = static_cast<size_t>(n);
        // Steps over what was sent in full: with entries of 4 and 10 bytes and 9 sent, the first
        // is done and the second continues at byte 5 with 5 left.
        while (first < rest.size() && sent >= rest[first].iov_len) {
            sent -= rest[first].iov_len;
            ++first;
        }
        if (first == rest.size()) return 0;
        rest[first].iov_base = static_cast<char*>(rest[first].iov_base) + sent;
        rest[first].iov_len -= sent;
    }
}

ssize_t receive(int sock, void* buf, size_t len, UniqueFd* passed, int flags) {
    iovec iov{buf, len};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(4 * sizeof(int))] = {};
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    // Cleared first, so a descriptor from an earlier call is not mistaken for one received now.
    if (passed) passed->reset();
    ssize_t n;
    do {
        n = ::recvmsg(sock, &msg, MSG_CMSG_CLOEXEC | flags);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return -1;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
        const size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (size_t i = 0; i < count; ++i) {
            int fd;
            std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
            // Each received descriptor gets an owner at once. The first goes to the caller;
            // further ones, or all of them when passed is null, are closed here.
            UniqueFd owned(fd);
            if (passed && !*passed) *passed = std::move(owned);
        }
    }
    return n;
}

}  // namespace platform::unix_socket
