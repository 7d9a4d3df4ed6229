// Internal records of the host binder layer.
#pragma once

#include <android/binder_ibinder.h>
#include <android/binder_parcel.h>
#include <android/binder_status.h>

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct AStatus {
    binder_exception_t exception = EX_NONE;
    int32_t service_specific = 0;
    binder_status_t status = STATUS_OK;
    std::string message;
};

struct AParcel {
    std::vector<uint8_t> data;
    mutable size_t pos = 0;
    AIBinder* target = nullptr;  // strong reference; set by AIBinder_prepareTransaction
    ~AParcel();
};

struct AIBinder_Class {
    const char* descriptor;
    AIBinder_Class_onCreate on_create;
    AIBinder_Class_onDestroy on_destroy;
    AIBinder_Class_onTransact on_transact;
    AIBinder_onDump on_dump = nullptr;
    AIBinder_handleShellCommand handle_shell_command = nullptr;
};

struct DeathRecipientState {
    AIBinder_DeathRecipient_onBinderDied on_died;
    std::atomic<bool> deleted{false};
};

struct AIBinder_DeathRecipient {
    std::shared_ptr<DeathRecipientState> state;
};

struct DeathLink {
    std::shared_ptr<DeathRecipientState> recipient;
    void* cookie;
    uint64_t watch;  // the endpoint watch this link counts in
};

struct AIBinder {
    std::atomic<int32_t> strong{1};
    std::atomic<int32_t> weak{1};  // one for the whole strong group
    bool remote = false;

    // Local object.
    const AIBinder_Class* clazz = nullptr;
    void* user_data = nullptr;
    std::atomic<bool> vintf{false};
    std::atomic<uint64_t> export_id{0};  // 0 until exported; its token is in the export table

    // Remote object: where it lives and what it claims to be.
    std::string endpoint;
    uint64_t object_id = 0;
    uint64_t token = 0;  // handed out with the reference; every call carries it
    std::string descriptor;
    std::atomic<const AIBinder_Class*> associated{nullptr};
    std::mutex link_mutex;
    std::vector<DeathLink> links;
    std::atomic<bool> dead{false};
};

struct AIBinder_Weak {
    AIBinder* binder;
};

// The frames exchanged between endpoints. Little-endian, host layout.
namespace binder_wire {

constexpr uint32_t kMagic = 0x4b564244;  // "DBVK"
enum Kind : uint32_t { kTransact = 1, kReply = 2, kDump = 3 };

struct __attribute__((packed)) FrameHeader {
    uint32_t magic;
    uint32_t kind;
    uint32_t size;  // payload bytes after this header
    uint32_t reserved;
};
static_assert(sizeof(FrameHeader) == 16);
static_assert(offsetof(FrameHeader, size) == 8);

// The object called: its id and the token handed out with every reference to it (a request whose
// token is not the object's is refused).
struct __attribute__((packed)) TransactHeader {
    uint64_t object_id;
    uint32_t code;
    uint32_t flags;
    uint64_t token;
};
static_assert(sizeof(TransactHeader) == 24);
static_assert(offsetof(TransactHeader, code) == 8);
static_assert(offsetof(TransactHeader, token) == 16);

struct __attribute__((packed)) ReplyHeader {
    int32_t status;
    uint32_t reserved;
};
static_assert(sizeof(ReplyHeader) == 8);

constexpr uint32_t kMaxPayload = ABINDER_PARCEL_MAX_SIZE + sizeof(TransactHeader);

}  // namespace binder_wire

namespace binder_host {

// System transaction codes (outside the user range).
constexpr transaction_code_t kPingTransaction = 0x5f504e47;  // '_PNG'
constexpr transaction_code_t kDumpTransaction = 0x5f444d50;  // '_DMP'

struct CallingIdentity {
    pid_t pid;
    uid_t uid;
};
// Takes a strong reference when the object still has one (the object must not be freed yet).
inline bool try_inc_strong(AIBinder* b) {
    int32_t n = b->strong.load(std::memory_order_acquire);
    while (n > 0) {
        if (b->strong.compare_exchange_weak(n, n + 1, std::memory_order_acq_rel)) return true;
    }
    return false;
}

// Sets the identity seen by AIBinder_getCallingPid/Uid on this thread; returns the previous one.
CallingIdentity set_calling_identity(CallingIdentity id);
CallingIdentity own_identity();
CallingIdentity calling_identity();  // the caller's inside a transaction, else this process

// Dispatch of one transaction to a local object: interface-token check for user codes, then the
// class's handler. `in` is positioned at its start.
binder_status_t local_transact(AIBinder* binder, transaction_code_t code, const AParcel* in,
                               AParcel* out);
binder_status_t local_dump(AIBinder* binder, int fd, const char** args, uint32_t num_args);

// Parcel limits and helpers shared with the transport.
binder_status_t parcel_write_string(AParcel* p, const char* s, int32_t len);
binder_status_t parcel_read_string(const AParcel* p, std::string* out, bool* is_null);

// Objects of this process that other processes can reach: the endpoint name of this process,
// the export table (exported objects stay referenced until the process ends or
// binder_host_remove_service drops them), and the table of proxies (one per remote reference).
// An exported object has an id and a token drawn from the kernel's random source: a process
// reaches the object only with both, which it gets with a reference (a registry entry, or a
// binder in a parcel).
const std::string& my_endpoint_name();
bool valid_endpoint_name(const std::string& name);
uint64_t export_local(AIBinder* binder, uint64_t* token);  // the id; *token set
bool unexport_local(uint64_t id);  // drops the table's reference; false when not exported
// Strong reference, or null when no object has that id (*wrong_token false) or its token is
// another (*wrong_token true).
AIBinder* lookup_local(uint64_t id, uint64_t token, bool* wrong_token = nullptr);
AIBinder* get_proxy(const std::string& endpoint, uint64_t id, uint64_t token,
                    const std::string& descriptor);
void proxy_destroyed(AIBinder* proxy);

// Transport.
std::string endpoint_path(const std::string& name);  // host path of an endpoint's socket
bool start_endpoint();                               // listener, dispatcher; false on failure
bool endpoint_reachable(const std::string& name);
binder_status_t remote_transact(AIBinder* proxy, transaction_code_t code, binder_flags_t flags,
                                const AParcel* in, AParcel** out);
binder_status_t remote_dump(AIBinder* proxy, int fd, const char** args, uint32_t num_args);
// Death watch of an endpoint, for one death link: the link counts in the endpoint's watch
// (*watch_id), made with one connection when it has none. Never waits on the endpoint's process:
// DEAD_OBJECT when it no longer listens, TIMED_OUT when its backlog is full, NO_MEMORY when the
// connection would take a descriptor this process keeps for its own work.
binder_status_t watch_endpoint(const std::string& name, uint64_t* watch_id);
// Drops one link of the watch watch_id; the watch and its connection go with its last link.
void unwatch_endpoint(const std::string& name, uint64_t watch_id);
size_t watch_count();  // endpoints watched now
// Whether the endpoint's process still listens (asked without waiting, and without a watch).
bool endpoint_alive(const std::string& name);
void join_pool();
void set_max_threads(uint32_t n);
uint64_t remote_transaction_count();

}  // namespace binder_host
