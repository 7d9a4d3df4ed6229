#include "device_seam.h"

#include "device_root.h"

#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <map>
#include <shared_mutex>
#include <unordered_map>

namespace devseam {

namespace {

// The registered nodes and the open simulated files. Never destroyed: threads of the process
// (a service's poll loop, a simulator's worker) may still use the seam while static objects are
// torn down at exit. Locks: nodes and files are never held together.
struct Tables {
    std::mutex nodes_mutex;
    std::map<std::string, std::shared_ptr<Node>> nodes;
    std::shared_mutex files_mutex;
    std::unordered_map<int, std::shared_ptr<File>> files;
};

Tables& tables() {
    static Tables* const t = new Tables;
    return *t;
}

// Each polling thread waits on one eventfd of its own.
int thread_waiter() {
    thread_local struct Waiter {
        int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        ~Waiter() {
            if (fd >= 0) ::close(fd);
        }
    } waiter;
    return waiter.fd;
}

// One read takes an eventfd's whole count.
void clear_count(int efd) {
    uint64_t v;
    ssize_t r = ::read(efd, &v, sizeof v);
    (void)r;
}

}  // namespace

File::~File() = default;

int File::ioctl(unsigned long, void*) {
    errno = ENOTTY;
    return -1;
}
void* File::mmap(void* addr, size_t length, int prot, int flags, off_t offset) {
    off_t source_offset = 0;
    int fd = map_source(length, prot, offset, &source_offset);
    if (fd < 0) return MAP_FAILED;
    return ::mmap(addr, length, prot, flags, fd, source_offset);
}
int File::map_source(size_t, int, off_t, off_t*) {
    errno = ENODEV;
    return -1;
}

IoctlShape ioctl_shape(unsigned long request) {
    const size_t size = _IOC_SIZE(request);
    if (size == 0) return {IoctlArg::Value, 0};
    switch (_IOC_DIR(request)) {
        case _IOC_WRITE:
            return {IoctlArg::In, size};
        case _IOC_READ:
            return {IoctlArg::Out, size};
        case _IOC_READ | _IOC_WRITE:
            return {IoctlArg::InOut, size};
        default:
            return {IoctlArg::Value, 0};
    }
}
ssize_t File::read(void*, size_t) {
    errno = EINVAL;
    return -1;
}
ssize_t File::pread(void*, size_t, off_t) {
    errno = EINVAL;
    return -1;
}
ssize_t File::write(const void*, size_t) {
    errno = EINVAL;
    return -1;
}
ssize_t File::pwrite(const void*, size_t, off_t) {
    errno = EINVAL;
    return -1;
}

void File::add_waiter(int efd, short events) {
    std::lock_guard<std::mutex> lock(waiters_mutex_);
    waiters_.push_back({efd, events});
}

void File::remove_waiter(int efd) {
    std::lock_guard<std::mutex> lock(waiters_mutex_);
    auto it = std::find_if(waiters_.begin(), waiters_.end(),
                           [efd](const Waiter& w) { return w.eventfd == efd; });
    if (it != waiters_.end()) waiters_.erase(it);
}

void File::notify(short changed) {
    std::lock_guard<std::mutex> lock(waiters_mutex_);
    const uint64_t one = 1;
    for (const Waiter& w : waiters_) {
        if ((w.events & changed) == 0) continue;
        ssize_t r = ::write(w.eventfd, &one, sizeof one);
        (void)r;
    }
}

Node::~Node() = default;

void register_node(const std::string& system_path, std::shared_ptr<Node> node) {
    Tables& t = tables();
    std::lock_guard<std::mutex> lock(t.nodes_mutex);
    t.nodes[system_path] = std::move(node);
}

void unregister_node(const std::string& system_path) {
    Tables& t = tables();
    std::lock_guard<std::mutex> lock(t.nodes_mutex);
    t.nodes.erase(system_path);
}

std::shared_ptr<File> file_of(int fd) {
    Tables& t = tables();
    std::shared_lock<std::shared_mutex> lock(t.files_mutex);
    auto it = t.files.find(fd);
    return it == t.files.end() ? nullptr : it->second;
}

int dev_open(const char* system_path, int flags, mode_t mode) {
    if (system_path == nullptr) {
        errno = EFAULT;
        return -1;
    }
    Tables& t = tables();
    std::shared_ptr<Node> node;
    {
        std::lock_guard<std::mutex> lock(t.nodes_mutex);
        auto it = t.nodes.find(system_path);
        if (it != t.nodes.end()) node = it->second;
    }
    std::shared_ptr<File> file;
    if (node) {
        file = node->open(flags);
        if (!file) return -1;
    } else {
        std::string host = platform::device_path(system_path);
        if (host.empty()) return -1;
        struct stat st;
        if (::stat(host.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) {
            return ::open(host.c_str(), flags | O_CLOEXEC, mode);
        }
        file = open_remote(host, flags);
        if (!file) return -1;
    }
    // The descriptor number of a simulated file is a real (otherwise unused) eventfd, so that it
    // never collides with a real descriptor of the process.
    int fd = eventfd(0, EFD_CLOEXEC);
    if (fd < 0) {
        const int saved = errno;
        file->release();
        errno = saved;
        return -1;
    }
    std::unique_lock<std::shared_mutex> lock(t.files_mutex);
    t.files[fd] = std::move(file);
    return fd;
}

int dev_close(int fd) {
    Tables& t = tables();
    std::shared_ptr<File> file;
    {
        std::unique_lock<std::shared_mutex> lock(t.files_mutex);
        auto it = t.files.find(fd);
        if (it != t.files.end()) {
            file = std::move(it->second);
            t.files.erase(it);
        }
    }
    if (file) file->release();
    return ::close(fd);
}

int dev_ioctl(int fd, unsigned long request, void* arg) {
    if (auto file = file_of(fd)) return file->ioctl(request, arg);
    return ::ioctl(fd, request, arg);
}

void* dev_mmap(void* addr, size_t length, int prot, int flags, int fd, off_t offset) {
    if (auto file = file_of(fd)) return file->mmap(addr, length, prot, flags, offset);
    return ::mmap(addr, length, prot, flags, fd, offset);
}

int dev_munmap(void* addr, size_t length) {
    return ::munmap(addr, length);
}

ssize_t dev_read(int fd, void* buf, size_t count) {
    if (auto file = file_of(fd)) return file->read(buf, count);
    return ::read(fd, buf, count);
}

ssize_t dev_pread(int fd, void* buf, size_t count, off_t offset) {
    if (auto file = file_of(fd)) return file->pread(buf, count, offset);
    return ::pread(fd, buf, count, offset);
}

ssize_t dev_write(int fd, const void* buf, size_t count) {
    if (auto file = file_of(fd)) return file->write(buf, count);
    return ::write(fd, buf, count);
}

ssize_t dev_pwrite(int fd, const void* buf, size_t count, off_t offset) {
    if (auto file = file_of(fd)) return file->pwrite(buf, count, offset);
    return ::pwrite(fd, buf, count, offset);
}

int dev_poll(struct pollfd* fds, nfds_t nfds, int timeout_ms) {
    std::vector<std::shared_ptr<File>> files(nfds);
    bool any_sim = false;
    for (nfds_t i = 0; i < nfds; ++i) {
        if (fds[i].fd >= 0) files[i] = file_of(fds[i].fd);
        any_sim = any_sim || files[i] != nullptr;
    }
    if (!any_sim) return ::poll(fds, nfds, timeout_ms);

    const int waiter = thread_waiter();
    if (waiter < 0) return -1;
    // Each file wakes this poller only for a change of what it asks about (or an error).
    for (nfds_t i = 0; i < nfds; ++i)
        if (files[i])
            files[i]->add_waiter(waiter,
                                 static_cast<short>(fds[i].events | POLLERR | POLLHUP | POLLNVAL));

    // Real descriptors are polled as they are; simulated ones are replaced by the waiter.
    std::vector<struct pollfd> real;
    real.reserve(nfds + 1);
    for (nfds_t i = 0; i < nfds; ++i)
        if (!files[i]) real.push_back(fds[i]);
    real.push_back({waiter, POLLIN, 0});

    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms);
    int result = 0;
    // The waiter is registered before readiness is first looked at, so a change after that look
    // leaves a count that ends the wait. The count is cleared only after a wake; one left over
    // from an earlier call costs one more look, not a lost wake.
    bool woken = false;
    for (;;) {
        if (woken) clear_count(waiter);
        int ready = 0;
        for (nfds_t i = 0; i < nfds; ++i) {
            if (!files[i]) continue;
            short mask = static_cast<short>(fds[i].events | POLLERR | POLLHUP | POLLNVAL);
            fds[i].revents = static_cast<short>(files[i]->poll_ready() & mask);
            if (fds[i].revents) ++ready;
        }
        // Nothing but simulated files, one of them ready: no real descriptor to look at.
        if (ready > 0 && real.size() == 1) {
            result = ready;
            break;
        }
        int wait_ms = -1;
        if (ready > 0) {
            wait_ms = 0;
        } else if (timeout_ms >= 0) {
            auto left =
                    std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now());
            wait_ms = left.count() > 0 ? static_cast<int>(left.count()) : 0;
        }
        int r = ::poll(real.data(), real.size(), wait_ms);
        woken = r > 0 && real.back().revents != 0;
        if (r < 0 && errno != EINTR) {
            result = -1;
            break;
        }
        int real_ready = 0;
        size_t k = 0;
        for (nfds_t i = 0; i < nfds; ++i) {
            if (files[i]) continue;
            fds[i].revents = r > 0 ? real[k].revents : 0;
            if (fds[i].revents) ++real_ready;
            ++k;
        }
        if (ready + real_ready > 0) {
            result = ready + real_ready;
            break;
        }
        if (r < 0) {  // EINTR, as poll itself reports it
            result = -1;
            break;
        }
        if (wait_ms == 0 && !(r > 0 && real.back().revents)) {
            result = 0;  // timed out
            break;
        }
    }
    for (auto& f : files)
        if (f) f->remove_waiter(waiter);
    return result;
}

}  // namespace devseam
