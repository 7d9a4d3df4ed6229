/*
 * Serves Node objects to clients over Unix sockets placed at the nodes' host paths. serve() starts
 * a thread that accepts one client, starts its successor once that client's open is answered, and
 * then runs the Connection until the client leaves or the listener stops. A Connection turns each
 * request into a call on its File and answers with the result and the current readiness; changes
 * in between are pushed over a second socket. withdraw() signals one eventfd watched by all
 * threads of a path and joins them before closing its descriptors.
 */
#include "device_server.h"

#include "device_root.h"
#include "remote_protocol.h"
#include "unix_socket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <list>

namespace devseam {

using remote::Op;
using remote::Reply;
using remote::Request;
using platform::UniqueFd;

// Held by the table and by each thread's closure, so it stays alive after withdraw() has taken it
// out of listeners_.
struct DeviceServer::Listener {
    std::string host_path;
    std::shared_ptr<Node> node;
    UniqueFd sock;
    UniqueFd stop_fd;  // eventfd: set once to end the accepting thread and every connection
    struct Worker {
        std::thread thread;
        // Set once accept_one() has returned, so that start_acceptor() can join the thread without
        // waiting for a client.
        std::atomic<bool> done{false};
    };
    std::mutex mutex;
    std::list<std::shared_ptr<Worker>> workers;  // the accepting thread and one per connection
    bool stopping = false;                       // no new threads (guarded by mutex)
    std::atomic<int> live{0};
};

namespace {

// One client's open file, served until the client closes it or the listener stops.
class Connection {
  public:
    // stop_fd is borrowed; the listener keeps it open until withdraw() has joined the thread
    // running this connection.
    Connection(UniqueFd sock, int stop_fd, std::shared_ptr<Node> node)
        : sock_(std::move(sock)), stop_fd_(stop_fd), node_(std::move(node)) {}
    ~Connection() {
        // No file means the open was refused or never came. The waiter is removed before the
        // members close its eventfd, or notify() could write to a descriptor number that has been
        // reused.
        if (file_) {
            if (waiter_) file_->remove_waiter(waiter_.get());
            file_->release();
        }
    }

    // Serves the connection; opened() is called once the client's open is answered (or refused).
    template <typename Opened>
    void run(Opened opened) {
        Request q;
        std::vector<uint8_t> payload;
        if (!remote::receive_message(sock_.get(), &q, sizeof q, &payload, nullptr) ||
            q.op != Op::Open)
            return;
        file_ = node_->open(static_cast<int>(q.a));
        if (!file_) {
            Reply r{-1, errno, 0, 0, 0, 0};
            remote::send_message(sock_.get(), &r, sizeof r, nullptr, 0);
            return;
        }
        waiter_.reset(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
        int pair[2];
        if (!waiter_ || socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) {
            Reply r{-1, errno, 0, 0, 0, 0};
            remote::send_message(sock_.get(), &r, sizeof r, nullptr, 0);
            return;
        }
        events_.reset(pair[0]);
        const UniqueFd their_events(pair[1]);
        // Registered before the first snapshot, so that a change between the two leaves a count on
        // the eventfd and is pushed later, not lost.
        file_->add_waiter(waiter_.get());
        std::vector<remote::ExceptionEntry> exceptions;
        for (auto& [request, shape] : file_->ioctl_exceptions())
            exceptions.push_back({request, static_cast<uint32_t>(shape.kind),
                                  static_cast<uint32_t>(shape.size)});
        Reply r{0, 0, 0, 0, 0, file_->one_way_write_unit()};
        snapshot(&r);
        const bool sent = remote::send_message(sock_.get(), &r, sizeof r, exceptions.data(),
                                               exceptions.size() * sizeof(remote::ExceptionEntry),
                                               their_events.get());
        opened();
        if (sent) serve();
    }

  private:
    // Replies and pushed events draw their numbers from one counter, so their order can be told
    // although they travel on two sockets: event 5 is newer than reply 4 even when it is read
    // first. Storing the mask keeps push_ready_if_changed() from repeating what the reply already
    // says.
    void snapshot(Reply* r) {
        r->ready = file_->poll_ready();
        r->sequence = ++sequence_;
        last_ready_ = r->ready;
    }

    void push_readiness() {
        uint64_t v;
        // The eventfd is nonblocking, so the loop ends once the count is taken. It is emptied
        // before readiness is looked at; a change after that look wakes serve() again.
        while (::read(waiter_.get(), &v, sizeof v) == sizeof v) {
        }
        push_ready_if_changed();
    }

    void push_ready_if_changed() {
        const short ready = file_->poll_ready();
        // Readiness that went from POLLIN to 0 and back before this look sends nothing.
        if (ready == last_ready_) return;
        last_ready_ = ready;
        remote::ReadyEvent ev{++sequence_, ready, {0, 0, 0}};
        remote::send_message(events_.get(), &ev, sizeof ev, nullptr, 0);
    }

    void serve() {
        Request q;
        std::vector<uint8_t> payload;
        for (;;) {
            pollfd p[3] = {{sock_.get(), POLLIN, 0}, {waiter_.get(), POLLIN, 0}, {stop_fd_, POLLIN, 0}};
            if (::poll(p, 3, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            // Stopping comes first: once withdraw() has signalled, a request still waiting in the
            // socket is not handled.
            if (p[2].revents) return;
            if (p[1].revents) push_readiness();
            if (!p[0].revents) continue;
            if (!remote::receive_message(sock_.get(), &q, sizeof q, &payload, nullptr)) return;
            if (!handle(q, payload)) return;
        }
    }

    // Carries out one request. False ends the connection and is returned for an unknown op or a
    // reply that cannot be sent; a failing file call is only reported to the client, as its
    // negative result with errno.
    bool handle(const Request& q, std::vector<uint8_t>& payload) {
        Reply r{0, 0, 0, 0, 0, 0};
        std::vector<uint8_t> out;
        int pass_fd = -1;
        // Call this directly after the file operation, while errno still belongs to it.
        auto result = [&](int64_t v) {
            r.result = v;
            r.error = v < 0 ? errno : 0;
        };
        switch (q.op) {
            case Op::Ioctl: {
                const auto kind = static_cast<IoctlArg>(q.kind);
                // For a Value request q.b is the argument itself; for the other kinds it is the
                // size of the buffer the argument points to.
                if (kind == IoctlArg::Value) {
                    result(file_->ioctl(static_cast<unsigned long>(q.a),
                                        reinterpret_cast<void*>(q.b)));
                } else {
                    // The buffer starts as zeros and takes at most q.b bytes of payload: with a
                    // size of 16 and 8 bytes sent, bytes 8 to 15 stay 0.
                    std::vector<uint8_t> arg(static_cast<size_t>(q.b), 0);
                    if (kind != IoctlArg::Out && !payload.empty())
                        std::memcpy(arg.data(), payload.data(),
                                    std::min(payload.size(), arg.size()));
                    result(file_->ioctl(static_cast<unsigned long>(q.a), arg.data()));
                    if (kind != IoctlArg::In) out = std::move(arg);
                }
                break;
            }
            case Op::Mmap: {
                off_t source_offset = 0;
                pass_fd = file_->map_source(static_cast<size_t>(q.a), static_cast<int>(q.b),
                                            static_cast<off_t>(q.c), &source_offset);
                result(pass_fd < 0 ? -1 : 0);
                // Nothing is mapped here; the reply passes the descriptor and tells at which
                // offset in it the mapping starts.
                r.extra = static_cast<uint64_t>(source_offset);
                break;
            }
            case Op::Read:
            case Op::Pread: {
                // A request above kMaxPayload is cut to that size, so the client sees a short
                // read.
                out.resize(std::min<size_t>(static_cast<size_t>(q.a), remote::kMaxPayload));
                ssize_t n = q.op == Op::Read
                                    ? file_->read(out.data(), out.size())
                                    : file_->pread(out.data(), out.size(), static_cast<off_t>(q.b));
                result(n);
                out.resize(n > 0 ? static_cast<size_t>(n) : 0);
                break;
            }
            case Op::Write:
                result(file_->write(payload.data(), payload.size()));
                break;
            case Op::WriteOneWay:
                // No answer; a readiness change still reaches the client's poll.
                file_->write(payload.data(), payload.size());
                push_ready_if_changed();
                return true;
            case Op::Pwrite:
                result(file_->pwrite(payload.data(), payload.size(), static_cast<off_t>(q.b)));
                break;
            default:
                return false;
        }
        // Taken after the operation, so that the reply shows its effect, such as a read that used
        // up the data.
        snapshot(&r);
        return remote::send_message(sock_.get(), &r, sizeof r, out.data(), out.size(), pass_fd);
    }

    UniqueFd sock_;
    int stop_fd_;
    std::shared_ptr<Node> node_;
    std::shared_ptr<File> file_;
    UniqueFd waiter_;
    UniqueFd events_;
    uint64_t sequence_ = 0;
    short last_ready_ = 0;
};

}  // namespace

DeviceServer::DeviceServer() = default;

DeviceServer::~DeviceServer() {
    stop();
}

bool DeviceServer::serve(const std::string& system_path, std::shared_ptr<Node> node) {
    // The old listener goes first, so after a failure below this object serves nothing at the
    // path.
    withdraw(system_path);
    std::string host = platform::device_path(system_path);
    if (host.empty()) return false;
    auto l = std::make_shared<Listener>();
    l->host_path = host;
    l->node = std::move(node);
    l->stop_fd.reset(eventfd(0, EFD_CLOEXEC));
    if (!l->stop_fd) return false;
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(host).parent_path(), ec);
    struct stat st;
    if (::lstat(host.c_str(), &st) == 0 && S_ISSOCK(st.st_mode))
        ::unlink(host.c_str());  // a stale socket
    // The socket takes its name only once it listens, so that a client never finds it refusing.
    const std::string staging = host + ".binding-" + std::to_string(::getpid());
    ::unlink(staging.c_str());
    l->sock = platform::unix_socket::listen(staging, SOCK_SEQPACKET, 16);
    if (!l->sock) return false;
    if (::rename(staging.c_str(), host.c_str()) != 0) {
        const int saved = errno;
        ::unlink(staging.c_str());
        errno = saved;
        return false;
    }
    start_acceptor(l);
    std::lock_guard<std::mutex> lock(mutex_);
    listeners_[system_path] = l;
    return true;
}

void DeviceServer::start_acceptor(const std::shared_ptr<Listener>& l) {
    std::lock_guard<std::mutex> lock(l->mutex);
    // Read under the lock that withdraw() holds when setting it, so no worker is added after the
    // list was last emptied.
    if (l->stopping) return;
    // Connections come and go (a file opened for one write); join the finished ones.
    for (auto it = l->workers.begin(); it != l->workers.end();) {
        // The calling thread never joins itself here: it is still inside accept_one(), so its own
        // done is false.
        if ((*it)->done) {
            (*it)->thread.join();
            it = l->workers.erase(it);
        } else {
            ++it;
        }
    }
    auto w = std::make_shared<Listener::Worker>();
    // Listing the worker and starting its thread happen under one lock, so withdraw() cannot take
    // an entry whose thread is not yet set.
    l->workers.push_back(w);
    w->thread = std::thread([l, w] {
        accept_one(l);
        w->done = true;
    });
}

void DeviceServer::accept_one(const std::shared_ptr<Listener>& l) {
    for (;;) {
        pollfd p[2] = {{l->sock.get(), POLLIN, 0}, {l->stop_fd.get(), POLLIN, 0}};
        if (::poll(p, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (p[1].revents) return;
        UniqueFd c(::accept4(l->sock.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!c) continue;
        ++l->live;
        // The next connection is accepted by a new thread, started once this client's open is
        // answered (later connections wait in the listen queue meanwhile).
        bool successor = false;
        auto next = [&] {
            if (!successor) start_acceptor(l);
            successor = true;
        };
        // The Connection is a temporary, gone at the end of this statement, so the file is
        // released before live goes down.
        Connection(std::move(c), l->stop_fd.get(), l->node).run(next);
        // Does nothing if run() already called it. When the open was refused or never arrived,
        // this call is what keeps a thread accepting.
        next();
        --l->live;
        return;
    }
}

// Returns only when the path's threads have ended, so it must not be called from one of them, for
// instance from within a File method. An unknown path is ignored.
void DeviceServer::withdraw(const std::string& system_path) {
    std::shared_ptr<Listener> l;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = listeners_.find(system_path);
        if (it == listeners_.end()) return;
        l = it->second;
        listeners_.erase(it);
    }
    ::unlink(l->host_path.c_str());
    const uint64_t one = 1;
    // No thread reads this count, so the single write stays visible to every poll on stop_fd.
    ssize_t w = ::write(l->stop_fd.get(), &one, sizeof one);
    (void)w;
    // Threads that are still starting add themselves: take the list until it stays empty.
    for (;;) {
        std::list<std::shared_ptr<Listener::Worker>> taken;
        {
            std::lock_guard<std::mutex> lock(l->mutex);
            l->stopping = true;
            taken.swap(l->workers);
        }
        if (taken.empty()) break;
        // Joined without l->mutex, because a thread on its way out may call start_acceptor(),
        // which takes that lock.
        for (auto& worker : taken)
            if (worker->thread.joinable()) worker->thread.join();
    }
    // Closed only after the last join, since the threads poll these descriptors by number.
    l->sock.reset();
    l->stop_fd.reset();
}

void DeviceServer::stop() {
    std::vector<std::string> paths;
    {
        // The paths are copied because withdraw() locks mutex_ itself and erases from the map.
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto& [path, l] : listeners_) paths.push_back(path);
    }
    for (auto& p : paths) withdraw(p);
}

int DeviceServer::connections() const {
    std::lock_guard<std::mutex> lock(mutex_);
    int n = 0;
    // live changes without mutex_, so the sum is a momentary figure; it includes clients whose
    // open is not yet answered.
    for (auto& [path, l] : listeners_) n += l->live.load();
    return n;
}

}  // namespace devseam
