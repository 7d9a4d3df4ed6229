// The session with the eSE trusted application, the exchange of one APDU, the generic commands
// and the close sequence with its recovery paths.
#include "halvane_module.h"

#include <ese_utils.h>

#include <algorithm>
#include <cstring>

// Carries APDUs and generic commands to the trusted application (TA) through shared memory and
// takes the whole link down when an exchange cannot go on. The exported functions take the module
// mutex and hand over to the _locked functions, which share one operation, one request memory and
// one response memory in Module. Opening goes context, power, session, open command; do_close
// undoes this and clears the flags the other functions test. rApdu is the storage behind rx, so
// whoever reads an answer from it must still hold channel_lock.
KV_EXPORT uint8_t rApdu[HALVANE_MAX_RESPONSE_LEN];
KV_EXPORT EseSgBuffer rx = {rApdu, false, 255, HALVANE_MAX_RESPONSE_LEN};
KV_EXPORT EseSgBuffer tx = {nullptr, false, 255, 0};

namespace halvane {

namespace {

constexpr TEEC_UUID kTaUuid = {
        0x32552b22, 0x89fe, 0x42b4, {0x8a, 0x45, 0xa0, 0xc4, 0xe2, 0xdb, 0x03, 0x26}};

// Ends the use of both memories after an exchange. Zeroing the descriptors afterwards keeps a
// later release from seeing a stale buffer pointer, since transceive_locked calls this even when
// its second allocation was never reached.
void release_memory(Module& m) {
    TEEC_ReleaseSharedMemory(&m.request_memory);
    TEEC_ReleaseSharedMemory(&m.response_memory);
    m.request_memory = {};
    m.response_memory = {};
}

// The context must be initialised. The descriptor is cleared first, so a memory still held in it
// would be lost; each exchange therefore releases its memories before the next one allocates.
TEEC_Result allocate(Module& m, TEEC_SharedMemory* memory, size_t size) {
    *memory = {};
    memory->size = size;
    // Both directions are allowed because the same helper serves the request, referenced as input,
    // and the response, referenced as output; a partial memory reference needs its direction in
    // the parent's flags.
    memory->flags = TEEC_MEM_INPUT | TEEC_MEM_OUTPUT;
    return TEEC_AllocateSharedMemory(&m.context, memory);
}

// Runs the close sequence for a failure inside an exchange.
void close_after_failure(uint32_t cause) {
    if (do_close(cause) != 0) ALOGE("do_close() failed");
}

}  // namespace

Module& module() {
    // A function-local static is constructed once, on first use, even when several threads arrive
    // together.
    static Module m;
    return m;
}

// Tears down in the reverse order of halvane_open and continues past each failing step, so the
// flags end up cleared whatever happened. Returns the TA's answer to the close command, or the
// cause itself when no session was open: a failed TEEC_OpenSession thus gets its own error code
// back.
uint32_t do_close(uint32_t cause) {
    Module& m = module();
    ALOGE("%s: enter", "do_close");
    if (cause != 0) {
        ALOGE("ESE ERROR MESSAGE - let's close everything : 0x%08X", cause);
        ALOGE("%s: send HALVANE_CMD_CLOSE to TA ", "do_close");
        // Only a WTX timeout tries to recover the chip first. This has to come before the
        // teardown, because the interface reset is itself a command to the TA and needs the
        // session.
        if (cause == kWtxTimeout) {
            if (eseGetVendorId() == 2) {
                ALOGE("%s Not able to recover from WTX, do interface reset", "do_close");
                uint32_t status = TEEC_ERROR_GENERIC;
                // The caller already holds the module mutex, which is not recursive, so
                // halvane_generic would block here. generic_locked does not call do_close, so the
                // recovery cannot recurse. The answer overwrites rApdu.
                int length = generic_locked(HALVANE_GENERIC_INTERFACE_RESET, 0, &rx, &status);
                if (length < 0 || status != 0) {
                    ALOGE("%s interface reset failed", "do_close");
                    // A failed interface reset falls back to a power cycle. The powered flag
                    // follows only those calls that returned 0, so after a refused power-off it
                    // keeps its old value.
                    if (eseSetPower(false) != 0) {
                        ALOGE("Failure to power off the eSE");
                        ALOGE("Failure in recovering eSE !");
                    } else {
                        m.powered = false;
                        if (eseSetPower(true) != 0) {
                            ALOGE("Failure to power on the eSE");
                            ALOGE("Failure in recovering eSE !");
                        } else {
                            m.powered = true;
                        }
                    }
                }
            } else {
                ALOGE("%s Not able to recover from WTX, calling ese_cold_reset", "do_close");
                if (eseIoctl(kColdResetRequest, 0) != 0) ALOGE("ese_cold_reset failed !");
            }
        }
    } else {
        ALOGE("%s: send HALVANE_CMD_CLOSE to TA ", "do_close");
    }

    // Without an open session there is nobody to send the close command to.
    TEEC_Result result = cause;
    // The shared operation is overwritten here, so an exchange that ends in do_close must have
    // taken what it needs from it beforehand.
    if (m.session_open) {
        m.operation = {};
        m.operation.paramTypes = TEEC_PARAM_TYPES(TEEC_NONE, TEEC_NONE, TEEC_NONE, TEEC_NONE);
        result = TEEC_InvokeCommand(&m.session, kCmdClose, &m.operation, &m.return_origin);
    }
    // The session ends either way, so the channel marks go with it; a refused close is logged.
    if (cause == 0 && result != 0) ALOGE("ESE ERROR MESSAGE  0x%08X", result);
    // max_channels can change at run time, so the table size is checked as well to keep the index
    // inside the array. exchange(0) returns the old mark, which limits the log to channels that
    // were open.
    for (int i = 0; i < m.max_channels && i < kChannelTableSize; ++i) {
        if (m.channels[i].open.exchange(0) != 0) ALOGD("Channel number %d marked as closed", i);
    }

    // The client API requires sessions to be closed before their context is finalised, so these
    // two steps cannot be swapped.
    if (m.session_open) {
        ALOGD("%s: TEEC_CloseSession()", "do_close");
        TEEC_CloseSession(&m.session);
    }
    if (m.context_initialised) {
        ALOGD("%s: TEEC_FinalizeContext()", "do_close");
        TEEC_FinalizeContext(&m.context);
    }
    if (eseSetPower(false) != 0)
        ALOGE("Failure to power off the eSE");
    else
        m.powered = false;
    // The flags are cleared only now because the steps above read them to decide what there is to
    // undo. From here halvane_open starts again with a new context.
    m.session_open = false;
    m.context_initialised = false;
    m.ese_open = false;
    ALOGE("%s: exit", "do_close");
    return result;
}

void log_command(const char* label, const uint8_t* apdu, size_t length) {
    // APDU data can carry secrets: only the header goes to the log.
    print_text(label, apdu, static_cast<int>(std::min<size_t>(length, 4)));
    ALOGD("%s length : %zu", label, length);
}

// The status word is the last two bytes of a response: for a 10-byte answer, bytes 8 and 9. A
// shorter answer than two bytes has none, and only its length is logged.
void log_response(const char* label, const uint8_t* response, size_t length) {
    if (length >= 2) print_text(label, response + length - 2, 2);
    ALOGD("%s length : %zu", label, length);
}

// Returns the length of the answer, or -1. The caller holds the module mutex. The argument and
// state checks return before *status is written, so callers preset it to an error.
int transceive_locked(EseSgBuffer* request, EseSgBuffer* response, uint32_t* status) {
    Module& m = module();
    ALOGD("%s: enter", "halvane_transceive");
    // A null data pointer is accepted only together with length 0.
    if (request == nullptr || (request->data == nullptr && request->length != 0)) {
        ALOGE("%s: tx buffer is null", "halvane_transceive");
        return -1;
    }
    if (response == nullptr || (response->data == nullptr && response->length != 0)) {
        ALOGE("%s: rx buffer is null", "halvane_transceive");
        return -1;
    }
    if (status == nullptr) {
        ALOGE("%s: result is null", "halvane_transceive");
        return -1;
    }
    if (request->length > HALVANE_MAX_APDU_LEN) {
        ALOGE("%s: APDU too long %6u max is %6u", "halvane_transceive", request->length,
              HALVANE_MAX_APDU_LEN);
        return -1;
    }
    // All four flags are needed: halvane_open can stop halfway, for instance with a context but no
    // power, and such a state must not reach TEEC_InvokeCommand.
    if (!m.context_initialised || !m.session_open || !m.ese_open || !m.powered) {
        ALOGE("Transceive failed : Context initialized : %d, Session open : %d, eSE open %d, "
              "eSEPowerState : %d",
              m.context_initialised.load(), m.session_open.load(), m.ese_open.load(),
              m.powered.load());
        return -1;
    }
    log_command("tApdu to be sent :", request->data, request->length);

    m.operation = {};
    uint32_t command = kCmdTransceive;
    m.operation.paramTypes = kTypesTransceive;
    // The flag adds a third parameter. Each parameter type takes four bits, so 0xED (input memory
    // D, output memory E) becomes 0x1ED with a value input in the third place. Without the flag,
    // request->parameter is not sent.
    if (request->flag) {
        command = kCmdTransceiveValue;
        m.operation.paramTypes = kTypesTransceiveValue;
        m.operation.params[2].value.a = request->parameter;
    }

    TEEC_Result result = allocate(m, &m.request_memory, request->length);
    if (result == TEEC_SUCCESS) {
        // With length 0 the data pointer may be null, and memcpy must not be given a null pointer
        // even for zero bytes.
        if (request->length != 0)
            std::memcpy(m.request_memory.buffer, request->data, request->length);
        // The fields are parent memory, size and offset. The second allocation runs only if the
        // first succeeded, so one check below covers both.
        m.operation.params[0].memref = {&m.request_memory, request->length, 0};
        result = allocate(m, &m.response_memory, HALVANE_MAX_RESPONSE_LEN);
    }
    if (result != TEEC_SUCCESS) {
        ALOGE("AllocateSharedMemory failed() returned 0x%08X", result);
        // Released before the close sequence, whose interface reset allocates response_memory anew
        // and whose TEEC_FinalizeContext ends the context these memories belong to.
        release_memory(m);
        *status = result;
        close_after_failure(result);
        return -1;
    }
    // Clears the memory so that it holds no leftover bytes before the TA writes its answer.
    std::memset(m.response_memory.buffer, 0, HALVANE_MAX_RESPONSE_LEN);
    m.operation.params[1].memref = {&m.response_memory, HALVANE_MAX_RESPONSE_LEN, 0};

    ALOGD("%s: send HALVANE_CMD_TRANSCEIVE to TA", "halvane_transceive");
    result = TEEC_InvokeCommand(&m.session, command, &m.operation, &m.return_origin);
    *status = result;
    if (result != TEEC_SUCCESS) {
        ALOGE("Transceive failed() returned 0x%08X", result);
        release_memory(m);
        // Only a dead TA or a WTX timeout ends the session. Other errors leave it open, and the
        // next APDU can be sent without halvane_open.
        if (result == TEEC_ERROR_TARGET_DEAD || result == kWtxTimeout) close_after_failure(result);
        return -1;
    }
    // On return the TA has replaced the size, which went in as the capacity, with the length of
    // its answer.
    size_t length = m.operation.params[1].memref.size;
    if (length > HALVANE_MAX_RESPONSE_LEN) {
        // The response cannot be larger than the memory it was written to.
        ALOGE("%s: response length %zu exceeds %u", "halvane_transceive", length,
              HALVANE_MAX_RESPONSE_LEN);
        release_memory(m);
        *status = TEEC_ERROR_GENERIC;
        return -1;
    }
    // The copy is given the caller's capacity, while the return value is the full answer length. A
    // caller with a smaller buffer must compare the two before reading.
    memscpy(response->data, response->length, m.response_memory.buffer, length);
    log_response("rApdu received :", static_cast<const uint8_t*>(m.response_memory.buffer), length);
    release_memory(m);
    ALOGD("%s: exit", "halvane_transceive");
    return static_cast<int>(length);
}

// Sends the request type and one value, and returns the answer length or -1. Unlike
// transceive_locked it does not start the close sequence on failure, which is what lets do_close
// call it.
int generic_locked(HALVANE_Cmd_Generic_Tag type, uint32_t value, EseSgBuffer* response,
                   uint32_t* status) {
    Module& m = module();
    ALOGD("%s: enter", "halvane_generic");
    // The enum is unsigned, so one upper bound is enough: 4 passes, 5 is refused.
    if (type > HALVANE_GENERIC_OSU_STATE) {
        ALOGE("Invalid reqType for generic command");
        return -1;
    }
    if (response == nullptr || (response->data == nullptr && response->length != 0)) {
        ALOGE("%s: rx buffer is null", "halvane_generic");
        return -1;
    }
    if (status == nullptr) {
        ALOGE("%s: result is null", "halvane_generic");
        return -1;
    }
    m.operation = {};
    m.operation.paramTypes = kTypesGeneric;
    // The type travels in value.a and its argument in value.b.
    m.operation.params[0].value = {static_cast<uint32_t>(type), value};
    TEEC_Result result = allocate(m, &m.response_memory, HALVANE_MAX_RESPONSE_LEN);
    *status = result;
    if (result != TEEC_SUCCESS) {
        ALOGE("AllocateSharedMemory failed() returned 0x%08X", result);
        m.response_memory = {};
        return -1;
    }
    std::memset(m.response_memory.buffer, 0, HALVANE_MAX_RESPONSE_LEN);
    m.operation.params[1].memref = {&m.response_memory, HALVANE_MAX_RESPONSE_LEN, 0};
    result = TEEC_InvokeCommand(&m.session, kCmdGeneric, &m.operation, &m.return_origin);
    *status = result;
    if (result != TEEC_SUCCESS) {
        ALOGE("Transceive failed() returned 0x%08X", result);
        release_memory(m);
        return -1;
    }
    size_t length = m.operation.params[1].memref.size;
    if (length > HALVANE_MAX_RESPONSE_LEN) {
        ALOGE("%s: response length %zu exceeds %u", "halvane_generic", length,
              HALVANE_MAX_RESPONSE_LEN);
        release_memory(m);
        *status = TEEC_ERROR_GENERIC;
        return -1;
    }
    memscpy(response->data, response->length, m.response_memory.buffer, length);
    // Generic answers are answers-to-reset or empty: at most an ATR's length is shown.
    print_text("rApdu received :", static_cast<const uint8_t*>(m.response_memory.buffer),
               static_cast<int>(std::min<size_t>(length, kMaxAtrLength)));
    release_memory(m);
    ALOGD("%s: exit", "halvane_generic");
    return static_cast<int>(length);
}

}  // namespace halvane

using halvane::module;

// Resumes at the first step not yet done, so a call after a partial failure repeats only what is
// missing. Returns 0 at once when the link is fully open.
KV_EXPORT uint32_t halvane_open() {
    halvane::Module& m = module();
    std::lock_guard<std::mutex> lock(m.mutex);
    ALOGE("%s: enter", "halvane_open");
    if (m.context_initialised && m.session_open && m.ese_open) return 0;
    if (!m.context_initialised) {
        ALOGD("%s: TEEC_InitializeContext", "halvane_open");
        m.last_result = TEEC_InitializeContext(nullptr, &m.context);
        if (m.last_result != TEEC_SUCCESS) {
            ALOGE("%s: TEEC_InitializeContext() ERROR MESSAGE  0x%08X", "halvane_open",
                  m.last_result);
            return m.last_result;
        }
        m.context_initialised = true;
    }
    // Power has to be on before the session is opened. On failure the context stays initialised,
    // and the next call goes on from this step.
    if (eseSetPower(true) != 0) {
        ALOGE("eSE not powered on");
        m.powered = false;
        return TEEC_ERROR_GENERIC;
    }
    m.powered = true;
    if (!m.session_open) {
        ALOGD("%s: TEEC_OpenSession with TA", "halvane_open");
        m.operation = {};
        m.operation.paramTypes = TEEC_PARAM_TYPES(TEEC_NONE, TEEC_NONE, TEEC_NONE, TEEC_NONE);
        m.last_result = TEEC_OpenSession(&m.context, &m.session, &halvane::kTaUuid, TEEC_LOGIN_USER,
                                         nullptr, &m.operation, &m.return_origin);
        if (m.last_result != TEEC_SUCCESS) {
            ALOGE("TEEC_OpenSession() failed : 0x%08X", m.last_result);
            // session_open is still false, so do_close sends no close command and returns the
            // error passed to it.
            return halvane::do_close(m.last_result);
        }
        m.session_open = true;
    }
    if (m.ese_open) {
        ALOGE("%s: exit, result=%d", "halvane_open", static_cast<int>(m.last_result));
    } else {
        ALOGE("%s: send HALVANE_CMD_OPEN to TA ", "halvane_open");
        m.operation = {};
        m.operation.paramTypes = TEEC_PARAM_TYPES(TEEC_NONE, TEEC_NONE, TEEC_NONE, TEEC_NONE);
        m.last_result =
                TEEC_InvokeCommand(&m.session, halvane::kCmdOpen, &m.operation, &m.return_origin);
        if (m.last_result != TEEC_SUCCESS) {
            ALOGE("HALVANE_CMD_OPEN failed : 0x%08X", m.last_result);
            // Here the session is open, so do_close returns the result of the close command. That
            // is only logged; the caller gets the error of the open command from last_result.
            uint32_t closed = halvane::do_close(m.last_result);
            if (closed != 0) ALOGE("do_close failed : 0x%08X", closed);
        } else {
            m.ese_open = true;
            ALOGE("%s: exit, result=%d", "halvane_open", 0);
        }
    }
    return m.last_result;
}

KV_EXPORT uint32_t halvane_close(uint32_t status) {
    halvane::Module& m = module();
    std::lock_guard<std::mutex> lock(m.mutex);
    // One flag is enough, so a half-finished open is torn down too. The status becomes the cause:
    // 0 is a normal close, and the WTX timeout code starts the recovery.
    if (m.any_session_flag()) return halvane::do_close(status);
    ALOGE("Session already closed, ignore close request");
    return 0;
}

KV_EXPORT int halvane_transceive(EseSgBuffer* request, EseSgBuffer* response, uint32_t* status) {
    std::lock_guard<std::mutex> lock(module().mutex);
    return halvane::transceive_locked(request, response, status);
}

KV_EXPORT int halvane_generic(HALVANE_Cmd_Generic_Tag type, uint32_t value, EseSgBuffer* response,
                              uint32_t* status) {
    std::lock_guard<std::mutex> lock(module().mutex);
    return halvane::generic_locked(type, value, response, status);
}

// atr must have room for 33 bytes. On failure neither atr nor *length is written.
KV_EXPORT uint32_t halvane_getATR(uint8_t* atr, uint32_t* length) {
    ALOGD("%s: enter", "halvane_getATR");
    if (atr == nullptr || length == nullptr) {
        ALOGE("Invalid input argument");
        return TEEC_ERROR_GENERIC;
    }
    // Held until the copy out of rApdu is done, as another channel operation would overwrite it.
    // halvane_generic takes the module mutex inside, which keeps the required lock order.
    std::lock_guard<std::mutex> channel(module().channel_lock);
    uint32_t status = TEEC_ERROR_GENERIC;
    // For vendor 2 the answer-to-reset comes from an interface reset, so on those chips asking for
    // it also resets the interface.
    HALVANE_Cmd_Generic_Tag type =
            eseGetVendorId() == 2 ? HALVANE_GENERIC_INTERFACE_RESET : HALVANE_GENERIC_GET_ATR;
    int n = halvane_generic(type, 0, &rx, &status);
    if (n < 0 || status != 0) {
        ALOGE("getATR failed");
        return status;
    }
    if (static_cast<uint32_t>(n) > halvane::kMaxAtrLength) {
        ALOGE("getATR failed");
        return TEEC_ERROR_GENERIC;
    }
    *length = static_cast<uint32_t>(n);
    std::memcpy(atr, rApdu, static_cast<size_t>(n));
    ALOGD("%s: exit", "halvane_getATR");
    return status;
}

// Reads three atomics without the mutex, so it does not wait for a running exchange. The result is
// a snapshot that may be outdated by the time the caller uses it.
KV_EXPORT bool isSELinkActive() {
    halvane::Module& m = module();
    return m.context_initialised && m.session_open && m.ese_open;
}

KV_EXPORT void prepare_and_do_transceive(const uint8_t* apdu, int length, uint8_t* response,
                                         int response_capacity, bool flag, int* response_length) {
    if (apdu == nullptr || response == nullptr || response_length == nullptr || length < 0 ||
        response_capacity < 0 || response_capacity > static_cast<int>(HALVANE_MAX_RESPONSE_LEN)) {
        ALOGE("Invalid input !");
        return;
    }
    std::lock_guard<std::mutex> channel(module().channel_lock);
    // With the flag set the TA receives the parameter 0; the 255 used otherwise stays in the
    // descriptor and is not sent. The const_cast is needed because the descriptor is shared with
    // responses; the request data is only read.
    tx = {const_cast<uint8_t*>(apdu), flag, flag ? 0u : 255u, static_cast<uint32_t>(length)};
    uint32_t status = TEEC_ERROR_GENERIC;
    int n = halvane_transceive(&tx, &rx, &status);
    // The caller reads *response_length bytes from its buffer and takes the last two as the
    // status word: an answer is handed over whole or not at all (-1, as for a failed exchange).
    *response_length = -1;
    // A status word alone, such as 90 00, is the shortest valid answer, hence at least 2 bytes.
    if (n < 2 || status != 0) return;
    if (n > response_capacity) {
        ALOGE("%s: response of %d bytes, capacity %d", "prepare_and_do_transceive", n,
              response_capacity);
        return;
    }
    std::memcpy(response, rApdu, static_cast<size_t>(n));
    *response_length = n;
}

KV_EXPORT int ese_cold_reset() {
    // Argument 0 performs the reset, as in do_close; the same request with 1 or 2 switches the
    // protection on or off.
    return eseIoctl(halvane::kColdResetRequest, 0);
}

KV_EXPORT int do_cold_reset_protection(bool enable) {
    return eseIoctl(halvane::kColdResetRequest, enable ? 1 : 2);
}
