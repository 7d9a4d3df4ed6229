// Binder objects: classes, local objects and proxies, references, transactions, death links.
#include "binder_internal.h"

#include <android/binder_stability.h>

#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace binder_host {

namespace {

// The identity is kept per thread because each thread may be serving a different caller. While the
// flag is false, the process's own ids are reported.
thread_local bool t_identity_set = false;
thread_local CallingIdentity t_identity{};

}  // namespace

CallingIdentity own_identity() {
    return CallingIdentity{getpid(), getuid()};
}

CallingIdentity calling_identity() {
    return t_identity_set ? t_identity : own_identity();
}

// Returns the identity in force before, for the caller to put back afterwards. The flag is never
// cleared: restoring on a thread that had no identity stores the process's own ids, as taken when
// the first call was made.
CallingIdentity set_calling_identity(CallingIdentity id) {
    CallingIdentity old = t_identity_set ? t_identity : own_identity();
    t_identity = id;
    t_identity_set = true;
    return old;
}

binder_status_t local_transact(AIBinder* binder, transaction_code_t code, const AParcel* in,
                               AParcel* out) {
    // Answered before the token check, because AIBinder_ping sends an empty parcel with no token
    // in it.
    if (code == kPingTransaction) return STATUS_OK;
    if (code < FIRST_CALL_TRANSACTION || code > LAST_CALL_TRANSACTION)
        return STATUS_UNKNOWN_TRANSACTION;
    // The caller's interface token must name this object's interface.
    std::string token;
    bool is_null = true;
    // Reading the token also moves the position past it, so on_transact starts at the first
    // argument. A missing, null or different token ends the call before the class sees it.
    if (parcel_read_string(in, &token, &is_null) != STATUS_OK || is_null ||
        token != binder->clazz->descriptor) {
        return STATUS_BAD_TYPE;
    }
    return binder->clazz->on_transact(binder, code, in, out);
}

binder_status_t local_dump(AIBinder* binder, int fd, const char** args, uint32_t num_args) {
    // A class without a dump callback counts as a dump with no output, not as an error.
    if (binder->clazz->on_dump == nullptr) return STATUS_OK;
    return binder->clazz->on_dump(binder, fd, args, num_args);
}

}  // namespace binder_host

namespace {

// Frees the memory of the binder with the last weak count. The strong references together hold one
// such count, which AIBinder_decStrong gives back. fetch_sub returns the old value, so 1 means
// that this was the last.
void weak_release(AIBinder* b) {
    if (b->weak.fetch_sub(1, std::memory_order_acq_rel) == 1) delete b;
}

}  // namespace

// Returns null if the descriptor or a callback is missing. Binders keep a bare pointer to their
// class, so the class has to outlive them; callers usually hold it in a static.
AIBinder_Class* AIBinder_Class_define(const char* interfaceDescriptor,
                                      AIBinder_Class_onCreate onCreate,
                                      AIBinder_Class_onDestroy onDestroy,
                                      AIBinder_Class_onTransact onTransact) {
    if (interfaceDescriptor == nullptr || onCreate == nullptr || onDestroy == nullptr ||
        onTransact == nullptr)
        return nullptr;
    return new AIBinder_Class{interfaceDescriptor, onCreate, onDestroy, onTransact};
}

void AIBinder_Class_setOnDump(AIBinder_Class* clazz, AIBinder_onDump onDump) {
    clazz->on_dump = onDump;
}

void AIBinder_Class_setHandleShellCommand(AIBinder_Class* clazz,
                                          AIBinder_handleShellCommand handleShellCommand) {
    clazz->handle_shell_command = handleShellCommand;
}

const char* AIBinder_Class_getDescriptor(const AIBinder_Class* clazz) {
    return clazz->descriptor;
}

AIBinder* AIBinder_new(const AIBinder_Class* clazz, void* args) {
    if (clazz == nullptr) return nullptr;
    auto* b = new AIBinder;
    b->clazz = clazz;
    // Whatever on_create returns becomes the user data and is handed to on_destroy when the last
    // strong reference goes.
    b->user_data = clazz->on_create(args);
    return b;
}

bool AIBinder_isRemote(const AIBinder* binder) {
    return binder != nullptr && binder->remote;
}

bool AIBinder_isAlive(const AIBinder* binder) {
    if (binder == nullptr) return false;
    if (!binder->remote) return true;
    // A proxy once marked dead stays dead without asking; otherwise the state of its endpoint
    // decides.
    if (binder->dead.load()) return false;
    return binder_host::endpoint_alive(binder->endpoint);
}

binder_status_t AIBinder_ping(AIBinder* binder) {
    if (binder == nullptr) return STATUS_UNEXPECTED_NULL;
    if (!binder->remote) return STATUS_OK;
    AParcel in;
    AParcel* out = nullptr;
    binder_status_t st =
            binder_host::remote_transact(binder, binder_host::kPingTransaction, 0, &in, &out);
    // out is still null if no reply was made, and deleting null does nothing.
    delete out;
    return st;
}

binder_status_t AIBinder_dump(AIBinder* binder, int fd, const char** args, uint32_t numArgs) {
    if (binder == nullptr) return STATUS_UNEXPECTED_NULL;
    if (numArgs > 0 && args == nullptr) return STATUS_BAD_VALUE;
    if (!binder->remote) return binder_host::local_dump(binder, fd, args, numArgs);
    return binder_host::remote_dump(binder, fd, args, numArgs);
}

binder_status_t AIBinder_linkToDeath(AIBinder* binder, AIBinder_DeathRecipient* recipient,
                                     void* cookie) {
    if (binder == nullptr || recipient == nullptr) return STATUS_UNEXPECTED_NULL;
    if (!binder->remote) return STATUS_INVALID_OPERATION;
    if (binder->dead.load()) return STATUS_DEAD_OBJECT;
    // The link counts in the endpoint's watch before it is stored: a link that cannot be watched
    // is not made.
    uint64_t watch = 0;
    binder_status_t st = binder_host::watch_endpoint(binder->endpoint, &watch);
    if (st != STATUS_OK) return st;
    {
        std::lock_guard<std::mutex> lock(binder->link_mutex);
        // Tested again under the lock, since the object may have died after the first test while
        // the watch was being set up. Only a link to a binder not yet marked dead is stored.
        if (!binder->dead.load()) {
            binder->links.push_back(DeathLink{recipient->state, cookie, watch});
            return STATUS_OK;
        }
    }
    binder_host::unwatch_endpoint(binder->endpoint, watch);  // died meanwhile
    return STATUS_DEAD_OBJECT;
}

binder_status_t AIBinder_unlinkToDeath(AIBinder* binder, AIBinder_DeathRecipient* recipient,
                                       void* cookie) {
    if (binder == nullptr || recipient == nullptr) return STATUS_UNEXPECTED_NULL;
    if (!binder->remote) return STATUS_INVALID_OPERATION;
    uint64_t watch = 0;
    {
        std::lock_guard<std::mutex> lock(binder->link_mutex);
        auto& v = binder->links;
        // Recipient and cookie must both match. The same pair linked twice makes two entries, and
        // each unlink removes the first one found.
        auto it = std::find_if(v.begin(), v.end(), [&](const DeathLink& l) {
            return l.recipient == recipient->state && l.cookie == cookie;
        });
        if (it == v.end()) return binder->dead.load() ? STATUS_DEAD_OBJECT : STATUS_NAME_NOT_FOUND;
        // Copied out because erase destroys the entry, while the watch is given back after the
        // lock is released.
        watch = it->watch;
        v.erase(it);
    }
    binder_host::unwatch_endpoint(binder->endpoint, watch);
    return STATUS_OK;
}

uid_t AIBinder_getCallingUid(void) {
    return binder_host::calling_identity().uid;
}

pid_t AIBinder_getCallingPid(void) {
    return binder_host::calling_identity().pid;
}

void AIBinder_incStrong(AIBinder* binder) {
    // Relaxed order is enough, as a caller must already hold a reference and so the object cannot
    // vanish here.
    if (binder != nullptr) binder->strong.fetch_add(1, std::memory_order_relaxed);
}

void AIBinder_decStrong(AIBinder* binder) {
    if (binder == nullptr) return;
    // The old value is compared: a count going from 3 to 2 returns here, and only the step from 1
    // to 0 goes on to tear the object down.
    if (binder->strong.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    if (binder->remote) {
        binder_host::proxy_destroyed(binder);
    } else {
        binder->clazz->on_destroy(binder->user_data);
        // Weak references can keep the AIBinder itself in memory after its user data is destroyed,
        // so the stale pointer is cleared.
        binder->user_data = nullptr;
    }
    weak_release(binder);
}

int32_t AIBinder_debugGetRefCount(AIBinder* binder) {
    return binder == nullptr ? -1 : binder->strong.load(std::memory_order_relaxed);
}

bool AIBinder_associateClass(AIBinder* binder, const AIBinder_Class* clazz) {
    if (binder == nullptr || clazz == nullptr) return false;
    // A local binder must have been made with this very class object, whereas for a proxy a class
    // with the same descriptor is enough.
    if (!binder->remote) return binder->clazz == clazz;
    if (binder->descriptor != clazz->descriptor) return false;
    const AIBinder_Class* expected = nullptr;
    // The first class to arrive is kept, even when threads race. On failure the exchange loads the
    // winner into expected, which the comparison below uses.
    if (binder->associated.compare_exchange_strong(expected, clazz)) return true;
    // Already associated: another class of the same interface is accepted.
    return std::strcmp(expected->descriptor, clazz->descriptor) == 0;
}

const AIBinder_Class* AIBinder_getClass(AIBinder* binder) {
    if (binder == nullptr) return nullptr;
    // Null for a proxy that has no class yet, which AIBinder_prepareTransaction turns into
    // STATUS_INVALID_OPERATION.
    return binder->remote ? binder->associated.load() : binder->clazz;
}

void* AIBinder_getUserData(AIBinder* binder) {
    // A proxy has no user data to give: the object it stands for lives behind its endpoint.
    if (binder == nullptr || binder->remote) return nullptr;
    return binder->user_data;
}

binder_status_t AIBinder_prepareTransaction(AIBinder* binder, AParcel** in) {
    if (binder == nullptr || in == nullptr) return STATUS_UNEXPECTED_NULL;
    const AIBinder_Class* clazz = AIBinder_getClass(binder);
    if (clazz == nullptr) return STATUS_INVALID_OPERATION;
    auto* p = new AParcel;
    // The request holds a strong reference to its target, so the binder cannot go away between
    // preparing and sending. AIBinder_transact compares the target to refuse a request prepared
    // for another binder.
    AIBinder_incStrong(binder);
    p->target = binder;
    binder_status_t st = binder_host::parcel_write_string(
            p, clazz->descriptor, static_cast<int32_t>(std::strlen(clazz->descriptor)));
    if (st != STATUS_OK) {
        delete p;
        return st;
    }
    *in = p;
    return STATUS_OK;
}

binder_status_t AIBinder_transact(AIBinder* binder, transaction_code_t code, AParcel** in,
                                  AParcel** out, binder_flags_t flags) {
    if (in == nullptr) return STATUS_UNEXPECTED_NULL;
    // Ownership passes here, before any other check. From now on owner deletes the request on
    // every return, failed ones included, and the caller is left with a null pointer.
    AParcel* request = *in;
    *in = nullptr;
    struct Deleter {
        AParcel* p;
        ~Deleter() { delete p; }
    } owner{request};
    if (binder == nullptr || request == nullptr || out == nullptr) return STATUS_UNEXPECTED_NULL;
    if ((flags &
         ~static_cast<binder_flags_t>(FLAG_ONEWAY | FLAG_CLEAR_BUF | FLAG_PRIVATE_VENDOR)) != 0)
        return STATUS_BAD_VALUE;
    if (request->target != binder) return STATUS_BAD_VALUE;
    *out = nullptr;
    if (binder->remote) return binder_host::remote_transact(binder, code, flags, request, out);

    // In-process: the same parcel code, run on the calling thread.
    request->pos = 0;
    auto* reply = new AParcel;
    // If this thread is already serving a call from another process, that caller's ids are in
    // force. The nested local call must see this process as its caller, and the old ids are put
    // back right after it.
    binder_host::CallingIdentity old =
            binder_host::set_calling_identity(binder_host::own_identity());
    binder_status_t st = binder_host::local_transact(binder, code, request, reply);
    binder_host::set_calling_identity(old);
    if (st != STATUS_OK) {
        delete reply;
        return st;
    }
    // A one-way call in the same process still runs to its end before returning; only its reply
    // data is dropped, so the caller gets an empty parcel and not null.
    if ((flags & FLAG_ONEWAY) != 0) reply->data.clear();
    reply->pos = 0;
    *out = reply;
    return STATUS_OK;
}

AIBinder_Weak* AIBinder_Weak_new(AIBinder* binder) {
    if (binder == nullptr) return nullptr;
    // Keeps the memory of the binder, not the object behind it, so the strong count can still be
    // examined after the last strong reference has gone.
    binder->weak.fetch_add(1, std::memory_order_relaxed);
    return new AIBinder_Weak{binder};
}

void AIBinder_Weak_delete(AIBinder_Weak* weakBinder) {
    if (weakBinder == nullptr) return;
    weak_release(weakBinder->binder);
    delete weakBinder;
}

AIBinder* AIBinder_Weak_promote(AIBinder_Weak* weakBinder) {
    if (weakBinder == nullptr) return nullptr;
    // Null means that the object is already gone. On success the caller owns a new strong
    // reference and must release it with AIBinder_decStrong.
    return binder_host::try_inc_strong(weakBinder->binder) ? weakBinder->binder : nullptr;
}

AIBinder_DeathRecipient* AIBinder_DeathRecipient_new(
        AIBinder_DeathRecipient_onBinderDied onBinderDied) {
    if (onBinderDied == nullptr) return nullptr;
    auto* r = new AIBinder_DeathRecipient;
    // The state is shared with every DeathLink made from this recipient, so it stays valid for
    // them after the recipient is deleted.
    r->state = std::make_shared<DeathRecipientState>();
    r->state->on_died = onBinderDied;
    return r;
}

void AIBinder_DeathRecipient_delete(AIBinder_DeathRecipient* recipient) {
    if (recipient == nullptr) return;
    // Set before the recipient is freed, so that links still holding the state can tell that it
    // was deleted.
    recipient->state->deleted.store(true);
    delete recipient;
}

void AIBinder_markVintfStability(AIBinder* binder) {
    // Marking has no effect on a proxy; only the process that owns the object can declare its
    // stability.
    if (binder != nullptr && !binder->remote) binder->vintf.store(true);
}

bool AIBinder_isVintfStability(const AIBinder* binder) {
    return binder != nullptr && binder->vintf.load();
}
