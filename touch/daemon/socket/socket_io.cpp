// The command socket's address and whole-record transfers, shared by the server and the client.
#include "thp_socket.h"

#include "unix_socket.h"

#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace {

// Moves fixed-size records over a local stream socket, where one send or receive may carry only
// part of a record. The transfer loops keep a byte count and go on until THP_SOCKET_RECORD bytes
// have passed. The variants with a time limit turn it into a deadline on the monotonic clock,
// which changes to the wall time do not move. The address and connect functions both take the name
// from thp_socket_name().
int64_t monotonic_ms() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

}  // namespace

extern "C" {

socklen_t thp_socket_address(struct sockaddr_un* addr) {
    return platform::unix_socket::abstract_address(thp_socket_name(), addr);
}

// Returns a descriptor that the caller must close, or -1.
int thp_socket_connect(void) {
    platform::UniqueFd sock(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!sock || platform::unix_socket::connect_abstract(sock.get(), thp_socket_name()) != 0)
        return -1;
    return sock.release();
}

int thp_socket_send_record(int sock, const struct common_data* data, int flags) {
    const auto* bytes = reinterpret_cast<const char*>(data);
    // A non-blocking send is all or nothing: a part of a record would leave the stream between
    // records, so it counts as a failure.
    const bool whole_only = (flags & MSG_DONTWAIT) != 0;
    int done = 0;
    while (done < THP_SOCKET_RECORD) {
        const ssize_t n = send(sock, bytes + done, static_cast<size_t>(THP_SOCKET_RECORD - done),
                               flags | MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return -1;
        done += static_cast<int>(n);
        if (whole_only && done < THP_SOCKET_RECORD) return -1;
    }
    return 0;
}

// On -1 a part of the record may already be sent, so the stream can no longer be used for further
// records.
int thp_socket_send_record_within(int sock, const struct common_data* data, int ms) {
    const auto* bytes = reinterpret_cast<const char*>(data);
    const int64_t deadline_ms = monotonic_ms() + ms;
    int done = 0;
    while (done < THP_SOCKET_RECORD) {
        const ssize_t n = send(sock, bytes + done, static_cast<size_t>(THP_SOCKET_RECORD - done),
                               MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
            done += static_cast<int>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return -1;
        // The wait shrinks with each pass: with ms at 100 and 70 gone, poll gets 30. A peer that
        // takes a few bytes at a time cannot stretch the limit.
        const int64_t left = deadline_ms - monotonic_ms();
        if (left <= 0) {
            errno = ETIMEDOUT;
            return -1;
        }
        struct pollfd p = {sock, POLLOUT, 0};
        if (poll(&p, 1, static_cast<int>(left)) < 0 && errno != EINTR) return -1;
    }
    return 0;
}

int thp_socket_recv_record(int sock, struct common_data* data, int* done) {
    return thp_socket_recv_record_within(sock, data, done, -1);
}

int thp_socket_recv_record_within(int sock, struct common_data* data, int* done, int rest_ms) {
    auto* bytes = reinterpret_cast<char*>(data);
    int got = 0;
    int64_t deadline_ms = 0;
    while (got < THP_SOCKET_RECORD) {
        // The limit applies only inside a record. Before its first byte recv blocks for as long as
        // the connection is idle, and a negative rest_ms never sets a limit.
        if (got > 0 && rest_ms >= 0) {
            const int64_t left = deadline_ms - monotonic_ms();
            struct pollfd p = {sock, POLLIN, 0};
            const int r = left > 0 ? poll(&p, 1, static_cast<int>(left)) : 0;
            if (r < 0 && errno == EINTR) continue;
            if (r == 0) errno = ETIMEDOUT;
            if (r <= 0) break;
        }
        const ssize_t n = recv(sock, bytes + got, static_cast<size_t>(THP_SOCKET_RECORD - got), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 1) break;
        if (got == 0) deadline_ms = monotonic_ms() + rest_ms;
        got += static_cast<int>(n);
    }
    // The count tells a close between records (0) from one inside a record, such as 300 bytes.
    if (done != nullptr) *done = got;
    return got == THP_SOCKET_RECORD ? 0 : -1;
}

}  // extern "C"

std::string thp_socket_name() {
    std::string name = THP_SOCKET_NAME;
    // The environment is read on every call, so a changed suffix counts from the next address or
    // connect.
    if (const char* suffix = std::getenv(THP_SOCKET_SUFFIX_ENV); suffix != nullptr) name += suffix;
    return name;
}
