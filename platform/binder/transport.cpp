// Carrying transactions between processes: each process that hosts objects listens on one Unix
// stream socket (its endpoint) and serves requests on a worker pool; callers keep a pool of
// connections per remote endpoint; one extra connection per remote endpoint watches for its
// death. The caller's pid and uid come from SO_PEERCRED of the connection.
//
// Server side: the listening socket, every accepted connection and a deadline timer sit in one
// epoll set (the connections edge-triggered, the other two one-shot); idle workers all wait on
// it, and the worker that receives a connection's readiness takes the connection, reads what has
// arrived, serves every complete request and sends the reply itself. Readiness that comes while
// a worker holds the connection makes that worker look again before it lets go. A worker is never
// tied to a slow peer: a request that has not arrived whole and a reply the peer does not take stay
// with the connection (its input and output buffers) while the worker goes back to the pool; each
// has a deadline, after which the connection is closed. The number of connections is capped by the
// descriptors the process has free, each connection counted for two (its socket and a descriptor
// passed with a request), below a reserve kept for the rest of the process: at the cap the
// connection idle for the longest is closed for a new one (never one whose request waits for a
// worker: accepting then waits until a worker hands a connection back), and a failing accept
// backs off instead of being retried at once. One client process (told by the pid of
// SO_PEERCRED) holds at most a share of the cap (a quarter, at least two): a new connection beyond
// its share closes that process's own connection idle for the longest; another client's
// connection never goes for it. Only while every connection of its own is being served or has a
// request waiting for a worker (which the pool ends soon) is the new one taken over its share:
// then, at the cap, accepting waits for a worker instead of closing another client's.
//
// Lines logged for one connection (its refusals and its closing) are bounded per client process
// and in all per period (ClientLogBudget).
//
// Every request names an exported object by its id and its token; a request whose pair names no
// object is refused, and logged once for its connection.
//
// Death watch: one connection per watched endpoint, held while a death link needs it (the watch
// goes with its last link, or with the last proxy of the endpoint). A new watch connection is a
// descriptor taken from the same budget as the server's connections (they keep room for
// kMinConns, and the reserve stays free): when it does not fit the link fails (NO_MEMORY).
// Nothing waits on a watched process: a new watch whose endpoint does not take its connection at
// once fails at once (TIMED_OUT); a watch whose connection ended is renewed by the watcher thread
// with one try at a time, again while the endpoint's backlog stays full. A watch connection that
// ends soon after it was made is renewed after a back-off that doubles up to a second (reset when
// a connection stays up): an endpoint that takes the connection and closes it at once costs one
// try a second, and counts as alive for as long as it listens. The names of endpoints seen dead
// are kept while a proxy of the endpoint remains.
#include "binder_internal.h"

#include <client_log_budget.h>

#include <device_root.h>
#include <unix_socket.h>

#include <android/log.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <thread>
#include <tuple>

namespace binder_host {

namespace {

using platform::UniqueFd;
namespace unix_socket = platform::unix_socket;
using Clock = std::chrono::steady_clock;

constexpr const char* kTag = "binder";
constexpr const char* kSocketDir = "/dev/socket/binder";
constexpr uint32_t kDefaultMaxThreads = 15;
// A request must arrive whole within this time of its first byte, however it trickles in; a
// reply must be taken by the peer within this time of its sending.
constexpr std::chrono::seconds kIoDeadline{10};
// Bytes asked for by one read of a connection (more when the frame being read is larger).
constexpr size_t kReadChunk = 4096;
constexpr size_t kMaxRead = 64 * 1024;
// Descriptors kept free for the rest of the process (at least this many, and an eighth of its
// limit): connections are capped so that, each holding two (its socket and a descriptor passed
// with a request being received), they leave this reserve free.
constexpr size_t kReservedFds = 32;
constexpr size_t kMinConns = 4;
constexpr size_t kMaxConns = 4096;
// Back-off of a failing accept.
constexpr std::chrono::milliseconds kFirstBackoff{10};
constexpr std::chrono::milliseconds kMaxBackoff{1000};
// Back-off of a death watch whose connection ends soon after it was made: a connection up for
// kWatchSteady resets it.
constexpr std::chrono::milliseconds kFirstWatchBackoff{5};
constexpr std::chrono::milliseconds kMaxWatchBackoff{1000};
constexpr std::chrono::milliseconds kWatchSteady{1000};
// Renewal of a watch whose endpoint's backlog is full.
constexpr std::chrono::milliseconds kWatchBusyRetry{20};

// Keys of the epoll set: the listening socket, the timer, then connections by id.
constexpr uint64_t kListenKey = 0;
constexpr uint64_t kTimerKey = 1;
constexpr uint64_t kFirstConnKey = 16;

// A descriptor that came with a request, counted in *count while held.
class PassedFd {
  public:
    explicit PassedFd(std::atomic<size_t>* count) : count_(count) {}
    PassedFd(const PassedFd&) = delete;
    PassedFd& operator=(const PassedFd&) = delete;
    ~PassedFd() { reset(); }
    void set(UniqueFd fd) {
        if (!fd) return;
        if (!fd_) count_->fetch_add(1, std::memory_order_relaxed);
        fd_ = std::move(fd);
    }
    UniqueFd take() {
        if (fd_) count_->fetch_sub(1, std::memory_order_relaxed);
        return std::move(fd_);
    }
    void reset() { take(); }
    explicit operator bool() const { return static_cast<bool>(fd_); }

  private:
    std::atomic<size_t>* count_;
    UniqueFd fd_;
};

struct Conn {
    explicit Conn(std::atomic<size_t>* passed_count) : passed(passed_count) {}
    uint64_t id = 0;
    UniqueFd fd;  // non-blocking
    pid_t pid = 0;
    uid_t uid = 0;
    std::vector<uint8_t> in;  // received bytes not yet served: part of a request, or requests
    // The descriptor that came with a request being received; dropped once every request
    // received is served.
    PassedFd passed;
    std::vector<uint8_t> out;  // reply bytes the peer has not taken yet
    size_t out_sent = 0;
    std::optional<Clock::time_point> deadline;  // of the request being read or the reply waiting
    uint64_t last_active = 0;                   // order of last use, for choosing whom to close
    bool served = false;                        // a request of it was served
    bool refusal_logged = false;                // a request naming no object of ours was logged
    bool busy = false;                          // a worker holds it
    bool again = false;  // readiness came while a worker held it: the worker looks again
    // The peer shut down its sending side (set from the readiness, read by the worker holding
    // the connection): what has arrived is read to its end.
    std::atomic<bool> peer_shut{false};
    uint32_t armed = EPOLLIN;  // what the epoll set waits for on it (edge-triggered, with hang-up)
};

// Descriptors this process has open, and its limit.
struct DescriptorUse {
    size_t open;
    size_t limit;
};

DescriptorUse descriptor_use() {
    rlimit r{};
    if (getrlimit(RLIMIT_NOFILE, &r) != 0 || r.rlim_cur == RLIM_INFINITY ||
        r.rlim_cur > (rlim_t{1} << 30))
        return {0, size_t{1} << 30};
    const size_t limit = static_cast<size_t>(r.rlim_cur);
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr) {
        // Out of descriptors: none to spare. Otherwise they cannot be counted here.
        return {errno == EMFILE || errno == ENFILE ? limit : 0, limit};
    }
    size_t open = 0;
    while (const dirent* e = readdir(dir)) {
        if (e->d_name[0] != '.') ++open;
    }
    closedir(dir);
    return {open > 0 ? open - 1 : 0, limit};  // less the directory's own
}

size_t reserved_fds(size_t limit) {
    return std::max(kReservedFds, limit / 8);
}

// The cap on connections when `others` descriptors are held by the rest of the process.
size_t conn_cap(size_t limit, size_t others) {
    const size_t keep = others + reserved_fds(limit);
    const size_t room = limit > keep ? limit - keep : 0;
    return std::clamp(room / 2, kMinConns, kMaxConns);
}

// The most connections one client process holds when the server holds at most `cap`.
size_t client_share(size_t cap) {
    return std::max<size_t>(2, cap / 4);
}

// A token for an exported object, from the kernel's random source (never 0).
uint64_t new_token() {
    uint64_t token = 0;
    while (token == 0) {
        const ssize_t n = getrandom(&token, sizeof token, 0);
        if (n == static_cast<ssize_t>(sizeof token)) continue;
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        __android_log_print(ANDROID_LOG_FATAL, kTag, "no random source for object tokens: %s",
                            std::strerror(n < 0 ? errno : EIO));
        std::abort();
    }
    return token;
}

// All state of this process's binder transport. Made afresh in a forked child.
//
// Lock order: no two of the mutexes below are ever held together (nor with a proxy's
// link_mutex, which endpoint death and a proxy's end take after releasing proxy_mutex and
// pool_mutex, and which is released before a link's watch is counted or dropped), so there
// is no order to keep. No connection to another process is made, and nothing waits on one, under
// any of them. server_mutex guards the server's tables (connections, their busy and
// again flags, the timer and the accept back-off) and is held over the epoll and timer calls
// that must agree with them, so that no worker changes or closes a descriptor that another
// closed meanwhile; no log line, object call or other call out of this file is made under it.
// log_budget's own mutex is a leaf, taken (by log_for_client) with none of these held.
struct Transport {
    pid_t pid = getpid();
    std::string name;

    struct Exported {
        AIBinder* binder;
        uint64_t token;
    };
    std::mutex export_mutex;
    std::map<uint64_t, Exported> exported;
    uint64_t next_id = 1;

    // One proxy per reference: endpoint, object id and token.
    std::mutex proxy_mutex;
    std::map<std::tuple<std::string, uint64_t, uint64_t>, AIBinder*> proxies;
    std::set<std::string> dead_endpoints;

    std::mutex pool_mutex;
    std::map<std::string, std::vector<UniqueFd>> idle_conns;

    // Server side.
    std::mutex server_mutex;
    bool server_started = false;
    bool server_failed = false;
    UniqueFd listen_fd;
    UniqueFd epoll_fd;
    UniqueFd timer_fd;
    std::map<uint64_t, std::unique_ptr<Conn>> conns;
    // Connections of each client process (by pid), and whether its share was logged since it
    // last held less than half of it.
    struct Client {
        size_t conns = 0;
        bool share_logged = false;
    };
    std::map<pid_t, Client> clients;
    uint64_t next_conn_id = kFirstConnKey;
    uint64_t activity = 0;
    size_t max_conns = kMaxConns;
    bool cap_logged = false;
    std::optional<Clock::time_point> timer_at;       // when the timer is set to fire
    std::optional<Clock::time_point> accept_resume;  // accepting paused until then
    bool accept_paused = false;  // at the cap, until a worker hands a connection back
    std::chrono::milliseconds backoff{0};
    uint32_t max_threads = kDefaultMaxThreads;
    uint32_t workers = 0;              // spawned workers (threads that joined the pool come on top)
    std::atomic<uint32_t> waiting{0};  // workers waiting for readiness
    std::atomic<size_t> passed_fds{0};  // descriptors passed with requests that connections hold

    // Death watch: by endpoint name, the connection (none while its backlog is full), the links
    // that need it, and the watch's number (a link names the watch it counts in).
    struct Watch {
        UniqueFd fd;
        size_t links = 0;
        uint64_t id = 0;
        Clock::time_point up_since{};  // when its connection was made
        Clock::time_point retry_at{};  // without a connection: when it is tried again
        std::chrono::milliseconds backoff{0};
    };
    std::mutex watch_mutex;
    std::map<std::string, Watch> watches;
    // The last count of the descriptors held outside the server's connections, for the watch
    // budget (see watch_fits), with the number of watches and the time it was made.
    struct WatchCount {
        bool valid = false;
        size_t others = 0;
        size_t limit = 0;
        size_t watches = 0;
        Clock::time_point at{};
    };
    WatchCount watch_count;  // guarded by watch_mutex
    uint64_t next_watch_id = 1;
    std::vector<UniqueFd> retired_watches;  // connections of watches that ended, to be closed
    UniqueFd watch_wake;
    bool watcher_started = false;

    std::atomic<uint64_t> remote_calls{0};
    platform::ClientLogBudget log_budget;  // lines logged for client processes

    Transport() {
        std::random_device rd;
        char buf[48];
        std::snprintf(buf, sizeof buf, "ep-%d-%08x", static_cast<int>(pid), rd());
        name = buf;
    }
};

Transport* g_transport = nullptr;

Transport& transport() {
    static std::once_flag once;
    std::call_once(once, [] {
        g_transport = new Transport;
        pthread_atfork(nullptr, nullptr, [] { g_transport = new Transport; });
    });
    return *g_transport;
}

void make_dirs() {
    for (const char* d : {"/dev", "/dev/socket", kSocketDir, "/dev/socket/binder/services"}) {
        std::string p = platform::device_path(d);
        if (!p.empty()) mkdir(p.c_str(), 0755);
    }
}

// ---- Client side ----

// Reads exactly len bytes from a blocking socket.
bool recv_all(int fd, void* buf, size_t len) {
    auto* p = static_cast<uint8_t*>(buf);
    while (len > 0) {
        ssize_t n = recv(fd, p, len, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

// Sends a whole frame (header included); pass_fd (when >= 0) travels with its first byte.
bool send_bytes(int fd, const std::vector<uint8_t>& frame, int pass_fd = -1) {
    if (pass_fd < 0) {
        const ssize_t n = send(fd, frame.data(), frame.size(), MSG_NOSIGNAL);
        if (n == static_cast<ssize_t>(frame.size())) return true;
        if (n < 0 && errno != EINTR) return false;
        const size_t done = n < 0 ? 0 : static_cast<size_t>(n);
        const iovec rest{const_cast<uint8_t*>(frame.data()) + done, frame.size() - done};
        return unix_socket::send_all(fd, &rest, 1) == 0;
    }
    const iovec iov{const_cast<uint8_t*>(frame.data()), frame.size()};
    return unix_socket::send_all(fd, &iov, 1, pass_fd) == 0;
}

void put_header(std::vector<uint8_t>* frame, uint32_t kind) {
    const binder_wire::FrameHeader h{binder_wire::kMagic, kind,
                                     static_cast<uint32_t>(frame->size() - sizeof h), 0};
    std::memcpy(frame->data(), &h, sizeof h);
}

enum class ReplyResult { kOk, kNothing, kBroken };

// Receives the reply frame of a call into *reply (its payload). kNothing: the connection ended
// before any byte of a reply.
ReplyResult recv_reply(int fd, std::vector<uint8_t>* reply) {
    constexpr size_t kFirst = 512;
    uint8_t buf[sizeof(binder_wire::FrameHeader) + kFirst];
    ssize_t n;
    do {
        n = recv(fd, buf, sizeof buf, 0);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) return ReplyResult::kNothing;
    size_t got = static_cast<size_t>(n);
    if (got < sizeof(binder_wire::FrameHeader) &&
        !recv_all(fd, buf + got, sizeof(binder_wire::FrameHeader) - got))
        return ReplyResult::kBroken;
    got = std::max(got, sizeof(binder_wire::FrameHeader));
    binder_wire::FrameHeader h;
    std::memcpy(&h, buf, sizeof h);
    if (h.magic != binder_wire::kMagic || h.kind != binder_wire::kReply ||
        h.size > binder_wire::kMaxPayload || got > sizeof h + h.size)
        return ReplyResult::kBroken;
    reply->assign(buf + sizeof h, buf + got);
    const size_t have = got - sizeof h;
    if (have < h.size) {
        reply->resize(h.size);
        if (!recv_all(fd, reply->data() + have, h.size - have)) return ReplyResult::kBroken;
    }
    return ReplyResult::kOk;
}

UniqueFd connect_endpoint(const std::string& name) {
    const std::string path = endpoint_path(name);
    if (path.empty()) {
        errno = EINVAL;
        return UniqueFd();
    }
    return unix_socket::connect(path, SOCK_STREAM);
}

// What one try to connect to an endpoint found.
enum class Probe {
    kConnected,
    kBusy,        // its process listens, its backlog is full
    kGone,        // nobody listens there
    kNoResource,  // this process could not make the attempt (no descriptor to spare)
};

// A new non-blocking connection to an endpoint, made without waiting on its process.
UniqueFd probe_endpoint(const std::string& name, Probe* result) {
    *result = Probe::kGone;
    const std::string path = endpoint_path(name);
    if (path.empty()) return UniqueFd();
    UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (fd && unix_socket::connect_path(fd.get(), path) == 0) {
        *result = Probe::kConnected;
        return fd;
    }
    const int err = errno;
    if (err == EAGAIN) {
        *result = Probe::kBusy;
    } else if (err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM) {
        *result = Probe::kNoResource;
    }
    return UniqueFd();
}

bool listening(Probe p) {
    return p != Probe::kGone;
}

UniqueFd take_conn(Transport& t, const std::string& name, bool* reused) {
    {
        std::lock_guard<std::mutex> lock(t.pool_mutex);
        auto it = t.idle_conns.find(name);
        if (it != t.idle_conns.end() && !it->second.empty()) {
            UniqueFd fd = std::move(it->second.back());
            it->second.pop_back();
            *reused = true;
            return fd;
        }
    }
    *reused = false;
    return connect_endpoint(name);
}

void give_back_conn(Transport& t, const std::string& name, UniqueFd fd) {
    std::lock_guard<std::mutex> lock(t.pool_mutex);
    t.idle_conns[name].push_back(std::move(fd));
}

// Sends a request and, unless one-way, waits for the reply. A pooled connection that the server
// closed while it lay idle (the server closes the longest idle ones when it has too many) is
// found closed before any reply: the request was not read, and goes again on a new connection.
binder_status_t call(AIBinder* proxy, uint32_t kind, transaction_code_t code, binder_flags_t flags,
                     const std::vector<uint8_t>& data, AParcel** out, int pass_fd = -1) {
    Transport& t = transport();
    if (proxy->dead.load()) return STATUS_DEAD_OBJECT;
    if (data.size() > ABINDER_PARCEL_MAX_SIZE) return STATUS_BAD_VALUE;
    t.remote_calls.fetch_add(1, std::memory_order_relaxed);
    std::vector<uint8_t> frame(sizeof(binder_wire::FrameHeader) +
                               sizeof(binder_wire::TransactHeader) + data.size());
    put_header(&frame, kind);
    const binder_wire::TransactHeader th{proxy->object_id, code, flags, proxy->token};
    std::memcpy(frame.data() + sizeof(binder_wire::FrameHeader), &th, sizeof th);
    if (!data.empty())
        std::memcpy(frame.data() + sizeof(binder_wire::FrameHeader) + sizeof th, data.data(),
                    data.size());
    std::vector<uint8_t> reply;
    for (bool retried = false;; retried = true) {
        bool reused = false;
        UniqueFd fd = take_conn(t, proxy->endpoint, &reused);
        if (!fd) return STATUS_DEAD_OBJECT;
        const bool again = reused && !retried;
        if (!send_bytes(fd.get(), frame, pass_fd)) {
            if (again && (errno == EPIPE || errno == ECONNRESET)) continue;
            return STATUS_DEAD_OBJECT;
        }
        if ((flags & FLAG_ONEWAY) != 0) {
            give_back_conn(t, proxy->endpoint, std::move(fd));
            if (out != nullptr) *out = new AParcel;
            return STATUS_OK;
        }
        const ReplyResult r = recv_reply(fd.get(), &reply);
        if (r == ReplyResult::kNothing && again) continue;
        if (r != ReplyResult::kOk || reply.size() < sizeof(binder_wire::ReplyHeader))
            return STATUS_DEAD_OBJECT;
        give_back_conn(t, proxy->endpoint, std::move(fd));
        break;
    }
    binder_wire::ReplyHeader rh;
    std::memcpy(&rh, reply.data(), sizeof rh);
    if (rh.status != STATUS_OK) return rh.status;
    if (out != nullptr) {
        auto* p = new AParcel;
        p->data.assign(reply.begin() + sizeof rh, reply.end());
        *out = p;
    }
    return STATUS_OK;
}

// ---- Server side ----

// Logs a line for client process `pid`, within the budget of such lines.
__attribute__((format(printf, 3, 4))) void log_for_client(pid_t pid, int prio, const char* fmt,
                                                          ...) {
    std::string note;
    const bool log = transport().log_budget.take(pid, &note);
    if (!note.empty()) __android_log_print(ANDROID_LOG_WARN, kTag, "%s", note.c_str());
    if (!log) return;
    char line[512];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    __android_log_write(prio, kTag, line);
}

void log_closed(const Conn& c, const char* why) {
    log_for_client(c.pid, ANDROID_LOG_WARN, "closing the connection of pid %d uid %u: %s",
                   static_cast<int>(c.pid), static_cast<unsigned>(c.uid), why);
}

const char* deadline_reason(const Conn& c) {
    return c.out.size() > c.out_sent ? "reply not taken in time" : "request not complete in time";
}

// The reply frame of a request.
void make_reply(std::vector<uint8_t>* frame, binder_status_t status, const AParcel* out) {
    const size_t body = status == STATUS_OK && out != nullptr ? out->data.size() : 0;
    frame->resize(sizeof(binder_wire::FrameHeader) + sizeof(binder_wire::ReplyHeader) + body);
    put_header(frame, binder_wire::kReply);
    const binder_wire::ReplyHeader rh{status, 0};
    std::memcpy(frame->data() + sizeof(binder_wire::FrameHeader), &rh, sizeof rh);
    if (body > 0)
        std::memcpy(frame->data() + sizeof(binder_wire::FrameHeader) + sizeof rh, out->data.data(),
                    body);
}

// Sends what the connection's output holds, without waiting; false when the connection broke.
bool flush_out(Conn& c) {
    while (c.out_sent < c.out.size()) {
        const ssize_t n = send(c.fd.get(), c.out.data() + c.out_sent, c.out.size() - c.out_sent,
                               MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno == EAGAIN || errno == EWOULDBLOCK;
        }
        c.out_sent += static_cast<size_t>(n);
    }
    c.out.clear();
    c.out_sent = 0;
    return true;
}

// Runs one request (header h, payload p of h.size bytes); *reply gets the reply frame, empty for
// a one-way call. False when the connection is to be closed.
bool serve_request(Conn& c, const binder_wire::FrameHeader& h, const uint8_t* p,
                   std::vector<uint8_t>* reply) {
    reply->clear();
    if ((h.kind != binder_wire::kTransact && h.kind != binder_wire::kDump) ||
        h.size < sizeof(binder_wire::TransactHeader))
        return false;
    binder_wire::TransactHeader th;
    std::memcpy(&th, p, sizeof th);
    AParcel in;
    in.data.assign(p + sizeof th, p + h.size);
    AParcel out;
    // Only a holder of a reference to the object knows its token.
    bool wrong_token = false;
    AIBinder* b = lookup_local(th.object_id, th.token, &wrong_token);
    binder_status_t st = wrong_token ? STATUS_PERMISSION_DENIED : STATUS_DEAD_OBJECT;
    if (b == nullptr && !c.refusal_logged) {
        c.refusal_logged = true;
        log_for_client(c.pid, ANDROID_LOG_WARN,
                       "refusing a call of pid %d uid %u to object %llu: it names the object "
                       "without a reference to it (%s; logged once per connection)",
                       static_cast<int>(c.pid), static_cast<unsigned>(c.uid),
                       static_cast<unsigned long long>(th.object_id),
                       wrong_token ? "wrong token" : "no such object");
    }
    CallingIdentity old = set_calling_identity(CallingIdentity{c.pid, c.uid});
    if (h.kind == binder_wire::kDump) {
        // The descriptor to dump into came with this request.
        UniqueFd passed = c.passed.take();
        if (!passed) {
            st = STATUS_BAD_VALUE;
        } else if (b != nullptr) {
            // Arguments: int32 count, then the strings.
            int32_t count = 0;
            std::vector<std::string> args;
            st = AParcel_readInt32(&in, &count);
            if (st == STATUS_OK && (count < 0 || count > 1024)) st = STATUS_BAD_VALUE;
            for (int32_t i = 0; st == STATUS_OK && i < count; ++i) {
                std::string s;
                bool is_null = false;
                st = parcel_read_string(&in, &s, &is_null);
                args.push_back(s);
            }
            if (st == STATUS_OK) {
                std::vector<const char*> argv;
                for (auto& s : args) argv.push_back(s.c_str());
                st = local_dump(b, passed.get(), argv.data(), static_cast<uint32_t>(argv.size()));
            }
        }
    } else if (b != nullptr) {
        st = local_transact(b, th.code, &in, &out);
    }
    set_calling_identity(old);
    if (b != nullptr) AIBinder_decStrong(b);
    if ((th.flags & FLAG_ONEWAY) != 0 && h.kind == binder_wire::kTransact) return true;
    make_reply(reply, st, &out);
    return true;
}

void worker_loop();

void spawn_worker_locked(Transport& t) {
    ++t.workers;
    std::thread(worker_loop).detach();
}

// Keeps one worker waiting for readiness while this one serves (up to the pool's cap).
void keep_a_waiter(Transport& t) {
    if (t.waiting.load(std::memory_order_relaxed) > 0) return;
    std::lock_guard<std::mutex> lock(t.server_mutex);
    if (t.workers < t.max_threads) spawn_worker_locked(t);
}

// Serves the complete requests at the start of the connection's input, sending each reply, until
// a reply waits for the peer. False when the connection is to be closed.
bool serve_buffered(Transport& t, Conn& c) {
    size_t at = 0;
    bool consumed = false;
    bool ok = true;
    std::vector<uint8_t> reply;
    while (c.out.empty() && c.in.size() - at >= sizeof(binder_wire::FrameHeader)) {
        binder_wire::FrameHeader h;
        std::memcpy(&h, c.in.data() + at, sizeof h);
        if (h.magic != binder_wire::kMagic) {
            ok = false;
            break;
        }
        if (h.size > binder_wire::kMaxPayload) {
            make_reply(&reply, STATUS_BAD_VALUE, nullptr);
            c.out = std::move(reply);
            flush_out(c);  // a courtesy: the connection ends either way
            ok = false;
            break;
        }
        if (c.in.size() - at - sizeof h < h.size) break;
        keep_a_waiter(t);
        const bool served = serve_request(c, h, c.in.data() + at + sizeof h, &reply);
        at += sizeof h + h.size;
        consumed = true;
        c.served = true;
        if (!served) {
            ok = false;
            break;
        }
        if (!reply.empty()) {
            c.out = std::move(reply);
            reply = {};
            if (!flush_out(c)) {
                ok = false;
                break;
            }
            if (!c.out.empty()) c.deadline = Clock::now() + kIoDeadline;
        }
    }
    if (!ok) return false;
    if (consumed) {
        c.in.erase(c.in.begin(), c.in.begin() + static_cast<std::ptrdiff_t>(at));
        // A descriptor comes with the first bytes of its request: with every request received
        // served, the one held (if any) was not used by its request.
        if (c.in.empty()) c.passed.reset();
        if (c.out.empty()) {
            // The next request's first byte, if any, came just now.
            if (c.in.empty()) {
                c.deadline.reset();
            } else {
                c.deadline = Clock::now() + kIoDeadline;
            }
        }
    }
    return true;
}

// Reads what has arrived on the connection (without waiting). A read shorter than asked for
// ends it, unless the peer has shut down its side: then it reads on to the end of the stream and
// sets *ended. False when the connection broke.
bool read_in(Conn& c, bool* ended) {
    for (;;) {
        size_t want = kReadChunk;
        if (c.in.size() >= sizeof(binder_wire::FrameHeader)) {
            binder_wire::FrameHeader h;
            std::memcpy(&h, c.in.data(), sizeof h);
            const size_t whole = sizeof h + std::min<size_t>(h.size, binder_wire::kMaxPayload);
            if (whole > c.in.size()) want = std::clamp(whole - c.in.size(), kReadChunk, kMaxRead);
        }
        const size_t old = c.in.size();
        c.in.resize(old + want);
        UniqueFd passed;
        const ssize_t n = unix_socket::receive(c.fd.get(), c.in.data() + old, want, &passed);
        c.in.resize(old + (n > 0 ? static_cast<size_t>(n) : 0));
        c.passed.set(std::move(passed));
        if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK;
        if (n == 0) {
            *ended = true;
            return true;
        }
        if (old == 0 && !c.deadline) c.deadline = Clock::now() + kIoDeadline;
        if (static_cast<size_t>(n) < want && !c.peer_shut.load(std::memory_order_acquire))
            return true;
    }
}

// The work on one ready connection. False when it is to be closed.
bool work_on(Transport& t, Conn& c) {
    if (!c.out.empty()) {
        if (!flush_out(c)) return false;
        if (!c.out.empty()) return true;
        c.deadline.reset();
        if (!c.in.empty()) c.deadline = Clock::now() + kIoDeadline;
        // Requests that came behind the reply are served before more is read.
        if (!serve_buffered(t, c)) return false;
        if (!c.out.empty()) return true;
    }
    // At the end of the stream the requests that came whole are still served (a one-way call
    // just before a close is delivered); then the connection goes.
    bool ended = false;
    return read_in(c, &ended) && serve_buffered(t, c) && !ended;
}

void set_timer_locked(Transport& t, std::optional<Clock::time_point> at) {
    if (at == t.timer_at) return;
    itimerspec when{};
    if (at) {
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(at->time_since_epoch())
                                .count();
        when.it_value.tv_sec = static_cast<time_t>(ns / 1000000000);
        when.it_value.tv_nsec = static_cast<long>(ns % 1000000000);
        if (when.it_value.tv_sec == 0 && when.it_value.tv_nsec == 0) when.it_value.tv_nsec = 1;
    }
    timerfd_settime(t.timer_fd.get(), TFD_TIMER_ABSTIME, &when, nullptr);
    t.timer_at = at;
}

// Makes the timer fire no later than at.
void timer_by_locked(Transport& t, Clock::time_point at) {
    if (!t.timer_at || at < *t.timer_at) set_timer_locked(t, at);
}

void arm_locked(Transport& t, int fd, uint64_t key, uint32_t events) {
    epoll_event ev{};
    ev.events = events | EPOLLONESHOT;
    ev.data.u64 = key;
    epoll_ctl(t.epoll_fd.get(), EPOLL_CTL_MOD, fd, &ev);
}

// Takes a connection out of the table (and out of its client's count).
std::unique_ptr<Conn> remove_conn_locked(Transport& t,
                                         std::map<uint64_t, std::unique_ptr<Conn>>::iterator it) {
    std::unique_ptr<Conn> c = std::move(it->second);
    t.conns.erase(it);
    auto client = t.clients.find(c->pid);
    if (client != t.clients.end() && --client->second.conns == 0) t.clients.erase(client);
    return c;
}

// Accepting paused at the cap goes on: a connection was handed back or closed.
void resume_accepting_locked(Transport& t) {
    if (!t.accept_paused) return;
    t.accept_paused = false;
    arm_locked(t, t.listen_fd.get(), kListenKey, EPOLLIN);
}

// Hands a connection back after work on it: closed, or waiting for what it needs next. True
// when readiness came meanwhile: the caller keeps the connection and works on it again.
bool release(Transport& t, Conn* c, bool keep) {
    const char* why = nullptr;
    std::unique_ptr<Conn> closing;
    {
        std::lock_guard<std::mutex> lock(t.server_mutex);
        if (keep && c->again) {
            c->again = false;
            return true;
        }
        resume_accepting_locked(t);
        if (keep && c->deadline && Clock::now() >= *c->deadline) {
            why = deadline_reason(*c);
            keep = false;
        }
        if (!keep) {
            closing = remove_conn_locked(t, t.conns.find(c->id));
        } else {
            c->busy = false;
            c->last_active = ++t.activity;
            if (c->deadline) timer_by_locked(t, *c->deadline);
            const uint32_t wanted = c->out.empty() ? EPOLLIN : EPOLLOUT;
            if (wanted != c->armed) {
                // Changing it reports the readiness the connection has now.
                epoll_event ev{};
                ev.events = wanted | EPOLLRDHUP | EPOLLET;
                ev.data.u64 = c->id;
                epoll_ctl(t.epoll_fd.get(), EPOLL_CTL_MOD, c->fd.get(), &ev);
                c->armed = wanted;
            }
        }
    }
    if (why != nullptr) log_closed(*closing, why);
    return false;
}

// Closes the connection that waited longest since its last use, first among those that lie idle
// after their requests were served (their clients make new ones when they call again), last
// among those with bytes waiting to be read (a request on its way to a worker; never when
// spare_waiting); only those of client process `of` when given. False when there is none to close.
bool evict_locked(Transport& t, bool spare_waiting, std::optional<pid_t> of = std::nullopt) {
    auto victim = t.conns.end();
    int victim_rank = 0;
    for (auto it = t.conns.begin(); it != t.conns.end(); ++it) {
        const Conn& c = *it->second;
        if (c.busy || (of && c.pid != *of)) continue;
        int unread = 0;
        if (ioctl(c.fd.get(), FIONREAD, &unread) != 0) unread = 0;
        const int rank = unread > 0                                  ? 2
                         : c.served && c.in.empty() && c.out.empty() ? 0
                                                                     : 1;
        if (rank == 2 && spare_waiting) continue;
        if (victim == t.conns.end() || rank < victim_rank ||
            (rank == victim_rank && c.last_active < victim->second->last_active)) {
            victim = it;
            victim_rank = rank;
        }
    }
    if (victim == t.conns.end()) return false;
    remove_conn_locked(t, victim);
    return true;
}

// Accepts the connections waiting on the listening socket.
void accept_conns(Transport& t) {
    int log_errno = 0;  // set when a streak of failures starts
    long log_ms = 0;
    size_t log_cap = 0;
    bool evicted_for_fd = false;
    std::vector<std::pair<pid_t, size_t>> log_shares;  // clients that reached their share
    // The cap comes from what the rest of the process holds now: the descriptors open less those
    // of the connections.
    const DescriptorUse use = descriptor_use();
    {
        std::lock_guard<std::mutex> lock(t.server_mutex);
        const size_t held = t.conns.size() + t.passed_fds.load(std::memory_order_relaxed);
        t.max_conns = conn_cap(use.limit, use.open > held ? use.open - held : 0);
    }
    for (;;) {
        UniqueFd fd(accept4(t.listen_fd.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (!fd) {
            const int err = errno;
            if (err == EINTR || err == ECONNABORTED) continue;
            std::lock_guard<std::mutex> lock(t.server_mutex);
            if (err == EAGAIN || err == EWOULDBLOCK) {
                t.backoff = std::chrono::milliseconds(0);
                arm_locked(t, t.listen_fd.get(), kListenKey, EPOLLIN);
                break;
            }
            // Out of descriptors: one of ours goes first, when there is one to close.
            if ((err == EMFILE || err == ENFILE) && !evicted_for_fd && evict_locked(t, false)) {
                evicted_for_fd = true;
                continue;
            }
            if (t.backoff.count() == 0) log_errno = err;
            t.backoff =
                    t.backoff.count() == 0 ? kFirstBackoff : std::min(t.backoff * 2, kMaxBackoff);
            log_ms = static_cast<long>(t.backoff.count());
            t.accept_resume = Clock::now() + t.backoff;
            timer_by_locked(t, *t.accept_resume);
            break;  // the listening socket stays disarmed until then
        }
        ucred cred{};
        socklen_t len = sizeof cred;
        if (getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) continue;
        auto c = std::make_unique<Conn>(&t.passed_fds);
        c->fd = std::move(fd);
        c->pid = cred.pid;
        c->uid = cred.uid;
        std::lock_guard<std::mutex> lock(t.server_mutex);
        // Beyond its share a client makes room among its own connections, or is refused.
        const size_t share = client_share(t.max_conns);
        auto client = t.clients.find(c->pid);
        bool over_share = false;
        if (client != t.clients.end() && client->second.conns >= share) {
            if (!client->second.share_logged) {
                client->second.share_logged = true;
                log_shares.emplace_back(c->pid, share);
            }
            while (client->second.conns >= share && evict_locked(t, true, c->pid)) {
            }
            over_share = client->second.conns >= share;
        } else if (client != t.clients.end() && client->second.conns < share / 2) {
            client->second.share_logged = false;
        }
        bool full = false;
        if (t.conns.size() >= t.max_conns) {
            if (!t.cap_logged) {
                t.cap_logged = true;
                log_cap = t.max_conns;
            }
            while (!over_share && t.conns.size() >= t.max_conns && evict_locked(t, true)) {
            }
            full = t.conns.size() >= t.max_conns;
        } else if (t.conns.size() < t.max_conns / 2) {
            t.cap_logged = false;
        }
        c->id = t.next_conn_id++;
        c->last_active = ++t.activity;
        epoll_event ev{};
        ev.events = EPOLLIN | EPOLLRDHUP | EPOLLET;
        ev.data.u64 = c->id;
        if (epoll_ctl(t.epoll_fd.get(), EPOLL_CTL_ADD, c->fd.get(), &ev) != 0) continue;
        ++t.clients[c->pid].conns;
        t.conns.emplace(c->id, std::move(c));
        if (full) {
            // Every other connection is being served or has a request waiting for a worker (a
            // burst of new connections must not close those): the rest wait in the backlog
            // until a worker hands a connection back.
            t.accept_paused = true;
            break;
        }
    }
    for (const auto& [pid, share] : log_shares)
        log_for_client(pid, ANDROID_LOG_WARN,
                       "pid %d holds %zu connections, its share: closing its longest idle ones "
                       "for new ones",
                       static_cast<int>(pid), share);
    if (log_cap != 0)
        __android_log_print(ANDROID_LOG_WARN, kTag,
                            "%zu connections: closing the longest idle ones for new ones", log_cap);
    if (log_errno != 0)
        __android_log_print(ANDROID_LOG_ERROR, kTag,
                            "accept failed (%s): accepting again in %ld ms",
                            std::strerror(log_errno), log_ms);
}

// The timer fired: closes the connections past their deadline, resumes accepting after a
// back-off, and sets the timer for what comes next.
void on_timer(Transport& t) {
    uint64_t expirations;
    ssize_t r = read(t.timer_fd.get(), &expirations, sizeof expirations);
    (void)r;
    std::vector<std::unique_ptr<Conn>> expired;
    {
        std::lock_guard<std::mutex> lock(t.server_mutex);
        const auto now = Clock::now();
        std::optional<Clock::time_point> next;
        for (auto it = t.conns.begin(); it != t.conns.end();) {
            Conn& c = *it->second;
            // A connection being served is judged by its worker when it hands it back.
            if (!c.busy && c.deadline) {
                if (*c.deadline <= now) {
                    expired.push_back(remove_conn_locked(t, it++));
                    continue;
                }
                if (!next || *c.deadline < *next) next = c.deadline;
            }
            ++it;
        }
        if (t.accept_resume) {
            if (*t.accept_resume <= now) {
                t.accept_resume.reset();
                arm_locked(t, t.listen_fd.get(), kListenKey, EPOLLIN);
            } else if (!next || *t.accept_resume < *next) {
                next = t.accept_resume;
            }
        }
        if (!expired.empty()) resume_accepting_locked(t);
        t.timer_at.reset();
        set_timer_locked(t, next);
        arm_locked(t, t.timer_fd.get(), kTimerKey, EPOLLIN);
    }
    for (const auto& c : expired) log_closed(*c, deadline_reason(*c));
}

void on_conn_ready(Transport& t, uint64_t id, uint32_t events) {
    Conn* c = nullptr;
    {
        std::lock_guard<std::mutex> lock(t.server_mutex);
        auto it = t.conns.find(id);
        if (it == t.conns.end()) return;  // closed meanwhile
        c = it->second.get();
        // Edge-triggered: an end of stream that came with the data is told only here.
        if ((events & (EPOLLRDHUP | EPOLLHUP)) != 0)
            c->peer_shut.store(true, std::memory_order_release);
        if (c->busy) {
            c->again = true;
            return;
        }
        c->busy = true;
    }
    bool keep;
    do {
        keep = work_on(t, *c);
        if (c->in.capacity() > kMaxRead && c->in.size() < kReadChunk) c->in.shrink_to_fit();
    } while (release(t, c, keep));
}

void worker_loop() {
    Transport& t = transport();
    for (;;) {
        epoll_event ev{};
        t.waiting.fetch_add(1, std::memory_order_relaxed);
        const int n = epoll_wait(t.epoll_fd.get(), &ev, 1, -1);
        t.waiting.fetch_sub(1, std::memory_order_relaxed);
        if (n < 0 && errno != EINTR) {
            __android_log_print(ANDROID_LOG_ERROR, kTag, "endpoint wait failed: %s",
                                std::strerror(errno));
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (n <= 0) continue;
        if (ev.data.u64 == kListenKey) {
            accept_conns(t);
        } else if (ev.data.u64 == kTimerKey) {
            on_timer(t);
        } else {
            on_conn_ready(t, ev.data.u64, ev.events);
        }
    }
}

void endpoint_died(const std::string& name) {
    Transport& t = transport();
    std::vector<AIBinder*> hit;
    {
        std::lock_guard<std::mutex> lock(t.proxy_mutex);
        for (auto it = t.proxies.lower_bound(std::make_tuple(name, uint64_t{0}, uint64_t{0}));
             it != t.proxies.end() && std::get<0>(it->first) == name; ++it) {
            if (try_inc_strong(it->second)) hit.push_back(it->second);
        }
        // Kept while a proxy of it remains (the last one's end forgets it).
        if (!hit.empty()) t.dead_endpoints.insert(name);
    }
    {
        std::lock_guard<std::mutex> lock(t.pool_mutex);
        t.idle_conns.erase(name);
    }
    for (AIBinder* proxy : hit) {
        std::vector<DeathLink> links;
        {
            std::lock_guard<std::mutex> lock(proxy->link_mutex);
            proxy->dead.store(true);
            links.swap(proxy->links);
        }
        for (const DeathLink& l : links) {
            if (!l.recipient->deleted.load()) l.recipient->on_died(l.cookie);
        }
        AIBinder_decStrong(proxy);
    }
}

// The watch connection of an endpoint ended (old_fd), or one is still to be made (old_fd -1):
// one new connection is tried. Nobody listening there any more is the endpoint's death; while
// its backlog is full (or this process has no descriptor to spare) the watch waits, without a
// connection, for the next try.
void renew_watch(Transport& t, const std::string& name, int old_fd) {
    Probe p;
    UniqueFd again = probe_endpoint(name, &p);
    {
        std::lock_guard<std::mutex> lock(t.watch_mutex);
        auto it = t.watches.find(name);
        if (it == t.watches.end() || it->second.fd.get() != old_fd) return;
        if (listening(p)) {
            const auto now = Clock::now();
            if (again) {
                it->second.up_since = now;
            } else {
                it->second.retry_at = now + kWatchBusyRetry;
            }
            it->second.fd = std::move(again);
            return;
        }
        t.watches.erase(it);
    }
    endpoint_died(name);
}

// The watch connection old_fd of an endpoint ended: renewed at once when it had stayed up,
// otherwise after the watch's back-off, without its connection meanwhile.
void watch_connection_ended(Transport& t, const std::string& name, int old_fd) {
    {
        std::lock_guard<std::mutex> lock(t.watch_mutex);
        auto it = t.watches.find(name);
        if (it == t.watches.end() || it->second.fd.get() != old_fd) return;
        Transport::Watch& w = it->second;
        const auto now = Clock::now();
        if (now - w.up_since >= kWatchSteady) {
            w.backoff = std::chrono::milliseconds(0);
        } else {
            w.backoff = w.backoff.count() == 0 ? kFirstWatchBackoff
                                               : std::min(w.backoff * 2, kMaxWatchBackoff);
            w.retry_at = now + w.backoff;
            // Closed by the watcher once it is back from its poll.
            t.retired_watches.push_back(std::move(w.fd));
            return;
        }
    }
    renew_watch(t, name, old_fd);
}

void wake_watcher_locked(Transport& t) {
    if (!t.watch_wake) return;
    uint64_t one = 1;  // only wakes it: the watcher reads its state from the table
    ssize_t n = write(t.watch_wake.get(), &one, sizeof one);
    (void)n;
}

// Whether one more descriptor can go to a death watch: the server's connections keep their
// share (two descriptors each, and room for at least kMinConns of them) and the reserve stays
// free.
//
// Counting the open descriptors walks every one of them, which a stream of registrations would
// pay on every call: while the last count left more than half the reserve free beyond the need,
// it stands for up to kWatchRecount (and while the limit stays), with the watches made since
// added to it. Connections and passed descriptors are read afresh each time; anything else the
// process opens meanwhile comes out of the half of the reserve that the shortcut keeps.
bool watch_fits(Transport& t) {
    constexpr auto kWatchRecount = std::chrono::milliseconds(100);
    size_t conns;
    {
        std::lock_guard<std::mutex> lock(t.server_mutex);
        conns = t.conns.size();
    }
    const size_t passed = t.passed_fds.load(std::memory_order_relaxed);
    const auto need_for = [&](size_t others, size_t limit) {
        return others + 1 + 2 * std::max(conns, kMinConns) + reserved_fds(limit);
    };
    {
        std::lock_guard<std::mutex> lock(t.watch_mutex);
        const Transport::WatchCount& c = t.watch_count;
        rlimit r{};
        const bool same_limit = getrlimit(RLIMIT_NOFILE, &r) == 0 && r.rlim_cur == c.limit;
        if (c.valid && same_limit && Clock::now() - c.at < kWatchRecount) {
            const size_t made = t.watches.size() > c.watches ? t.watches.size() - c.watches : 0;
            if (need_for(c.others + made, c.limit) + reserved_fds(c.limit) / 2 <= c.limit)
                return true;
        }
    }
    const DescriptorUse use = descriptor_use();
    const size_t others = use.open > conns + passed ? use.open - conns - passed : 0;
    std::lock_guard<std::mutex> lock(t.watch_mutex);
    t.watch_count = {true, others, use.limit, t.watches.size(), Clock::now()};
    return need_for(others, use.limit) <= use.limit;
}

void watcher_loop() {
    Transport& t = transport();
    for (;;) {
        std::vector<pollfd> fds;
        std::vector<std::string> names;  // of fds[1...]
        std::vector<std::string> waiting;
        std::optional<Clock::time_point> next_try;  // of the watches that wait for a later try
        const auto now = Clock::now();
        fds.push_back({t.watch_wake.get(), POLLIN, 0});
        {
            // Out of the last poll: the connections of ended watches can be closed.
            std::vector<UniqueFd> retired;
            std::lock_guard<std::mutex> lock(t.watch_mutex);
            retired.swap(t.retired_watches);
        }
        {
            std::lock_guard<std::mutex> lock(t.watch_mutex);
            for (auto& [name, watch] : t.watches) {
                if (!watch.fd) {
                    if (watch.retry_at <= now) {
                        waiting.push_back(name);
                    } else if (!next_try || watch.retry_at < *next_try) {
                        next_try = watch.retry_at;
                    }
                    continue;
                }
                fds.push_back({watch.fd.get(), POLLIN, 0});
                names.push_back(name);
            }
        }
        for (const std::string& name : waiting) renew_watch(t, name, -1);
        // A watch renewed just now that still waits is tried again after kWatchBusyRetry.
        int timeout = waiting.empty() ? -1 : static_cast<int>(kWatchBusyRetry.count());
        if (next_try) {
            const auto ms = std::chrono::ceil<std::chrono::milliseconds>(*next_try - now).count();
            const int until = static_cast<int>(std::clamp<long long>(ms, 0, 60000));
            timeout = timeout < 0 ? until : std::min(timeout, until);
        }
        int n = poll(fds.data(), fds.size(), timeout);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if ((fds[0].revents & POLLIN) != 0) {
            uint64_t v;
            ssize_t r = read(t.watch_wake.get(), &v, sizeof v);
            (void)r;
        }
        for (size_t i = 1; i < fds.size(); ++i) {
            // The peer never writes on a watch connection: it ended. Either the process went
            // away, or it closed the connection to make room for others and still listens.
            if (fds[i].revents != 0) watch_connection_ended(t, names[i - 1], fds[i].fd);
        }
    }
}

}  // namespace

const std::string& my_endpoint_name() {
    Transport& t = transport();
    return t.name;
}

bool valid_endpoint_name(const std::string& name) {
    if (name.empty() || name.size() > 64) return false;
    for (char c : name) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '-';
        if (!ok) return false;
    }
    return true;
}

std::string endpoint_path(const std::string& name) {
    if (!valid_endpoint_name(name)) return "";
    return platform::device_path(std::string(kSocketDir) + "/" + name);
}

uint64_t export_local(AIBinder* binder, uint64_t* token) {
    Transport& t = transport();
    uint64_t id;
    {
        std::lock_guard<std::mutex> lock(t.export_mutex);
        id = binder->export_id.load();
        if (id != 0) {
            *token = t.exported.at(id).token;
            return id;
        }
        id = t.next_id++;
        *token = new_token();
        AIBinder_incStrong(binder);  // kept while the process lives
        t.exported[id] = Transport::Exported{binder, *token};
        binder->export_id.store(id);
    }
    start_endpoint();
    return id;
}

bool unexport_local(uint64_t id) {
    Transport& t = transport();
    AIBinder* binder = nullptr;
    {
        std::lock_guard<std::mutex> lock(t.export_mutex);
        auto it = t.exported.find(id);
        if (it == t.exported.end()) return false;
        binder = it->second.binder;
        t.exported.erase(it);
        binder->export_id.store(0);
    }
    AIBinder_decStrong(binder);  // may destroy the object: outside the table's lock
    return true;
}

AIBinder* lookup_local(uint64_t id, uint64_t token, bool* wrong_token) {
    Transport& t = transport();
    std::lock_guard<std::mutex> lock(t.export_mutex);
    auto it = t.exported.find(id);
    if (wrong_token != nullptr) *wrong_token = it != t.exported.end() && it->second.token != token;
    if (it == t.exported.end() || it->second.token != token) return nullptr;
    AIBinder_incStrong(it->second.binder);
    return it->second.binder;
}

AIBinder* get_proxy(const std::string& endpoint, uint64_t id, uint64_t token,
                    const std::string& descriptor) {
    Transport& t = transport();
    std::lock_guard<std::mutex> lock(t.proxy_mutex);
    auto key = std::make_tuple(endpoint, id, token);
    auto it = t.proxies.find(key);
    if (it != t.proxies.end() && try_inc_strong(it->second)) return it->second;
    auto* p = new AIBinder;
    p->remote = true;
    p->endpoint = endpoint;
    p->object_id = id;
    p->token = token;
    p->descriptor = descriptor;
    p->dead.store(t.dead_endpoints.count(endpoint) != 0);
    t.proxies[key] = p;
    return p;
}

void proxy_destroyed(AIBinder* proxy) {
    Transport& t = transport();
    bool last = false;
    {
        std::lock_guard<std::mutex> lock(t.proxy_mutex);
        auto it = t.proxies.find(std::make_tuple(proxy->endpoint, proxy->object_id, proxy->token));
        if (it != t.proxies.end() && it->second == proxy) t.proxies.erase(it);
        auto next = t.proxies.lower_bound(
                std::make_tuple(proxy->endpoint, uint64_t{0}, uint64_t{0}));
        last = next == t.proxies.end() || std::get<0>(next->first) != proxy->endpoint;
        if (last) t.dead_endpoints.erase(proxy->endpoint);
    }
    // Its links go with it, and with them their share of the endpoint's watch.
    std::vector<DeathLink> links;
    {
        std::lock_guard<std::mutex> lock(proxy->link_mutex);
        links.swap(proxy->links);
    }
    for (const DeathLink& l : links) unwatch_endpoint(proxy->endpoint, l.watch);
    if (!last) return;
    // Nothing of this process refers to the endpoint any more: its pooled connections go.
    std::vector<UniqueFd> idle;
    {
        std::lock_guard<std::mutex> lock(t.pool_mutex);
        auto it = t.idle_conns.find(proxy->endpoint);
        if (it != t.idle_conns.end()) {
            idle.swap(it->second);
            t.idle_conns.erase(it);
        }
    }
}

bool start_endpoint() {
    Transport& t = transport();
    std::string failed_path;
    int failed_errno = 0;
    {
        std::lock_guard<std::mutex> lock(t.server_mutex);
        if (t.server_started) return true;
        if (t.server_failed) return false;
        make_dirs();
        const std::string path = endpoint_path(t.name);
        ::unlink(path.c_str());
        UniqueFd fd = unix_socket::listen(path, SOCK_STREAM, 64);
        UniqueFd ep(epoll_create1(EPOLL_CLOEXEC));
        UniqueFd timer(timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK));
        bool ok = fd && ep && timer && fcntl(fd.get(), F_SETFL, O_NONBLOCK) == 0;
        for (auto [key, sock] : {std::pair{kListenKey, fd.get()}, {kTimerKey, timer.get()}}) {
            epoll_event ev{};
            ev.events = EPOLLIN | EPOLLONESHOT;
            ev.data.u64 = key;
            ok = ok && epoll_ctl(ep.get(), EPOLL_CTL_ADD, sock, &ev) == 0;
        }
        if (!ok) {
            failed_errno = errno;
            failed_path = path;
            t.server_failed = true;
        } else {
            t.listen_fd = std::move(fd);
            t.epoll_fd = std::move(ep);
            t.timer_fd = std::move(timer);
            t.server_started = true;
            if (t.max_threads > 0) spawn_worker_locked(t);
            return true;
        }
    }
    __android_log_print(ANDROID_LOG_ERROR, kTag, "cannot listen at %s: %s", failed_path.c_str(),
                        std::strerror(failed_errno));
    return false;
}

bool endpoint_reachable(const std::string& name) {
    Probe p;
    probe_endpoint(name, &p);
    return listening(p);
}

binder_status_t remote_transact(AIBinder* proxy, transaction_code_t code, binder_flags_t flags,
                                const AParcel* in, AParcel** out) {
    return call(proxy, binder_wire::kTransact, code, flags, in->data, out);
}

binder_status_t remote_dump(AIBinder* proxy, int fd, const char** args, uint32_t num_args) {
    AParcel p;
    binder_status_t st = AParcel_writeInt32(&p, static_cast<int32_t>(num_args));
    for (uint32_t i = 0; st == STATUS_OK && i < num_args; ++i)
        st = parcel_write_string(&p, args[i], static_cast<int32_t>(std::strlen(args[i])));
    if (st != STATUS_OK) return st;
    return call(proxy, binder_wire::kDump, kDumpTransaction, 0, p.data, nullptr, fd);
}

binder_status_t watch_endpoint(const std::string& name, uint64_t* watch_id) {
    Transport& t = transport();
    {
        std::lock_guard<std::mutex> lock(t.proxy_mutex);
        if (t.dead_endpoints.count(name) != 0) return STATUS_DEAD_OBJECT;
    }
    {
        std::lock_guard<std::mutex> lock(t.watch_mutex);
        auto it = t.watches.find(name);
        if (it != t.watches.end()) {
            ++it->second.links;
            *watch_id = it->second.id;
            return STATUS_OK;
        }
    }
    // With no lock held: others watch meanwhile (another watch of this endpoint made meanwhile
    // wins, and this connection is closed). One try, never a wait on the endpoint's process.
    if (!watch_fits(t)) return STATUS_NO_MEMORY;
    Probe p;
    UniqueFd fd = probe_endpoint(name, &p);
    switch (p) {
        case Probe::kConnected:
            break;
        case Probe::kGone:
            return STATUS_DEAD_OBJECT;
        case Probe::kNoResource:
            return STATUS_NO_MEMORY;
        case Probe::kBusy:
            return STATUS_TIMED_OUT;
    }
    std::lock_guard<std::mutex> lock(t.watch_mutex);
    auto [it, made] = t.watches.try_emplace(name);
    ++it->second.links;
    *watch_id = it->second.id;
    if (!made) return STATUS_OK;
    it->second.fd = std::move(fd);
    it->second.up_since = Clock::now();
    it->second.id = *watch_id = t.next_watch_id++;
    if (!t.watcher_started) {
        t.watch_wake.reset(eventfd(0, EFD_CLOEXEC));
        t.watcher_started = true;
        std::thread(watcher_loop).detach();
    } else {
        wake_watcher_locked(t);
    }
    return STATUS_OK;
}

void unwatch_endpoint(const std::string& name, uint64_t watch_id) {
    Transport& t = transport();
    std::lock_guard<std::mutex> lock(t.watch_mutex);
    auto it = t.watches.find(name);
    if (it == t.watches.end() || it->second.id != watch_id) return;  // ended with its endpoint
    if (--it->second.links > 0) return;
    // The watcher may be polling it: it closes it once it is back.
    if (it->second.fd) t.retired_watches.push_back(std::move(it->second.fd));
    t.watches.erase(it);
    wake_watcher_locked(t);
}

size_t watch_count() {
    Transport& t = transport();
    std::lock_guard<std::mutex> lock(t.watch_mutex);
    return t.watches.size();
}

bool endpoint_alive(const std::string& name) {
    Transport& t = transport();
    {
        std::lock_guard<std::mutex> lock(t.proxy_mutex);
        if (t.dead_endpoints.count(name) != 0) return false;
    }
    {
        std::lock_guard<std::mutex> lock(t.watch_mutex);
        auto it = t.watches.find(name);
        if (it != t.watches.end() && it->second.fd) {
            pollfd p{it->second.fd.get(), POLLIN, 0};
            if (poll(&p, 1, 0) == 0) return true;
        }
    }
    // Not watched (or its backlog is full), or its watch connection ended and the watcher finds
    // out why: meanwhile the endpoint tells.
    Probe p;
    probe_endpoint(name, &p);
    return listening(p);
}

void set_max_threads(uint32_t n) {
    Transport& t = transport();
    std::lock_guard<std::mutex> lock(t.server_mutex);
    t.max_threads = n;
}

void join_pool() {
    if (!start_endpoint()) return;
    worker_loop();
}

uint64_t remote_transaction_count() {
    return transport().remote_calls.load();
}

}  // namespace binder_host
