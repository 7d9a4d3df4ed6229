// The command socket's server: "touch-socket-server" accepts up to 10 clients, each served by its
// own "touch-socket-client%d" thread (see thp_socket.h for the locking).
#include "thp_socket.h"

#include "thp_context.h"
#include "thp_daemon.h"
#include "thp_locks.h"
#include "thp_log.h"
#include "unix_socket.h"

#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

thp_socket_state& state() {
    return thp_daemon_context().socket;
}

void free_entry_locked(client_thread_param* entry) {
    entry->sock = -1;
    entry->in_use = 0;
    state().dropped[entry->id] = false;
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

// The first free entry, taken; waits in steps of one second while all are in use.
client_thread_param* get_client_thread_param() {
    for (;;) {
        client_thread_param* entry = take_free_entry();
        if (entry != nullptr) {
            thp_app_log(THP_LOG_STATE, "%s:use client thread param id %d",
                        "get_client_thread_param", entry->id);
            return entry;
        }
        thp_app_log(THP_LOG_ERR, "%s:err client thread param is NULL",
                    "socket_thread_run_function");
        sleep(1);
    }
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

// Closes the client's connection and frees its entry; the client thread's last step.
void end_client(client_thread_param* entry, platform::UniqueFd& sock, int id) {
    {
        thp::MutexGuard guard(&state().clients_mutex);
        sock.reset();
        free_entry_locked(entry);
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
        // Waits at most the socket's send time-out (set at accept).
        if (thp_socket_send_record(sock.get(), &data, 0) != 0) {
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
    for (;;) {
        client_thread_param* entry = get_client_thread_param();
        platform::UniqueFd sock(accept4(server.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!sock) {
            thp_app_log(THP_LOG_ERR, "%s:err accept fail, error=%s", fn, std::strerror(errno));
            free_entry(entry);
            usleep(100000);  // a lasting failure (no descriptors left) must not spin
            continue;
        }
        long uid = -1;
        if (!peer_allowed(sock.get(), &uid)) {
            thp_app_log(THP_LOG_ERR, "%s:err refuse client of uid %ld", fn, uid);
            sock.reset();
            free_entry(entry);
            continue;
        }
        // Replies wait for room only so long; broadcasts never wait (MSG_DONTWAIT).
        const struct timeval send_limit = {THP_SOCKET_DEADLINE_MS / 1000,
                                           (THP_SOCKET_DEADLINE_MS % 1000) * 1000};
        setsockopt(sock.get(), SOL_SOCKET, SO_SNDTIMEO, &send_limit, sizeof send_limit);
        {
            thp::MutexGuard guard(&st.clients_mutex);
            entry->sock = sock.get();
        }
        pthread_t thread;
        if (pthread_create(&thread, nullptr, client_data_operation, entry) != 0) {
            // Closed and freed at once, so that failed starts cannot fill the table.
            {
                thp::MutexGuard guard(&st.clients_mutex);
                sock.reset();
                free_entry_locked(entry);
            }
            thp_app_log(THP_LOG_ERR, "%s:err create a client thread fail", fn);
            continue;
        }
        static_cast<void>(sock.release());  // the client thread holds it now
        entry->thread = thread;
        pthread_detach(thread);
    }
}

}  // namespace

extern "C" {

int start_socket_thread(void) {
    const char* fn = "start_socket_thread";
    pthread_t thread;
    if (pthread_create(&thread, nullptr, socket_thread_run_function, nullptr) != 0) {
        thp_app_log(THP_LOG_ERR, "%s:err create thread wait for connect fail", fn);
        return -1;
    }
    pthread_detach(thread);
    thp_app_log(THP_LOG_ERR, "%s:err complete", fn);
    return 0;
}

void send_socket_data_to_client(int sock, struct common_data* data) {
    thp_socket_state& st = state();
    if (data == nullptr) return;
    if (sock >= 0) {
        thp_socket_send_record(sock, data, 0);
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

}  // extern "C"
