/*
 * Packs a header and an optional payload into one socket message and splits a received message
 * back at the header size. Both directions rely on the socket keeping message boundaries, so no
 * length field is sent.
 */
#include "remote_protocol.h"

#include "unix_socket.h"

#include <cerrno>
#include <cstring>

namespace devseam::remote {

bool send_message(int sock, const void* header, size_t header_size, const void* payload,
                  size_t payload_size, int fd) {
    const iovec iov[2] = {{const_cast<void*>(header), header_size},
                          {const_cast<void*>(payload), payload_size}};
    return platform::unix_socket::send_all(sock, iov, payload_size > 0 ? 2 : 1, fd) == 0;
}

bool receive_message(int sock, void* header, size_t header_size, std::vector<uint8_t>* payload,
                     platform::UniqueFd* fd) {
    // Kept per thread, so receiving needs no lock and reuses its allocation.
    thread_local std::vector<uint8_t> buf;
    buf.resize(header_size + kMaxPayload + 64);
    const ssize_t n = platform::unix_socket::receive(sock, buf.data(), buf.size(), fd);
    if (n <= 0) {
        if (n == 0) errno = 0;
        return false;
    }
    if (static_cast<size_t>(n) < header_size) {
        // A descriptor that came with a truncated message is closed here, so the caller does not
        // act on it.
        if (fd) fd->reset();
        errno = EPROTO;
        return false;
    }
    std::memcpy(header, buf.data(), header_size);
    if (payload) payload->assign(buf.begin() + static_cast<long>(header_size), buf.begin() + n);
    return true;
}

}  // namespace devseam::remote
