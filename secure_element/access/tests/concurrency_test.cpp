// Concurrent callers on their own channels each get their own responses.
#include "halvane_fixture.h"

#include <thread>

namespace halvane_test {
namespace {

// Four threads, each on a logical channel of its own, send 50 commands apiece through the one
// shared session. The fake card is scripted before any thread starts, with an answer that names
// the thread and the round, so a response handed to the wrong caller is recognised by its bytes.
TEST_F(HalvaneTest, ConcurrentTransmitsKeepTheirResponses) {
    constexpr int kThreads = 4;
    constexpr int kRounds = 50;
    use_vendor(3);
    ASSERT_EQ(ese_open(), 0);
    int channels[kThreads];
    const Bytes aids[] = {kAidA, kAidB, kAidC, kAidA};
    for (int t = 0; t < kThreads; ++t) {
        channels[t] = open_logical(aids[t]);
        ASSERT_EQ(channels[t], t + 1);
        for (int i = 0; i < kRounds; ++i) {
            // Channels 0 to 3 go straight into the class byte; from 4 on, 0x40 is set and the
            // number minus 4 is used. The fourth channel, number 4, therefore gets 0x40.
            uint8_t cla =
                    static_cast<uint8_t>(channels[t] <= 3 ? channels[t] : 0x40 | (channels[t] - 4));
            se_->script({cla, 0xCA, 0x00, static_cast<uint8_t>(i)},
                        {static_cast<uint8_t>(t), static_cast<uint8_t>(i), 0x90, 0x00});
        }
    }
    // Each thread writes its own slot and the slots are read after the joins, so no lock is
    // needed.
    int mismatches[kThreads] = {};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            uint8_t cla =
                    static_cast<uint8_t>(channels[t] <= 3 ? channels[t] : 0x40 | (channels[t] - 4));
            Bytes out(HALVANE_MAX_RESPONSE_LEN);
            for (int i = 0; i < kRounds; ++i) {
                int length = 0;
                uint32_t r = transmitApdu({cla, 0xCA, 0x00, static_cast<uint8_t>(i)}, false, 0,
                                          out.data(), &length);
                Bytes expected = {static_cast<uint8_t>(t), static_cast<uint8_t>(i), 0x90, 0x00};
                if (r != 0 || length != 4 || Bytes(out.begin(), out.begin() + 4) != expected)
                    ++mismatches[t];
            }
        });
    }
    // Meanwhile the state queries run without locks.
    for (int i = 0; i < 100; ++i) {
        EXPECT_TRUE(isSELinkActive());
        EXPECT_FALSE(allChannelsClosed());
    }
    for (std::thread& th : threads) th.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(mismatches[t], 0) << "thread " << t;
    // 1 + 2 * 4 + 4 * 50 = 209 commands, so a lost or repeated one shows too.
    EXPECT_EQ(se_->apdu_log().size(), 1u + 2 * kThreads + kThreads * kRounds);
}

}  // namespace
}  // namespace halvane_test
