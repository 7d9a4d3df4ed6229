// What the targets that talk to this process's binder endpoint share: publishing a service as
// another process would find it, and one exchange of bytes on a new connection to the endpoint.
#pragma once

#include <android/binder_ibinder.h>
#include <android/binder_manager.h>
#include <unix_socket.h>

#include <errno.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>

namespace fuzz_binder {

// A service of this process as its registry entry hands it out: the endpoint socket to connect
// to and the object that requests name.
struct ServiceRef {
    std::string socket;  // empty when the service could not be published
    uint64_t object = 0;
    uint64_t token = 0;  // what a request must carry to reach the object
};

// Registers binder under name in a new device root and reads its registry entry back.
inline ServiceRef publish_service(AIBinder* binder, const char* name) {
    char root[] = "/tmp/kv-binder-fuzz-XXXXXX";
    if (mkdtemp(root) == nullptr) return {};
    setenv("DEVICE_ROOT", root, 1);
    if (AServiceManager_addService(binder, name) != EX_NONE) return {};
    const std::string dir = std::string(root) + "/dev/socket/binder/";
    std::ifstream in(dir + "services/" + name);
    ServiceRef ref;
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("endpoint=", 0) == 0) ref.socket = dir + line.substr(9);
        if (line.rfind("object=", 0) == 0)
            ref.object = std::strtoull(line.c_str() + 7, nullptr, 10);
        if (line.rfind("token=", 0) == 0) ref.token = std::strtoull(line.c_str() + 6, nullptr, 16);
    }
    return ref;
}

// Sends the bytes on a new connection to the endpoint (pass_fd, when >= 0, goes with the first
// byte), shuts the sending side and reads whatever the server answers until it closes the
// connection. The server must not hang on us: no answer within 10 s traps.
inline void exchange(const std::string& socket, const uint8_t* data, size_t size,
                     int pass_fd = -1) {
    platform::UniqueFd sock = platform::unix_socket::connect(socket, SOCK_STREAM);
    if (!sock) __builtin_trap();
    const iovec iov{const_cast<uint8_t*>(data), size};
    if (size > 0 && platform::unix_socket::send_all(sock.get(), &iov, 1, pass_fd) != 0) return;
    ::shutdown(sock.get(), SHUT_WR);
    // A request cut short is dropped at once: the client has shut its side.
    char buf[4096];
    for (;;) {
        pollfd p{sock.get(), POLLIN, 0};
        int ready;
        // libFuzzer's own timer signals interrupt the wait: those are no answer and no hang.
        while ((ready = ::poll(&p, 1, 10000)) < 0 && errno == EINTR) {
        }
        if (ready <= 0) __builtin_trap();
        const ssize_t n = ::recv(sock.get(), buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
    }
}

}  // namespace fuzz_binder
