// The session with the trusted application, one exchange, generic commands, the close
// sequence and its recovery paths.
#include "halvane_fixture.h"

#include <log_capture.h>
#include <tee_sim.h>

#include <algorithm>
#include <cstring>
#include <iterator>

namespace halvane_test {
namespace {

constexpr uint32_t kGeneric = TEEC_ERROR_GENERIC;

// Keeps just the power switches from the fake's call list, in order, so a test can count them
// apart from ioctls.
std::vector<seravo_fake::Call> power_calls() {
    std::vector<seravo_fake::Call> out;
    for (const seravo_fake::Call& c : seravo_fake::calls())
        if (c.kind == seravo_fake::Call::SetPower) out.push_back(c);
    return out;
}

TEST_F(HalvaneTest, OpenSetsUpTheSessionOnce) {
    EXPECT_FALSE(isSELinkActive());
    EXPECT_EQ(halvane_open(), 0u);
    EXPECT_TRUE(isSELinkActive());
    EXPECT_TRUE(seravo_fake::powered());
    EXPECT_EQ(ta_->last_login(), TEEC_LOGIN_USER);
    // A second open succeeds without sending anything: the record list still holds the single open
    // command.
    EXPECT_EQ(halvane_open(), 0u);
    ASSERT_EQ(ta_->records().size(), 1u);
    EXPECT_EQ(ta_->records()[0].command, se_sim::kCmdOpen);
    EXPECT_EQ(tee_sim::stats().sessions, 1);

    EXPECT_EQ(halvane_close(0), 0u);
    EXPECT_FALSE(isSELinkActive());
    EXPECT_FALSE(seravo_fake::powered());
    EXPECT_EQ(ta_->records().back().command, se_sim::kCmdClose);
    clear_log();
    // Closing twice is harmless: the second call returns 0 and leaves only a log line.
    EXPECT_EQ(halvane_close(0), 0u);
    EXPECT_TRUE(logged("Session already closed, ignore close request"));
}

TEST_F(HalvaneTest, OpenFailuresAreReportedAndCleanedUp) {
    struct Case {
        const char* what;
        void (*arm)(se_sim::SeTrustedApp&);
        uint32_t expected;
        const char* message;
        // Whether the TEE context outlives the failed open. Among these cases it does so only when
        // the power-on fails.
        bool context_left;
    };
    const Case cases[] = {
            {"context",
             [](se_sim::SeTrustedApp&) {
                 tee_sim::inject_failure(tee_sim::Call::Initialize, TEEC_ERROR_COMMUNICATION);
             },
             TEEC_ERROR_COMMUNICATION,
             "halvane_open: TEEC_InitializeContext() ERROR MESSAGE  0xFFFF000E", false},
            {"power", [](se_sim::SeTrustedApp&) { seravo_fake::fail_power(true); }, kGeneric,
             "eSE not powered on", true},
            {"session",
             [](se_sim::SeTrustedApp&) {
                 tee_sim::inject_failure(tee_sim::Call::OpenSession, TEEC_ERROR_BUSY);
             },
             TEEC_ERROR_BUSY, "TEEC_OpenSession() failed : 0xFFFF000D", false},
            {"open command",
             [](se_sim::SeTrustedApp& ta) {
                 ta.fail_next(se_sim::kCmdOpen, TEEC_ERROR_COMMUNICATION);
             },
             TEEC_ERROR_COMMUNICATION, "HALVANE_CMD_OPEN failed : 0xFFFF000E", false},
    };
    // The cases share one fixture, so each has to end closed. The successful open and close at the
    // end of a pass also prove that the failure left nothing behind that blocks the next try, even
    // with a context still present.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        clear_log();
        c.arm(*ta_);
        EXPECT_EQ(halvane_open(), c.expected);
        EXPECT_TRUE(logged(c.message));
        EXPECT_FALSE(isSELinkActive());
        EXPECT_EQ(tee_sim::stats().sessions, 0);
        EXPECT_EQ(tee_sim::stats().contexts, c.context_left ? 1 : 0);
        // The next open starts again and succeeds.
        EXPECT_EQ(halvane_open(), 0u);
        EXPECT_TRUE(isSELinkActive());
        EXPECT_EQ(halvane_close(0), 0u);
    }
}

TEST_F(HalvaneTest, TransceiveArgumentsAndLimits) {
    uint32_t status = 0x1234;
    // One byte more than the limit, so that the refused length further down still describes memory
    // that exists.
    Bytes apdu(HALVANE_MAX_APDU_LEN + 1, 0x00);
    EseSgBuffer request{apdu.data(), false, 255, 4};
    EseSgBuffer response{buffer_.data(), false, 255, HALVANE_MAX_RESPONSE_LEN};

    // Before the session is open: the state check fails and nothing is closed.
    EXPECT_EQ(halvane_transceive(&request, &response, &status), -1);
    EXPECT_TRUE(
            logged("Transceive failed : Context initialized : 0, Session open : 0, eSE open 0, "
                   "eSEPowerState : 0"));
    // The status keeps its starting value, since the state check fails before any exchange with
    // the trusted application.
    EXPECT_EQ(status, 0x1234u);
    EXPECT_TRUE(ta_->records().empty());

    ASSERT_EQ(halvane_open(), 0u);
    EXPECT_EQ(halvane_transceive(nullptr, &response, &status), -1);
    EXPECT_EQ(halvane_transceive(&request, nullptr, &status), -1);
    EXPECT_EQ(halvane_transceive(&request, &response, nullptr), -1);
    EseSgBuffer no_data{nullptr, false, 255, 4};
    EXPECT_EQ(halvane_transceive(&no_data, &response, &status), -1);
    EXPECT_TRUE(logged("halvane_transceive: tx buffer is null"));
    EXPECT_TRUE(logged("halvane_transceive: rx buffer is null"));
    EXPECT_TRUE(logged("halvane_transceive: result is null"));

    // 65546 bytes go out (the card does not know the command), 65547 are refused.
    request.length = HALVANE_MAX_APDU_LEN;
    // The return value is the response length, here the two bytes of a bare status word, while
    // status carries the TEE result. A card that rejects the command is thus still a successful
    // exchange.
    EXPECT_EQ(halvane_transceive(&request, &response, &status), 2);
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(ta_->records().back().apdu.size(), HALVANE_MAX_APDU_LEN);
    request.length = HALVANE_MAX_APDU_LEN + 1;
    EXPECT_EQ(halvane_transceive(&request, &response, &status), -1);
    EXPECT_TRUE(logged("halvane_transceive: APDU too long  65547 max is  65546"));
    // A refused argument or length leaves the session open; only the single call fails.
    EXPECT_TRUE(isSELinkActive());
}

TEST_F(HalvaneTest, ResponseLargerThanCapacityCopiesOnlyTheCapacity) {
    se_->script({0x80, 0xCA, 0x00, 0x01}, {1, 2, 3, 4, 5, 6, 0x90, 0x00});
    ASSERT_EQ(halvane_open(), 0u);
    Bytes apdu = {0x80, 0xCA, 0x00, 0x01};
    Bytes out(8, 0xEE);
    EseSgBuffer request{apdu.data(), false, 255, 4};
    // The capacity given is 3 although the array has 8 bytes, so a copy that ignored the capacity
    // would overwrite the 0xEE filling without leaving the array.
    EseSgBuffer response{out.data(), false, 255, 3};
    uint32_t status = 1;
    // The full response length, 8, is returned although 3 bytes were copied. A caller must compare
    // the result with its capacity before it reads that many bytes.
    EXPECT_EQ(halvane_transceive(&request, &response, &status), 8);
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(out, (Bytes{1, 2, 3, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}));
}

TEST_F(HalvaneTest, InvokeFailuresEndTheSessionOnlyWhenTheTargetIsGone) {
    struct Case {
        uint32_t result;
        // Whether the session and the power are expected to be gone after this result.
        bool closes;
    };
    const Case cases[] = {{TEEC_ERROR_COMMUNICATION, false},
                          {TEEC_ERROR_BAD_STATE, false},
                          {TEEC_ERROR_TARGET_DEAD, true},
                          {0x80003001, true}};
    Bytes apdu = {0x00, 0xCA, 0x00, 0x00};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.result);
        ASSERT_EQ(halvane_open(), 0u);
        ta_->fail_next(se_sim::kCmdTransceive, c.result);
        uint32_t status = 0;
        EXPECT_EQ(halvane_transceive(&(tx = {apdu.data(), false, 255, 4}), &rx, &status), -1);
        // The TEE result reaches the caller unchanged even when the library has closed the session
        // in the meantime.
        EXPECT_EQ(status, c.result);
        EXPECT_EQ(isSELinkActive(), !c.closes);
        EXPECT_EQ(seravo_fake::powered(), !c.closes);
        // Ends the session for the results that left it open. For the others it is the ignored
        // second close, so each pass starts with a fresh open.
        halvane_close(0);
    }
}

TEST_F(HalvaneTest, AllocationFailureEndsTheSession) {
    for (int skip : {0, 1}) {  // request memory, then response memory
        ASSERT_EQ(halvane_open(), 0u);
        // skip is the number of allocations let through before the failure. With 1 the request
        // memory already exists when the response memory fails, so the zero count of shared memory
        // below proves that the first block is released.
        tee_sim::inject_failure(tee_sim::Call::Allocate, TEEC_ERROR_OUT_OF_MEMORY, TEEC_ORIGIN_API,
                                skip);
        Bytes apdu = {0x00, 0xCA, 0x00, 0x00};
        uint32_t status = 0;
        EXPECT_EQ(halvane_transceive(&(tx = {apdu.data(), false, 255, 4}), &rx, &status), -1);
        EXPECT_EQ(status, TEEC_ERROR_OUT_OF_MEMORY);
        EXPECT_TRUE(logged("AllocateSharedMemory failed() returned 0xFFFF000C"));
        EXPECT_FALSE(isSELinkActive());
        EXPECT_EQ(tee_sim::stats().shared_memory, 0);
    }
}

TEST_F(HalvaneTest, OversizedResponseIsAProtocolError) {
    // With the size check of the simulated TEE off, the reported size reaches the library as it
    // is, and the library's own limit is what gets tested.
    tee_sim::set_unchecked_output_sizes(true);
    ASSERT_EQ(halvane_open(), 0u);
    Bytes apdu = {0x00, 0xCA, 0x00, 0x00};
    // One byte over the limit, the largest value of a 32-bit int, and all bits set, which would
    // turn into -1 if it were converted to int before the comparison.
    for (size_t reported : {size_t{HALVANE_MAX_RESPONSE_LEN + 1}, size_t{0x7FFFFFFF}, ~size_t{0}}) {
        SCOPED_TRACE(reported);
        ta_->override_next_response({0x90, 0x00}, reported);
        uint32_t status = 0;
        EXPECT_EQ(halvane_transceive(&(tx = {apdu.data(), false, 255, 4}), &rx, &status), -1);
        // The starting value 0 was replaced, so the exchange did take place. As the session is
        // opened once before the loop, this also shows that an oversized answer does not end it.
        EXPECT_EQ(status, kGeneric);
        ta_->override_next_response({0x3B}, reported);
        // The generic path has to apply the same limit as the transceive path.
        EXPECT_EQ(halvane_generic(HALVANE_GENERIC_GET_ATR, 0, &rx, &status), -1);
        EXPECT_EQ(status, kGeneric);
    }
    EXPECT_EQ(tee_sim::stats().shared_memory, 0);
    // Through the checking TEE the same answer is a short buffer.
    tee_sim::set_unchecked_output_sizes(false);
    ta_->override_next_response({0x90, 0x00}, HALVANE_MAX_RESPONSE_LEN + 1);
    uint32_t status = 0;
    EXPECT_EQ(halvane_transceive(&(tx = {apdu.data(), false, 255, 4}), &rx, &status), -1);
    EXPECT_EQ(status, TEEC_ERROR_SHORT_BUFFER);
}

TEST_F(HalvaneTest, ApduDataNeverReachesTheLog) {
    // The command is a four-byte header, the length 0x04 and four data bytes. The values C1 to C4
    // and D1 to D4 are distinctive, so they are easy to find in a log line.
    se_->script({0x80, 0x10, 0x00, 0x00, 0x04, 0xC1, 0xC2, 0xC3, 0xC4},
                {0xD1, 0xD2, 0xD3, 0xD4, 0x90, 0x00});
    ASSERT_EQ(ese_open(), 0);
    Bytes response;
    EXPECT_EQ(transmit({0x80, 0x10, 0x00, 0x00, 0x04, 0xC1, 0xC2, 0xC3, 0xC4}, &response), 0u);
    EXPECT_EQ(response, (Bytes{0xD1, 0xD2, 0xD3, 0xD4, 0x90, 0x00}));
    // Only the header of the command and the status word of the response may be logged.
    EXPECT_TRUE(logged("tApdu to be sent : : 80100000"));
    EXPECT_TRUE(logged("rApdu received : : 9000"));
    for (const std::string& line : log_lines()) {
        // Hex text is printed without separators, so two neighbouring data bytes are enough to
        // detect a leak.
        EXPECT_EQ(line.find("C1C2"), std::string::npos) << line;
        EXPECT_EQ(line.find("D1D2"), std::string::npos) << line;
    }
}

TEST_F(HalvaneTest, GenericCommands) {
    ASSERT_EQ(halvane_open(), 0u);
    uint32_t status = 0x55;
    // An unknown tag is refused before the status is written, which is why 0x55 survives.
    EXPECT_EQ(halvane_generic(static_cast<HALVANE_Cmd_Generic_Tag>(5), 0, &rx, &status), -1);
    EXPECT_EQ(status, 0x55u);
    EXPECT_TRUE(logged("Invalid reqType for generic command"));

    Bytes atr = se_->atr();
    // On success the return value is the number of answer bytes, and the bytes themselves are read
    // from rApdu.
    EXPECT_EQ(halvane_generic(HALVANE_GENERIC_GET_ATR, 0, &rx, &status),
              static_cast<int>(atr.size()));
    EXPECT_EQ(Bytes(rApdu, rApdu + atr.size()), atr);
    EXPECT_EQ(halvane_generic(HALVANE_GENERIC_SET_IFS, 0xFE, &rx, &status), 0);
    EXPECT_EQ(ta_->ifs(), 0xFEu);
    EXPECT_EQ(ta_->records().back().param_types, 0x61u);  // value input, output reference

    // A failed generic command does not close anything.
    ta_->fail_next(se_sim::kCmdGeneric, TEEC_ERROR_TARGET_DEAD);
    // The same result ends the session when it comes from a transceive; here it is only passed on
    // to the caller.
    EXPECT_EQ(halvane_generic(HALVANE_GENERIC_GET_ATR, 0, &rx, &status), -1);
    EXPECT_EQ(status, TEEC_ERROR_TARGET_DEAD);
    EXPECT_TRUE(isSELinkActive());
}

TEST_F(HalvaneTest, GetAtrByVendor) {
    struct Case {
        int vendor;
        uint32_t type;
    };
    // Vendor 2 asks for the ATR with type 1, vendors 1 and 3 with type 0. The vendor is set while
    // the session is closed, ahead of each open.
    for (const Case& c : {Case{1, 0}, Case{2, 1}, Case{3, 0}}) {
        SCOPED_TRACE(c.vendor);
        use_vendor(c.vendor);
        ASSERT_EQ(halvane_open(), 0u);
        // 33 bytes is the longest ATR accepted; the 34 bytes set further down are the first length
        // refused.
        uint8_t atr[33] = {};
        uint32_t length = 0;
        EXPECT_EQ(halvane_getATR(atr, &length), 0u);
        EXPECT_EQ(ta_->records().back().a, c.type);
        EXPECT_EQ(Bytes(atr, atr + length), se_->atr());
        halvane_close(0);
    }
    EXPECT_EQ(halvane_getATR(nullptr, nullptr), kGeneric);
    EXPECT_TRUE(logged("Invalid input argument"));

    // An answer longer than any ATR is refused instead of overrunning the caller's buffer.
    ASSERT_EQ(halvane_open(), 0u);
    se_->set_atr(Bytes(34, 0x3B));
    // Larger than the 34-byte answer, so even a wrong copy would stay inside the array and show up
    // in atr[0].
    uint8_t atr[40] = {};
    uint32_t length = 0;
    EXPECT_EQ(halvane_getATR(atr, &length), kGeneric);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(atr[0], 0);
    EXPECT_TRUE(logged("getATR failed"));
}

TEST_F(HalvaneTest, WtxTimeoutRecoveryByVendor) {
    struct Case {
        const char* what;
        int vendor;
        bool fail_interface_reset;
        const char* message;
        // The plain recoveries need two switches, one on and one off. When the interface reset
        // fails, the power cycle adds two more, which makes four.
        size_t power_switches;  // on at open, then what the recovery and the close do
        bool cold_reset;
    };
    const Case cases[] = {
            {"cold reset", 1, false,
             "do_close Not able to recover from WTX, calling ese_cold_reset", 2, true},
            {"interface reset", 2, false,
             "do_close Not able to recover from WTX, do interface reset", 2, false},
            {"power cycle", 2, true, "do_close interface reset failed", 4, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Empties the fake's call list, so the switches counted below belong to this case alone.
        // The power link to the simulated card is then set up again.
        seravo_fake::reset();
        se_sim::follow_vendor_power(se_);
        use_vendor(c.vendor);
        ASSERT_EQ(ese_open(), 0);
        ta_->fail_next(se_sim::kCmdTransceive, 0x80003001);
        // The interface reset is sent as a generic command, so failing that command forces the
        // fallback to a power cycle.
        if (c.fail_interface_reset) ta_->fail_next(se_sim::kCmdGeneric, TEEC_ERROR_COMMUNICATION);
        Bytes response;
        // The caller gets the original timeout code whichever recovery was used, and the session
        // is closed afterwards in each case.
        EXPECT_EQ(transmit({0x00, 0xCA, 0x00, 0x00}, &response), 0x80003001u);
        EXPECT_TRUE(logged(c.message));
        EXPECT_TRUE(logged("ESE ERROR MESSAGE - let's close everything : 0x80003001"));
        EXPECT_FALSE(isSELinkActive());
        EXPECT_EQ(power_calls().size(), c.power_switches);
        bool cold = false;
        // The argument matters as well as the request number: 0 asks for the cold reset, while 1
        // and 2 under the same request switch its protection on and off.
        for (const seravo_fake::Call& call : seravo_fake::calls())
            cold |= call.kind == seravo_fake::Call::Ioctl && call.request == 0xC010E908u &&
                    call.arg == 0;
        EXPECT_EQ(cold, c.cold_reset);
        std::vector<se_sim::TaRecord> records = ta_->records();
        EXPECT_EQ(records.back().command, se_sim::kCmdClose);
        if (c.vendor == 2) {
            // The reset must come just before the close command, because it needs a session that
            // is still open.
            EXPECT_EQ(records[records.size() - 2].command, se_sim::kCmdGeneric);
            EXPECT_EQ(records[records.size() - 2].a, 1u);
        }
        clear_log();
    }
}

TEST_F(HalvaneTest, FailedCleanCloseStillClearsTheChannels) {
    ASSERT_EQ(ese_open(), 0);
    ta_->fail_next(se_sim::kCmdClose, TEEC_ERROR_COMMUNICATION);
    // The error is returned, yet the local state is cleared as after a clean close. Otherwise the
    // channels would stay marked as open and the next open could not start afresh.
    EXPECT_EQ(halvane_close(0), TEEC_ERROR_COMMUNICATION);
    EXPECT_TRUE(logged("ESE ERROR MESSAGE  0xFFFF000E"));
    EXPECT_TRUE(allChannelsClosed());
    EXPECT_FALSE(isSELinkActive());
    EXPECT_EQ(ese_open(), 0);
}

TEST_F(HalvaneTest, PrepareAndDoTransceive) {
    se_->script({0x80, 0xCA, 0x00, 0x01}, {1, 2, 3, 0x90, 0x00});
    ASSERT_EQ(halvane_open(), 0u);
    const uint8_t apdu[] = {0x80, 0xCA, 0x00, 0x01};
    uint8_t out[8] = {};
    // 77 is a value no call here produces, so it shows that a refused call leaves the length
    // alone.
    int length = 77;
    // Each of the four calls has exactly one bad argument: a negative request length, a negative
    // capacity, a capacity over the limit and a null request.
    prepare_and_do_transceive(apdu, -1, out, 8, false, &length);
    prepare_and_do_transceive(apdu, 4, out, -1, false, &length);
    prepare_and_do_transceive(apdu, 4, out, HALVANE_MAX_RESPONSE_LEN + 1, false, &length);
    prepare_and_do_transceive(nullptr, 4, out, 8, false, &length);
    EXPECT_EQ(length, 77);
    EXPECT_TRUE(logged("Invalid input !"));

    // The length is always what the buffer holds: an answer that does not fit, or one without
    // a status word, is handed over as no answer.
    struct Case {
        const char* what;
        Bytes answer;
        int capacity;
        int length;
    };
    const Case cases[] = {
            {"fits exactly", {1, 2, 3, 0x90, 0x00}, 5, 5},
            {"one byte over", {1, 2, 3, 0x90, 0x00}, 4, -1},
            {"two bytes of three", {1, 0x90, 0x00}, 2, -1},
            {"no status word", {0x90}, 8, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ta_->override_next_response(c.answer, c.answer.size());
        // The filling makes untouched bytes countable afterwards.
        std::fill(std::begin(out), std::end(out), 0xEE);
        length = 77;
        prepare_and_do_transceive(apdu, 4, out, c.capacity, false, &length);
        EXPECT_EQ(length, c.length);
        size_t copied = length > 0 ? static_cast<size_t>(length) : 0;
        EXPECT_EQ(Bytes(out, out + copied), Bytes(c.answer.begin(), c.answer.begin() + copied));
        // For the exact fit 5 bytes are written and 3 of the 8 keep the filling; for the refused
        // answers all 8 do. Unlike halvane_transceive, this function hands over no partial answer.
        EXPECT_EQ(std::count(out + copied, std::end(out), 0xEE), 8 - static_cast<long>(copied));
    }
    EXPECT_TRUE(logged("prepare_and_do_transceive: response of 5 bytes, capacity 4"));
    EXPECT_EQ(ta_->records().back().command, se_sim::kCmdTransceive);
    // The flag selects the other transceive command; the request bytes stay the same.
    prepare_and_do_transceive(apdu, 4, out, 8, true, &length);
    EXPECT_EQ(ta_->records().back().command, se_sim::kCmdTransceiveValue);
    EXPECT_EQ(ta_->records().back().a, 0u);
}

TEST_F(HalvaneTest, ColdResetRequests) {
    EXPECT_EQ(ese_cold_reset(), 0);
    EXPECT_EQ(do_cold_reset_protection(true), 0);
    EXPECT_EQ(do_cold_reset_protection(false), 0);
    // The driver's error code is returned as it is. The failed call is recorded too, which
    // explains the last 0 in the expected list.
    seravo_fake::fail_ioctl(-3);
    EXPECT_EQ(ese_cold_reset(), -3);
    std::vector<uint8_t> args;
    for (const seravo_fake::Call& c : seravo_fake::calls()) {
        EXPECT_EQ(c.request, 0xC010E908u);
        args.push_back(c.arg);
    }
    EXPECT_EQ(args, (std::vector<uint8_t>{0, 1, 2, 0}));
}

// Runs without the fixture, as these helpers need no session, and therefore installs and removes
// its own log capture.
TEST(HalvaneBytes, HelpersAndHexText) {
    const uint8_t a[] = {0x00, 0xA4, 0x04};
    const uint8_t b[] = {0x00, 0xA4, 0x04};
    const uint8_t c[] = {0x00, 0xA4, 0x05};
    // Two null pointers compare as equal even with lengths 0 and 5, but a null pointer never
    // equals real data.
    EXPECT_TRUE(memsApducmp(nullptr, 0, nullptr, 5));
    EXPECT_FALSE(memsApducmp(a, 3, nullptr, 3));
    EXPECT_FALSE(memsApducmp(nullptr, 3, a, 3));
    EXPECT_TRUE(memsApducmp(a, 3, b, 3));
    EXPECT_FALSE(memsApducmp(a, 3, c, 3));
    EXPECT_FALSE(memsApducmp(a, 2, b, 3));

    uint8_t out[2] = {};
    // The copy stops at the destination's size and returns what was copied: 2 of the 3 bytes asked
    // for.
    EXPECT_EQ(memscpy(out, 2, a, 3), 2u);
    EXPECT_EQ(memscpy(out, 2, a, 1), 1u);

    // Static, because a lambda without captures is needed for the plain function pointer and it
    // can still reach this variable.
    static std::string last;
    log_capture_set([](int, const char*, const char* text, void*) { last = text; }, nullptr);
    const uint8_t hex[] = {0x0A, 0xFF, 0x3B};
    print_text("label", hex, 3);
    EXPECT_EQ(last, "label : 0AFF3B");
    log_capture_set(nullptr, nullptr);
}

}  // namespace
}  // namespace halvane_test
