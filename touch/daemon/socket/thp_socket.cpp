// The command socket's server: "touch-socket-server" accepts up to 10 clients, each served by its
// own "touch-socket-client%d" thread (see thp_socket.h for the locking).
#include "thp_socket.h"

#include "thp_context.h"
#include "thp_daemon.h"
#include "thp_locks.h"
#include "thp_log.h"
#include "unix_socket.h"

#include <dirent.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Descriptors the server leaves free for the daemon's own work (the node, the dump files, the
// configuration): a connection is accepted only while more than these are free.
constexpr int kFdReserve = 16;
// Back-off of a lasting accept failure: doubled from the first to the longest pause.
constexpr int kFirstBackoffMs = 10;
constexpr int kMaxBackoffMs = 1000;

thp_socket_state& state() {
    return thp_daemon_context().socket;
}

// Wakes the server (an entry was freed, or it is to stop). The event is a counter that the server
// clears after each wake, so a wake given while the server is busy is not lost; wakes given before
// a read arrive as their sum and mean only "look again": what to do is read from the table and
// from the stop flag, never from the word.
void wake_server() {
    const int fd = state().wake_fd.get();
    const uint64_t one = 1;
    if (fd >= 0 && write(fd, &one, sizeof one) != static_cast<ssize_t>(sizeof one)) {
        // The counter is full only after 2^64 - 2 wakes that nobody took: the server is awake.
    }
}

void clear_wake() {
    uint64_t count = 0;
    if (read(state().wake_fd.get(), &count, sizeof count) < 0) {
        // Nothing pending (non-blocking event).
    }
}

bool stopping() {
    return state().stopping.load();
}

// Waits at most timeout_ms (-1: without limit) for a wake, or for input on `also` when it is not
// -1; true when `also` has input.
bool wait_for_wake(int timeout_ms, int also = -1) {
    struct pollfd fds[2] = {{state().wake_fd.get(), POLLIN, 0}, {also, POLLIN, 0}};
    const int r = poll(fds, also >= 0 ? 2 : 1, timeout_ms);
    if (r < 0 && errno != EINTR) {
        // A wait that fails at once must not let the loops around it spin.
        usleep(10000);
        return false;
    }
    if (r > 0 && (fds[0].revents & POLLIN)) clear_wake();
    return r > 0 && also >= 0 && (fds[1].revents & POLLIN) != 0;
}

void free_entry_locked(client_thread_param* entry) {
    entry->sock = -1;
    entry->in_use = 0;
    state().dropped[entry->id] = false;
    wake_server();
}

void free_entry(client_thread_param* entry) {
    thp::MutexGuard guard(&state().clients_mutex);
    free_entry_locked(entry);
}

// The first free entry, taken (marked in use with its id), or none.
client_thread_param* take_free_entry() {
    thp_socket_state& st = state();
    thp::MutexGuard guard(&st.clients_mutex);
    for (int i = 0; i < THP_SOCKET_CLIENTS; ++i) {
        if (st.clients[i].in_use) continue;
        client_thread_param* entry = &st.clients[i];
        entry->id = i;
        entry->sock = -1;
        entry->in_use = 1;
        st.dropped[i] = false;
        return entry;
    }
    return nullptr;
}

platform::UniqueFd app_create_socket() {
    const char* fn = "app_create_socket";
    // The name as the address holds it.
    std::string name = thp_socket_name();
    name.resize(std::min(name.size(), sizeof(sockaddr_un::sun_path) - 1));
    platform::UniqueFd sock(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!sock) {
        thp_app_log(THP_LOG_ERR, "%s:err Failed to open socket '%s', error=%s", fn, name.c_str(),
                    std::strerror(errno));
        return sock;
    }
    if (platform::unix_socket::bind_abstract(sock.get(), name) != 0) {
        thp_app_log(THP_LOG_ERR, "%s:err Failed to bind socket '%s', error=%s", fn, name.c_str(),
                    std::strerror(errno));
        return platform::UniqueFd();
    }
    thp_app_log(THP_LOG_STATE, "%s:Created socket success with '%s', sockfd=%d", fn, name.c_str(),
                sock.get());
    return sock;
}

// The first free entry, taken; none once the server is to stop. While all are in use it logs the
// full table once a second, and looks again as soon as an entry is freed.
client_thread_param* get_client_thread_param() {
    for (;;) {
        if (stopping()) return nullptr;
        client_thread_param* entry = take_free_entry();
        if (entry != nullptr) {
            thp_app_log(THP_LOG_STATE, "%s:use client thread param id %d",
                        "get_client_thread_param", entry->id);
            return entry;
        }
        thp_app_log(THP_LOG_ERR, "%s:err client thread param is NULL",
                    "socket_thread_run_function");
        wait_for_wake(1000);
    }
}

// Waits for a connection to accept; false when the server is to stop first.
bool wait_for_connection(int server) {
    for (;;) {
        if (stopping()) return false;
        if (wait_for_wake(-1, server)) return true;
    }
}

// Waits ms milliseconds, or less when the server is to stop; the wakes of freed entries do not
// shorten it.
void pause_accepting(int ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!stopping()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                until - std::chrono::steady_clock::now());
        if (left.count() <= 0) return;
        wait_for_wake(static_cast<int>(left.count()) + 1);
    }
}

// Descriptors that can still be opened below the limit; 0 when none can (the count itself needs
// one).
long free_descriptors() {
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
        limit.rlim_cur > (rlim_t{1} << 30))
        return 1L << 30;
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr) return errno == EMFILE || errno == ENFILE ? 0 : 1L << 30;
    long open = 0;
    while (const dirent* e = readdir(dir)) {
        if (e->d_name[0] != '.') ++open;
    }
    closedir(dir);
    open = open > 0 ? open - 1 : 0;  // less the directory's own
    return std::max(0L, static_cast<long>(limit.rlim_cur) - open);
}

// A connection accepted on the server socket, or none with the reason in *err: EMFILE also when
// accepting would leave no more than the reserve free.
platform::UniqueFd accept_client(int server, int* err) {
    thp_socket_state& st = state();
    st.accept_attempts.fetch_add(1);
    const int reserve = st.fd_reserve.load() >= 0 ? st.fd_reserve.load() : kFdReserve;
    if (reserve > 0 && free_descriptors() <= reserve) {
        *err = EMFILE;
        return platform::UniqueFd();
    }
    platform::UniqueFd sock(accept4(server, nullptr, nullptr, SOCK_CLOEXEC));
    *err = sock ? 0 : errno;
    return sock;
}

// Ends every client (their threads see the connection end, close it and free their entries) and
// joins the threads that did not end before the server began to stop; the server's last step.
void end_clients() {
    thp_socket_state& st = state();
    pthread_t threads[THP_SOCKET_CLIENTS];
    int count = 0;
    {
        thp::MutexGuard guard(&st.clients_mutex);
        for (int i = 0; i < THP_SOCKET_CLIENTS; ++i) {
            if (st.clients[i].in_use && st.clients[i].sock >= 0)
                shutdown(st.clients[i].sock, SHUT_RDWR);
            if (!st.unjoined[i]) continue;
            threads[count++] = st.clients[i].thread;
            st.unjoined[i] = false;
        }
    }
    for (int i = 0; i < count; ++i) pthread_join(threads[i], nullptr);
}

// Root and the daemon's own user may send commands; nobody else.
bool peer_allowed(int sock, long* uid_out) {
    struct ucred cred;
    socklen_t length = sizeof cred;
    if (getsockopt(sock, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0) {
        *uid_out = -1;
        return false;
    }
    *uid_out = static_cast<long>(cred.uid);
    const int64_t only = state().test_uid.load();
    if (only >= 0) return static_cast<int64_t>(cred.uid) == only;
    return cred.uid == 0 || cred.uid == geteuid();
}

// Closes the client's connection and frees its entry; the client thread's last step. A thread
// that ends while the server runs detaches itself; once the server is stopping, the server joins
// it (the mark is read under the lock the server collects the threads to join under).
void end_client(client_thread_param* entry, platform::UniqueFd& sock, int id) {
    thp_socket_state& st = state();
    {
        thp::MutexGuard guard(&st.clients_mutex);
        sock.reset();
        free_entry_locked(entry);
        if (!stopping()) {
            pthread_detach(pthread_self());
            st.unjoined[id] = false;
        }
    }
    thp_app_log(THP_LOG_STATE, "%s:close client thread param id %d", "client_data_operation", id);
}

void* client_data_operation(void* arg) {
    auto* entry = static_cast<client_thread_param*>(arg);
    const char* fn = "client_data_operation";
    int id;
    platform::UniqueFd sock;  // handed over by the accept loop
    {
        thp::MutexGuard guard(&state().clients_mutex);
        id = entry->id;
        sock.reset(entry->sock);
    }
    thp_app_log(THP_LOG_STATE, "%s:client id %d data operation start!", fn, id);
    char name[32];  // the kernel keeps the first 15 characters
    std::snprintf(name, sizeof name, "touch-socket-client%d", id);
    prctl(PR_SET_NAME, name, 0, 0, 0);
    for (;;) {
        common_data data;
        std::memset(&data, 0, sizeof data);
        int got = 0;
        if (thp_socket_recv_record_within(sock.get(), &data, &got, THP_SOCKET_DEADLINE_MS) != 0) {
            thp_app_log(THP_LOG_ERR, "%s:err connection broken, size %d, restart", fn, got);
            end_client(entry, sock, id);
            return nullptr;
        }
        int forward = 0;
        const int result = thp_daemon_cmd_process(&data, &forward);
        const bool answers =
                (data.cmd >= COMMON_DATA_CMD_GET_CUR && data.cmd <= COMMON_DATA_CMD_GET_FOUR) ||
                data.cmd == COMMON_DATA_CMD_GET_IC;
        if (!answers) data.size = 0;
        if (result < 0) data.size = THP_SOCKET_SIZE_FAILED;
        if (thp_socket_send_record_within(sock.get(), &data, THP_SOCKET_DEADLINE_MS) != 0) {
            thp_app_log(THP_LOG_ERR, "%s:err client id %d does not take its reply, dropped", fn,
                        id);
            end_client(entry, sock, id);
            return nullptr;
        }
    }
}

void* socket_thread_run_function(void*) {
    thp_socket_state& st = state();
    const char* fn = "socket_thread_run_function";
    const platform::UniqueFd server = app_create_socket();
    prctl(PR_SET_NAME, "touch-socket-server", 0, 0, 0);
    if (!server) {
        thp_app_log(THP_LOG_ERR, "%s:err create socket fail", fn);
        return nullptr;
    }
    if (listen(server.get(), THP_SOCKET_BACKLOG) != 0) {
        thp_app_log(THP_LOG_ERR, "%s:err listen fail, error=%s", fn, std::strerror(errno));
        return nullptr;
    }
    thp_app_log(THP_LOG_STATE, "%s:socket accept thread started", fn);
    // A failing accept (out of descriptors, or down to the reserve) waits before the next try,
    // twice as long each time, and is logged once for the whole streak.
    int backoff_ms = 0;
    // A refused peer is logged once until another peer is refused or a client is taken in.
    long refused_uid = -1;
    while (client_thread_param* entry = get_client_thread_param()) {
        if (!wait_for_connection(server.get())) {
            free_entry(entry);
            break;
        }
        int err = 0;
        platform::UniqueFd sock = accept_client(server.get(), &err);
        if (!sock) {
            free_entry(entry);
            if (err == EINTR || err == ECONNABORTED) continue;
            if (backoff_ms == 0)
                thp_app_log(THP_LOG_ERR, "%s:err accept fail, error=%s", fn, std::strerror(err));
            backoff_ms = backoff_ms == 0 ? kFirstBackoffMs : std::min(2 * backoff_ms, kMaxBackoffMs);
            pause_accepting(backoff_ms);
            continue;
        }
        backoff_ms = 0;
        long uid = -1;
        if (!peer_allowed(sock.get(), &uid)) {
            if (uid != refused_uid || uid < 0)
                thp_app_log(THP_LOG_ERR, "%s:err refuse client of uid %ld", fn, uid);
            refused_uid = uid;
            sock.reset();
            free_entry(entry);
            continue;
        }
        refused_uid = -1;
        bool started = false;
        {
            // The thread is marked before it can reach its end, where it reads the mark.
            thp::MutexGuard guard(&st.clients_mutex);
            entry->sock = sock.get();
            started = pthread_create(&entry->thread, nullptr, client_data_operation, entry) == 0;
            if (started) {
                st.unjoined[entry->id] = true;
                static_cast<void>(sock.release());  // the client thread holds it now
            } else {
                // Closed and freed at once, so that failed starts cannot fill the table.
                sock.reset();
                free_entry_locked(entry);
            }
        }
        if (!started) thp_app_log(THP_LOG_ERR, "%s:err create a client thread fail", fn);
    }
    end_clients();
    return nullptr;
}

}  // namespace

extern "C" {

int start_socket_thread(void) {
    thp_socket_state& st = state();
    const char* fn = "start_socket_thread";
    if (st.server_started) return 0;
    st.stopping.store(false);
    st.wake_fd.reset(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    if (!st.wake_fd ||
        pthread_create(&st.server, nullptr, socket_thread_run_function, nullptr) != 0) {
        st.wake_fd.reset();
        thp_app_log(THP_LOG_ERR, "%s:err create thread wait for connect fail", fn);
        return -1;
    }
    st.server_started = true;
    thp_app_log(THP_LOG_ERR, "%s:err complete", fn);
    return 0;
}

void stop_socket_thread(void) {
    thp_socket_state& st = state();
    if (!st.server_started) return;
    st.stopping.store(true);
    wake_server();
    pthread_join(st.server, nullptr);
    st.server_started = false;
    st.wake_fd.reset();
    st.stopping.store(false);
}

void send_socket_data_to_client(int sock, struct common_data* data) {
    thp_socket_state& st = state();
    if (data == nullptr) return;
    if (sock >= 0) {
        thp_socket_send_record_within(sock, data, THP_SOCKET_DEADLINE_MS);
        return;
    }
    int sent_to[THP_SOCKET_CLIENTS];
    int sent = 0;
    int dropped[THP_SOCKET_CLIENTS];
    int drops = 0;
    {
        thp::MutexGuard guard(&st.clients_mutex);
        for (int i = 0; i < THP_SOCKET_CLIENTS; ++i) {
            client_thread_param& c = st.clients[i];
            if (!c.in_use || c.sock < 0 || st.dropped[i]) continue;
            sent_to[sent++] = c.id;
            if (thp_socket_send_record(c.sock, data, MSG_DONTWAIT) != 0) {
                // Full or gone: the client thread sees the shutdown, closes and frees the entry.
                shutdown(c.sock, SHUT_RDWR);
                st.dropped[i] = true;
                dropped[drops++] = c.id;
            }
        }
    }
    for (int i = 0; i < sent; ++i)
        thp_app_log(THP_LOG_DETAIL, "%s:send data to client id %d", "send_socket_data_to_client",
                    sent_to[i]);
    for (int i = 0; i < drops; ++i)
        thp_app_log(THP_LOG_ERR, "%s:err client id %d not reading, dropped",
                    "send_socket_data_to_client", dropped[i]);
}

int thp_socket_client_count(void) {
    thp_socket_state& st = state();
    int count = 0;
    thp::MutexGuard guard(&st.clients_mutex);
    for (const auto& c : st.clients) count += c.in_use && c.sock >= 0 ? 1 : 0;
    return count;
}

void thp_socket_set_allowed_uid_for_test(int64_t uid) {
    state().test_uid.store(uid);
}

uint64_t thp_socket_accept_attempts(void) {
    return state().accept_attempts.load();
}

void thp_socket_set_fd_reserve_for_test(int reserve) {
    state().fd_reserve.store(reserve);
}

}  // extern "C"
