// The simulated trusted application in front of the secure element: session, open and close of
// the eSE link, APDU transceive (plain and with a value), generic commands; records what it
// received (the newest kRecordLimit invocations) and accepts injected faults.
#pragma once

#include "secure_element.h"

#include <tee_sim.h>

#include <chrono>
#include <deque>
#include <memory>
#include <optional>

namespace se_sim {

constexpr TEEC_UUID kSeTaUuid = {
        0x32552b22, 0x89fe, 0x42b4, {0x8a, 0x45, 0xa0, 0xc4, 0xe2, 0xdb, 0x03, 0x26}};

constexpr uint32_t kCmdTransceive = 0x10000000;
constexpr uint32_t kCmdOpen = 0x10000001;
constexpr uint32_t kCmdClose = 0x10000002;
constexpr uint32_t kCmdTransceiveValue = 0x10000003;
constexpr uint32_t kCmdGeneric = 0x20000000;

struct TaRecord {
    uint32_t command;
    uint32_t param_types;  // as the application sees them
    uint32_t a, b;         // the value parameter, when there is one
    Bytes apdu;            // transceive commands
};

class SeTrustedApp : public tee_sim::TrustedApp {
  public:
    explicit SeTrustedApp(std::shared_ptr<SecureElement> se);

    TEEC_Result open_session(uint32_t login, uint32_t param_types, tee_sim::TaParam params[4],
                             void** session) override;
    void close_session(void* session) override;
    TEEC_Result invoke(void* session, uint32_t command, uint32_t param_types,
                       tee_sim::TaParam params[4]) override;

    // The (skip + 1)-th following invocation of `command` (0: any) returns `result` unprocessed.
    void fail_next(uint32_t command, TEEC_Result result, int skip = 0);
    // A coming transceive or generic command answers these bytes (as far as they fit) and
    // reports `reported_size` as the response length, with success. Overrides queue up and
    // are used once each, in order.
    void override_next_response(const Bytes& bytes, size_t reported_size);
    void clear_overrides();
    // Every invocation first waits this long.
    void set_delay(std::chrono::milliseconds delay);

    // The newest kRecordLimit invocations, oldest first.
    std::vector<TaRecord> records() const;
    void clear_records();
    uint32_t last_login() const;
    std::optional<uint32_t> osu_state() const;
    std::optional<uint32_t> ifs() const;
    SecureElement& secure_element() { return *se_; }

  private:
    TEEC_Result reply(tee_sim::TaParam& out, const Bytes& response);

    std::shared_ptr<SecureElement> se_;
    mutable std::mutex mutex_;
    struct Fault {
        uint32_t command;
        TEEC_Result result;
        int skip;
    };
    std::vector<Fault> faults_;
    std::deque<std::pair<Bytes, size_t>> overrides_;
    std::chrono::milliseconds delay_{0};
    std::deque<TaRecord> records_;
    uint32_t last_login_ = 0;
    std::optional<uint32_t> osu_state_, ifs_;
};

// Registers `ta` under the application's UUID with the host TEE.
void register_trusted_app(std::shared_ptr<SeTrustedApp> ta);
// Makes `se` follow the eSE utility library fake: power off and on, and the cold-reset request.
void follow_vendor_power(std::shared_ptr<SecureElement> se);

}  // namespace se_sim
