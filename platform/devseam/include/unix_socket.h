// Unix-domain sockets at host paths, shared by the device seam's remote nodes and the binder
// transport. Every call reports a failure as -1 (or an empty owner) with errno from the system
// call that failed.
//
// Socket addresses hold at most 107 bytes of path. A longer path is reached through the folder's
// descriptor: "/proc/self/fd/N/<name>", N being the folder opened with O_PATH for the call.
#pragma once

#include <sys/socket.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <sys/un.h>

#include <utils/unique_fd.h>

#include <string>
#include <string_view>

namespace platform::unix_socket {

// A new socket of `type` (SOCK_STREAM, SOCK_SEQPACKET) connected to the socket at path.
UniqueFd connect(const std::string& path, int type);

// A new socket of `type` bound at path and listening. A file already at path is an error
// (EADDRINUSE): the caller decides whether a stale socket may be removed first.
UniqueFd listen(const std::string& path, int type, int backlog);

// bind()/connect() of an existing socket, with the long-path rule above.
int bind_path(int sock, const std::string& path);
int connect_path(int sock, const std::string& path);

// Abstract names, which live in no file system: the address is a NUL byte and then the name
// without a terminator, cut to the room of the address. abstract_address fills *addr and returns
// its length; bind_abstract and connect_abstract bind or connect an existing socket to the name.
socklen_t abstract_address(std::string_view name, sockaddr_un* addr);
int bind_abstract(int sock, std::string_view name);
int connect_abstract(int sock, std::string_view name);

// Sends all of iov (retrying after EINTR and after a short send on a stream socket); pass_fd,
// when >= 0, travels with the first byte. Returns 0, or -1 with errno.
int send_all(int sock, const iovec* iov, int iov_count, int pass_fd = -1);

// One recvmsg into buf: returns the byte count (0 at end of stream) or -1 with errno. The first
// descriptor that came with it goes into *passed (when passed is null, or for any further
// descriptor, it is closed).
ssize_t receive(int sock, void* buf, size_t len, UniqueFd* passed, int flags = 0);

}  // namespace platform::unix_socket
