// The command socket: local processes send common_data records over the abstract stream socket
// "thp_socket" and get each record back processed; the daemon can push a record to every
// connected client. Up to 10 clients at once, each served by its own thread.
//
// Locking (the daemon's lock order is in thp_locks.h): one mutex guards the client table (both in
// the socket's record of the daemon's context, thp_context.h), a leaf lock taken under the command
// lock by the frame loop and the command handlers; nothing else is taken and no call leaves the
// module while it is held, and every send made under it is non-blocking (MSG_DONTWAIT), so a slow
// or stopped client can never hold up the caller. A client
// whose send fails is shut down; its own thread then closes the connection and frees its entry.
// Only the client thread closes its socket.
//
// An idle client keeps its entry for as long as it likes, but a client that has begun a record
// must finish it, and one that is sent a reply must take the whole reply, within
// THP_SOCKET_DEADLINE_MS; otherwise its connection is closed and its entry freed, so that stalled
// clients cannot keep the table full. Freeing an entry wakes the server at once, so a client
// waiting for one is taken in as soon as it is free.
//
// Descriptors: each client holds one (its connection) and one thread, at most 10 of each in all;
// the server accepts only while more than a reserve of descriptors stays free for the daemon's own
// work (node, dump files). An accept that fails, or that would eat into the reserve, is retried
// after a pause that doubles up to one second, and is logged once for the streak; a refused peer
// is logged once while it keeps coming back.
#pragma once

#include "common_data.h"

#include <pthread.h>
#include <stdint.h>
#include <sys/types.h>
#include <sys/socket.h>
#include <sys/un.h>

#ifdef __cplusplus
extern "C" {
#endif

#define THP_SOCKET_NAME "thp_socket"
// Host setting: a suffix added to the abstract name (tests set one per device root so that
// daemons running side by side do not meet). Unset on a phone.
#define THP_SOCKET_SUFFIX_ENV "KV_THP_SOCKET_SUFFIX"
#define THP_SOCKET_CLIENTS 10
#define THP_SOCKET_BACKLOG 10
#define THP_SOCKET_RECORD ((int)sizeof(struct common_data))
// The time a client has for the rest of a record it began, and for taking in a reply.
#define THP_SOCKET_DEADLINE_MS 2000
// Reply size of a record whose processing failed.
#define THP_SOCKET_SIZE_FAILED 0xFFFF

struct client_thread_param {
    int32_t id;      // the entry's index, set when the entry is taken
    int32_t sock;    // the connected socket, -1 when none
    uint8_t in_use;  // 1 while the entry is taken
    pthread_t thread;
};

// Starts "touch-socket-server"; 0, or -1 when the thread cannot be created.
int start_socket_thread(void);
// Stops the server started by start_socket_thread: every client's connection is ended, the
// client threads and the server are joined and the socket is closed. For a start-up that fails;
// the caller must not hold the command lock (client threads may be waiting for it).
void stop_socket_thread(void);

// sock >= 0: sends the 520-byte record to that socket, waiting at most THP_SOCKET_DEADLINE_MS for
// room for the whole record; sock < 0 (a broadcast): sends it to every connected client without
// ever waiting.
void send_socket_data_to_client(int sock, struct common_data* data);

// The abstract address of the socket (family, a NUL byte, the name and the host suffix, no
// terminator, cut to the room of the address); returns its length.
socklen_t thp_socket_address(struct sockaddr_un* addr);
// A new stream socket connected to the daemon, or -1.
int thp_socket_connect(void);

// Sends or receives one whole record (MSG_NOSIGNAL); 0, or -1 with the bytes done in *done.
int thp_socket_send_record(int sock, const struct common_data* data, int flags);
// Sends one whole record within ms milliseconds, however the peer takes it in; 0, or -1 (errno
// ETIMEDOUT when the time ran out).
int thp_socket_send_record_within(int sock, const struct common_data* data, int ms);
int thp_socket_recv_record(int sock, struct common_data* data, int* done);
// As thp_socket_recv_record, waiting without limit for the first byte and then at most rest_ms
// for the rest (errno ETIMEDOUT when it does not come); a negative rest_ms waits without limit.
int thp_socket_recv_record_within(int sock, struct common_data* data, int* done, int rest_ms);

// Clients connected now (tests and diagnostics).
int thp_socket_client_count(void);
// Test hook: accept only peers of this uid (root is no longer accepted by itself); -1 restores
// the rule of root or the daemon's own uid.
void thp_socket_set_allowed_uid_for_test(int64_t uid);
// Accepts the server has tried, those refused for want of descriptors included (tests and
// diagnostics).
uint64_t thp_socket_accept_attempts(void);
// Test hook: the descriptors the server keeps free (0: none, so that accept itself fails when
// they run out); -1 restores the default.
void thp_socket_set_fd_reserve_for_test(int reserve);

// The multi-call word "socket": the command-line client. 0; 1 when the daemon could not be reached
// (socket, connection or a send failed) or a dump switch was not answered as done (no answer, or
// the failure size). Usage errors and help give 0.
int socket_main(int argc, char** argv);
// The client's handling of one answer of the daemon: reads a record as
// thp_socket_recv_record_within does and prints it. 0, or -1 when no whole record came.
int socket_print_reply(int sock, int rest_ms);

#ifdef __cplusplus
}

#include <string>

// The socket's abstract name: THP_SOCKET_NAME and the host suffix.
std::string thp_socket_name();
#endif
