// The tinyalsa layer through the real alsa-lib: the PCM named by the setting, defined in the
// device root's asound.conf as alsa-lib's file plugin, receives every byte written.
#include <tinyalsa/asoundlib.h>

#include <temp_device_root.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

const pcm_config kConfig = {1, 48000, 512, 4, PCM_FORMAT_S16_LE, 0, 0, 0, 0, 0};

class Tinyalsa : public ::testing::Test {
  protected:
    void SetUp() override {
        root.write_file("/vendor/etc/asound.conf",
                        "pcm.haptics {\n  type file\n  slave { pcm { type null } }\n  file \"" +
                                root.host("/data/pcm.raw") + "\"\n  format raw\n}\n");
        root.write_file("/data/pcm.raw", "");  // the plugin creates no folders
        setenv("KV_TINYALSA_PCM", "haptics", 1);
    }
    void TearDown() override { unsetenv("KV_TINYALSA_PCM"); }
    testsupport::TempDeviceRoot root{false};
};

TEST_F(Tinyalsa, WritesReachTheFileInOrder) {
    pcm* p = pcm_open(101, 150, PCM_OUT, &kConfig);
    ASSERT_TRUE(pcm_is_ready(p)) << pcm_get_error(p);
    ASSERT_EQ(pcm_start(p), 0);
    std::string expected;
    for (int period = 0; period < 6; ++period) {
        std::string bytes(1024, '\0');
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<char>((i * 7 + static_cast<size_t>(period)) & 0xFF);
        ASSERT_EQ(pcm_write(p, bytes.data(), 1024), 0);
        expected += bytes;
    }
    EXPECT_EQ(pcm_stop(p), 0);
    EXPECT_EQ(pcm_close(p), 0);
    EXPECT_EQ(root.read_file("/data/pcm.raw"), expected);
}

// An underrun is recovered from and the write goes on; a device that fails again after every
// recovery ends the write with the error after a few tries instead of holding the caller.
TEST_F(Tinyalsa, UnderrunsAreRecoveredAFewTimesThenTheErrorIsReturned) {
    struct Case {
        const char* name;
        int failures;  // writes that fail with EPIPE before alsa-lib is reached again
        int result;
        bool reaches_file;
    };
    const Case cases[] = {
            {"one underrun", 1, 0, true},
            {"three underruns in a row", 3, 0, true},
            {"a device that keeps failing", 1000000, -EPIPE, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        root.write_file("/data/pcm.raw", "");
        pcm* p = pcm_open(101, 150, PCM_OUT, &kConfig);
        ASSERT_TRUE(pcm_is_ready(p)) << pcm_get_error(p);
        ASSERT_EQ(pcm_start(p), 0);
        const std::string bytes(1024, '\x11');
        tinyalsa_fake::fail_writes(c.failures, EPIPE);
        const int calls = tinyalsa_fake::write_calls();
        EXPECT_EQ(pcm_write(p, bytes.data(), 1024), c.result);
        EXPECT_LE(tinyalsa_fake::write_calls() - calls, 4);
        tinyalsa_fake::fail_writes(0, 0);
        EXPECT_EQ(pcm_close(p), 0);
        EXPECT_EQ(root.read_file("/data/pcm.raw").size(), c.reaches_file ? bytes.size() : 0u);
    }
}

TEST_F(Tinyalsa, UnknownPcmIsNotReadyAndSaysWhy) {
    setenv("KV_TINYALSA_PCM", "no_such_pcm", 1);
    pcm* p = pcm_open(101, 150, PCM_OUT, &kConfig);
    ASSERT_NE(p, nullptr);
    EXPECT_FALSE(pcm_is_ready(p));
    EXPECT_NE(std::string(pcm_get_error(p)).find("no_such_pcm"), std::string::npos);
    EXPECT_LT(pcm_write(p, "\0\0", 2), 0);
    EXPECT_EQ(pcm_close(p), 0);
}

TEST_F(Tinyalsa, MixersAreHostObjectsThatCanFail) {
    tinyalsa_fake::fail_mixer_opens(1);
    EXPECT_EQ(mixer_open(101), nullptr);
    mixer* m = mixer_open(101);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(mixer_card(m), 101u);
    const int closes = tinyalsa_fake::mixer_closes();
    mixer_close(m);
    EXPECT_EQ(tinyalsa_fake::mixer_closes(), closes + 1);
}

}  // namespace
