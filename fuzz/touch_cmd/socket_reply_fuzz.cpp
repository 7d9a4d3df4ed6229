// The "socket" client's reading and printing of the daemon's answers: any byte stream from the
// daemon's end of the connection (whole records of any content, a record cut short). Every whole
// record is read and printed, and the reading ends at the stream's end.
#include "common_data.h"
#include "thp_socket.h"

#include <errno.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>

namespace {

// The client's lines go nowhere.
struct Quiet {
    Quiet() {
        if (std::freopen("/dev/null", "w", stdout) == nullptr) __builtin_trap();
    }
};

// Far below the socket's buffer: the whole stream is queued before it is read.
constexpr size_t kMaxStream = 32 * 1024;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const Quiet quiet;
    if (size > kMaxStream) return 0;
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) __builtin_trap();
    size_t sent = 0;
    while (sent < size) {
        const ssize_t n = ::send(ends[1], data + sent, size - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) __builtin_trap();
        sent += static_cast<size_t>(n);
    }
    ::close(ends[1]);
    size_t printed = 0;
    while (socket_print_reply(ends[0], -1) == 0) ++printed;
    ::close(ends[0]);
    if (printed != size / THP_SOCKET_RECORD) __builtin_trap();
    return 0;
}
