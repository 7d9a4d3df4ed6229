// The device seam: every access to a device node goes through these calls. A node registered by
// an in-process simulator is served by it; a Unix socket at the node's host path is a node served
// by a simulator program in another process; anything else is a real file under the device root.
//
// The calls mirror their POSIX namesakes (return values and errno included) and take system paths
// ("/dev/korvan-touch"), never host paths.
#pragma once

#include <poll.h>
#include <sys/types.h>

#include <utils/unique_fd.h>

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace devseam {

int dev_open(const char* system_path, int flags, mode_t mode = 0);
int dev_close(int fd);
int dev_ioctl(int fd, unsigned long request, void* arg);
void* dev_mmap(void* addr, size_t length, int prot, int flags, int fd, off_t offset);
int dev_munmap(void* addr, size_t length);
int dev_poll(struct pollfd* fds, nfds_t nfds, int timeout_ms);
ssize_t dev_read(int fd, void* buf, size_t count);
ssize_t dev_pread(int fd, void* buf, size_t count, off_t offset);
ssize_t dev_write(int fd, const void* buf, size_t count);
ssize_t dev_pwrite(int fd, const void* buf, size_t count, off_t offset);

// An owned seam descriptor: closes through dev_close.
struct SeamClose {
    static void close(int fd) { dev_close(fd); }
};
using DevUniqueFd = platform::BasicUniqueFd<SeamClose>;

// How the argument of an ioctl request travels: as the plain value of the pointer, or as
// `size` bytes at it that the node reads (In), fills (Out) or both.
enum class IoctlArg { Value, In, Out, InOut };
struct IoctlShape {
    IoctlArg kind = IoctlArg::Value;
    size_t size = 0;
};
// The shape that the request code itself gives (_IOC_DIR and _IOC_SIZE; size 0 is a value).
IoctlShape ioctl_shape(unsigned long request);

// One open file of a simulated node. Defaults answer like a node without that operation.
class File {
  public:
    virtual ~File();

    virtual int ioctl(unsigned long request, void* arg);
    // Requests whose argument does not follow its request code (a driver that fills a buffer
    // for a request coded as a write, or takes a value under a code that names a size).
    virtual std::vector<std::pair<unsigned long, IoctlShape>> ioctl_exceptions() const {
        return {};
    }
    // Returns the mapping or MAP_FAILED with errno set. Simulators hand out real shared memory
    // (memfd) so that several openers, in one process or several, see the same bytes. The
    // default maps what map_source() names.
    virtual void* mmap(void* addr, size_t length, int prot, int flags, off_t offset);
    // The descriptor (owned by the file, valid while it lives) and its offset that back a
    // mapping of `length` bytes at `offset`; -1 with errno set when there is none. Used by the
    // default mmap and by a server that hands the memory to another process.
    virtual int map_source(size_t length, int prot, off_t offset, off_t* source_offset);
    virtual ssize_t read(void* buf, size_t count);
    virtual ssize_t pread(void* buf, size_t count, off_t offset);
    virtual ssize_t write(const void* buf, size_t count);
    virtual ssize_t pwrite(const void* buf, size_t count, off_t offset);
    // Writes whose only answer is their byte count: a write of a whole multiple of this many
    // bytes is always taken whole, so that a client in another process need not wait for the
    // answer (0: every write is answered). Asked once, at open.
    virtual size_t one_way_write_unit() const { return 0; }
    // Current readiness (POLLIN, POLLPRI, POLLRDNORM, POLLRDBAND, POLLERR, POLLHUP, …).
    virtual short poll_ready() = 0;
    // Called once when the descriptor is closed.
    virtual void release() {}

    // Pollers wait on an eventfd of their own, each for the readiness bits it asks about; a
    // simulator calls notify() whenever the readiness may have changed, or notify(bits) with the
    // bits that changed, which wakes only the pollers that wait for one of them.
    void add_waiter(int eventfd, short events = kAnyReadiness);
    void remove_waiter(int eventfd);
    void notify(short changed = kAnyReadiness);

    static constexpr short kAnyReadiness = -1;

  private:
    struct Waiter {
        int eventfd;
        short events;
    };
    std::mutex waiters_mutex_;
    std::vector<Waiter> waiters_;
};

// A simulated device node: each open makes a File (nullptr with errno set refuses the open).
class Node {
  public:
    virtual ~Node();
    virtual std::shared_ptr<File> open(int flags) = 0;
};

// Registers an in-process node under a system path (replacing any earlier one).
void register_node(const std::string& system_path, std::shared_ptr<Node> node);
void unregister_node(const std::string& system_path);

// The File behind a seam descriptor, or nullptr when fd is a real file.
std::shared_ptr<File> file_of(int fd);

// Opens the node served at a Unix socket (host path). Provided by the remote transport; returns
// nullptr with errno set when nothing serves there.
std::shared_ptr<File> open_remote(const std::string& host_path, int flags);

}  // namespace devseam
