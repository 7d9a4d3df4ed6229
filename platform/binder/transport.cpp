// Carrying transactions between processes: each process that hosts objects listens on one Unix
// stream socket (its endpoint) and serves requests on a worker pool, in which one idle worker at
// a time polls the endpoint and serves the request it finds; callers keep a pool of
// connections per remote endpoint; one extra connection per remote endpoint watches for its
// death. The caller's pid and uid come from SO_PEERCRED of the connection.
#include "binder_internal.h"

#include <device_root.h>
#include <unix_socket.h>

#include <android/log.h>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <thread>

namespace binder_host {

namespace {

using platform::UniqueFd;
namespace unix_socket = platform::unix_socket;

constexpr const char* kTag = "binder";
constexpr const char* kSocketDir = "/dev/socket/binder";
constexpr uint32_t kDefaultMaxThreads = 15;
// A request must arrive whole within this time of its first byte, however it trickles in.
constexpr std::chrono::seconds kFrameDeadline{10};

struct Conn {
    UniqueFd fd;
    pid_t pid;
    uid_t uid;
};

// All state of this process's binder transport. Made afresh in a forked child.
struct Transport {
    pid_t pid = getpid();
    std::string name;

    std::mutex export_mutex;
    std::map<uint64_t, AIBinder*> exported;
    uint64_t next_id = 1;

    std::mutex proxy_mutex;
    std::map<std::pair<std::string, uint64_t>, AIBinder*> proxies;
    std::set<std::string> dead_endpoints;

    std::mutex pool_mutex;
    std::map<std::string, std::vector<UniqueFd>> idle_conns;

    // Server side.
    std::mutex server_mutex;
    std::condition_variable server_cv;
    bool server_started = false;
    bool server_failed = false;
    UniqueFd listen_fd;
    UniqueFd server_wake;
    std::vector<Conn> parked;  // connections waiting for their next request
    bool has_leader = false;   // one idle worker at a time polls for requests
    uint32_t max_threads = kDefaultMaxThreads;
    uint32_t workers = 0;       // spawned workers (threads that joined the pool come on top)
    uint32_t idle_workers = 0;  // workers waiting to lead

    // Death watch.
    std::mutex watch_mutex;
    std::map<std::string, UniqueFd> watch_fds;
    UniqueFd watch_wake;
    bool watcher_started = false;

    std::atomic<uint64_t> remote_calls{0};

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

using Clock = std::chrono::steady_clock;

// Reads exactly len bytes; with a deadline, gives up (ETIMEDOUT) when it passes.
bool recv_all(int fd, void* buf, size_t len, std::optional<Clock::time_point> deadline) {
    auto* p = static_cast<uint8_t*>(buf);
    while (len > 0) {
        if (deadline) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
            if (left.count() <= 0) {
                errno = ETIMEDOUT;
                return false;
            }
            pollfd pfd{fd, POLLIN, 0};
            const int r = poll(&pfd, 1, static_cast<int>(left.count()));
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) {
                if (r == 0) errno = ETIMEDOUT;
                return false;
            }
        }
        ssize_t n = recv(fd, p, len, deadline ? MSG_DONTWAIT : 0);
        if (n < 0 && (errno == EINTR || (deadline && errno == EAGAIN))) continue;
        if (n <= 0) return false;
        p += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

// One frame: header, then payload; pass_fd (when >= 0) travels with the header.
bool send_frame(int fd, uint32_t kind, const std::vector<uint8_t>& payload, int pass_fd = -1) {
    binder_wire::FrameHeader h{binder_wire::kMagic, kind, static_cast<uint32_t>(payload.size()), 0};
    const iovec iov[2] = {{&h, sizeof h},
                          {const_cast<uint8_t*>(payload.data()), payload.size()}};
    return unix_socket::send_all(fd, iov, payload.empty() ? 1 : 2, pass_fd) == 0;
}

enum class RecvResult { kOk, kClosed, kMalformed, kTooLarge };

// Receives one frame. A descriptor passed with it is returned in *passed. With a deadline (the
// server side), the whole frame must arrive before it.
RecvResult recv_frame(int fd, binder_wire::FrameHeader* h, std::vector<uint8_t>* payload,
                      UniqueFd* passed, std::optional<Clock::time_point> deadline = {}) {
    const ssize_t n = unix_socket::receive(fd, h, sizeof *h, passed, deadline ? MSG_DONTWAIT : 0);
    if (n <= 0) return RecvResult::kClosed;
    auto fail = [&](RecvResult r) {
        passed->reset();
        return r;
    };
    if (static_cast<size_t>(n) < sizeof *h &&
        !recv_all(fd, reinterpret_cast<uint8_t*>(h) + n, sizeof *h - static_cast<size_t>(n),
                  deadline))
        return fail(RecvResult::kClosed);
    if (h->magic != binder_wire::kMagic) return fail(RecvResult::kMalformed);
    if (h->size > binder_wire::kMaxPayload) return fail(RecvResult::kTooLarge);
    payload->resize(h->size);
    if (h->size > 0 && !recv_all(fd, payload->data(), h->size, deadline))
        return fail(RecvResult::kClosed);
    return RecvResult::kOk;
}

UniqueFd connect_endpoint(const std::string& name) {
    const std::string path = endpoint_path(name);
    if (path.empty()) {
        errno = EINVAL;
        return UniqueFd();
    }
    return unix_socket::connect(path, SOCK_STREAM);
}

UniqueFd take_conn(Transport& t, const std::string& name) {
    {
        std::lock_guard<std::mutex> lock(t.pool_mutex);
        auto& v = t.idle_conns[name];
        if (!v.empty()) {
            UniqueFd fd = std::move(v.back());
            v.pop_back();
            return fd;
        }
    }
    return connect_endpoint(name);
}

void give_back_conn(Transport& t, const std::string& name, UniqueFd fd) {
    std::lock_guard<std::mutex> lock(t.pool_mutex);
    t.idle_conns[name].push_back(std::move(fd));
}

void append_bytes(std::vector<uint8_t>* v, const void* p, size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    v->insert(v->end(), b, b + n);
}

// Sends a request and, unless one-way, waits for the reply.
binder_status_t call(AIBinder* proxy, uint32_t kind, transaction_code_t code, binder_flags_t flags,
                     const std::vector<uint8_t>& data, AParcel** out, int pass_fd = -1) {
    Transport& t = transport();
    if (proxy->dead.load()) return STATUS_DEAD_OBJECT;
    if (data.size() > ABINDER_PARCEL_MAX_SIZE) return STATUS_BAD_VALUE;
    t.remote_calls.fetch_add(1, std::memory_order_relaxed);
    UniqueFd fd = take_conn(t, proxy->endpoint);
    if (!fd) return STATUS_DEAD_OBJECT;
    std::vector<uint8_t> payload;
    payload.reserve(sizeof(binder_wire::TransactHeader) + data.size());
    binder_wire::TransactHeader th{proxy->object_id, code, flags};
    append_bytes(&payload, &th, sizeof th);
    append_bytes(&payload, data.data(), data.size());
    if (!send_frame(fd.get(), kind, payload, pass_fd)) return STATUS_DEAD_OBJECT;
    if ((flags & FLAG_ONEWAY) != 0) {
        give_back_conn(t, proxy->endpoint, std::move(fd));
        if (out != nullptr) *out = new AParcel;
        return STATUS_OK;
    }
    binder_wire::FrameHeader h{};
    std::vector<uint8_t> reply;
    UniqueFd passed;
    RecvResult r = recv_frame(fd.get(), &h, &reply, &passed);
    if (r != RecvResult::kOk || h.kind != binder_wire::kReply ||
        reply.size() < sizeof(binder_wire::ReplyHeader))
        return STATUS_DEAD_OBJECT;
    give_back_conn(t, proxy->endpoint, std::move(fd));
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

bool send_reply(int fd, binder_status_t status, const AParcel* out) {
    std::vector<uint8_t> payload;
    binder_wire::ReplyHeader rh{status, 0};
    append_bytes(&payload, &rh, sizeof rh);
    if (status == STATUS_OK && out != nullptr)
        append_bytes(&payload, out->data.data(), out->data.size());
    return send_frame(fd, binder_wire::kReply, payload);
}

// Serves one request on a connection; false when the connection is to be closed.
bool serve_one(const Conn& conn) {
    binder_wire::FrameHeader h{};
    std::vector<uint8_t> payload;
    UniqueFd passed;
    RecvResult r = recv_frame(conn.fd.get(), &h, &payload, &passed, Clock::now() + kFrameDeadline);
    if (r == RecvResult::kTooLarge) {
        send_reply(conn.fd.get(), STATUS_BAD_VALUE, nullptr);
        return false;
    }
    if (r != RecvResult::kOk) return false;
    if ((h.kind != binder_wire::kTransact && h.kind != binder_wire::kDump) ||
        payload.size() < sizeof(binder_wire::TransactHeader))
        return false;
    binder_wire::TransactHeader th;
    std::memcpy(&th, payload.data(), sizeof th);
    AParcel in;
    in.data.assign(payload.begin() + sizeof th, payload.end());
    AParcel out;
    binder_status_t st = STATUS_DEAD_OBJECT;
    AIBinder* b = lookup_local(th.object_id);
    CallingIdentity old = set_calling_identity(CallingIdentity{conn.pid, conn.uid});
    if (h.kind == binder_wire::kDump) {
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
    passed.reset();
    if (b != nullptr) AIBinder_decStrong(b);
    if ((th.flags & FLAG_ONEWAY) != 0 && h.kind == binder_wire::kTransact) return true;
    return send_reply(conn.fd.get(), st, &out);
}

void worker_loop();

void spawn_worker_locked(Transport& t) {
    ++t.workers;
    std::thread(worker_loop).detach();
}

// Polls the listening socket and the parked connections until one connection has a request,
// accepting new connections on the way. Returns that connection, and hands the lead to another
// idle worker (spawning one while under the cap).
Conn lead(Transport& t) {
    for (;;) {
        std::vector<pollfd> fds;
        std::vector<int> snapshot;
        {
            std::lock_guard<std::mutex> lock(t.server_mutex);
            for (const Conn& c : t.parked) snapshot.push_back(c.fd.get());
        }
        fds.push_back({t.listen_fd.get(), POLLIN, 0});
        fds.push_back({t.server_wake.get(), POLLIN, 0});
        for (int fd : snapshot) fds.push_back({fd, POLLIN, 0});
        int n = poll(fds.data(), fds.size(), -1);
        if (n < 0) {
            if (errno != EINTR) {
                __android_log_print(ANDROID_LOG_ERROR, kTag, "endpoint poll failed: %s",
                                    std::strerror(errno));
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            continue;
        }
        if ((fds[1].revents & POLLIN) != 0) {
            uint64_t v;
            ssize_t r = read(t.server_wake.get(), &v, sizeof v);
            (void)r;
        }
        if ((fds[0].revents & POLLIN) != 0) {
            UniqueFd fd(accept4(t.listen_fd.get(), nullptr, nullptr, SOCK_CLOEXEC));
            ucred cred{};
            socklen_t len = sizeof cred;
            if (fd && getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0) {
                std::lock_guard<std::mutex> lock(t.server_mutex);
                t.parked.push_back(Conn{std::move(fd), cred.pid, cred.uid});
            }
        }
        for (size_t i = 0; i < snapshot.size(); ++i) {
            if (fds[i + 2].revents == 0) continue;
            std::lock_guard<std::mutex> lock(t.server_mutex);
            auto it = std::find_if(t.parked.begin(), t.parked.end(),
                                   [&](const Conn& c) { return c.fd.get() == snapshot[i]; });
            if (it == t.parked.end()) continue;
            Conn conn = std::move(*it);
            t.parked.erase(it);
            t.has_leader = false;
            if (t.idle_workers > 0)
                t.server_cv.notify_one();
            else if (t.workers < t.max_threads)
                spawn_worker_locked(t);
            return conn;
        }
    }
}

void worker_loop() {
    Transport& t = transport();
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(t.server_mutex);
            ++t.idle_workers;
            t.server_cv.wait(lock, [&] { return !t.has_leader; });
            --t.idle_workers;
            t.has_leader = true;
        }
        Conn conn = lead(t);
        if (serve_one(conn)) {
            {
                std::lock_guard<std::mutex> lock(t.server_mutex);
                t.parked.push_back(std::move(conn));
            }
            uint64_t one = 1;
            ssize_t n = write(t.server_wake.get(), &one, sizeof one);  // the leader polls it again
            (void)n;
        }
    }
}

void endpoint_died(const std::string& name) {
    Transport& t = transport();
    std::vector<AIBinder*> hit;
    {
        std::lock_guard<std::mutex> lock(t.proxy_mutex);
        t.dead_endpoints.insert(name);
        for (auto& [key, proxy] : t.proxies) {
            if (key.first == name && try_inc_strong(proxy)) hit.push_back(proxy);
        }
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

void watcher_loop() {
    Transport& t = transport();
    for (;;) {
        std::vector<pollfd> fds;
        std::vector<std::string> names;
        fds.push_back({t.watch_wake.get(), POLLIN, 0});
        {
            std::lock_guard<std::mutex> lock(t.watch_mutex);
            for (auto& [name, fd] : t.watch_fds) {
                fds.push_back({fd.get(), POLLIN, 0});
                names.push_back(name);
            }
        }
        int n = poll(fds.data(), fds.size(), -1);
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
            if (fds[i].revents == 0) continue;
            // The peer never writes on a watch connection: readiness means it went away.
            {
                std::lock_guard<std::mutex> lock(t.watch_mutex);
                auto it = t.watch_fds.find(names[i - 1]);
                if (it != t.watch_fds.end() && it->second.get() == fds[i].fd) t.watch_fds.erase(it);
            }
            endpoint_died(names[i - 1]);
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

uint64_t export_local(AIBinder* binder) {
    uint64_t id = binder->export_id.load();
    if (id != 0) return id;
    Transport& t = transport();
    {
        std::lock_guard<std::mutex> lock(t.export_mutex);
        id = binder->export_id.load();
        if (id != 0) return id;
        id = t.next_id++;
        AIBinder_incStrong(binder);  // kept while the process lives
        t.exported[id] = binder;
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
        binder = it->second;
        t.exported.erase(it);
        binder->export_id.store(0);
    }
    AIBinder_decStrong(binder);  // may destroy the object: outside the table's lock
    return true;
}

AIBinder* lookup_local(uint64_t id) {
    Transport& t = transport();
    std::lock_guard<std::mutex> lock(t.export_mutex);
    auto it = t.exported.find(id);
    if (it == t.exported.end()) return nullptr;
    AIBinder_incStrong(it->second);
    return it->second;
}

AIBinder* get_proxy(const std::string& endpoint, uint64_t id, const std::string& descriptor) {
    Transport& t = transport();
    std::lock_guard<std::mutex> lock(t.proxy_mutex);
    auto key = std::make_pair(endpoint, id);
    auto it = t.proxies.find(key);
    if (it != t.proxies.end() && try_inc_strong(it->second)) return it->second;
    auto* p = new AIBinder;
    p->remote = true;
    p->endpoint = endpoint;
    p->object_id = id;
    p->descriptor = descriptor;
    p->dead.store(t.dead_endpoints.count(endpoint) != 0);
    t.proxies[key] = p;
    return p;
}

void proxy_destroyed(AIBinder* proxy) {
    Transport& t = transport();
    std::lock_guard<std::mutex> lock(t.proxy_mutex);
    auto it = t.proxies.find(std::make_pair(proxy->endpoint, proxy->object_id));
    if (it != t.proxies.end() && it->second == proxy) t.proxies.erase(it);
}

bool start_endpoint() {
    Transport& t = transport();
    std::lock_guard<std::mutex> lock(t.server_mutex);
    if (t.server_started) return true;
    if (t.server_failed) return false;
    make_dirs();
    const std::string path = endpoint_path(t.name);
    ::unlink(path.c_str());
    UniqueFd fd = unix_socket::listen(path, SOCK_STREAM, 64);
    if (!fd) {
        __android_log_print(ANDROID_LOG_ERROR, kTag, "cannot listen at %s: %s", path.c_str(),
                            std::strerror(errno));
        t.server_failed = true;
        return false;
    }
    t.listen_fd = std::move(fd);
    t.server_wake.reset(eventfd(0, EFD_CLOEXEC));
    t.server_started = true;
    if (t.max_threads > 0) spawn_worker_locked(t);
    return true;
}

bool endpoint_reachable(const std::string& name) {
    return connect_endpoint(name).ok();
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

binder_status_t watch_endpoint(const std::string& name) {
    Transport& t = transport();
    {
        std::lock_guard<std::mutex> lock(t.proxy_mutex);
        if (t.dead_endpoints.count(name) != 0) return STATUS_DEAD_OBJECT;
    }
    std::lock_guard<std::mutex> lock(t.watch_mutex);
    if (t.watch_fds.count(name) != 0) return STATUS_OK;
    UniqueFd fd = connect_endpoint(name);
    if (!fd) return STATUS_DEAD_OBJECT;
    t.watch_fds[name] = std::move(fd);
    if (!t.watcher_started) {
        t.watch_wake.reset(eventfd(0, EFD_CLOEXEC));
        t.watcher_started = true;
        std::thread(watcher_loop).detach();
    } else {
        uint64_t one = 1;
        ssize_t n = write(t.watch_wake.get(), &one, sizeof one);
        (void)n;
    }
    return STATUS_OK;
}

bool endpoint_alive(const std::string& name) {
    if (watch_endpoint(name) != STATUS_OK) return false;
    Transport& t = transport();
    std::lock_guard<std::mutex> lock(t.watch_mutex);
    auto it = t.watch_fds.find(name);
    if (it == t.watch_fds.end()) return false;  // just seen gone by the watcher
    pollfd p{it->second.get(), POLLIN, 0};
    return poll(&p, 1, 0) == 0;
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
