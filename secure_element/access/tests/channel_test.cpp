// Channels, the channel table and OS-update mode against the simulated secure element.
#include "halvane_fixture.h"

#include <tee_sim.h>

namespace halvane_test {
namespace {

constexpr uint32_t kGeneric = TEEC_ERROR_GENERIC;

// Walks one session from power-up to power-down with vendor 3. ese_init and ese_open bring up the
// basic channel, five logical channels join it, each channel carries one APDU, and then all are
// closed. The order of the closes matters: the link stays up while the basic channel is open, so
// only the final ese_close can show that the last close ends the session and removes power.
TEST_F(HalvaneTest, BasicAndLogicalChannelsEndToEnd) {
    use_vendor(3);  // up to 20 channels
    ASSERT_EQ(ese_init(), 0);
    ASSERT_EQ(ese_open(), 0);
    // ese_open selects the default applet on the basic channel: SELECT by name with P2 and Lc both
    // zero and no AID bytes.
    EXPECT_EQ(se_->apdu_log().back().command, (Bytes{0x00, 0xA4, 0x04, 0x00, 0x00}));

    // Five logical channels: the card hands out 1 to 5, the class bytes follow the channel.
    const Bytes aids[] = {kAidA, kAidB, kAidC, kAidA, kAidB};
    for (int i = 0; i < 5; ++i) {
        // Starts at a non-zero value so that the later check for 0 proves open_logical wrote the
        // result.
        uint32_t result = 1;
        EXPECT_EQ(open_logical(aids[i], &result), i + 1);
        EXPECT_EQ(result, 0u);
    }
    EXPECT_EQ(getMaxSupportedChannels(), 20);
    // The first 0x00 is the SELECT from ese_open. Channels 1 to 3 put their number straight into
    // the class byte; from 4 on it is 0x40 plus the number minus 4, so channel 4 gives 0x40 and
    // channel 5 gives 0x41.
    EXPECT_EQ(select_classes(), (std::vector<uint8_t>{0x00, 0x01, 0x02, 0x03, 0x40, 0x41}));
    // SELECT: CLA A4 04 P2 Lc AID Le.
    Bytes select = {0x41, 0xA4, 0x04, 0x00, 0x06};
    select.insert(select.end(), kAidB.begin(), kAidB.end());
    select.push_back(0x00);
    EXPECT_EQ(se_->apdu_log().back().command, select);
    EXPECT_EQ(Bytes(buffer_.begin(), buffer_.begin() + 7),
              (Bytes{0x6F, 0x03, 0x84, 0x01, 0x52, 0x90, 0x00}));

    // One exchange on each channel.
    const uint8_t classes[] = {0x00, 0x01, 0x02, 0x03, 0x40, 0x41};
    for (uint8_t cla : classes) {
        // The scripted answer begins with the class byte itself, so a response delivered from
        // another channel would not match.
        se_->script({cla, 0xCA, 0x00, 0x01}, {cla, 0x90, 0x00});
        Bytes response;
        EXPECT_EQ(transmit({cla, 0xCA, 0x00, 0x01}, &response), 0u);
        EXPECT_EQ(response, (Bytes{cla, 0x90, 0x00}));
    }

    // Closing the logical channels sends MANAGE CHANNEL close with the channel's class byte.
    for (uint8_t channel = 1; channel <= 5; ++channel) {
        EXPECT_EQ(closeGPChannel(channel), 0u);
        // The array index equals the channel number because classes lists the basic channel first.
        // Channel 5 is therefore closed with 41 70 80 05: the class byte carries the encoded
        // channel, P2 the plain number.
        Bytes expected = {classes[channel], 0x70, 0x80, channel};
        EXPECT_EQ(se_->apdu_log().back().command, expected);
        EXPECT_FALSE(se_->channel_open(channel));
    }
    EXPECT_TRUE(isSELinkActive());
    // Channel 3 was closed in the loop above. A second close is an error to the caller, yet it
    // leaves the session alone, which the basic channel still needs.
    EXPECT_EQ(closeGPChannel(3), kGeneric);
    EXPECT_TRUE(logged("closeGPChannel: channel already closed"));

    // Closing the basic channel, the last one open, ends the session.
    EXPECT_EQ(ese_close(), 0);
    // The basic channel has no MANAGE CHANNEL close here; ese_close sends the same default SELECT
    // that opened it.
    EXPECT_EQ(se_->apdu_log().back().command, (Bytes{0x00, 0xA4, 0x04, 0x00, 0x00}));
    EXPECT_FALSE(isSELinkActive());
    EXPECT_FALSE(seravo_fake::powered());
    // With nothing left open, a repeated ese_close reports failure rather than succeeding quietly.
    EXPECT_EQ(ese_close(), 1);
    EXPECT_TRUE(logged("close BasicChannel failed"));
}

// The maximum counts the basic channel. Vendor 1 depends on the version byte of the ATR: 4 below
// 0x20, 5 from 0x20 to 0xFE, and 4 again for 0xFF. Vendor 2 stays at 4 even with 0x20, while
// vendors 3 and 0 get 20.
TEST_F(HalvaneTest, MaximumChannelsByVendorAndVersion) {
    struct Case {
        int vendor;
        uint8_t version;  // 0xFF is also the value before any ATR was read
        int expected;
    };
    const Case cases[] = {{1, 0x1F, 4}, {1, 0x20, 5},  {1, 0xFE, 5}, {1, 0xFF, 4},
                          {2, 0x20, 4}, {3, 0x20, 20}, {0, 0x00, 20}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "vendor " << c.vendor << " version " << int(c.version));
        use_vendor(c.vendor);
        uint8_t atr[5] = {0x3B, 0, 0, 0, c.version};
        // Five bytes are just enough for updateOsMode to reach the version at index 4; the mode
        // byte at index 20 is out of range, so these rows vary the version alone.
        updateOsMode(atr, 5);
        EXPECT_EQ(getMaxSupportedChannels(), c.expected);
    }
}

// Vendor 2 allows 4 channels. The basic channel takes one, so logical channels 1, 2 and 3 open and
// the next request is refused by the library itself, before the card is asked. That refusal costs
// no session, unlike a bad MANAGE CHANNEL answer.
TEST_F(HalvaneTest, LogicalChannelsStopAtTheVendorMaximum) {
    use_vendor(2);
    ASSERT_EQ(ese_open(), 0);
    for (int expected = 1; expected <= 3; ++expected) EXPECT_EQ(open_logical(kAidA), expected);
    uint32_t result = 0;
    EXPECT_EQ(open_logical(kAidB, &result), -1);
    EXPECT_EQ(result, kGeneric);
    EXPECT_TRUE(logged("max supported logical channels are already opened"));
    EXPECT_TRUE(isSELinkActive());          // nothing closed
    // One SELECT for the basic channel plus a MANAGE CHANNEL and a SELECT for each of three
    // logical channels: 1 + 3 * 2 = 7.
    EXPECT_EQ(se_->apdu_log().size(), 7u);  // no MANAGE CHANNEL went out for the fourth
}

// Feeds open_logical replaced answers to MANAGE CHANNEL open. A good answer is one byte with the
// channel number followed by 90 00, and the number must lie between 1 and the vendor maximum minus
// 1. Every other answer in the table must stop the open before SELECT and end the session.
TEST_F(HalvaneTest, ManageChannelAnswers) {
    struct Case {
        const char* what;
        int vendor;
        Bytes answer;
        uint32_t result;
        const char* message;
        uint8_t select_class;  // 0: no SELECT expected
    };
    // Number 5 is accepted for vendor 3 but refused for vendor 2, whose highest is 3. With a
    // maximum of 20 the highest is 19, sent as class 0x40 + 15 = 0x4F, so 0x14, which is 20, is
    // the first one refused. The full-card status 6A 81 gets its own result code; the other
    // failures share the generic one.
    const Case cases[] = {
            {"channel 2", 3, {0x02, 0x90, 0x00}, 0, nullptr, 0x02},
            {"channel 5", 3, {0x05, 0x90, 0x00}, 0, nullptr, 0x41},
            {"channel 19", 3, {0x13, 0x90, 0x00}, 0, nullptr, 0x4F},
            {"beyond the maximum",
             2,
             {0x05, 0x90, 0x00},
             kGeneric,
             "Invalid channel number :  5",
             0},
            {"no channel left",
             3,
             {0x6A, 0x81},
             TEEC_ERROR_OUT_OF_MEMORY,
             "openChannel: MC_OPEN response is 6A81",
             0},
            {"odd status",
             3,
             {0x01, 0x6A, 0x00},
             kGeneric,
             "openChannel: MC_OPEN response is [016A00]",
             0},
            {"odd length", 3, {0x90}, kGeneric, "OpenChannel failed : MC_OPEN response len : 1", 0},
            {"the basic channel", 3, {0x00, 0x90, 0x00}, kGeneric, "Invalid channel number :  0", 0},
            {"beyond the table", 3, {0x14, 0x90, 0x00}, kGeneric, "Invalid channel number :  20",
             0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        use_vendor(c.vendor);
        clear_log();
        se_->clear_log();
        // halvane_open starts the session without selecting anything on the basic channel. That is
        // why select_classes can be expected to be empty in the failing rows and allChannelsClosed
        // to be true.
        ASSERT_EQ(halvane_open(), 0u);
        // The card itself opens up to 19 logical channels; the answer is replaced.
        ta_->override_next_response(c.answer, c.answer.size());
        uint32_t result = 1;
        int number = open_logical(kAidA, &result);
        EXPECT_EQ(result, c.result);
        if (c.message != nullptr) {
            EXPECT_TRUE(logged(c.message));
        }
        if (c.select_class != 0) {
            // Turns the expected class byte back into a channel number, so 0x41 must match a
            // returned 5 and 0x4F a returned 19.
            EXPECT_EQ(number, se_sim::channel_of_class(c.select_class));
            ASSERT_FALSE(select_classes().empty());
            EXPECT_EQ(select_classes().back(), c.select_class);
            EXPECT_TRUE(isSELinkActive());
        } else {
            EXPECT_TRUE(select_classes().empty());
            EXPECT_FALSE(isSELinkActive());  // the failure ended the session
            EXPECT_TRUE(allChannelsClosed());
        }
        // Rows that succeed leave a session and an open channel behind; both are cleared so that
        // the next row does not inherit them.
        halvane_close(0);
        resetChannelState();
    }
    // A number the table already holds open is no new channel: the open fails and the session
    // ends rather than two callers sharing one channel.
    use_vendor(3);
    ASSERT_EQ(ese_open(), 0);
    ASSERT_EQ(open_logical(kAidA), 1);
    clear_log();
    se_->clear_log();
    // The replaced answer names channel 1, which the table already holds from the open just
    // before. The session ends although the basic channel and channel 1 were in use.
    ta_->override_next_response({0x01, 0x90, 0x00}, 3);
    uint32_t taken = 0;
    EXPECT_EQ(open_logical(kAidB, &taken), -1);
    EXPECT_EQ(taken, kGeneric);
    EXPECT_TRUE(logged("Invalid channel number :  1"));
    EXPECT_TRUE(select_classes().empty());
    EXPECT_FALSE(isSELinkActive());
    resetChannelState();

    // A real full card answers 6A 81 as well.
    se_->set_max_channels(2);
    use_vendor(3);
    ASSERT_EQ(ese_open(), 0);
    EXPECT_EQ(open_logical(kAidA), 1);
    uint32_t result = 0;
    EXPECT_EQ(open_logical(kAidB, &result), -1);
    EXPECT_EQ(result, TEEC_ERROR_OUT_OF_MEMORY);
}

// Covers what openChannel makes of the status word after SELECT. 90 00 and the warning 62 83 count
// as success; 6A 82, 69 85 and 69 99 all become TEEC_ERROR_ITEM_NOT_FOUND, with a separate log
// message for 69 85. The caller gets the card's bytes in either case.
TEST_F(HalvaneTest, SelectOutcomes) {
    const Bytes unknown = {0xA0, 0x00, 0x00, 0x09};
    se_->add_applet({{0xA0, 0x01}, {0x6F, 0x00}, 0x6283});
    se_->add_applet({{0xA0, 0x02}, {}, 0x6985});
    se_->add_applet({{0xA0, 0x03}, {}, 0x6999});
    struct Case {
        Bytes aid;
        uint32_t result;
        Bytes response;
        const char* message;
    };
    const Case cases[] = {
            {kAidA, 0, {0x6F, 0x03, 0x84, 0x01, 0x51, 0x90, 0x00}, nullptr},
            {{0xA0, 0x01}, 0, {0x6F, 0x00, 0x62, 0x83}, nullptr},
            {unknown, TEEC_ERROR_ITEM_NOT_FOUND, {0x6A, 0x82}, "Applet can't be selected"},
            {{0xA0, 0x02},
             TEEC_ERROR_ITEM_NOT_FOUND,
             {0x69, 0x85},
             "Condition of use not satisfied"},
            {{0xA0, 0x03}, TEEC_ERROR_ITEM_NOT_FOUND, {0x69, 0x99}, "Applet can't be selected"},
    };
    ASSERT_EQ(ese_open(), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.response.back());
        int number = -1, length = 0;
        std::fill(buffer_.begin(), buffer_.end(), 0);
        EXPECT_EQ(openChannel(c.aid, 0x00, &number, buffer_.data(), &length, false), c.result);
        // The length is set on refusal too: an unknown AID yields exactly the two bytes 6A 82, so
        // a caller can read the status word behind the error code.
        EXPECT_EQ(Bytes(buffer_.begin(), buffer_.begin() + length), c.response);
        if (c.message != nullptr) {
            EXPECT_TRUE(logged(c.message));
        }
        // A refused SELECT leaves the channel open on both sides until it is closed.
        EXPECT_FALSE(allChannelsClosed());
        se_->clear_log();
        // The number is filled in even when SELECT was refused, and the caller needs it: the
        // channel stays allocated until this close.
        EXPECT_EQ(closeGPChannel(static_cast<uint8_t>(number)), 0u);
        EXPECT_EQ(se_->apdu_log().at(0).command,
                  (Bytes{static_cast<uint8_t>(number), 0x70, 0x80, static_cast<uint8_t>(number)}));
    }
    EXPECT_TRUE(isSELinkActive());
}

// Lc is a single byte, so 255 is the longest AID that fits and 256 is refused before a channel is
// requested. The caller's P2, here 0x0C, goes into the SELECT unchanged.
TEST_F(HalvaneTest, SelectAidLengths) {
    se_->add_applet({Bytes(255, 0xA5), {}, 0x9000});
    ASSERT_EQ(ese_open(), 0);
    int number = -1, length = 0;
    EXPECT_EQ(openChannel(Bytes(256, 0xA5), 0x00, &number, buffer_.data(), &length, false),
              kGeneric);
    EXPECT_TRUE(isSELinkActive());  // refused before anything went out
    EXPECT_EQ(openChannel(Bytes(255, 0xA5), 0x0C, &number, buffer_.data(), &length, false), 0u);
    Bytes sent = se_->apdu_log().back().command;
    // Five header bytes, 255 AID bytes and the closing Le: 5 + 255 + 1 = 261. The leading 0x01
    // also shows that the refused attempt used up no channel number.
    ASSERT_EQ(sent.size(), 261u);
    EXPECT_EQ(Bytes(sent.begin(), sent.begin() + 5), (Bytes{0x01, 0xA4, 0x04, 0x0C, 0xFF}));
    EXPECT_EQ(sent.back(), 0x00);
}

// Null output pointers and an out-of-range channel number are caught before the trusted
// application is contacted, which the empty record list confirms. The second half needs a running
// session, since it checks what is refused because the basic channel is already open.
TEST_F(HalvaneTest, ChannelArgumentErrors) {
    int number = 0, length = 0;
    EXPECT_EQ(openChannel(kAidA, 0, &number, buffer_.data(), nullptr, false), kGeneric);
    EXPECT_EQ(openChannel(kAidA, 0, &number, nullptr, &length, false), kGeneric);
    EXPECT_EQ(openChannel(kAidA, 0, nullptr, buffer_.data(), &length, false), kGeneric);
    EXPECT_TRUE(logged("rLen is null"));
    EXPECT_TRUE(logged("respApdu is null"));
    EXPECT_TRUE(logged("cNumber is null"));
    EXPECT_EQ(transmitApdu({0x00, 0xCA, 0x00, 0x00}, false, 0, nullptr, &length), kGeneric);
    EXPECT_EQ(transmitApdu({0x00, 0xCA, 0x00, 0x00}, false, 0, buffer_.data(), nullptr), kGeneric);
    EXPECT_EQ(closeGPChannel(25), kGeneric);
    EXPECT_TRUE(logged("Channel number not consistent : 25"));
    EXPECT_TRUE(ta_->records().empty());

    ASSERT_EQ(ese_open(), 0);
    // The last argument asks for the basic channel instead of a logical one, and ese_open has
    // already taken it.
    EXPECT_EQ(openChannel({}, 0, &number, buffer_.data(), &length, true), kGeneric);
    EXPECT_TRUE(logged("Basic channel is already open"));
    // A second start-up is an error and keeps the session.
    EXPECT_EQ(ese_open(), 1);
    EXPECT_TRUE(isSELinkActive());
    EXPECT_FALSE(allChannelsClosed());
}

// Separates failures that keep the session from those that end it. A response too short to hold a
// status word is an error for that one APDU, whereas a failed exchange with the trusted
// application tears everything down.
TEST_F(HalvaneTest, TransmitPaths) {
    ASSERT_EQ(ese_open(), 0);
    // A response shorter than a status word: an error, the session stays.
    ta_->override_next_response({0x90}, 1);
    Bytes response;
    EXPECT_EQ(transmit({0x00, 0xCA, 0x00, 0x00}, &response), kGeneric);
    EXPECT_TRUE(logged("transmitApdu: eSE's response too short"));
    EXPECT_TRUE(isSELinkActive());

    // The flag and parameter travel with the caller's APDU only.
    int length = 0;
    // Setting the flag switches to the command variant that carries a value, and 7 must arrive as
    // its parameter.
    EXPECT_EQ(transmitApdu({0x00, 0xCA, 0x00, 0x00}, true, 7, buffer_.data(), &length), 0u);
    EXPECT_EQ(ta_->records().back().command, se_sim::kCmdTransceiveValue);
    EXPECT_EQ(ta_->records().back().a, 7u);
    EXPECT_EQ(open_logical(kAidA), 1);
    EXPECT_EQ(closeGPChannel(1), 0u);
    // Picks out the MANAGE CHANNEL (70) and SELECT (A4) APDUs, which the library built itself.
    // They must use the plain command; the caller's own APDUs have instruction CA and are skipped.
    for (const se_sim::TaRecord& r : ta_->records()) {
        if (r.apdu.size() >= 2 && (r.apdu[1] == 0x70 || r.apdu[1] == 0xA4)) {
            EXPECT_EQ(r.command, se_sim::kCmdTransceive);
        }
    }

    // An exchange failure ends the session.
    ta_->fail_next(se_sim::kCmdTransceive, TEEC_ERROR_COMMUNICATION);
    EXPECT_EQ(transmit({0x00, 0xCA, 0x00, 0x00}, &response), TEEC_ERROR_COMMUNICATION);
    EXPECT_TRUE(logged("transmit failed !"));
    EXPECT_FALSE(isSELinkActive());

    // SELECT of the default applet on the basic channel closes it; alone, it ends the session.
    ASSERT_EQ(ese_open(), 0);
    // The transmit itself succeeds and returns 0, but the library recognises the bytes ese_close
    // would send and updates its table to match.
    EXPECT_EQ(transmit({0x00, 0xA4, 0x04, 0x00, 0x00}, &response), 0u);
    EXPECT_TRUE(logged("Close basic channel detected"));
    EXPECT_FALSE(isSELinkActive());
}

// Only a channel the library opened carries a caller's APDU. Anything else is refused before a
// session is opened or an APDU goes out, so a closed library stays closed and unpowered.
TEST_F(HalvaneTest, TransmitOnAChannelThatIsNotOpenIsRefused) {
    struct Case {
        const char* what;
        // A plain function pointer, so the setup lambdas capture nothing and cannot use the
        // fixture. They call the library directly, with a local response buffer where one is
        // needed.
        void (*setup)();
        Bytes apdu;
        const char* message;
        bool session;  // what the setup left, kept by the refusal
    };
    // The channel is taken from the class byte. 0x4F means 4 + 15 = 19, and 0x83 lacks the 0x40
    // bit, so its two low bits give channel 3. An empty APDU has no class byte to decode and needs
    // its own check.
    const Case cases[] = {
            {"nothing opened", [] {}, {0x00, 0xCA, 0x00, 0x01}, "channel 0 is not open", false},
            {"after the basic channel's close",
             [] {
                 ASSERT_EQ(ese_init(), 0);
                 ASSERT_EQ(ese_open(), 0);
                 ASSERT_EQ(ese_close(), 0);
             },
             {0x00, 0xCA, 0x00, 0x01},
             "channel 0 is not open",
             false},
            {"a closed logical channel",
             [] {
                 ASSERT_EQ(ese_open(), 0);
                 int number = -1, length = 0;
                 Bytes response(HALVANE_MAX_RESPONSE_LEN);
                 ASSERT_EQ(openChannel(kAidA, 0, &number, response.data(), &length, false), 0u);
                 ASSERT_EQ(closeGPChannel(static_cast<uint8_t>(number)), 0u);
             },
             {0x01, 0xCA, 0x00, 0x01},
             "channel 1 is not open",
             true},
            {"a logical channel never opened", [] { ASSERT_EQ(ese_open(), 0); },
             {0x02, 0xCA, 0x00, 0x01}, "channel 2 is not open", true},
            {"the last channel of the further class", [] { ASSERT_EQ(ese_open(), 0); },
             {0x4F, 0xCA, 0x00, 0x01}, "channel 19 is not open", true},
            {"a proprietary class byte", [] { ASSERT_EQ(ese_open(), 0); },
             {0x83, 0xCA, 0x00, 0x01}, "channel 3 is not open", true},
            {"no class byte", [] { ASSERT_EQ(ese_open(), 0); }, {}, "APDU without a class byte",
             true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        use_vendor(3);
        c.setup();
        // An answer is ready for this APDU, so a failure here comes from the library's own check
        // and not from a card with nothing to say.
        se_->script(c.apdu, {0x11, 0x90, 0x00});
        size_t sent = se_->apdu_log().size();
        size_t commands = ta_->records().size();
        int sessions = tee_sim::stats().sessions;
        clear_log();
        // An arbitrary marker: still finding 77 afterwards shows that a refusal leaves the
        // caller's length untouched.
        int length = 77;
        EXPECT_EQ(transmitApdu(c.apdu, false, 0, buffer_.data(), &length), kGeneric);
        EXPECT_EQ(length, 77);
        EXPECT_TRUE(logged(std::string("transmitApdu: ") + c.message));
        EXPECT_EQ(se_->apdu_log().size(), sent);
        EXPECT_EQ(ta_->records().size(), commands);
        EXPECT_EQ(tee_sim::stats().sessions, sessions);
        EXPECT_EQ(isSELinkActive(), c.session);
        EXPECT_EQ(seravo_fake::powered(), c.session);
        halvane_close(0);
        resetChannelState();
    }
}

// Whether a failed close keeps the channel depends on the answer. If the card returned something,
// even a single byte, the channel and session stay and the close can be tried again. An empty
// answer or a dead target ends the session and with it all channels.
TEST_F(HalvaneTest, CloseChannelAnswers) {
    struct Case {
        const char* what;
        Bytes answer;
        bool fault;
        uint32_t result;
        bool still_open;
        bool session;
    };
    const Case cases[] = {
            {"refused", {0x6A, 0x86}, false, kGeneric, true, true},
            {"one byte", {0x90}, false, kGeneric, true, true},
            {"empty", {}, false, kGeneric, false, false},
            {"target dead", {}, true, TEEC_ERROR_TARGET_DEAD, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(ese_open(), 0);
        ASSERT_EQ(open_logical(kAidA), 1);
        if (c.fault)
            ta_->fail_next(se_sim::kCmdTransceive, TEEC_ERROR_TARGET_DEAD);
        else
            ta_->override_next_response(c.answer, c.answer.size());
        EXPECT_EQ(closeGPChannel(1), c.result);
        EXPECT_EQ(!allChannelsClosed() && isSELinkActive(), c.still_open);
        EXPECT_EQ(isSELinkActive(), c.session);
        halvane_close(0);
        resetChannelState();
    }
}

// A basic channel the card refuses to close stays open in the table, so the session must survive
// as well. The replaced answer applies once, which lets the second ese_close reach the card and
// finish.
TEST_F(HalvaneTest, RefusedBasicCloseIsReportedByEseClose) {
    ASSERT_EQ(ese_open(), 0);
    ta_->override_next_response({0x6A, 0x86}, 2);
    EXPECT_EQ(ese_close(), 1);
    EXPECT_TRUE(logged("close BasicChannel failed"));
    EXPECT_FALSE(allChannelsClosed());
    EXPECT_TRUE(isSELinkActive());
    EXPECT_EQ(ese_close(), 0);
    EXPECT_FALSE(isSELinkActive());
}

TEST_F(HalvaneTest, OverlongApduIsAnArgumentErrorThatKeepsTheSession) {
    ASSERT_EQ(ese_open(), 0);
    ASSERT_EQ(open_logical(kAidA), 1);
    se_->script({0x01, 0xCA, 0x00, 0x01}, {0x11, 0x90, 0x00});
    Bytes overlong(HALVANE_MAX_APDU_LEN + 1, 0x00);
    // Addresses the open logical channel, so the length is the only thing wrong with this APDU.
    overlong[0] = 0x01;
    size_t sent = se_->apdu_log().size();
    Bytes response;
    EXPECT_EQ(transmit(overlong, &response), kGeneric);
    EXPECT_TRUE(logged("transmitApdu: APDU too long  65547 max is  65546"));
    EXPECT_EQ(se_->apdu_log().size(), sent);
    EXPECT_TRUE(isSELinkActive());
    // The logical channel is still there for the next APDU.
    EXPECT_EQ(transmit({0x01, 0xCA, 0x00, 0x01}, &response), 0u);
    EXPECT_EQ(response, (Bytes{0x11, 0x90, 0x00}));
}

// Both failures end the session, and a fresh ese_open must then work with numbering starting at 1
// again. The first also checks that the table, power and session count are all cleared; the second
// checks that the cold reset closed the channel on the card, not just in the library.
TEST_F(HalvaneTest, TargetDeadMidExchangeAndRecovery) {
    use_vendor(3);
    ASSERT_EQ(ese_open(), 0);
    ASSERT_EQ(open_logical(kAidA), 1);
    ASSERT_EQ(open_logical(kAidB), 2);
    ta_->fail_next(se_sim::kCmdTransceive, TEEC_ERROR_TARGET_DEAD);
    Bytes response;
    EXPECT_EQ(transmit({0x01, 0xCA, 0x00, 0x00}, &response), TEEC_ERROR_TARGET_DEAD);
    EXPECT_FALSE(isSELinkActive());
    EXPECT_TRUE(allChannelsClosed());
    EXPECT_FALSE(seravo_fake::powered());
    EXPECT_EQ(tee_sim::stats().sessions, 0);
    // The basic channel and both logical ones were open, so numbers 0, 1 and 2 each need their own
    // log entry.
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(logged("Channel number " + std::to_string(i) + " marked as closed"));

    // A time-out of the waiting-time extension: cold reset, then everything starts again.
    ASSERT_EQ(ese_open(), 0);
    ASSERT_EQ(open_logical(kAidA), 1);
    ta_->fail_next(se_sim::kCmdTransceive, 0x80003001);
    EXPECT_EQ(transmit({0x01, 0xCA, 0x00, 0x00}, &response), 0x80003001u);
    EXPECT_TRUE(logged("do_close Not able to recover from WTX, calling ese_cold_reset"));
    EXPECT_FALSE(se_->channel_open(1));
    ASSERT_EQ(ese_open(), 0);
    EXPECT_EQ(open_logical(kAidC), 1);
    se_->script({0x01, 0xCA, 0x00, 0x00}, {0x42, 0x90, 0x00});
    EXPECT_EQ(transmit({0x01, 0xCA, 0x00, 0x00}, &response), 0u);
    EXPECT_EQ(response, (Bytes{0x42, 0x90, 0x00}));
}

TEST_F(HalvaneTest, OsUpdateModeFromTheAtr) {
    // Builds an ATR of zeros and sets the version at index 4 and the mode at index 20 only when
    // the length reaches them, so short rows really lack those bytes.
    auto atr = [](size_t length, uint8_t version, uint8_t mode) {
        Bytes a(length, 0x00);
        if (length > 4) a[4] = version;
        if (length > 20) a[20] = mode;
        return a;
    };
    // The expected values show two separate conditions. The mode byte counts only with at least 21
    // bytes and a version of 0x11 or more: 0x10 with mode 2 changes nothing, 0x11 with mode 2
    // switches update mode on. The four-byte row keeps that state, and the last row clears it
    // while its version 0x20 raises vendor 1 to 5 channels.
    struct Case {
        const char* what;
        Bytes atr;
        bool osu;
        int max_vendor1;
    };
    // Applied in order: each row starts from the state the previous one left.
    const Case cases[] = {
            {"20 bytes: only the version byte", atr(20, 0x11, 0), false, 4},
            {"21 bytes, version 0x10: mode unchanged", atr(21, 0x10, 2), false, 4},
            {"21 bytes, version 0x11, mode 2", atr(21, 0x11, 2), true, 4},
            {"too short to read: nothing changes", atr(4, 0, 0), true, 4},
            {"version 0x20, mode 0", atr(24, 0x20, 0), false, 5},
    };
    use_vendor(1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes bytes = c.atr;
        updateOsMode(bytes.data(), static_cast<int>(bytes.size()));
        EXPECT_EQ(isOsUpdateMode(), c.osu);
        EXPECT_EQ(getMaxSupportedChannels(), c.max_vendor1);
    }
    // The claimed length would be enough, so it is the null pointer that stops the read. The
    // logged mode is still 0 from the last row.
    updateOsMode(nullptr, 30);
    EXPECT_TRUE(logged("getOsMode current OSU mode : 0"));
}

// Takes update mode through the simulated card: the ATR switches it on in ese_init, the state is
// reported to the trusted application, and resetOsUpdate reads the ATR again. The reset's failure
// points follow, one at a time.
TEST_F(HalvaneTest, OsUpdateThroughTheCard) {
    Bytes atr(21, 0x00);
    atr[4] = 0x11;
    atr[20] = 2;
    se_->set_atr(atr);
    // ese_init reads the ATR for vendor 1 only.
    use_vendor(3);
    ASSERT_EQ(ese_init(), 0);
    EXPECT_FALSE(isOsUpdateMode());
    // The session must be closed before changing vendor, because ese_init on a running session
    // would not be a fresh start.
    halvane_close(0);
    use_vendor(1);
    ASSERT_EQ(ese_init(), 0);
    EXPECT_TRUE(isOsUpdateMode());
    EXPECT_EQ(ese_init(), 0);  // already up

    EXPECT_EQ(updateOSUState(OSU_STATE_COMPLETED), 0);
    EXPECT_EQ(ta_->osu_state(), 2u);
    // The card has to offer mode 0 before the reset, since resetOsUpdate takes the new mode from
    // the ATR it reads afterwards. With the old ATR still in place, update mode would stay on.
    atr[20] = 0;
    se_->set_atr(atr);
    ASSERT_EQ(open_logical(kAidA), 1);
    EXPECT_EQ(resetOsUpdate(), 0);
    EXPECT_FALSE(isOsUpdateMode());
    EXPECT_FALSE(se_->channel_open(1));  // the hard reset closed it on the card
    // Collects the type parameter of each generic command in sending order, so an extra, lost or
    // swapped command anywhere in the test so far breaks the comparison.
    std::vector<uint32_t> types;
    for (const se_sim::TaRecord& r : ta_->records())
        if (r.command == se_sim::kCmdGeneric) types.push_back(r.a);
    EXPECT_EQ(types, (std::vector<uint32_t>{1, 1, 4, 2, 0, 3}));

    struct Step {
        int skip;
        const char* message;
    };
    for (const Step& s :
         {Step{0, "HARD_RESET failed"}, Step{1, "getATR failed"}, Step{2, "set IFS failed"}}) {
        // The skip count lets that many generic commands through before one fails: 0 hits the hard
        // reset, 1 the ATR read, 2 the IFS setting. This fixes the order of the steps inside
        // resetOsUpdate.
        ta_->fail_next(se_sim::kCmdGeneric, TEEC_ERROR_COMMUNICATION, s.skip);
        EXPECT_EQ(resetOsUpdate(), 1);
        EXPECT_TRUE(logged(s.message));
    }
    ta_->fail_next(se_sim::kCmdGeneric, TEEC_ERROR_COMMUNICATION);
    EXPECT_EQ(updateOSUState(OSU_STATE_STARTED), 1);
    EXPECT_TRUE(logged("Unable to notify TEE of OSU state"));
    // A failed generic command is reported but leaves the session up, in contrast to a failed
    // transceive command.
    EXPECT_TRUE(isSELinkActive());
}

}  // namespace
}  // namespace halvane_test
