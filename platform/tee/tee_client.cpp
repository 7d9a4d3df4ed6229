// Host TEE client: contexts, sessions and shared memory of the TEE Client API, with sessions
// served by trusted applications registered in this process.
#include <tee_client_api.h>
#include <tee_sim.h>
#include <kv_export.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <set>

namespace {

// Orders UUIDs by their raw bytes so that they can key a map. The fields fill 16 bytes without
// padding, so equal UUIDs have equal bytes. The order need not be numeric for a lookup to work.
struct UuidLess {
    bool operator()(const TEEC_UUID& x, const TEEC_UUID& y) const {
        return std::memcmp(&x, &y, sizeof(TEEC_UUID)) < 0;
    }
};

// One open session, created once the application has accepted it and deleted by TEEC_CloseSession.
// Its shared pointer keeps the application alive for close_session even after it was unregistered
// or replaced.
struct SessionImp {
    std::shared_ptr<tee_sim::TrustedApp> ta;
    void* ta_session = nullptr;
    bool dead = false;  // the application reported TEEC_ERROR_TARGET_DEAD
};

struct Injection {
    tee_sim::Call call;
    TEEC_Result result;
    uint32_t origin;
    // Matching calls still to let through before this one fails.
    int skip;
};

// All fields are guarded by the mutex. The three sets hold the imp pointers of live objects, and a
// handle is looked up there before its imp is followed, so a zeroed or unknown handle is refused
// without being dereferenced.
struct State {
    std::mutex mutex;
    std::map<TEEC_UUID, std::shared_ptr<tee_sim::TrustedApp>, UuidLess> apps;
    std::deque<Injection> injections;
    bool unchecked_sizes = false;
    std::set<const void*> contexts;
    std::set<const void*> sessions;
    std::set<const void*> shared;  // imp markers of live shared memory
    long invocations = 0;
};

// Built on first use, so applications can be registered even from static initialisers.
State& state() {
    static State s;
    return s;
}

// Shared memory marker stored in TEEC_SharedMemory::imp.
struct ShmImp {
    // True when the buffer came from malloc here and must be freed on release; false when it
    // belongs to the client.
    bool allocated;
};

// Clients may pass null when they do not care about the origin.
void set_origin(uint32_t* origin, uint32_t value) {
    if (origin != nullptr) *origin = value;
}

// Takes the first due injection for `call`, counting down the skips of the others.
bool take_injection(State& s, tee_sim::Call call, TEEC_Result* result, uint32_t* origin) {
    for (auto it = s.injections.begin(); it != s.injections.end(); ++it) {
        if (it->call != call) continue;
        // With two Invoke entries of skip 1, the first call lowers both to 0 and proceeds, the
        // second takes the older entry, and the third takes the other.
        if (it->skip > 0) {
            --it->skip;
            continue;
        }
        *result = it->result;
        *origin = it->origin;
        // Leaving right after the erase avoids the invalidated iterator, and entries further back
        // keep their skips.
        s.injections.erase(it);
        return true;
    }
    return false;
}

// Meant for translated types, in which build_params has already turned whole and partial
// references into the temporary ones. Raw client types of those kinds would give false.
bool is_output(uint32_t type) {
    return type == TEEC_VALUE_OUTPUT || type == TEEC_VALUE_INOUT ||
           type == TEEC_MEMREF_TEMP_OUTPUT || type == TEEC_MEMREF_TEMP_INOUT;
}

bool is_memref(uint32_t type) {
    return type >= TEEC_MEMREF_TEMP_INPUT && type <= TEEC_MEMREF_TEMP_INOUT;
}

// Checks the operation's parameters as a TEE does and builds the application's view of them:
// memory references become input, output or in-out references into the client's memory.
// Called with the state mutex held.
TEEC_Result build_params(State& s, TEEC_Operation* op, uint32_t* ta_types,
                         tee_sim::TaParam params[4]) {
    *ta_types = 0;
    // A missing operation counts as four TEEC_NONE parameters.
    if (op == nullptr) return TEEC_SUCCESS;
    for (int i = 0; i < 4; ++i) {
        uint32_t type = TEEC_PARAM_TYPE_GET(op->paramTypes, i);
        TEEC_Parameter& p = op->params[i];
        tee_sim::TaParam& t = params[i];
        switch (type) {
            case TEEC_NONE:
                break;
            case TEEC_VALUE_INPUT:
            case TEEC_VALUE_OUTPUT:
            case TEEC_VALUE_INOUT:
                // Copied for outputs as well, so an application that leaves them alone hands the
                // client's own numbers back.
                t.a = p.value.a;
                t.b = p.value.b;
                break;
            case TEEC_MEMREF_TEMP_INPUT:
            case TEEC_MEMREF_TEMP_OUTPUT:
            case TEEC_MEMREF_TEMP_INOUT:
                // A null buffer of size 0 is accepted, which lets a client ask for the needed
                // size.
                if (p.tmpref.buffer == nullptr && p.tmpref.size != 0)
                    return TEEC_ERROR_BAD_PARAMETERS;
                t.buffer = static_cast<uint8_t*>(p.tmpref.buffer);
                t.size = p.tmpref.size;
                break;
            case TEEC_MEMREF_WHOLE:
            case TEEC_MEMREF_PARTIAL_INPUT:
            case TEEC_MEMREF_PARTIAL_OUTPUT:
            case TEEC_MEMREF_PARTIAL_INOUT: {
                TEEC_SharedMemory* parent = p.memref.parent;
                // The marker must be live: memory that was released, or never registered or
                // allocated, is refused here.
                if (parent == nullptr || s.shared.count(parent->imp) == 0)
                    return TEEC_ERROR_BAD_PARAMETERS;
                uint32_t need = 0;
                if (type == TEEC_MEMREF_WHOLE) {
                    // A whole reference goes in the directions its memory allows. Memory with
                    // neither flag has no direction and cannot be passed this way.
                    need = parent->flags & (TEEC_MEM_INPUT | TEEC_MEM_OUTPUT);
                    if (need == 0) return TEEC_ERROR_BAD_PARAMETERS;
                    t.buffer = static_cast<uint8_t*>(parent->buffer);
                    t.size = parent->size;
                    // Flags 3 give 5 - 1 + 3 = 7, the in-out reference. The application therefore
                    // sees the same types for temporary and registered memory.
                    type = TEEC_MEMREF_TEMP_INPUT - 1 + need;  // 5, 6 or 7
                } else {
                    // For TEEC_MEMREF_PARTIAL_OUTPUT this is 0xE - 0xD + 1 = 2, which equals
                    // TEEC_MEM_OUTPUT and can be tested against the flags directly.
                    need = type - TEEC_MEMREF_PARTIAL_INPUT + 1;  // 1, 2 or 3
                    // Every direction asked for must be allowed, so an in-out reference needs both
                    // flags.
                    if ((parent->flags & need) != need) return TEEC_ERROR_BAD_PARAMETERS;
                    // The offset is tested first so that the subtraction cannot wrap, and no sum
                    // is formed that could overflow. In 16 bytes, offset 8 leaves 8: a size of 8
                    // passes and 9 fails. Offset 16 with size 0 passes as an empty reference.
                    if (p.memref.offset > parent->size ||
                        p.memref.size > parent->size - p.memref.offset)
                        return TEEC_ERROR_BAD_PARAMETERS;
                    t.buffer = static_cast<uint8_t*>(parent->buffer) + p.memref.offset;
                    t.size = p.memref.size;
                    type = TEEC_MEMREF_TEMP_INPUT - 1 + need;
                }
                break;
            }
            // Reached by 4 and by 8 to 11, which name no parameter type.
            default:
                return TEEC_ERROR_BAD_PARAMETERS;
        }
        t.type = type;
        *ta_types |= type << (4 * i);
    }
    return TEEC_SUCCESS;
}

// Hands the application's outputs back to the client's operation; an output larger than its
// memory turns success into TEEC_ERROR_SHORT_BUFFER (the size then tells what was needed).
TEEC_Result return_params(bool unchecked, TEEC_Result result, TEEC_Operation* op,
                          const tee_sim::TaParam params[4]) {
    if (op == nullptr) return result;
    bool short_buffer = false;
    for (int i = 0; i < 4; ++i) {
        uint32_t client_type = TEEC_PARAM_TYPE_GET(op->paramTypes, i);
        const tee_sim::TaParam& t = params[i];
        if (!is_output(t.type)) continue;
        TEEC_Parameter& p = op->params[i];
        // Values go back whatever the result is, unlike memory sizes below.
        if (!is_memref(t.type)) {
            p.value.a = t.a;
            p.value.b = t.b;
            continue;
        }
        // After any other error the client's sizes stay as they were. The memory itself needs no
        // copying, as the application wrote straight into it.
        if (result != TEEC_SUCCESS && result != TEEC_ERROR_SHORT_BUFFER) continue;
        // Has to be read before the size is overwritten below. For a whole reference the limit is
        // the parent's size, because build_params never looked at memref.size.
        size_t provided = client_type <= TEEC_MEMREF_TEMP_INOUT ? p.tmpref.size
                          : client_type == TEEC_MEMREF_WHOLE    ? p.memref.parent->size
                                                                : p.memref.size;
        // Noted only, so that the remaining outputs still get their sizes. With 8 bytes provided
        // and 12 reported, the client reads 12 and can retry with a larger buffer.
        if (t.size > provided) short_buffer = true;
        if (client_type <= TEEC_MEMREF_TEMP_INOUT)
            p.tmpref.size = t.size;
        else
            p.memref.size = t.size;
    }
    // An error from the application is kept; only success is replaced, and only outside the
    // unchecked mode.
    if (short_buffer && result == TEEC_SUCCESS && !unchecked) return TEEC_ERROR_SHORT_BUFFER;
    return result;
}

}  // namespace

namespace tee_sim {

// Replacing affects new sessions only, since open ones hold their own pointer to the application.
KV_EXPORT void register_ta(const TEEC_UUID& uuid, std::shared_ptr<TrustedApp> ta) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.apps[uuid] = std::move(ta);
}

// Later opens of this UUID fail with TEEC_ERROR_ITEM_NOT_FOUND; open sessions carry on.
KV_EXPORT void unregister_ta(const TEEC_UUID& uuid) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.apps.erase(uuid);
}

KV_EXPORT void inject_failure(Call call, TEEC_Result result, uint32_t origin, int skip) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.injections.push_back({call, result, origin, skip});
}

KV_EXPORT void set_unchecked_output_sizes(bool on) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.unchecked_sizes = on;
}

KV_EXPORT void reset_faults() {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.injections.clear();
    s.unchecked_sizes = false;
}

// Takes all the counts under one lock, so they belong to the same moment.
KV_EXPORT Stats stats() {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    Stats st;
    st.contexts = static_cast<int>(s.contexts.size());
    st.sessions = static_cast<int>(s.sessions.size());
    st.shared_memory = static_cast<int>(s.shared.size());
    st.invocations = s.invocations;
    return st;
}

}  // namespace tee_sim

extern "C" {

KV_EXPORT TEEC_Result TEEC_InitializeContext(const char* /*name*/, TEEC_Context* context) {
    if (context == nullptr) return TEEC_ERROR_BAD_PARAMETERS;
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    TEEC_Result result;
    uint32_t origin;
    if (take_injection(s, tee_sim::Call::Initialize, &result, &origin)) return result;
    // The single byte carries no data; its address is the context's identity in the live set.
    context->imp = new char;
    s.contexts.insert(context->imp);
    return TEEC_SUCCESS;
}

KV_EXPORT void TEEC_FinalizeContext(TEEC_Context* context) {
    if (context == nullptr) return;
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    // Only a live context is deleted, so a second call does nothing. Sessions and shared memory
    // are not closed here and stay counted until the client releases them.
    if (s.contexts.erase(context->imp) != 0) delete static_cast<char*>(context->imp);
    context->imp = nullptr;
}

// Records memory that the client owns. The buffer is used in place and must stay valid until the
// release, which does not free it.
KV_EXPORT TEEC_Result TEEC_RegisterSharedMemory(TEEC_Context* context, TEEC_SharedMemory* mem) {
    if (context == nullptr || mem == nullptr) return TEEC_ERROR_BAD_PARAMETERS;
    // Unknown flag bits are refused, while no flags at all are accepted.
    if ((mem->flags & ~(TEEC_MEM_INPUT | TEEC_MEM_OUTPUT)) != 0) return TEEC_ERROR_BAD_PARAMETERS;
    if (mem->buffer == nullptr && mem->size != 0) return TEEC_ERROR_BAD_PARAMETERS;
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.contexts.count(context->imp) == 0) return TEEC_ERROR_BAD_PARAMETERS;
    mem->imp = new ShmImp{false};
    s.shared.insert(mem->imp);
    return TEEC_SUCCESS;
}

KV_EXPORT TEEC_Result TEEC_AllocateSharedMemory(TEEC_Context* context, TEEC_SharedMemory* mem) {
    if (context == nullptr || mem == nullptr) return TEEC_ERROR_BAD_PARAMETERS;
    if ((mem->flags & ~(TEEC_MEM_INPUT | TEEC_MEM_OUTPUT)) != 0) return TEEC_ERROR_BAD_PARAMETERS;
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.contexts.count(context->imp) == 0) return TEEC_ERROR_BAD_PARAMETERS;
    TEEC_Result result;
    uint32_t origin;
    // Taken before the size check, so even a request that is too large uses up the injection.
    if (take_injection(s, tee_sim::Call::Allocate, &result, &origin)) {
        mem->buffer = nullptr;
        return result;
    }
    if (mem->size > TEEC_CONFIG_SHAREDMEM_MAX_SIZE) return TEEC_ERROR_OUT_OF_MEMORY;
    // malloc may return null for 0 bytes, which would look like a lack of memory, so an empty
    // block gets one byte.
    mem->buffer = std::malloc(mem->size == 0 ? 1 : mem->size);
    if (mem->buffer == nullptr) return TEEC_ERROR_OUT_OF_MEMORY;
    mem->imp = new ShmImp{true};
    s.shared.insert(mem->imp);
    return TEEC_SUCCESS;
}

KV_EXPORT void TEEC_ReleaseSharedMemory(TEEC_SharedMemory* mem) {
    if (mem == nullptr) return;
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    // Covers a repeated release too, as imp is null after the first one.
    if (s.shared.erase(mem->imp) == 0) return;
    auto* imp = static_cast<ShmImp*>(mem->imp);
    // Only memory allocated here is cleared; registered memory keeps the client's buffer and size.
    if (imp->allocated) {
        std::free(mem->buffer);
        mem->buffer = nullptr;
        mem->size = 0;
    }
    delete imp;
    mem->imp = nullptr;
}

KV_EXPORT TEEC_Result TEEC_OpenSession(TEEC_Context* context, TEEC_Session* session,
                                       const TEEC_UUID* destination, uint32_t connectionMethod,
                                       const void* connectionData, TEEC_Operation* operation,
                                       uint32_t* returnOrigin) {
    // Set first so that each early return below reports the API unless it says otherwise.
    set_origin(returnOrigin, TEEC_ORIGIN_API);
    if (context == nullptr || session == nullptr || destination == nullptr)
        return TEEC_ERROR_BAD_PARAMETERS;
    bool group = connectionMethod == TEEC_LOGIN_GROUP ||
                 connectionMethod == TEEC_LOGIN_GROUP_APPLICATION;
    bool known = group || connectionMethod == TEEC_LOGIN_PUBLIC ||
                 connectionMethod == TEEC_LOGIN_USER ||
                 connectionMethod == TEEC_LOGIN_APPLICATION ||
                 connectionMethod == TEEC_LOGIN_USER_APPLICATION;
    // Connection data must be present exactly for the group logins: a group login without it
    // fails, and so does a user login with it.
    if (!known || group != (connectionData != nullptr)) return TEEC_ERROR_BAD_PARAMETERS;

    State& s = state();
    std::shared_ptr<tee_sim::TrustedApp> ta;
    tee_sim::TaParam params[4];
    uint32_t ta_types = 0;
    {
        // The lock covers the lookups and ends before the application runs. The mutex is not
        // recursive, so an application that calls back into this client would otherwise deadlock.
        std::lock_guard<std::mutex> lock(s.mutex);
        if (s.contexts.count(context->imp) == 0) return TEEC_ERROR_BAD_PARAMETERS;
        TEEC_Result result;
        uint32_t origin;
        if (take_injection(s, tee_sim::Call::OpenSession, &result, &origin)) {
            set_origin(returnOrigin, origin);
            return result;
        }
        auto it = s.apps.find(*destination);
        if (it == s.apps.end()) {
            set_origin(returnOrigin, TEEC_ORIGIN_TEE);
            return TEEC_ERROR_ITEM_NOT_FOUND;
        }
        // This copy keeps the application alive during the unlocked call, even if another thread
        // unregisters it.
        ta = it->second;
        result = build_params(s, operation, &ta_types, params);
        if (result != TEEC_SUCCESS) return result;
    }
    if (operation != nullptr) operation->started = 1;
    void* ta_session = nullptr;
    TEEC_Result result = ta->open_session(connectionMethod, ta_types, params, &ta_session);
    bool unchecked;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        unchecked = s.unchecked_sizes;
    }
    // Comes before the result is judged, because an oversized output can still turn the
    // application's success into TEEC_ERROR_SHORT_BUFFER.
    result = return_params(unchecked, result, operation, params);
    set_origin(returnOrigin, TEEC_ORIGIN_TRUSTED_APP);
    if (result != TEEC_SUCCESS) {
        // The client gets no session on failure, so this is the last chance for the application to
        // release its own.
        if (ta_session != nullptr) ta->close_session(ta_session);
        session->imp = nullptr;
        return result;
    }
    auto* imp = new SessionImp{ta, ta_session, false};
    session->imp = imp;
    std::lock_guard<std::mutex> lock(s.mutex);
    s.sessions.insert(imp);
    return TEEC_SUCCESS;
}

// Leaving the live set under the lock makes one caller the owner of the session: a second close
// finds nothing and returns. The application is then told outside the lock, as in the other calls
// to it.
KV_EXPORT void TEEC_CloseSession(TEEC_Session* session) {
    if (session == nullptr) return;
    State& s = state();
    SessionImp* imp = nullptr;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        if (s.sessions.erase(session->imp) == 0) return;
        imp = static_cast<SessionImp*>(session->imp);
        session->imp = nullptr;
    }
    imp->ta->close_session(imp->ta_session);
    delete imp;
}

// Runs the command in the calling thread. The session has to stay open until this returns, since
// imp is used after the lock is dropped.
KV_EXPORT TEEC_Result TEEC_InvokeCommand(TEEC_Session* session, uint32_t commandID,
                                         TEEC_Operation* operation, uint32_t* returnOrigin) {
    set_origin(returnOrigin, TEEC_ORIGIN_API);
    if (session == nullptr) return TEEC_ERROR_BAD_PARAMETERS;
    State& s = state();
    SessionImp* imp = nullptr;
    tee_sim::TaParam params[4];
    uint32_t ta_types = 0;
    bool unchecked;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        if (s.sessions.count(session->imp) == 0) return TEEC_ERROR_BAD_PARAMETERS;
        imp = static_cast<SessionImp*>(session->imp);
        TEEC_Result result;
        uint32_t origin;
        // Asked before the dead flag, so an injection is used up even by a session that is already
        // dead.
        if (take_injection(s, tee_sim::Call::Invoke, &result, &origin)) {
            set_origin(returnOrigin, origin);
            // An injected death lasts like a real one.
            if (result == TEEC_ERROR_TARGET_DEAD) imp->dead = true;
            return result;
        }
        if (imp->dead) {
            set_origin(returnOrigin, TEEC_ORIGIN_TEE);
            return TEEC_ERROR_TARGET_DEAD;
        }
        result = build_params(s, operation, &ta_types, params);
        if (result != TEEC_SUCCESS) return result;
        unchecked = s.unchecked_sizes;
        // Counted before the call, and only once the parameters have passed, so refused and
        // injected commands do not appear.
        ++s.invocations;
    }
    if (operation != nullptr) operation->started = 1;
    TEEC_Result result = imp->ta->invoke(imp->ta_session, commandID, ta_types, params);
    result = return_params(unchecked, result, operation, params);
    set_origin(returnOrigin, TEEC_ORIGIN_TRUSTED_APP);
    // The flag is set under the lock because the next command reads it there.
    if (result == TEEC_ERROR_TARGET_DEAD) {
        std::lock_guard<std::mutex> lock(s.mutex);
        imp->dead = true;
    }
    return result;
}

// Has no effect: a running command goes on and returns its own result.
KV_EXPORT void TEEC_RequestCancellation(TEEC_Operation* /*operation*/) {}

}  // extern "C"
