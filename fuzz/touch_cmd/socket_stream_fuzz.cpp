// The command socket's record framing: any byte stream from one client (whole records, a record
// cut short, several records) through the daemon's socket server and its command handlers
// against a registered parameter block of the sample panel. Answers are whole records, at most
// one per whole record sent; the connection ends when the stream does.
#include "common_data.h"
#include "sample_daemon.h"
#include "thp_socket.h"

#include "temp_device_root.h"

#include <errno.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

namespace {

bool set_up() {
    static const testsupport::TempDeviceRoot root{false};  // the socket's name is the root's
    return set_up_sample_daemon() && start_socket_thread() == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = set_up();
    if (!ready) __builtin_trap();
    int sock = -1;
    // The server thread may still be starting to listen.
    for (int attempt = 0; attempt < 500 && (sock = thp_socket_connect()) < 0; ++attempt)
        usleep(10000);
    if (sock < 0) __builtin_trap();
    size_t sent = 0;
    while (sent < size) {
        const ssize_t n = ::send(sock, data + sent, size - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
    }
    ::shutdown(sock, SHUT_WR);
    // Whole answers, then the end of the connection.
    size_t answered = 0;
    for (;;) {
        pollfd p{sock, POLLIN, 0};
        int ready_fds;
        while ((ready_fds = ::poll(&p, 1, 10000)) < 0 && errno == EINTR) {
        }
        if (ready_fds <= 0) __builtin_trap();  // the server must not hang on us
        common_data reply;
        int got = 0;
        if (thp_socket_recv_record(sock, &reply, &got) != 0) {
            if (got != 0) __builtin_trap();  // a part of an answer
            break;
        }
        ++answered;
    }
    if (answered > size / THP_SOCKET_RECORD) __builtin_trap();
    ::close(sock);
    return 0;
}
