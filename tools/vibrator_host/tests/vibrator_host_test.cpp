// vibrator_host end to end, in a separate process: the engine library loaded with dlopen plays a
// prebaked effect and an act file into the simulated drivers.
#include "tuning_writer.h"

#include <child_process.h>
#include <cutils/properties.h>
#include <temp_device_root.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<int8_t> entry_samples(const tuningwriter::Library& lib, uint32_t number, uint32_t level) {
    for (const auto& e : lib.entries)
        if (e.number == number && e.level == level) return e.samples;
    return {};
}

class VibratorHost : public ::testing::Test {
protected:
    void SetUp() override {
        const auto tuning = tuningwriter::file(tuningwriter::sample_contents());
        for (const char* p : {"/vendor/etc/sonvex0.bin", "/vendor/etc/sonvex1.bin"})
            root.write_file(p, std::string(tuning.begin(), tuning.end()));
        ASSERT_EQ(property_set("vendor.zel_sonvex.config.path",
                               "/vendor/etc/sonvex0.bin;/vendor/etc/sonvex1.bin"), 0);
        ASSERT_EQ(property_set("vendor.zel_sonvex.device.path", "/dev/sonvex0;/dev/sonvex1"), 0);
        for (int i = 0; i < 3000; ++i) act.push_back(static_cast<int8_t>((i * 29) % 256 - 128));
        const auto act_bytes = tuningwriter::act_file(act);
        root.write_file("/data/effect.act", std::string(act_bytes.begin(), act_bytes.end()));
    }

    std::string read(const std::string& system_path) { return root.read_file(system_path); }

    testsupport::TempDeviceRoot root;
    std::vector<int8_t> act;
};

TEST_F(VibratorHost, PlaysAPrebakedEffectAndAnActFileIntoEverySimulatedDriver) {
    testsupport::ChildProcess host;
    ASSERT_TRUE(host.start({testsupport::build_path("tools/vibrator_host/vibrator_host"),
                            "--out", root.host("/data/out.raw"), "--wav", root.host("/data/out.wav"),
                            "--settle", "200", "id", "0x1001", "100", "rtp",
                            root.host("/data/effect.act")},
                           {"KV_LOG_QUIET=1"}));
    ASSERT_EQ(host.wait(30000), 0) << host.stdout_text() << host.stderr_text();
    const std::string text = host.stdout_text();
    EXPECT_NE(text.find("zel_vibra_init: 0 type 6"), std::string::npos) << text;
    EXPECT_NE(text.find("performRtp: 0 duration 126"), std::string::npos) << text;
    EXPECT_NE(text.find("actuator 1: ram effects 1, streams 1 ended 1, samples "), std::string::npos) << text;

    // RAM effect (default effect 2 at full strength) then the act stream, sample for sample.
    std::vector<int8_t> expected = entry_samples(tuningwriter::sample_contents().def, 2, 3);
    ASSERT_FALSE(expected.empty());
    expected.insert(expected.end(), act.begin(), act.end());
    for (const char* out : {"/data/out.raw", "/data/out.raw.1"}) {
        SCOPED_TRACE(out);
        const std::string raw = read(out);
        EXPECT_EQ(std::vector<int8_t>(raw.begin(), raw.end()), expected);
    }
    const std::string wav = read("/data/out.wav");
    ASSERT_EQ(wav.size(), 44 + expected.size() * 2);
    EXPECT_EQ(wav.substr(0, 4), "RIFF");
    EXPECT_EQ(static_cast<int8_t>(wav[44 + 1]), expected[0]);  // high byte of the first sample
}

TEST_F(VibratorHost, StopEndsARealTimeStream) {
    testsupport::ChildProcess host;
    ASSERT_TRUE(host.start({testsupport::build_path("tools/vibrator_host/vibrator_host"),
                            "--pace", "realtime", "--out", root.host("/data/out.raw"), "--settle", "100",
                            "rtp", root.host("/data/effect.act"), "wait", "40", "stop"},
                           {"KV_LOG_QUIET=1"}));
    ASSERT_EQ(host.wait(30000), 0) << host.stdout_text() << host.stderr_text();
    EXPECT_NE(host.stdout_text().find("stop: 0 value 255"), std::string::npos) << host.stdout_text();
    EXPECT_LT(read("/data/out.raw").size(), act.size());
}

TEST_F(VibratorHost, FailedInitialisationExitsWithStatus1) {
    ASSERT_EQ(property_set("vendor.zel_sonvex.device.path", "/dev/sonvex0"), 0);
    testsupport::ChildProcess host;
    ASSERT_TRUE(host.start({testsupport::build_path("tools/vibrator_host/vibrator_host"),
                            "--devices", "/dev/sonvex0", "id", "0x1000", "100"},
                           {"KV_LOG_QUIET=0"}));
    EXPECT_EQ(host.wait(30000), 1);
    EXPECT_NE(host.stdout_text().find("zel_vibra_init: -1 type 0"), std::string::npos);
    EXPECT_NE(host.stderr_text().find("config num != device num  return"), std::string::npos);
}

}  // namespace
