// Dumps written by palpo running against the touchsim program, switched by command records from
// the driver and by the simulated volume keys.
#include "child_process.h"
#include "temp_device_root.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Sizes for the sample panel (18 x 40): header 424 + 12N + 8S, records 3360 + 4N + 8S and
// 1016 + 8N.
constexpr long kHeader = 9528;
constexpr long kRawRecord = 6704;
constexpr long kDiffRecord = 6776;

bool is_socket(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

long file_size(const std::string& host) {
    struct stat st;
    return stat(host.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

std::vector<uint8_t> read_bytes(const std::string& host) {
    std::ifstream in(host, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

template <typename T>
T at(const std::vector<uint8_t>& bytes, size_t offset) {
    T v{};
    if (offset + sizeof v <= bytes.size()) std::memcpy(&v, bytes.data() + offset, sizeof v);
    return v;
}

struct Outcome {
    std::string sim_log;
    std::string palpo_log;
    bool palpo_kept_running = false;
};

// touchsim with the given options (240 Hz, layout C, in lockstep with the daemon) and palpo
// beside it until the simulator ends.
Outcome run(testsupport::TempDeviceRoot& root, const std::vector<std::string>& options) {
    Outcome r;
    testsupport::ChildProcess sim;
    std::vector<std::string> argv = {testsupport::build_path("sim/touch/touchsim"), "--root",
                                     root.path(), "--rate", "240", "--layout", "C",
                                     "--wait-bind", "--lockstep"};
    argv.insert(argv.end(), options.begin(), options.end());
    EXPECT_TRUE(sim.start(argv));
    EXPECT_TRUE(testsupport::wait_until([&] { return is_socket(root.host("/dev/korvan-touch")); },
                                        5000))
            << sim.stderr_text();
    unsetenv("KV_LOG_QUIET");  // palpo's log lines are checked
    testsupport::ChildProcess palpo;
    EXPECT_TRUE(palpo.start({testsupport::build_path("touch/daemon/tools/palpo")},
                            {"DEVICE_ROOT=" + root.path(), "KV_NO_SCHED_FIFO=1"}));
    EXPECT_EQ(sim.wait(30000), 0);
    r.palpo_kept_running = palpo.running();
    palpo.signal(SIGINT);
    palpo.wait(5000);
    r.sim_log = sim.stderr_text();
    r.palpo_log = palpo.stderr_text();
    return r;
}

std::vector<std::string> dumps_ending(const testsupport::TempDeviceRoot& root,
                                      const std::string& suffix) {
    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator(root.host("/data/vendor/touch"))) {
        const std::string n = e.path().filename().string();
        if (n.size() >= suffix.size() &&
            n.compare(n.size() - suffix.size(), suffix.size(), suffix) == 0)
            names.push_back(n);
    }
    return names;
}

// Records in a raw file: the file is a header and whole records.
long raw_records(const std::string& host) {
    const long size = file_size(host);
    if (size < kHeader || (size - kHeader) % kRawRecord != 0) return -1;
    return (size - kHeader) / kRawRecord;
}

TEST(PalpoDump, ContinuousDumpOfATapAndASwipe) {
    testsupport::TempDeviceRoot root;
    const std::string script = root.host("/script.txt");
    std::ofstream(script) << "idle 100\ntap 700 1500 150\nidle 100\nswipe 200 500 1200 2600 300\n"
                             "idle 200\n";
    Outcome r = run(root, {"--script", script, "--frames", "240", "--record", "1076=1@50",
                       "--record", "1076=0@900"});
    EXPECT_NE(r.sim_log.find("240 frames played, 240 taken, 0 overflowed"), std::string::npos)
            << r.sim_log;
    const auto raw = read_bytes(root.host("/data/vendor/touch/raw.dat"));
    const long records = raw_records(root.host("/data/vendor/touch/raw.dat"));
    ASSERT_GT(records, 20) << raw.size() << "\n" << r.palpo_log;
    EXPECT_LT(records, 240);
    EXPECT_EQ(file_size(root.host("/data/vendor/touch/diff.dat")), records * kDiffRecord);
    // Header: the version text, then the panel record with 18 rows and 40 columns.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(raw.data()), 30),
              "2023.11.07-0001-0001 base ini ");
    EXPECT_EQ(at<uint8_t>(raw, 64 + 215), 18);
    EXPECT_EQ(at<uint8_t>(raw, 64 + 216), 40);
    // Every record carries the algorithm's block with its markers, filled while dumping.
    for (long k : {0L, records / 2, records - 1}) {
        SCOPED_TRACE(k);
        const size_t frame = static_cast<size_t>(kHeader + k * kRawRecord + 2344);
        EXPECT_EQ(at<int32_t>(raw, frame + 272), 123456);
        EXPECT_EQ(at<int32_t>(raw, frame + 272 + 4), 654321);
        EXPECT_EQ(at<int32_t>(raw, static_cast<size_t>(kHeader + k * kRawRecord) + 1733), 1);
    }
    // Frame counts rise by one from record to record.
    const int64_t first = at<int64_t>(raw, kHeader + 2344 + 8);
    EXPECT_EQ(at<int64_t>(raw, static_cast<size_t>(kHeader + (records - 1) * kRawRecord + 2344 + 8)),
              first + records - 1);
    EXPECT_TRUE(r.palpo_kept_running);
}

TEST(PalpoDump, BreakLineDumpOnCommand) {
    testsupport::TempDeviceRoot root;
    Outcome r = run(root, {"--gesture", "swipe", "--frames", "200", "--record", "1079=1@50",
                       "--record", "1080=1@600"});
    const auto raws = dumps_ending(root, "_break_raw.dat");
    const auto diffs = dumps_ending(root, "_break_diff.dat");
    ASSERT_EQ(raws.size(), 1u) << r.palpo_log;
    ASSERT_EQ(diffs.size(), 1u);
    // "YYYY-MM-DD_hh-mm-ss_mmm_break_raw.dat"
    EXPECT_EQ(raws[0].size(), std::string("2026-01-01_00-00-00_000_break_raw.dat").size());
    const long records = raw_records(root.host("/data/vendor/touch/" + raws[0]));
    EXPECT_GT(records, 10);
    EXPECT_LT(records, 200);
    EXPECT_EQ(file_size(root.host("/data/vendor/touch/" + diffs[0])), records * kDiffRecord);
}

TEST(PalpoDump, VolumeKeyPatternWritesTheNewestFrames) {
    testsupport::TempDeviceRoot root;
    Outcome r = run(root, {"--gesture", "tap", "--frames", "480", "--record", "1082=30@10", "--keys",
                       "up,down,up,down,up,down"});
    EXPECT_NE(r.palpo_log.find("thp_get_event_thread:trigger_dump"), std::string::npos)
            << r.palpo_log;
    const auto raws = dumps_ending(root, "_trigger_raw.dat");
    ASSERT_EQ(raws.size(), 1u) << r.palpo_log;
    EXPECT_EQ(raw_records(root.host("/data/vendor/touch/" + raws[0])), 30);
    const auto diffs = dumps_ending(root, "_trigger_diff.dat");
    ASSERT_EQ(diffs.size(), 1u);
    EXPECT_EQ(file_size(root.host("/data/vendor/touch/" + diffs[0])), 30 * kDiffRecord);
}

TEST(PalpoDump, TestModeRecordsWhileMorePointsThanThePreset) {
    testsupport::TempDeviceRoot root;
    const std::string script = root.host("/script.txt");
    std::ofstream(script) << "idle 150\nhold10 300\nidle 300\n";
    Outcome r = run(root, {"--script", script, "--frames", "200", "--record", "1073=2@10", "--record",
                       "1074=1@20"});
    // raw.dat moved to its dated name; one text table per recorded frame.
    EXPECT_EQ(file_size(root.host("/data/vendor/touch/raw.dat")), -1);
    const auto moved = dumps_ending(root, "_raw.dat");
    ASSERT_EQ(moved.size(), 1u) << r.palpo_log;
    EXPECT_NE(moved[0].find("_2_"), std::string::npos) << moved[0];
    const long records = raw_records(root.host("/data/vendor/touch/" + moved[0]));
    EXPECT_GT(records, 3);
    EXPECT_EQ(static_cast<long>(dumps_ending(root, "raw.txt").size()), records);
    EXPECT_NE(r.palpo_log.find("thp_test_mode:test mode save to /data/vendor/touch/" + moved[0] +
                               " success cnt:1"),
              std::string::npos)
            << r.palpo_log;
}

TEST(PalpoDump, TestModeLeavesAUserDumpAlone) {
    testsupport::TempDeviceRoot root;
    const std::string script = root.host("/script.txt");
    std::ofstream(script) << "idle 150\nhold10 300\nidle 300\n";
    Outcome r = run(root, {"--script", script, "--frames", "200", "--record", "1076=1@5", "--record",
                       "1073=2@10", "--record", "1074=1@20", "--record", "1076=0@780"});
    const long user = raw_records(root.host("/data/vendor/touch/raw.dat"));
    EXPECT_GT(user, 20) << r.palpo_log;
    EXPECT_EQ(file_size(root.host("/data/vendor/touch/diff.dat")), user * kDiffRecord);
    std::vector<std::string> moved;
    for (const auto& n : dumps_ending(root, "_raw.dat"))
        if (n != "raw.dat") moved.push_back(n);
    ASSERT_EQ(moved.size(), 1u) << r.palpo_log;
    const long test = raw_records(root.host("/data/vendor/touch/" + moved[0]));
    EXPECT_GT(test, 3);
    EXPECT_LT(test, user);
    EXPECT_EQ(file_size(root.host("/data/vendor/touch/test_diff.dat")), test * kDiffRecord);
}

TEST(PalpoDump, UnwritableDumpFolderKeepsTheDaemonRunning) {
    testsupport::TempDeviceRoot root;
    fs::remove_all(root.host("/data/vendor/touch"));
    std::ofstream(root.host("/data/vendor/touch")) << "not a folder";
    Outcome r = run(root, {"--gesture", "swipe", "--frames", "200", "--record", "1076=1@100"});
    EXPECT_NE(r.palpo_log.find("thp_create_raw_file:can't create raw file"), std::string::npos)
            << r.palpo_log;
    EXPECT_NE(r.sim_log.find("200 frames played, 200 taken, 0 overflowed"), std::string::npos)
            << r.sim_log;
    EXPECT_TRUE(r.palpo_kept_running);
}

}  // namespace
