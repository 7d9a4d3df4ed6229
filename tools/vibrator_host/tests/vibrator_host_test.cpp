// vibrator_host end to end, in a separate process: the engine library loaded with dlopen plays a
// prebaked effect and an act file into the simulated drivers.
#include "tuning_writer.h"

#include <child_process.h>
#include <cutils/properties.h>
#include <temp_device_root.h>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::vector<int8_t> entry_samples(const tuningwriter::Library& lib, uint32_t number,
                                  uint32_t level) {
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
                               "/vendor/etc/sonvex0.bin;/vendor/etc/sonvex1.bin"),
                  0);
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
    ASSERT_TRUE(
            host.start({testsupport::build_path("tools/vibrator_host/vibrator_host"), "--out",
                        root.host("/data/out.raw"), "--wav", root.host("/data/out.wav"), "--settle",
                        "200", "id", "0x1001", "100", "rtp", root.host("/data/effect.act"),
                        "wait-streams", "1"},
                       {"KV_LOG_QUIET=1"}));
    ASSERT_EQ(host.wait(30000), 0) << host.stdout_text() << host.stderr_text();
    const std::string text = host.stdout_text();
    EXPECT_NE(text.find("zel_vibra_init: 0 type 6"), std::string::npos) << text;
    EXPECT_NE(text.find("performRtp: 0 duration 126"), std::string::npos) << text;
    EXPECT_NE(text.find("actuator 1: ram effects 1, streams 1 ended 1, samples "),
              std::string::npos)
            << text;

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

TEST_F(VibratorHost, PlaysHeEffectsPatternsAndEnvelopes) {
    // One transient at intensity 100, frequency 50: the JND effect 7 at full strength. Each
    // stream plays out before the next command starts a new one.
    std::string record(220, '\0');
    const int words[] = {0x1001, 0, 100, 50};
    for (size_t w = 0; w < 4; ++w)
        for (size_t b = 0; b < 4; ++b)
            record[4 * w + b] = static_cast<char>(static_cast<uint32_t>(words[w]) >> (8 * b));
    root.write_file("/data/click.he", record);
    const std::string he = root.host("/data/click.he");
    testsupport::ChildProcess host;
    ASSERT_TRUE(host.start({testsupport::build_path("tools/vibrator_host/vibrator_host"),
                            "--pace",
                            "realtime",
                            "--out",
                            root.host("/data/out.raw"),
                            "--settle",
                            "200",
                            "he",
                            he,
                            "wait",
                            "100",
                            "pattern",
                            he,
                            "0",
                            "2",
                            "0",
                            "pattern",
                            he,
                            "1",
                            "2",
                            "100",
                            "wait",
                            "300",
                            "envelope",
                            "0",
                            "0",
                            "0",
                            "5",
                            "100",
                            "0",
                            "10",
                            "100",
                            "0",
                            "15",
                            "0",
                            "0"},
                           {"KV_LOG_QUIET=1"}));
    ASSERT_EQ(host.wait(30000), 0) << host.stdout_text() << host.stderr_text();
    EXPECT_NE(host.stdout_text().find("actuator 1: ram effects 0, streams 3 ended 3, samples 3432"),
              std::string::npos)
            << host.stdout_text();

    const std::vector<int8_t> click = entry_samples(tuningwriter::sample_contents().jnd, 7, 3);
    ASSERT_FALSE(click.empty());
    const size_t padded = (click.size() + 23) / 24 * 24;
    std::vector<int8_t> expected(padded + 2400 + padded, 0);
    std::copy(click.begin(), click.end(), expected.begin());  // HE effect
    std::copy(click.begin(), click.end(),
              expected.begin() + static_cast<long>(padded));  // pattern item 0
    std::copy(click.begin(), click.end(),
              expected.begin() + static_cast<long>(padded + 2400));  // item 1 at 100 ms
    for (const char* out : {"/data/out.raw", "/data/out.raw.1"}) {
        SCOPED_TRACE(out);
        const std::string raw = read(out);
        ASSERT_EQ(raw.size(), expected.size() + 15 * 24);  // then the 15 ms envelope
        EXPECT_EQ(
                std::vector<int8_t>(raw.begin(), raw.begin() + static_cast<long>(expected.size())),
                expected);
        EXPECT_EQ(raw.back(), 0);  // the envelope fades out to 0
        int loudest = 0;
        for (size_t k = expected.size(); k < raw.size(); ++k)
            loudest = std::max(loudest, std::abs(static_cast<int>(static_cast<int8_t>(raw[k]))));
        EXPECT_GT(loudest, 10);
    }
}

TEST_F(VibratorHost, LooperPlaysALoopedPattern) {
    // Header 1 and one 17-int continuous record of 100 ms: three loops 150 ms apart (a 50 ms
    // interval). The on comes while the first loop plays, and the host waits for the third
    // loop's stream, not for a fixed time: a loaded machine may run the looper late.
    const int words[18] = {1, 0x1000, 0, 100, 50, 100, 0, 0, 0, 10, 100, 0, 90, 100, 0, 100, 0, 0};
    std::string post;
    for (int w : words)
        for (size_t b = 0; b < 4; ++b)
            post.push_back(static_cast<char>(static_cast<uint32_t>(w) >> (8 * b)));
    root.write_file("/data/loop.post", post);
    testsupport::ChildProcess host;
    ASSERT_TRUE(host.start(
            {testsupport::build_path("tools/vibrator_host/vibrator_host"), "--pace", "realtime",
             "--settle", "200", "looper-start", "looper-post", root.host("/data/loop.post"), "50",
             "3", "255", "wait-streams", "1", "looper-on", "10", "wait-streams", "3"},
            {"KV_LOG_QUIET=1"}));
    ASSERT_EQ(host.wait(30000), 0) << host.stdout_text() << host.stderr_text();
    const std::string text = host.stdout_text();
    EXPECT_NE(text.find("looper_start: 0"), std::string::npos) << text;
    EXPECT_NE(text.find("looper_post: 150"), std::string::npos) << text;
    EXPECT_NE(text.find("looper_on: 10"), std::string::npos) << text;
    // Three loops of 100 ms (2,400 samples each) and the 10 ms on (a RAM effect), none of them
    // cut: every stream reached its end mark.
    EXPECT_NE(text.find("actuator 0: ram effects 1, streams 3 ended 3, samples "),
              std::string::npos)
            << text;
}

TEST_F(VibratorHost, PlaysTheSameSamplesThroughThePcmDevice) {
    // The PCM device library writes through alsa-lib's file plugin into a raw file.
    root.write_file("/vendor/etc/asound.conf",
                    "pcm.haptics {\n type file\n slave { pcm { type null } }\n file \"" +
                            root.host("/data/pcm.raw") + "\"\n format raw\n}\n");
    root.write_file("/data/pcm.raw", "");
    testsupport::ChildProcess host;
    ASSERT_TRUE(host.start(
            {testsupport::build_path("tools/vibrator_host/vibrator_host"), "--pcm", "--out",
             root.host("/data/out.raw"), "--settle", "100", "rtp", root.host("/data/effect.act"),
             // Every performer thread has started its stream before the host waits for quiet.
             "wait-streams", "1"},
            {"KV_LOG_QUIET=1", "KV_TINYALSA_PCM=haptics", "DEVICE_ROOT=" + root.path()}));
    ASSERT_EQ(host.wait(30000), 0) << host.stdout_text() << host.stderr_text();
    EXPECT_NE(host.stdout_text().find("pcm: 3000 samples written"), std::string::npos)
            << host.stdout_text();
    // Each sample as sample × 256 in 1,024-byte periods, then a whole period of padding.
    const std::string pcm = read("/data/pcm.raw");
    ASSERT_EQ(pcm.size(), 6u * 1024 + 1024);
    for (size_t i = 0; i < act.size(); ++i) {
        ASSERT_EQ(static_cast<int8_t>(pcm[2 * i + 1]), act[i]) << i;
        ASSERT_EQ(pcm[2 * i], 0) << i;
    }
    EXPECT_EQ(pcm.substr(2 * act.size()), std::string(pcm.size() - 2 * act.size(), '\0'));
}

TEST_F(VibratorHost, StopEndsARealTimeStream) {
    // Two seconds of samples. The stop comes once every driver holds at least 300 ms of them
    // still to play (not after a fixed wait: a loaded machine may start a performer's stream
    // late), so the driver of the last actuator, whose value the call leaves, had samples left.
    const std::vector<int8_t> long_act(48000, 30);
    const auto bytes = tuningwriter::act_file(long_act);
    root.write_file("/data/long.act", std::string(bytes.begin(), bytes.end()));
    testsupport::ChildProcess host;
    ASSERT_TRUE(host.start({testsupport::build_path("tools/vibrator_host/vibrator_host"), "--pace",
                            "realtime", "--out", root.host("/data/out.raw"), "--settle", "100",
                            "rtp", root.host("/data/long.act"), "wait-ahead", "300", "stop"},
                           {"KV_LOG_QUIET=1"}));
    ASSERT_EQ(host.wait(30000), 0) << host.stdout_text() << host.stderr_text();
    EXPECT_NE(host.stdout_text().find("stop: 0 value 255"), std::string::npos)
            << host.stdout_text();
    EXPECT_LT(read("/data/out.raw").size(), long_act.size());
}

// Bad command lines are refused before the engine is loaded: usage errors with status 2, file
// errors with status 1, each naming what was wrong.
TEST_F(VibratorHost, RefusesBadArgumentsAndNamesFileErrors) {
    root.write_file("/data/click.he", std::string(220, '\0'));
    const std::string he = root.host("/data/click.he");
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* message;
    };
    const Case cases[] = {
            {{"he", "."}, 1, "cannot read .: Is a directory"},
            {{"he", root.host("/data/none.he")}, 1, "none.he: No such file or directory"},
            {{"id", "abc", "100"}, 2, "id argument 1: 'abc' is not a whole number"},
            {{"id", "0x1000", "1x"}, 2, "id argument 2: '1x' is not a whole number"},
            {{"id", "0x1000", "99999999999"}, 2, "'99999999999' is not a whole number"},
            {{"--settle", "-5", "id", "0x1000", "100"}, 2, "--settle: '-5' is not a whole number"},
            {{"--settle", "", "stop"}, 2, "--settle: '' is not a whole number"},
            {{"on", "-1"}, 2, "on argument 1: '-1'"},
            {{"amplitude", "256"}, 2, "amplitude argument 1: '256'"},
            // Numbers are decimal or 0x hex: a leading zero is no octal, and blanks are no part.
            {{"amplitude", "0377"}, 2, "amplitude argument 1: '0377'"},
            {{"amplitude", " 5"}, 2, "amplitude argument 1: ' 5'"},
            {{"getf0", "4"}, 2, "getf0 argument 1: '4'"},
            {{"wait-ahead", "0"}, 2, "wait-ahead argument 1: '0'"},
            {{"wait-streams", "0"}, 2, "wait-streams argument 1: '0'"},
            {{"pattern", he, "0", "2"}, 2, "pattern needs 4 argument(s)"},
            {{"--pace", "slow", "stop"}, 2, "--pace: 'slow' is not realtime, fast or stall"},
            {{"--bogus", "stop"}, 2, "bad option --bogus"},
            {{"frobnicate"}, 2, "unknown command frobnicate"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        std::vector<std::string> argv = {
                testsupport::build_path("tools/vibrator_host/vibrator_host")};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        testsupport::ChildProcess host;
        ASSERT_TRUE(host.start(argv, {"KV_LOG_QUIET=1"}));
        EXPECT_EQ(host.wait(30000), c.status) << host.stderr_text();
        EXPECT_NE(host.stderr_text().find(c.message), std::string::npos) << host.stderr_text();
        EXPECT_EQ(host.stdout_text().find("zel_vibra_init"), std::string::npos);  // nothing ran
    }
}

// A call whose result is the engine's failure ends the run with status 1: the commands after it
// are not run, and the result line and a message say which call failed.
TEST_F(VibratorHost, AFailedCallExitsWithStatus1) {
    root.write_file("/data/empty.act", "");
    root.write_file("/data/bad.act", std::string(64, 'x'));
    const std::string empty = root.host("/data/empty.act"), bad = root.host("/data/bad.act");
    struct Case {
        std::vector<std::string> args;
        const char* result;   // the call's result line
        const char* message;  // what it says on standard error
    };
    const Case cases[] = {
            {{"rtp", empty}, "performRtp: -22 duration 0", "rtp failed: -22"},
            {{"rtp", bad}, "performRtp: -22 duration 0", "rtp failed: -22"},
            {{"looper-start", "looper-rtp", empty}, "looper_rtp: 0", "looper-rtp failed: 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        std::vector<std::string> argv = {
                testsupport::build_path("tools/vibrator_host/vibrator_host"), "--settle", "50"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        argv.insert(argv.end(), {"id", "0x1001", "100"});
        testsupport::ChildProcess host;
        ASSERT_TRUE(host.start(argv, {"KV_LOG_QUIET=1"}));
        EXPECT_EQ(host.wait(30000), 1) << host.stdout_text() << host.stderr_text();
        const std::string text = host.stdout_text();
        EXPECT_NE(text.find("zel_vibra_init: 0 type 6"), std::string::npos) << text;
        EXPECT_NE(text.find(c.result), std::string::npos) << text;
        EXPECT_EQ(text.find("perform_id"), std::string::npos) << text;  // not run
        EXPECT_NE(host.stderr_text().find(c.message), std::string::npos) << host.stderr_text();
    }
}

// --help prints the usage and exits 0; a command line without a command, or make_sample_tuning
// with an option it does not know, is a usage error (2) and writes nothing; a tuning file that
// cannot be written is a failure (1).
TEST_F(VibratorHost, ToolsPrintUsageOnHelpAndRefuseMissingOrUnknownArguments) {
    const std::string host = testsupport::build_path("tools/vibrator_host/vibrator_host");
    const std::string tuning = testsupport::build_path("tools/vibrator_host/make_sample_tuning");
    struct Case {
        std::vector<std::string> argv;
        int status;
        const char* out;  // on standard output
        const char* err;  // on standard error
    };
    const Case cases[] = {
            {{host, "--help"}, 0, "usage: vibrator_host", ""},
            {{host}, 2, "", "vibrator_host: no command\nusage: vibrator_host"},
            {{host, "--settle", "50"}, 2, "", "no command"},
            {{tuning, "--help"}, 0, "usage: make_sample_tuning OUTPUT", ""},
            {{tuning, "-h"}, 0, "usage: make_sample_tuning OUTPUT", ""},
            {{tuning, "--out"}, 2, "", "unknown option --out"},
            {{tuning}, 2, "", "usage: make_sample_tuning OUTPUT"},
            {{tuning, "a", "b"}, 2, "", "usage: make_sample_tuning OUTPUT"},
            {{tuning, root.host("/no/such/folder/t.bin")}, 1, "", "cannot write"},
    };
    // Run in the (empty) root folder, so that a file named after an argument would show there.
    char cwd[PATH_MAX];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(root.host("/data").c_str()), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.argv.back());
        testsupport::ChildProcess child;
        ASSERT_TRUE(child.start(c.argv, {"KV_LOG_QUIET=1"}));
        EXPECT_EQ(child.wait(30000), c.status) << child.stderr_text();
        EXPECT_NE(child.stdout_text().find(c.out), std::string::npos) << child.stdout_text();
        EXPECT_NE(child.stderr_text().find(c.err), std::string::npos) << child.stderr_text();
        EXPECT_EQ(child.stdout_text().find("zel_vibra_init"), std::string::npos);  // nothing ran
    }
    struct stat st;
    for (const char* name : {"--help", "-h", "--out", "a", "b"})
        EXPECT_NE(stat(name, &st), 0) << name << " was written";
    ASSERT_EQ(chdir(cwd), 0);

    // With one plain argument, the sample tuning file is written there.
    testsupport::ChildProcess child;
    ASSERT_TRUE(child.start({tuning, root.host("/data/t.bin")}));
    EXPECT_EQ(child.wait(30000), 0) << child.stderr_text();
    const auto expected = tuningwriter::file(tuningwriter::sample_contents());
    EXPECT_EQ(read("/data/t.bin"), std::string(expected.begin(), expected.end()));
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
