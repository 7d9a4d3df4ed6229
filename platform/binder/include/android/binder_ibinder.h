// Binder objects: classes, local objects, remote proxies, transactions and death notification.
#pragma once

#include <stdint.h>
#include <sys/types.h>

#include <android/binder_parcel.h>
#include <android/binder_status.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t transaction_code_t;
typedef uint32_t binder_flags_t;

// Bits, to be combined with |. FLAG_ONEWAY means the caller doesn't wait for the method's result.
enum {
    FLAG_ONEWAY = 0x01,
    FLAG_CLEAR_BUF = 0x20,
    FLAG_PRIVATE_VENDOR = 0x10000000,
};

// Range for an interface's own methods. The host's system codes lie above it, such as
// kPingTransaction at 0x5f504e47, so they can't collide with a method.
#define FIRST_CALL_TRANSACTION 0x00000001
#define LAST_CALL_TRANSACTION 0x00ffffff

// Callers see these types only as pointers; the layouts are in binder_internal.h and can change
// without touching them.
struct AIBinder_Class;
typedef struct AIBinder_Class AIBinder_Class;
struct AIBinder_Weak;
typedef struct AIBinder_Weak AIBinder_Weak;
struct AIBinder_DeathRecipient;
typedef struct AIBinder_DeathRecipient AIBinder_DeathRecipient;

// Gets the args given to AIBinder_new; what it returns becomes the object's user data, which
// onDestroy later receives to free.
typedef void* (*AIBinder_Class_onCreate)(void* args);
typedef void (*AIBinder_Class_onDestroy)(void* userData);
typedef binder_status_t (*AIBinder_Class_onTransact)(AIBinder* binder, transaction_code_t code,
                                                     const AParcel* in, AParcel* out);
typedef binder_status_t (*AIBinder_onDump)(AIBinder* binder, int fd, const char** args,
                                           uint32_t numArgs);
typedef binder_status_t (*AIBinder_handleShellCommand)(AIBinder* binder, int in, int out, int err,
                                                       const char** argv, uint32_t argc);
typedef void (*AIBinder_DeathRecipient_onBinderDied)(void* cookie);

// The descriptor must stay valid for the life of the process.
KV_EXPORT AIBinder_Class* AIBinder_Class_define(const char* interfaceDescriptor,
                                                AIBinder_Class_onCreate onCreate,
                                                AIBinder_Class_onDestroy onDestroy,
                                                AIBinder_Class_onTransact onTransact);
// The hook is a plain pointer in the class, so set it before other threads use the class, as
// ICInterface::defineClass does right after defining it.
KV_EXPORT void AIBinder_Class_setOnDump(AIBinder_Class* clazz, AIBinder_onDump onDump);
KV_EXPORT void AIBinder_Class_setHandleShellCommand(AIBinder_Class* clazz,
                                                    AIBinder_handleShellCommand handleShellCommand);
KV_EXPORT const char* AIBinder_Class_getDescriptor(const AIBinder_Class* clazz);

// The caller owns the one strong reference that a new object starts with; ndk::SpAIBinder can
// adopt it.
KV_EXPORT AIBinder* AIBinder_new(const AIBinder_Class* clazz, void* args);
KV_EXPORT bool AIBinder_isRemote(const AIBinder* binder);
KV_EXPORT bool AIBinder_isAlive(const AIBinder* binder);
KV_EXPORT binder_status_t AIBinder_ping(AIBinder* binder);
KV_EXPORT binder_status_t AIBinder_dump(AIBinder* binder, int fd, const char** args,
                                        uint32_t numArgs);
// Death notification of a remote object: on_died(cookie) runs once, on an internal thread, when
// the process holding the object goes away. A link lasts as long as some reference to the proxy.
KV_EXPORT binder_status_t AIBinder_linkToDeath(AIBinder* binder, AIBinder_DeathRecipient* recipient,
                                               void* cookie);
// Pass the same recipient and cookie as for the link, since the pair identifies it.
KV_EXPORT binder_status_t AIBinder_unlinkToDeath(AIBinder* binder,
                                                 AIBinder_DeathRecipient* recipient, void* cookie);
// Inside a transaction this is the caller, otherwise this process. The identity is kept per
// thread, so read it before passing work to another thread.
KV_EXPORT uid_t AIBinder_getCallingUid(void);
KV_EXPORT pid_t AIBinder_getCallingPid(void);
KV_EXPORT void AIBinder_incStrong(AIBinder* binder);
KV_EXPORT void AIBinder_decStrong(AIBinder* binder);
// Only a snapshot: other threads may change the count before it is used.
KV_EXPORT int32_t AIBinder_debugGetRefCount(AIBinder* binder);
KV_EXPORT bool AIBinder_associateClass(AIBinder* binder, const AIBinder_Class* clazz);
KV_EXPORT const AIBinder_Class* AIBinder_getClass(AIBinder* binder);
// ICInterface::asInterface takes null here to mean that there is no local object behind the
// binder.
KV_EXPORT void* AIBinder_getUserData(AIBinder* binder);
// Records the binder in the parcel as its target, with a strong reference that keeps it alive
// until the parcel is done.
KV_EXPORT binder_status_t AIBinder_prepareTransaction(AIBinder* binder, AParcel** in);
// Consumes *in (set to null). On success *out holds the reply, positioned at its start.
KV_EXPORT binder_status_t AIBinder_transact(AIBinder* binder, transaction_code_t code, AParcel** in,
                                            AParcel** out, binder_flags_t flags);

// Doesn't keep the object usable: once its last strong reference goes, promotion gives null.
KV_EXPORT AIBinder_Weak* AIBinder_Weak_new(AIBinder* binder);
KV_EXPORT void AIBinder_Weak_delete(AIBinder_Weak* weakBinder);
// A non-null result is a strong reference that the caller must drop.
KV_EXPORT AIBinder* AIBinder_Weak_promote(AIBinder_Weak* weakBinder);

KV_EXPORT AIBinder_DeathRecipient* AIBinder_DeathRecipient_new(
        AIBinder_DeathRecipient_onBinderDied onBinderDied);
KV_EXPORT void AIBinder_DeathRecipient_delete(AIBinder_DeathRecipient* recipient);

#ifdef __cplusplus
}
#endif
