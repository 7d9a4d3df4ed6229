// Carrying transactions between processes: each process that hosts objects listens on one Unix
// stream socket (its endpoint) and serves requests on a worker pool, in which one idle worker at
// a time polls the endpoint and serves the request it finds; callers keep a pool of
// connections per remote endpoint; one extra connection per remote endpoint watches for its
// death. The caller's pid and uid come from SO_PEERCRED of the connection.
#include "binder_internal.h"

#include <device_root.h>

#include <android/log.h>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <thread>

namespace binder_host {

namespace {

constexpr const char* kTag = "binder";
constexpr const char* kSocketDir = "/dev/socket/binder";
constexpr uint32_t kDefaultMaxThreads = 15;
constexpr int kServerReadTimeoutSec = 10;

struct Conn {
    int fd;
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
    std::map<std::string, std::vector<int>> idle_conns;

    // Server side.
    std::mutex server_mutex;
    std::condition_variable server_cv;
    bool server_started = false;
    bool server_failed = false;
    int listen_fd = -1;
    int server_wake = -1;
    std::vector<Conn> parked;  // connections waiting for their next request
    bool has_leader = false;   // one idle worker at a time polls for requests
    uint32_t max_threads = kDefaultMaxThreads;
    uint32_t workers = 0;       // spawned workers (threads that joined the pool come on top)
    uint32_t idle_workers = 0;  // workers waiting to lead

    // Death watch.
    std::mutex watch_mutex;
    std::map<std::string, int> watch_fds;
    int watch_wake = -1;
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

bool send_all(int fd, const void* buf, size_t len) {
    const auto* p = static_cast<const uint8_t*>(buf);
    while (len > 0) {
        ssize_t n = send(fd, p, len, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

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

// One frame: header, then payload; pass_fd (when >= 0) travels with the header.
bool send_frame(int fd, uint32_t kind, const std::vector<uint8_t>& payload, int pass_fd = -1) {
    std::vector<uint8_t> buf(sizeof(binder_wire::FrameHeader) + payload.size());
    binder_wire::FrameHeader h{binder_wire::kMagic, kind, static_cast<uint32_t>(payload.size()), 0};
    std::memcpy(buf.data(), &h, sizeof h);
    if (!payload.empty()) std::memcpy(buf.data() + sizeof h, payload.data(), payload.size());
    if (pass_fd < 0) return send_all(fd, buf.data(), buf.size());

    iovec iov{buf.data(), sizeof h};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &pass_fd, sizeof(int));
    ssize_t n;
    do {
        n = sendmsg(fd, &msg, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) return false;
    return send_all(fd, buf.data() + n, buf.size() - static_cast<size_t>(n));
}

enum class RecvResult { kOk, kClosed, kMalformed, kTooLarge };

// Receives one frame. A descriptor passed with it is returned in *passed_fd (else -1).
RecvResult recv_frame(int fd, binder_wire::FrameHeader* h, std::vector<uint8_t>* payload,
                      int* passed_fd) {
    *passed_fd = -1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    iovec iov{h, sizeof *h};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    ssize_t n;
    do {
        n = recvmsg(fd, &msg, MSG_CMSG_CLOEXEC);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) return RecvResult::kClosed;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS &&
            c->cmsg_len >= CMSG_LEN(sizeof(int))) {
            size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            for (size_t i = 0; i < count; ++i) {
                int got;
                std::memcpy(&got, CMSG_DATA(c) + i * sizeof(int), sizeof got);
                if (*passed_fd < 0)
                    *passed_fd = got;
                else
                    close(got);
            }
        }
    }
    auto fail = [&](RecvResult r) {
        if (*passed_fd >= 0) close(*passed_fd);
        *passed_fd = -1;
        return r;
    };
    if (static_cast<size_t>(n) < sizeof *h &&
        !recv_all(fd, reinterpret_cast<uint8_t*>(h) + n, sizeof *h - static_cast<size_t>(n)))
        return fail(RecvResult::kClosed);
    if (h->magic != binder_wire::kMagic) return fail(RecvResult::kMalformed);
    if (h->size > binder_wire::kMaxPayload) return fail(RecvResult::kTooLarge);
    payload->resize(h->size);
    if (h->size > 0 && !recv_all(fd, payload->data(), h->size)) return fail(RecvResult::kClosed);
    return RecvResult::kOk;
}

int connect_endpoint(const std::string& name) {
    std::string path = endpoint_path(name);
    sockaddr_un addr{};
    if (path.empty() || path.size() >= sizeof addr.sun_path) return -1;
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    int r;
    do {
        r = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    } while (r < 0 && errno == EINTR);
    if (r < 0) {
        close(fd);
        return -1;
    }
    return fd;
}

int take_conn(Transport& t, const std::string& name) {
    {
        std::lock_guard<std::mutex> lock(t.pool_mutex);
        auto& v = t.idle_conns[name];
        if (!v.empty()) {
            int fd = v.back();
            v.pop_back();
            return fd;
        }
    }
    return connect_endpoint(name);
}

void give_back_conn(Transport& t, const std::string& name, int fd) {
    std::lock_guard<std::mutex> lock(t.pool_mutex);
    t.idle_conns[name].push_back(fd);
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
    int fd = take_conn(t, proxy->endpoint);
    if (fd < 0) return STATUS_DEAD_OBJECT;
    std::vector<uint8_t> payload;
    payload.reserve(sizeof(binder_wire::TransactHeader) + data.size());
    binder_wire::TransactHeader th{proxy->object_id, code, flags};
    append_bytes(&payload, &th, sizeof th);
    append_bytes(&payload, data.data(), data.size());
    if (!send_frame(fd, kind, payload, pass_fd)) {
        close(fd);
        return STATUS_DEAD_OBJECT;
    }
    if ((flags & FLAG_ONEWAY) != 0) {
        give_back_conn(t, proxy->endpoint, fd);
        if (out != nullptr) *out = new AParcel;
        return STATUS_OK;
    }
    binder_wire::FrameHeader h{};
    std::vector<uint8_t> reply;
    int passed = -1;
    RecvResult r = recv_frame(fd, &h, &reply, &passed);
    if (passed >= 0) close(passed);
    if (r != RecvResult::kOk || h.kind != binder_wire::kReply ||
        reply.size() < sizeof(binder_wire::ReplyHeader)) {
        close(fd);
        return STATUS_DEAD_OBJECT;
    }
    give_back_conn(t, proxy->endpoint, fd);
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
    int passed = -1;
    RecvResult r = recv_frame(conn.fd, &h, &payload, &passed);
    if (r == RecvResult::kTooLarge) {
        send_reply(conn.fd, STATUS_BAD_VALUE, nullptr);
        return false;
    }
    if (r != RecvResult::kOk) return false;
    if ((h.kind != binder_wire::kTransact && h.kind != binder_wire::kDump) ||
        payload.size() < sizeof(binder_wire::TransactHeader)) {
        if (passed >= 0) close(passed);
        return false;
    }
    binder_wire::TransactHeader th;
    std::memcpy(&th, payload.data(), sizeof th);
    AParcel in;
    in.data.assign(payload.begin() + sizeof th, payload.end());
    AParcel out;
    binder_status_t st = STATUS_DEAD_OBJECT;
    AIBinder* b = lookup_local(th.object_id);
    CallingIdentity old = set_calling_identity(CallingIdentity{conn.pid, conn.uid});
    if (h.kind == binder_wire::kDump) {
        if (passed < 0) {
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
                st = local_dump(b, passed, argv.data(), static_cast<uint32_t>(argv.size()));
            }
        }
    } else if (b != nullptr) {
        st = local_transact(b, th.code, &in, &out);
    }
    set_calling_identity(old);
    if (passed >= 0) close(passed);
    if (b != nullptr) AIBinder_decStrong(b);
    if ((th.flags & FLAG_ONEWAY) != 0 && h.kind == binder_wire::kTransact) return true;
    return send_reply(conn.fd, st, &out);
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
        std::vector<Conn> snapshot;
        {
            std::lock_guard<std::mutex> lock(t.server_mutex);
            snapshot = t.parked;
        }
        fds.push_back({t.listen_fd, POLLIN, 0});
        fds.push_back({t.server_wake, POLLIN, 0});
        for (const Conn& c : snapshot) fds.push_back({c.fd, POLLIN, 0});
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
            ssize_t r = read(t.server_wake, &v, sizeof v);
            (void)r;
        }
        if ((fds[0].revents & POLLIN) != 0) {
            int fd = accept4(t.listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
            ucred cred{};
            socklen_t len = sizeof cred;
            if (fd >= 0 && getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) {
                close(fd);
                fd = -1;
            }
            if (fd >= 0) {
                timeval tv{kServerReadTimeoutSec, 0};
                setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
                std::lock_guard<std::mutex> lock(t.server_mutex);
                t.parked.push_back(Conn{fd, cred.pid, cred.uid});
            }
        }
        for (size_t i = 0; i < snapshot.size(); ++i) {
            if (fds[i + 2].revents == 0) continue;
            std::lock_guard<std::mutex> lock(t.server_mutex);
            auto it = std::find_if(t.parked.begin(), t.parked.end(),
                                   [&](const Conn& c) { return c.fd == snapshot[i].fd; });
            if (it == t.parked.end()) continue;
            Conn conn = *it;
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
                t.parked.push_back(conn);
            }
            uint64_t one = 1;
            ssize_t n = write(t.server_wake, &one, sizeof one);  // the leader polls it again
            (void)n;
        } else {
            close(conn.fd);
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
        for (int fd : t.idle_conns[name]) close(fd);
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
        fds.push_back({t.watch_wake, POLLIN, 0});
        {
            std::lock_guard<std::mutex> lock(t.watch_mutex);
            for (auto& [name, fd] : t.watch_fds) {
                fds.push_back({fd, POLLIN, 0});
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
            ssize_t r = read(t.watch_wake, &v, sizeof v);
            (void)r;
        }
        for (size_t i = 1; i < fds.size(); ++i) {
            if (fds[i].revents == 0) continue;
            // The peer never writes on a watch connection: readiness means it went away.
            {
                std::lock_guard<std::mutex> lock(t.watch_mutex);
                auto it = t.watch_fds.find(names[i - 1]);
                if (it != t.watch_fds.end() && it->second == fds[i].fd) {
                    close(it->second);
                    t.watch_fds.erase(it);
                }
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
    std::string path = endpoint_path(t.name);
    sockaddr_un addr{};
    int fd = -1;
    if (!path.empty() && path.size() < sizeof addr.sun_path) {
        addr.sun_family = AF_UNIX;
        std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
        fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        unlink(path.c_str());
        if (fd >= 0 && (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
                        listen(fd, 64) != 0)) {
            close(fd);
            fd = -1;
        }
    }
    if (fd < 0) {
        __android_log_print(ANDROID_LOG_ERROR, kTag, "cannot listen at %s: %s", path.c_str(),
                            std::strerror(errno));
        t.server_failed = true;
        return false;
    }
    t.listen_fd = fd;
    t.server_wake = eventfd(0, EFD_CLOEXEC);
    t.server_started = true;
    if (t.max_threads > 0) spawn_worker_locked(t);
    return true;
}

bool endpoint_reachable(const std::string& name) {
    int fd = connect_endpoint(name);
    if (fd < 0) return false;
    close(fd);
    return true;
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
    int fd = connect_endpoint(name);
    if (fd < 0) return STATUS_DEAD_OBJECT;
    t.watch_fds[name] = fd;
    if (!t.watcher_started) {
        t.watch_wake = eventfd(0, EFD_CLOEXEC);
        t.watcher_started = true;
        std::thread(watcher_loop).detach();
    } else {
        uint64_t one = 1;
        ssize_t n = write(t.watch_wake, &one, sizeof one);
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
    pollfd p{it->second, POLLIN, 0};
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
