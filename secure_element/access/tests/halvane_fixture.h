// Test fixture: libhalvane in front of the simulated trusted application and secure element,
// with the eSE utility library fake and a capture of the library's log lines.
#pragma once

#include <halvane.h>
#include <se_trusted_app.h>
#include <seravo_fake.h>

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace halvane_test {

using se_sim::Bytes;

class HalvaneTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Configures the vendor number before the first call of a test.
    void use_vendor(int vendor) { seravo_fake::set_vendor_id(vendor); }
    bool logged(const std::string& text) const;
    std::vector<std::string> log_lines() const;
    void clear_log();
    // Opens a logical channel to `aid`; returns the channel number or -1.
    int open_logical(const Bytes& aid, uint32_t* result = nullptr);
    // The class bytes of the SELECT commands the card received, in order.
    std::vector<uint8_t> select_classes() const;
    uint32_t transmit(const Bytes& apdu, Bytes* response);

    std::shared_ptr<se_sim::SecureElement> se_;
    std::shared_ptr<se_sim::SeTrustedApp> ta_;
    Bytes buffer_ = Bytes(HALVANE_MAX_RESPONSE_LEN);

    static const Bytes kAidA, kAidB, kAidC;

  private:
    static void capture(int prio, const char* tag, const char* text, void* ctx);
    mutable std::mutex log_mutex_;
    std::vector<std::string> log_;
};

}  // namespace halvane_test
