/*
 * Tests the simulated secure element in two ways: directly with raw APDUs, and through a trusted
 * application reached with the TEE client API. The fixture builds element, application, session
 * and two shared buffers afresh for each test. Its call() fills op_ and invokes, and output()
 * reads the answer size back from the same op_, so it describes the latest invocation only. Tests
 * also keep hold of the element and the application, to set faults and read logs.
 */
#include "se_trusted_app.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using se_sim::Bytes;

TEST(SecureElement, AnswersIso7816Commands) {
    se_sim::SecureElement se;
    se.set_max_channels(3);
    // The applets differ in select status: two return their FCI, with 0x9000 or 0x6283, and the
    // one with 0x6985 returns the status alone.
    se.add_applet({{0xA0, 0x00, 0x00, 0x01}, {0x6F, 0x01, 0x84}, 0x9000});
    se.add_applet({{0xA0, 0x00, 0x00, 0x02}, {0x6F, 0x00}, 0x6283});
    se.add_applet({{0xA0, 0x00, 0x00, 0x03}, {0x6F, 0x00}, 0x6985});
    se.script({0x80, 0xCA, 0x00, 0x01}, {0x11, 0x90, 0x00});
    struct Step {
        Bytes command, response;
    };
    // The steps depend on their order, since they act on the channels left open by earlier ones.
    // With a limit of 3, two opens give channels 1 and 2 and the third fails; closing 1 later
    // makes it the next one handed out.
    const Step steps[] = {
            {{0x00, 0x70, 0x00, 0x00, 0x01}, {0x01, 0x90, 0x00}},  // open 1
            {{0x00, 0x70, 0x00, 0x00, 0x01}, {0x02, 0x90, 0x00}},  // open 2
            {{0x00, 0x70, 0x00, 0x00, 0x01}, {0x6A, 0x81}},        // none left
            {{0x01, 0xA4, 0x04, 0x00, 0x04, 0xA0, 0x00, 0x00, 0x01, 0x00},
             {0x6F, 0x01, 0x84, 0x90, 0x00}},
            {{0x02, 0xA4, 0x04, 0x00, 0x04, 0xA0, 0x00, 0x00, 0x02, 0x00},
             {0x6F, 0x00, 0x62, 0x83}},
            {{0x02, 0xA4, 0x04, 0x00, 0x04, 0xA0, 0x00, 0x00, 0x03, 0x00}, {0x69, 0x85}},
            {{0x02, 0xA4, 0x04, 0x00, 0x04, 0xA0, 0x00, 0x00, 0x09, 0x00}, {0x6A, 0x82}},
            {{0x00, 0xA4, 0x04, 0x00, 0x00}, {0x90, 0x00}},  // default applet
            {{0x03, 0xA4, 0x04, 0x00, 0x00}, {0x68, 0x81}},  // closed channel
            {{0x40, 0xCA, 0x00, 0x01}, {0x68, 0x81}},        // channel 4
            {{0x80, 0xCA, 0x00, 0x01}, {0x11, 0x90, 0x00}},  // scripted
            {{0x80, 0xCA, 0x00, 0x02}, {0x6D, 0x00}},
            {{0x00, 0x70, 0x80, 0x01}, {0x90, 0x00}},  // close 1
            {{0x01, 0xCA, 0x00, 0x01}, {0x68, 0x81}},
            {{0x00, 0x70, 0x80, 0x01}, {0x68, 0x81}},
            {{0x00, 0x70, 0x00, 0x00, 0x01}, {0x01, 0x90, 0x00}},  // lowest free
            {{0x00, 0xA4}, {0x67, 0x00}},
            {{0x00, 0xA4, 0x04, 0x00, 0x05, 0xA0}, {0x67, 0x00}},
    };
    for (const Step& step : steps) {
        EXPECT_EQ(se.process(step.command.data(), step.command.size()), step.response)
                << "command of " << step.command.size() << " bytes, INS "
                << int(step.command.size() > 1 ? step.command[1] : 0);
    }
    // Refused and malformed commands are logged as well, so the log has one entry for each step.
    EXPECT_EQ(se.apdu_log().size(), std::size(steps));
    se.reset();
    EXPECT_FALSE(se.channel_open(1));
    EXPECT_TRUE(se.channel_open(0));
}

// Command i of a run: distinct bytes for each.
Bytes numbered(size_t i) {
    // The index fills the last two bytes, so commands repeat only after 65536.
    return {0x80, 0xCA, static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i)};
}

// A long run (a fuzzer's) keeps the newest records only.
TEST(SecureElement, LogKeepsTheNewestCommands) {
    se_sim::SecureElement se;
    // Three commands beyond the limit push out numbers 0 to 2, which leaves number 3 at the front.
    const size_t total = se_sim::kRecordLimit + 3;
    for (size_t i = 0; i < total; ++i) se.process(numbered(i).data(), 4);
    std::vector<se_sim::ApduRecord> log = se.apdu_log();
    ASSERT_EQ(log.size(), se_sim::kRecordLimit);
    EXPECT_EQ(log.front().command, numbered(3));
    EXPECT_EQ(log.back().command, numbered(total - 1));
    EXPECT_EQ(log.back().response, (Bytes{0x6D, 0x00}));
}

TEST(SecureElement, ClassBytesName19Channels) {
    EXPECT_EQ(se_sim::channel_of_class(0x00), 0);
    EXPECT_EQ(se_sim::channel_of_class(0x03), 3);
    EXPECT_EQ(se_sim::channel_of_class(0x81), 1);
    EXPECT_EQ(se_sim::channel_of_class(0x40), 4);
    EXPECT_EQ(se_sim::channel_of_class(0x4F), 19);
}

}  // namespace

namespace {

// The trusted application seen through the TEE client, as the library uses it.
class TrustedAppTest : public ::testing::Test {
  protected:
    void SetUp() override {
        se_ = std::make_shared<se_sim::SecureElement>();
        ta_ = std::make_shared<se_sim::SeTrustedApp>(se_);
        // Registration comes first, because the session is opened by the application's UUID.
        se_sim::register_trusted_app(ta_);
        ASSERT_EQ(TEEC_InitializeContext(nullptr, &ctx_), TEEC_SUCCESS);
        ASSERT_EQ(TEEC_OpenSession(&ctx_, &session_, &se_sim::kSeTaUuid, TEEC_LOGIN_USER, nullptr,
                                   nullptr, nullptr),
                  TEEC_SUCCESS);
        for (TEEC_SharedMemory* m : {&in_, &out_}) {
            // Each buffer holds 300 bytes, so an APDU passed to call() must not be longer.
            m->size = 300;
            m->flags = TEEC_MEM_INPUT | TEEC_MEM_OUTPUT;
            ASSERT_EQ(TEEC_AllocateSharedMemory(&ctx_, m), TEEC_SUCCESS);
        }
    }
    void TearDown() override {
        // Memory and session are released before the context they belong to.
        TEEC_ReleaseSharedMemory(&in_);
        TEEC_ReleaseSharedMemory(&out_);
        TEEC_CloseSession(&session_);
        TEEC_FinalizeContext(&ctx_);
        tee_sim::unregister_ta(se_sim::kSeTaUuid);
    }
    // The types hold one parameter per four bits, lowest first: 0xED is a partial input memref,
    // then a partial output memref, and 0 means no parameters. out_size is the room offered for
    // the answer; the call replaces it with the size produced.
    TEEC_Result call(uint32_t command, uint32_t types = 0, const Bytes& apdu = {},
                     size_t out_size = 300) {
        op_ = {};
        op_.paramTypes = types;
        if (!apdu.empty()) std::memcpy(in_.buffer, apdu.data(), apdu.size());
        op_.params[0].memref = {&in_, apdu.size(), 0};
        op_.params[1].memref = {&out_, out_size, 0};
        return TEEC_InvokeCommand(&session_, command, &op_, nullptr);
    }
    Bytes output() const {
        auto* p = static_cast<const uint8_t*>(out_.buffer);
        return Bytes(p, p + op_.params[1].memref.size);
    }

    std::shared_ptr<se_sim::SecureElement> se_;
    std::shared_ptr<se_sim::SeTrustedApp> ta_;
    TEEC_Context ctx_{};
    TEEC_Session session_{};
    TEEC_SharedMemory in_{}, out_{};
    TEEC_Operation op_{};
};

TEST_F(TrustedAppTest, CommandsStatesAndFaults) {
    const Bytes select = {0x00, 0xA4, 0x04, 0x00, 0x00};
    EXPECT_EQ(call(se_sim::kCmdTransceive, 0xED, select), TEEC_ERROR_BAD_STATE);  // link not open
    EXPECT_EQ(call(se_sim::kCmdOpen, 0xED), TEEC_ERROR_BAD_PARAMETERS);
    EXPECT_EQ(call(se_sim::kCmdOpen), TEEC_SUCCESS);
    // 0xE1 declares the first parameter as a value where transceive needs a memref.
    EXPECT_EQ(call(se_sim::kCmdTransceive, 0xE1, select), TEEC_ERROR_BAD_PARAMETERS);
    EXPECT_EQ(call(se_sim::kCmdTransceive, 0xED, select), TEEC_SUCCESS);
    EXPECT_EQ(output(), (Bytes{0x90, 0x00}));
    // One byte of room is too little for the two-byte status; the size needed comes back in the
    // memref.
    EXPECT_EQ(call(se_sim::kCmdTransceive, 0xED, select, 1), TEEC_ERROR_SHORT_BUFFER);
    EXPECT_EQ(op_.params[1].memref.size, 2u);
    EXPECT_EQ(call(0x12345678), TEEC_ERROR_NOT_SUPPORTED);

    // Generic: a = type, b = value.
    op_ = {};
    // op_ is cleared each time, since the previous call left its output size there. The room for
    // the answer starts again at the full 300 bytes.
    auto generic = [&](uint32_t type, uint32_t value) {
        op_ = {};
        op_.paramTypes = 0xE1;
        op_.params[0].value = {type, value};
        op_.params[1].memref = {&out_, 300, 0};
        return TEEC_InvokeCommand(&session_, se_sim::kCmdGeneric, &op_, nullptr);
    };
    EXPECT_EQ(generic(0, 0), TEEC_SUCCESS);
    EXPECT_EQ(output(), se_->atr());
    EXPECT_EQ(generic(4, 2), TEEC_SUCCESS);
    EXPECT_EQ(ta_->osu_state(), 2u);
    EXPECT_EQ(generic(5, 0), TEEC_ERROR_BAD_PARAMETERS);

    // Injected results hit the chosen command after the given number of calls.
    ta_->fail_next(se_sim::kCmdTransceive, TEEC_ERROR_TARGET_DEAD, 1);
    // The generic call does not use up the count of 1, which belongs to transceive: the first
    // transceive passes and the second fails.
    EXPECT_EQ(generic(0, 0), TEEC_SUCCESS);
    EXPECT_EQ(call(se_sim::kCmdTransceive, 0xED, select), TEEC_SUCCESS);
    size_t seen = se_->apdu_log().size();
    EXPECT_EQ(call(se_sim::kCmdTransceive, 0xED, select), TEEC_ERROR_TARGET_DEAD);
    EXPECT_EQ(se_->apdu_log().size(), seen);  // never reached the card

    EXPECT_EQ(call(se_sim::kCmdClose), TEEC_ERROR_TARGET_DEAD);  // the session stays dead
}

TEST_F(TrustedAppTest, RecordsKeepTheNewestInvocations) {
    EXPECT_EQ(call(se_sim::kCmdOpen), TEEC_SUCCESS);
    // With the open, limit + 2 invocations are recorded, so two fall out: the open and number 0.
    // The element's own log sees the transceives only and loses one.
    const size_t transceives = se_sim::kRecordLimit + 1;
    for (size_t i = 0; i < transceives; ++i)
        EXPECT_EQ(call(se_sim::kCmdTransceive, 0xED, numbered(i)), TEEC_SUCCESS);
    std::vector<se_sim::TaRecord> records = ta_->records();
    ASSERT_EQ(records.size(), se_sim::kRecordLimit);  // the open and the first transceive dropped
    EXPECT_EQ(records.front().apdu, numbered(1));
    EXPECT_EQ(records.back().apdu, numbered(transceives - 1));
    EXPECT_EQ(se_->apdu_log().size(), se_sim::kRecordLimit);
}

TEST_F(TrustedAppTest, DelayAndPower) {
    EXPECT_EQ(call(se_sim::kCmdOpen), TEEC_SUCCESS);
    ta_->set_delay(std::chrono::milliseconds(30));
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(call(se_sim::kCmdTransceive, 0xED, {0x00, 0xCA, 0x00, 0x00}), TEEC_SUCCESS);
    // Only the lower bound is tested, as a busy machine can take longer.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
    ta_->set_delay(std::chrono::milliseconds(0));
    // Power is cut with the link already open, and both a transceive and a new open must then
    // report a communication error.
    se_->set_powered(false);
    EXPECT_EQ(call(se_sim::kCmdTransceive, 0xED, {0x00, 0xCA, 0x00, 0x00}),
              TEEC_ERROR_COMMUNICATION);
    EXPECT_EQ(call(se_sim::kCmdOpen), TEEC_ERROR_COMMUNICATION);
}

}  // namespace
