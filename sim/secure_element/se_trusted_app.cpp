/*
 * Plays the trusted application between a client and a simulated secure element. A client opens a
 * session, opens the eSE link in it and then sends APDUs, which go to the SecureElement and come
 * back through one reply routine; generic commands need no open link. Tests steer it with queued
 * faults, queued response overrides and a delay, and read back what each invocation carried. The
 * mutex guards these controls and records but is not held while the element works or the delay
 * runs.
 */
#include "se_trusted_app.h"

#include <seravo_fake.h>

#include <cstring>
#include <thread>

namespace se_sim {

namespace {

// Parameter types as the application sees them (memory references by direction).
constexpr uint32_t kTypesTransceive =
        TEEC_PARAM_TYPES(TEEC_MEMREF_TEMP_INPUT, TEEC_MEMREF_TEMP_OUTPUT, 0, 0);
// Types are compared for an exact match, so a missing or extra parameter is refused. The output
// reference is parameter 1 in all three layouts, which is where invoke has reply write.
constexpr uint32_t kTypesTransceiveValue =
        TEEC_PARAM_TYPES(TEEC_MEMREF_TEMP_INPUT, TEEC_MEMREF_TEMP_OUTPUT, TEEC_VALUE_INPUT, 0);
constexpr uint32_t kTypesGeneric =
        TEEC_PARAM_TYPES(TEEC_VALUE_INPUT, TEEC_MEMREF_TEMP_OUTPUT, 0, 0);

constexpr uint32_t kColdResetRequest = 0xC010E908;

// The link state belongs to one session: opening the link in one does not open it for another.
struct Session {
    bool ese_open = false;
};

}  // namespace

SeTrustedApp::SeTrustedApp(std::shared_ptr<SecureElement> se) : se_(std::move(se)) {}

TEEC_Result SeTrustedApp::open_session(uint32_t login, uint32_t param_types, tee_sim::TaParam*,
                                       void** session) {
    if (param_types != 0) return TEEC_ERROR_BAD_PARAMETERS;
    std::lock_guard<std::mutex> lock(mutex_);
    last_login_ = login;
    *session = new Session;
    return TEEC_SUCCESS;
}

void SeTrustedApp::close_session(void* session) {
    delete static_cast<Session*>(session);
}

void SeTrustedApp::fail_next(uint32_t command, TEEC_Result result, int skip) {
    std::lock_guard<std::mutex> lock(mutex_);
    faults_.push_back({command, result, skip});
}

void SeTrustedApp::override_next_response(const Bytes& bytes, size_t reported_size) {
    std::lock_guard<std::mutex> lock(mutex_);
    overrides_.emplace_back(bytes, reported_size);
}

void SeTrustedApp::clear_overrides() {
    std::lock_guard<std::mutex> lock(mutex_);
    overrides_.clear();
}

void SeTrustedApp::set_delay(std::chrono::milliseconds delay) {
    std::lock_guard<std::mutex> lock(mutex_);
    delay_ = delay;
}

std::vector<TaRecord> SeTrustedApp::records() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return {records_.begin(), records_.end()};
}

void SeTrustedApp::clear_records() {
    std::lock_guard<std::mutex> lock(mutex_);
    records_.clear();
}

uint32_t SeTrustedApp::last_login() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return last_login_;
}

std::optional<uint32_t> SeTrustedApp::osu_state() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return osu_state_;
}

std::optional<uint32_t> SeTrustedApp::ifs() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return ifs_;
}

// Writes a response into the output reference; one that does not fit reports its size with
// TEEC_ERROR_SHORT_BUFFER. A queued override replaces the response and its reported size.
TEEC_Result SeTrustedApp::reply(tee_sim::TaParam& out, const Bytes& response) {
    // Taken off the queue under the lock, so two concurrent replies cannot use the same override.
    std::optional<std::pair<Bytes, size_t>> forced;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!overrides_.empty()) {
            forced = std::move(overrides_.front());
            overrides_.pop_front();
        }
    }
    if (forced) {
        // Copies no more than the buffer holds, yet reports the size the test asked for, even a
        // false one. Two bytes queued with a reported size of 300 put two bytes in the buffer, set
        // the size to 300 and return success.
        size_t n = std::min(forced->first.size(), out.size);
        if (n != 0) std::memcpy(out.buffer, forced->first.data(), n);
        out.size = forced->second;
        return TEEC_SUCCESS;
    }
    if (response.size() > out.size) {
        // Nothing is copied in this case. A 258-byte response for a 256-byte buffer sets the size
        // to 258, so the client knows how much to provide.
        out.size = response.size();
        return TEEC_ERROR_SHORT_BUFFER;
    }
    // memcpy must not be given a null pointer even for zero bytes, and an empty vector may have
    // one.
    if (!response.empty()) std::memcpy(out.buffer, response.data(), response.size());
    out.size = response.size();
    return TEEC_SUCCESS;
}

// Picks a due fault, waits out the delay, runs the command, lets the fault replace the result and
// records the call. Cases leave by break rather than return so that failed calls reach the record
// as well.
TEEC_Result SeTrustedApp::invoke(void* session, uint32_t command, uint32_t param_types,
                                 tee_sim::TaParam params[4]) {
    auto* s = static_cast<Session*>(session);
    TaRecord record{command, param_types, 0, 0, {}};
    std::chrono::milliseconds delay;
    std::optional<TEEC_Result> fault;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        delay = delay_;
        // Takes the first matching fault whose skip count is used up. With skip 2, the first two
        // matching calls lower it to 0 and the third fails. The search ends at the fault that
        // fires, so later entries do not count this call, and erasing it leaves the iterator
        // invalid, which makes the break necessary.
        for (auto it = faults_.begin(); it != faults_.end(); ++it) {
            if (it->command != 0 && it->command != command) continue;
            if (it->skip-- > 0) continue;
            fault = it->result;
            faults_.erase(it);
            break;
        }
    }
    // Slept without the lock, so other threads can still read records or change settings.
    if (delay.count() > 0) std::this_thread::sleep_for(delay);

    TEEC_Result result = TEEC_SUCCESS;
    switch (command) {
        case kCmdOpen:
        case kCmdClose:
            if (param_types != 0) {
                result = TEEC_ERROR_BAD_PARAMETERS;
            } else if (!fault) {
                // Opening needs a powered element but closing does not. A faulted call skips this
                // and leaves the link state as it was.
                if (command == kCmdOpen && !se_->powered())
                    result = TEEC_ERROR_COMMUNICATION;
                else
                    s->ese_open = command == kCmdOpen;
            }
            break;
        case kCmdTransceive:
        case kCmdTransceiveValue: {
            uint32_t expected =
                    command == kCmdTransceive ? kTypesTransceive : kTypesTransceiveValue;
            if (param_types != expected) {
                result = TEEC_ERROR_BAD_PARAMETERS;
                break;
            }
            // Stored before the fault check, so the record of a faulted command still shows its
            // APDU. A call with wrong parameter types is recorded with an empty one.
            record.apdu.assign(params[0].buffer, params[0].buffer + params[0].size);
            if (command == kCmdTransceiveValue) record.a = params[2].a;
            // The element never sees a faulted command, and a queued override stays for a later
            // call.
            if (fault) break;
            if (!s->ese_open) {
                result = TEEC_ERROR_BAD_STATE;
            } else if (!se_->powered()) {
                result = TEEC_ERROR_COMMUNICATION;
            } else {
                // The element processes the command before the reply is written, so its effects
                // stay even when the buffer is too short or an override replaces the answer.
                result = reply(params[1], se_->process(params[0].buffer, params[0].size));
            }
            break;
        }
        case kCmdGeneric: {
            if (param_types != kTypesGeneric) {
                result = TEEC_ERROR_BAD_PARAMETERS;
                break;
            }
            record.a = params[0].a;
            record.b = params[0].b;
            if (fault) break;
            Bytes response;
            // The first value selects the operation and the second is its argument, used only by 3
            // and 4.
            switch (params[0].a) {
                case 0:  // answer-to-reset
                case 1:  // interface reset: the link restarts, the card answers its ATR again
                    response = se_->atr();
                    break;
                case 2:  // hard reset
                    se_->reset();
                    break;
                case 3: {
                    // The braces of this case release the lock before reply is called, which takes
                    // the same mutex and would otherwise deadlock.
                    std::lock_guard<std::mutex> lock(mutex_);
                    ifs_ = params[0].b;
                    break;
                }
                case 4: {
                    std::lock_guard<std::mutex> lock(mutex_);
                    osu_state_ = params[0].b;
                    break;
                }
                default:
                    result = TEEC_ERROR_BAD_PARAMETERS;
                    break;
            }
            // Operations 2 to 4 answer with an empty response, which sets the output size to 0
            // unless an override is queued. An unknown operation skips the reply and leaves the
            // queue untouched.
            if (result == TEEC_SUCCESS) result = reply(params[1], response);
            break;
        }
        default:
            result = TEEC_ERROR_NOT_SUPPORTED;
            break;
    }
    // The fault wins over any other result, including bad parameters and an unsupported command.
    if (fault) result = *fault;
    // Records are added at the end of a call, so concurrent calls appear in the order they finish,
    // not the order they began.
    std::lock_guard<std::mutex> lock(mutex_);
    keep_record(records_, std::move(record));
    return result;
}

void register_trusted_app(std::shared_ptr<SeTrustedApp> ta) {
    tee_sim::register_ta(kSeTaUuid, std::move(ta));
}

void follow_vendor_power(std::shared_ptr<SecureElement> se) {
    // The observer holds its own reference to the element, which keeps it alive for as long as the
    // observer exists.
    seravo_fake::set_observer([se](const seravo_fake::Call& call) {
        if (call.kind == seravo_fake::Call::SetPower) {
            // Both switching off and switching on reset the element, so no logical channel stays
            // open across a power change.
            se->reset();
            se->set_powered(call.request != 0);
        } else if (call.kind == seravo_fake::Call::Ioctl && call.request == kColdResetRequest &&
                   call.arg == 0) {
            se->reset();
        }
    });
}

}  // namespace se_sim
