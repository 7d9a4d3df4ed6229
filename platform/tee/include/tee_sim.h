// Simulator side of the host TEE: trusted applications registered by UUID, the parameter view
// they receive, injectable failures and counters of live objects.
#pragma once

#include <tee_client_api.h>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace tee_sim {

// One parameter as a trusted application sees it. Memory references point straight into the
// client's shared memory (offset applied); `size` is the referenced size on entry and the size
// the application reports on return. Values carry a and b both ways.
struct TaParam {
    uint32_t type = TEEC_NONE;
    uint8_t* buffer = nullptr;
    size_t size = 0;
    uint32_t a = 0;
    uint32_t b = 0;
};

class TrustedApp {
  public:
    virtual ~TrustedApp() = default;
    // `session` may be set to a per-session pointer handed back to invoke and close_session.
    virtual TEEC_Result open_session(uint32_t login, uint32_t param_types, TaParam params[4],
                                     void** session) = 0;
    virtual void close_session(void* session) = 0;
    virtual TEEC_Result invoke(void* session, uint32_t command, uint32_t param_types,
                               TaParam params[4]) = 0;
};

// Registers (or replaces) the application answering sessions to `uuid`.
void register_ta(const TEEC_UUID& uuid, std::shared_ptr<TrustedApp> ta);
void unregister_ta(const TEEC_UUID& uuid);

enum class Call { Initialize, OpenSession, Invoke, Allocate };

// The (skip + 1)-th following call of that kind fails with `result` (origin for OpenSession and
// Invoke) without reaching the application. Injections queue up and are used once each.
void inject_failure(Call call, TEEC_Result result, uint32_t origin = TEEC_ORIGIN_API, int skip = 0);
// A misbehaving TEE: output sizes larger than the referenced memory are handed back as the
// application reported them, with its result, instead of TEEC_ERROR_SHORT_BUFFER.
void set_unchecked_output_sizes(bool on);
// Drops every injection and switches the unchecked mode off.
void reset_faults();

struct Stats {
    int contexts = 0;       // initialised and not finalised
    int sessions = 0;       // open
    int shared_memory = 0;  // allocated or registered and not released
    long invocations = 0;   // InvokeCommand calls that reached an application
};
Stats stats();

}  // namespace tee_sim
