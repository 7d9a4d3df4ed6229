/*
 * Sets up the simulated card, trusted application and vendor library around each test, and takes
 * them down again with a check that nothing leaked. The card and its three applets are built
 * first, then the trusted application that talks to the card, then the link from vendor power to
 * the card. Log lines arrive through a static callback that gets the fixture as its context
 * pointer; the mutex guards the list because tests may log from several threads. The small helpers
 * wrap the library calls and share one response buffer, so they are for one thread at a time.
 */
#include "halvane_fixture.h"

#include <log_capture.h>
#include <tee_sim.h>

#include <cstring>

namespace halvane_test {

const Bytes HalvaneTest::kAidA = {0xA0, 0x00, 0x00, 0x01, 0x51, 0x00};
const Bytes HalvaneTest::kAidB = {0xA0, 0x00, 0x00, 0x01, 0x52, 0x00};
const Bytes HalvaneTest::kAidC = {0xA0, 0x00, 0x00, 0x01, 0x53, 0x00};

void HalvaneTest::capture(int, const char* tag, const char* text, void* ctx) {
    auto* self = static_cast<HalvaneTest*>(ctx);
    std::lock_guard<std::mutex> lock(self->log_mutex_);
    self->log_.push_back(std::string(tag) + ": " + text);
}

void HalvaneTest::SetUp() {
    log_stderr_set_quiet(1);
    log_capture_set(&HalvaneTest::capture, this);
    seravo_fake::reset();
    seravo_fake::set_vendor_id(3);
    tee_sim::reset_faults();
    se_ = std::make_shared<se_sim::SecureElement>();
    se_->add_applet({kAidA, {0x6F, 0x03, 0x84, 0x01, 0x51}, 0x9000});
    se_->add_applet({kAidB, {0x6F, 0x03, 0x84, 0x01, 0x52}, 0x9000});
    se_->add_applet({kAidC, {0x6F, 0x03, 0x84, 0x01, 0x53}, 0x9000});
    ta_ = std::make_shared<se_sim::SeTrustedApp>(se_);
    se_sim::register_trusted_app(ta_);
    se_sim::follow_vendor_power(se_);
}

void HalvaneTest::TearDown() {
    // Closing comes first, because the counts below must be zero once the library has let go of
    // its session, context and shared memory.
    halvane_close(0);
    resetChannelState();
    tee_sim::Stats stats = tee_sim::stats();
    EXPECT_EQ(stats.contexts, 0);
    EXPECT_EQ(stats.sessions, 0);
    EXPECT_EQ(stats.shared_memory, 0);
    tee_sim::unregister_ta(se_sim::kSeTaUuid);
    tee_sim::reset_faults();
    seravo_fake::reset();
    // The callback holds a pointer to this fixture, so it is removed before the object goes away.
    log_capture_set(nullptr, nullptr);
}

bool HalvaneTest::logged(const std::string& text) const {
    std::lock_guard<std::mutex> lock(log_mutex_);
    for (const std::string& line : log_)
        if (line.find(text) != std::string::npos) return true;
    return false;
}

std::vector<std::string> HalvaneTest::log_lines() const {
    std::lock_guard<std::mutex> lock(log_mutex_);
    return log_;
}

void HalvaneTest::clear_log() {
    std::lock_guard<std::mutex> lock(log_mutex_);
    log_.clear();
}

int HalvaneTest::open_logical(const Bytes& aid, uint32_t* result) {
    int number = -1;
    int length = 0;
    uint32_t r = openChannel(aid, 0x00, &number, buffer_.data(), &length, false);
    if (result != nullptr) *result = r;
    return r == 0 ? number : -1;
}

std::vector<uint8_t> HalvaneTest::select_classes() const {
    std::vector<uint8_t> classes;
    for (const se_sim::ApduRecord& record : se_->apdu_log())
        if (record.command.size() >= 2 && record.command[1] == 0xA4)
            classes.push_back(record.command[0]);
    return classes;
}

uint32_t HalvaneTest::transmit(const Bytes& apdu, Bytes* response) {
    int length = 0;
    uint32_t r = transmitApdu(apdu, false, 0, buffer_.data(), &length);
    if (response != nullptr)
        response->assign(buffer_.begin(), buffer_.begin() + (length > 0 ? length : 0));
    return r;
}

}  // namespace halvane_test
