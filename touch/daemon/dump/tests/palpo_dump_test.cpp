// Dumps written by palpo running against the touchsim program, switched by command records from
// the driver and by the simulated volume keys.
#include "child_process.h"
#include "palpo_rig.h"
#include "temp_device_root.h"
#include "text_count.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

using testsupport::count_of;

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
    bool played_all = false;  // every frame was taken
};

// Every scenario begins with this much idle time (the scene starts once palpo's frame loop runs).
constexpr int kStartMs = 400;
constexpr int kRateHz = 240;

struct Record {
    int mode;
    int value;
    int ms;  // after the start-up time
};

// touchsim playing the script (after the start-up idle time) at 240 Hz, layout C, in lockstep with
// palpo beside it, with the driver records; until the simulator ends.
Outcome run(testsupport::TempDeviceRoot& root, const std::string& script,
            const std::vector<Record>& records, const std::vector<std::string>& more = {}) {
    Outcome r;
    const std::string script_path = root.host("/script.txt");
    std::ofstream(script_path) << "idle " << kStartMs << "\n" << script;
    int script_ms = 0;
    {
        std::istringstream lines(script);
        std::string line;
        while (std::getline(lines, line)) {
            std::istringstream words(line);
            std::string word, last;
            while (words >> word) last = word;
            script_ms += std::atoi(last.c_str());
        }
    }
    const int frames = (kStartMs + script_ms) * kRateHz / 1000;
    std::vector<std::string> argv = {
            "--rate",   std::to_string(kRateHz), "--layout", "C", "--script", script_path,
            "--frames", std::to_string(frames)};
    for (const Record& rec : records) {
        argv.push_back("--record");
        argv.push_back(std::to_string(rec.mode) + "=" + std::to_string(rec.value) + "@" +
                       std::to_string(kStartMs + rec.ms));
    }
    argv.insert(argv.end(), more.begin(), more.end());
    touchrig::PalpoOnTouchsim rig(root);  // palpo's log lines are checked: the rig keeps them
    EXPECT_EQ(rig.start(argv), "");
    EXPECT_EQ(rig.sim().wait(60000), 0) << rig.logs();
    r.played_all = rig.every_frame_taken();
    r.palpo_kept_running = rig.palpo().running();
    rig.palpo().signal(SIGINT);
    rig.palpo().wait(5000);
    r.sim_log = rig.sim().stderr_text();
    r.palpo_log = rig.palpo().stderr_text();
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
    Outcome r = run(root, "tap 700 1500 150\nidle 100\nswipe 200 500 1200 2600 300\nidle 300\n",
                    {{1076, 1, 0}, {1076, 0, 700}});
    EXPECT_TRUE(r.played_all) << r.sim_log;
    const auto raw = read_bytes(root.host("/data/vendor/touch/raw.dat"));
    const long records = raw_records(root.host("/data/vendor/touch/raw.dat"));
    ASSERT_GT(records, 20) << raw.size() << "\n" << r.palpo_log;
    EXPECT_EQ(file_size(root.host("/data/vendor/touch/diff.dat")), records * kDiffRecord);
    // Header: the version text, then the panel record with 18 rows and 40 columns.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(raw.data()), 30),
              "2023.11.07-0001-0001 base ini ");
    EXPECT_EQ(at<uint8_t>(raw, 64 + 215), 18);
    EXPECT_EQ(at<uint8_t>(raw, 64 + 216), 40);
    // Every record carries the algorithm's block with its markers, filled while dumping.
    for (long k : {0L, records / 2, records - 1}) {
        SCOPED_TRACE(k);
        const size_t record = static_cast<size_t>(kHeader + k * kRawRecord);
        EXPECT_EQ(at<int32_t>(raw, record + 2344 + 272), 123456);
        EXPECT_EQ(at<int32_t>(raw, record + 2344 + 272 + 4), 654321);
        EXPECT_EQ(at<int32_t>(raw, record + 1733), 1);
    }
    // Frame counts rise by one from record to record.
    const int64_t first = at<int64_t>(raw, kHeader + 2344 + 8);
    EXPECT_EQ(at<int64_t>(raw, static_cast<size_t>(kHeader + (records - 1) * kRawRecord + 2352)),
              first + records - 1);
    EXPECT_TRUE(r.palpo_kept_running);

    // palpo raw converts the recording: one "raw time[" line per record, 40 columns, 18 rows.
    testsupport::ChildProcess convert;
    ASSERT_TRUE(convert.start({testsupport::build_path("touch/daemon/tools/palpo"), "raw",
                               root.host("/data/vendor/touch")}));
    EXPECT_EQ(convert.wait(60000), 0) << convert.stdout_text();
    std::ifstream csv_in(root.host("/data/vendor/touch/raw.dat.csv"));
    const std::string csv(std::istreambuf_iterator<char>(csv_in), {});
    long times = 0;
    for (size_t at = csv.find("\nraw time["); at != std::string::npos;
         at = csv.find("\nraw time[", at + 1))
        ++times;
    EXPECT_EQ(times, records);
    EXPECT_NE(csv.find(",TX39 \nRX0 ,"), std::string::npos);
    EXPECT_NE(csv.find("\nRX17,"), std::string::npos);
    EXPECT_EQ(csv.find("\nRX18,"), std::string::npos);
}

TEST(PalpoDump, BreakLineDumpOnCommand) {
    testsupport::TempDeviceRoot root;
    Outcome r =
            run(root, "swipe 200 500 1200 2600 400\nidle 300\n", {{1079, 1, 0}, {1080, 1, 500}});
    const auto raws = dumps_ending(root, "_break_raw.dat");
    const auto diffs = dumps_ending(root, "_break_diff.dat");
    ASSERT_EQ(raws.size(), 1u) << r.palpo_log;
    ASSERT_EQ(diffs.size(), 1u);
    // "YYYY-MM-DD_hh-mm-ss_mmm_break_raw.dat"
    EXPECT_EQ(raws[0].size(), std::string("2026-01-01_00-00-00_000_break_raw.dat").size());
    const long records = raw_records(root.host("/data/vendor/touch/" + raws[0]));
    EXPECT_GT(records, 10);
    EXPECT_LE(records, 1000);
    EXPECT_EQ(file_size(root.host("/data/vendor/touch/" + diffs[0])), records * kDiffRecord);
}

// The key-triggered dump is switched on in the configuration, so that its thread watches the keys
// from start-up; touchsim presses them once the start-up idle time is over, when frames flow.
TEST(PalpoDump, VolumeKeyPatternWritesTheNewestFrames) {
    testsupport::TempDeviceRoot root;
    const std::string cfg = "/odm/firmware/korvan_touch_18x40.cfg";
    std::string text = root.read_file(cfg);
    const std::string off = "dump_frame_cnt = 0";
    ASSERT_NE(text.find(off), std::string::npos);
    text.replace(text.find(off), off.size(), "dump_frame_cnt = 30");
    root.write_file(cfg, text);
    // The pattern twice: on a loaded machine the first presses may come before the thread
    // watches the keys.
    Outcome r = run(root, "tap 700 1500 150\nidle 2800\n", {},
                    {"--keys", "up,down,up,down,up,down,up,down,up,down,up,down@" +
                                       std::to_string(kStartMs)});
    EXPECT_NE(r.palpo_log.find("thp_get_event_thread:trigger_dump"), std::string::npos)
            << r.palpo_log;
    const auto raws = dumps_ending(root, "_trigger_raw.dat");
    const auto diffs = dumps_ending(root, "_trigger_diff.dat");
    ASSERT_GE(raws.size(), 1u) << r.palpo_log;
    ASSERT_EQ(diffs.size(), raws.size());
    for (const auto& name : raws)
        EXPECT_EQ(raw_records(root.host("/data/vendor/touch/" + name)), 30) << name;
    for (const auto& name : diffs)
        EXPECT_EQ(file_size(root.host("/data/vendor/touch/" + name)), 30 * kDiffRecord) << name;
}

TEST(PalpoDump, TestModeRecordsWhileMorePointsThanThePreset) {
    testsupport::TempDeviceRoot root;
    Outcome r = run(root, "idle 100\nhold10 300\nidle 300\n", {{1073, 2, 0}, {1074, 1, 10}});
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
    // The user's dump runs to the end; it is flushed when the fingers lift.
    Outcome r = run(root, "idle 100\nhold10 300\nidle 400\n",
                    {{1076, 1, 0}, {1073, 2, 10}, {1074, 1, 20}});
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

// Test mode switched off while it records (the fingers stay down): the recording it started ends
// at once and is moved to its dated name; a user's own dump goes on. The switch comes well after
// the start-up time, so that it never reaches the daemon together with the switch on.
TEST(PalpoDump, TestModeSwitchedOffEndsItsRecording) {
    constexpr int kHoldMs = 4000;
    constexpr int kOffMs = 3000;
    constexpr int kHoldFrames = kHoldMs * kRateHz / 1000;
    struct Case {
        const char* what;
        std::vector<Record> records;
        bool user_dump;
    } cases[] = {
            {"test mode's own dump", {{1073, 2, 0}, {1074, 1, 10}, {1074, 0, kOffMs}}, false},
            {"beside a user's dump",
             {{1076, 1, 0}, {1073, 2, 10}, {1074, 1, 20}, {1074, 0, kOffMs}},
             true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::TempDeviceRoot root;
        Outcome r = run(root, "idle 100\nhold10 " + std::to_string(kHoldMs) + "\nidle 300\n",
                        c.records);
        std::vector<std::string> moved;
        for (const auto& n : dumps_ending(root, "_raw.dat"))
            if (n != "test_raw.dat") moved.push_back(n);
        EXPECT_EQ(file_size(root.host("/data/vendor/touch/test_raw.dat")), -1);
        const long user = raw_records(root.host("/data/vendor/touch/raw.dat"));
        if (c.user_dump)
            EXPECT_GT(user, kHoldFrames) << "the user's dump runs to the end";
        else
            EXPECT_EQ(user, -1) << "no recording left running";
        if (moved.size() != 1u) {
            ADD_FAILURE() << moved.size() << " test dumps moved\n" << r.palpo_log;
            continue;
        }
        // Recorded from the first frame with the fingers down until the switch, before the lift.
        const long test = raw_records(root.host("/data/vendor/touch/" + moved[0]));
        EXPECT_GT(test, 3);
        EXPECT_LT(test, kHoldFrames - 24);
        EXPECT_NE(r.palpo_log.find("thp_test_mode:test mode save to /data/vendor/touch/" +
                                   moved[0] + " success cnt:1"),
                  std::string::npos)
                << r.palpo_log;
    }
}

TEST(PalpoDump, UnwritableDumpFolderKeepsTheDaemonRunning) {
    testsupport::TempDeviceRoot root;
    fs::remove_all(root.host("/data/vendor/touch"));
    std::ofstream(root.host("/data/vendor/touch")) << "not a folder";
    Outcome r = run(root, "swipe 200 500 1200 2600 400\nidle 200\n", {{1076, 1, 0}});
    EXPECT_NE(r.palpo_log.find("thp_create_raw_file:can't create raw file"), std::string::npos)
            << r.palpo_log;
    EXPECT_TRUE(r.played_all) << r.sim_log;
    EXPECT_TRUE(r.palpo_kept_running);
}

// Input events of an evtest text without their times: "type 3 (EV_ABS), code 57 (...), value 1".
std::vector<std::string> events_without_time(const std::string& text) {
    std::vector<std::string> events;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        const size_t at = line.find("type ");
        if (at != std::string::npos) events.push_back(line.substr(at));
    }
    return events;
}

struct Replay {
    std::string out;
    std::vector<std::string> events;
};

// palpo test_read of a dump with the given standard input, beside a touchsim that only serves the
// input devices (nothing binds its touch node, so it plays nothing).
Replay replay(testsupport::TempDeviceRoot& root, const std::string& dump,
              const std::string& input) {
    Replay r;
    const std::string out = root.host("/data/replay");
    testsupport::ChildProcess sim;
    EXPECT_TRUE(sim.start({testsupport::build_path("sim/touch/touchsim"), "--root", root.path(),
                           "--wait-bind", "--out", out}));
    EXPECT_TRUE(testsupport::wait_until([&] { return is_socket(root.host("/dev/input/event0")); },
                                        5000));
    std::ofstream(root.host("/replay_input.txt")) << input;
    testsupport::ChildProcess palpo;
    EXPECT_TRUE(palpo.start({"/bin/sh", "-c", "exec \"$0\" test_read \"$1\" < \"$2\"",
                             testsupport::build_path("touch/daemon/tools/palpo"), dump,
                             root.host("/replay_input.txt")},
                            {"DEVICE_ROOT=" + root.path(), "KV_LOG_QUIET=1"}));
    EXPECT_EQ(palpo.wait(60000), 0) << palpo.stdout_text();
    sim.signal(SIGTERM);
    sim.wait(10000);
    r.out = palpo.stdout_text();
    std::ifstream events(out + "/input_events.txt");
    r.events = events_without_time(std::string(std::istreambuf_iterator<char>(events), {}));
    return r;
}

// A recording replays to the same touches: the replayed event stream equals the live one.
TEST(PalpoReplay, RecordingReplaysToTheSameTouches) {
    testsupport::TempDeviceRoot root;
    Outcome live = run(root,
                       "idle 100\ntap 700 1500 150\nidle 100\nswipe 300 800 1100 2400 300\n"
                       "idle 100\npinch 720 1600 200 500 300\nidle 300\n",
                       {{1076, 1, 0}});
    const std::string dump = root.host("/data/vendor/touch/raw.dat");
    const long records = raw_records(dump);
    ASSERT_GT(records, 100) << live.palpo_log;
    std::ifstream live_in(root.host("/data/touchsim/input_events.txt"));
    const auto live_events =
            events_without_time(std::string(std::istreambuf_iterator<char>(live_in), {}));

    Replay r = replay(root, dump, "-1\n");
    EXPECT_EQ(count_of(r.out, "\nraw time["), records);
    ASSERT_FALSE(live_events.empty());
    EXPECT_EQ(r.events, live_events);
}

TEST(PalpoReplay, Stepping) {
    testsupport::TempDeviceRoot root;
    run(root, "idle 100\ntap 700 1500 150\nidle 1200\n", {{1076, 1, 0}});
    const std::string dump = root.host("/data/vendor/touch/raw.dat");
    const long records = raw_records(dump);
    ASSERT_GT(records, 320);
    struct Case {
        std::string input;
        long frames;  // replayed: the first, then as the input asks
    };
    const Case cases[] = {{"\n\n\n", 4}, {"5\n\n\n", 16}, {"-1\n", records}, {"", 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        Replay r = replay(root, dump, c.input);
        EXPECT_EQ(count_of(r.out, "\nraw time["), c.frames);
        EXPECT_NE(r.out.find("dump alg version:2023.11.07-0001-0001 base ini "), std::string::npos);
        EXPECT_NE(r.out.find("tx:40, rx:18, scan_freq_num:"), std::string::npos);
    }
    // t: runs until the frame before the target has been replayed, then asks again.
    const auto bytes = read_bytes(dump);
    const int64_t first = at<int64_t>(bytes, kHeader + 2344 + 8);
    Replay t = replay(root, dump, "t" + std::to_string(first + 300) + "\n");
    const std::string last = "frame_cnt:" + std::to_string(first + 299) + ",";
    EXPECT_NE(t.out.find(last), std::string::npos);
    EXPECT_EQ(t.out.find("frame_cnt:" + std::to_string(first + 300) + ","), std::string::npos);
    // The command asked for there counts from that frame like any other: 5 more.
    Replay t5 = replay(root, dump, "t" + std::to_string(first + 300) + "\n5\n");
    EXPECT_NE(t5.out.find("frame_cnt:" + std::to_string(first + 304) + ","), std::string::npos);
    EXPECT_EQ(t5.out.find("frame_cnt:" + std::to_string(first + 305) + ","), std::string::npos);
}

TEST(PalpoReplay, HeaderOnlyEmptyPanelAndCutRecord) {
    testsupport::TempDeviceRoot root;
    run(root, "idle 100\ntap 700 1500 150\nidle 100\n", {{1076, 1, 0}});
    const std::string dump = root.host("/data/vendor/touch/raw.dat");
    ASSERT_GT(raw_records(dump), 2);
    const std::string header_only = root.host("/header_only.dat");
    fs::copy_file(dump, header_only);
    fs::resize_file(header_only, kHeader);
    Replay h = replay(root, header_only, "");
    // The baseline comes first, then the count of the record read.
    const size_t base = h.out.find("base:      TX0   TX1");
    ASSERT_NE(base, std::string::npos) << h.out;
    EXPECT_NE(h.out.find("cnt:0\n", base), std::string::npos) << h.out;
    EXPECT_EQ(count_of(h.out, "cnt:"), 1) << h.out;
    EXPECT_EQ(count_of(h.out, "\nraw time["), 0);

    const std::string cut = root.host("/cut.dat");
    fs::copy_file(dump, cut);
    fs::resize_file(cut, kHeader + 2 * kRawRecord + 100);
    Replay c = replay(root, cut, "-1\n");
    EXPECT_EQ(count_of(c.out, "\nraw time["), 2);
    EXPECT_NE(c.out.find("raw file ends inside a record\n"), std::string::npos);

    // No rows: -1 (status 255) after the panel line, with the reason.
    const std::string empty = root.host("/empty.dat");
    fs::copy_file(dump, empty);
    {
        std::fstream f(empty, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(64 + 215);
        f.put(0);
    }
    testsupport::ChildProcess p;
    ASSERT_TRUE(p.start({testsupport::build_path("touch/daemon/tools/palpo"), "test_read", empty},
                        {"KV_LOG_QUIET=1"}));
    EXPECT_EQ(p.wait(10000), 255);
    EXPECT_NE(p.stdout_text().find("tx:40, rx:0, scan_freq_num:"), std::string::npos);
    EXPECT_NE(p.stdout_text().find("unsupported panel: tx 40, rx 0,"), std::string::npos)
            << p.stdout_text();

    // A node value the controller cannot give (its values are 16-bit) in the second record: the
    // first is replayed, then the file is refused.
    const std::string wide = root.host("/wide.dat");
    fs::copy_file(dump, wide);
    {
        std::fstream f(wide, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(kHeader + kRawRecord + 3360 + 4 * 5);
        const int32_t v = 40000;
        f.write(reinterpret_cast<const char*>(&v), 4);
    }
    testsupport::ChildProcess w;
    ASSERT_TRUE(w.start({"/bin/sh", "-c", "echo -1 | exec \"$0\" test_read \"$1\"",
                         testsupport::build_path("touch/daemon/tools/palpo"), wide},
                        {"KV_LOG_QUIET=1", "KV_REPLAY_PAUSE_US=0"}));
    EXPECT_EQ(w.wait(10000), 255);
    EXPECT_EQ(count_of(w.stdout_text(), "\nraw time["), 1);
    EXPECT_NE(w.stdout_text().find("raw file record holds values beyond 16 bits\n"),
              std::string::npos);
}

// palpo touch_raw beside a running palpo on touchsim: -pm prints only the mutual blocks of the
// copy-raw buffers; the interrupt switches the test flag off and the self data back on.
TEST(PalpoTouchRaw, MutualBlocksUntilInterrupted) {
    testsupport::TempDeviceRoot root;
    const std::string suffix = "KV_THP_SOCKET_SUFFIX=dump-" + std::to_string(getpid());
    testsupport::ChildProcess sim;
    ASSERT_TRUE(sim.start({testsupport::build_path("sim/touch/touchsim"), "--root", root.path(),
                           "--rate", "120", "--gesture", "swipe", "--loop", "--wait-bind"}));
    ASSERT_TRUE(touchrig::wait_serving(sim, 5000));
    unsetenv("KV_LOG_QUIET");
    testsupport::ChildProcess palpo;
    ASSERT_TRUE(palpo.start({testsupport::build_path("touch/daemon/tools/palpo")},
                            {"DEVICE_ROOT=" + root.path(), "KV_NO_SCHED_FIFO=1", suffix}));
    ASSERT_TRUE(testsupport::wait_until(
            [&] { return palpo.stderr_text().find("init ready") != std::string::npos; }, 30000));
    testsupport::ChildProcess tool;
    ASSERT_TRUE(tool.start(
            {testsupport::build_path("touch/daemon/tools/palpo"), "touch_raw", "0", "-pm"},
            {"DEVICE_ROOT=" + root.path(), "KV_LOG_QUIET=1", suffix}));
    EXPECT_TRUE(testsupport::wait_until(
            [&] { return count_of(tool.stdout_text(), "start\n") >= 20; }, 30000))
            << tool.stdout_text();
    tool.signal(SIGINT);
    EXPECT_EQ(tool.wait(10000), 0);
    const std::string out = tool.stdout_text();
    EXPECT_EQ(out.rfind("touch_raw 2023.09.12 V51 argc 3\ntouch_id is 0\nstart\n", 0), 0u)
            << out.substr(0, 300);
    EXPECT_EQ(out.find("self"), std::string::npos);
    EXPECT_EQ(out.find("touch_frame_key_infor"), std::string::npos);
    // 18 lines of 40 values after every "start".
    const size_t first = out.find("start\n") + 6;
    const std::string block = out.substr(first, out.find("start\n", first) - first);
    EXPECT_EQ(count_of(block, "\n"), 18);
    EXPECT_EQ(count_of(block.substr(0, block.find('\n')), ","), 39);

    EXPECT_TRUE(testsupport::wait_until(
            [&] {
                return palpo.stderr_text().find("mode:1076, size:1, value[0]:3") !=
                       std::string::npos;
            },
            5000));
    EXPECT_NE(palpo.stderr_text().find("mode:1076, size:1, value[0]:2"), std::string::npos);
    palpo.signal(SIGINT);
    palpo.wait(5000);
    sim.signal(SIGTERM);
    ASSERT_EQ(sim.wait(10000), 0);
    const std::string commands = root.read_file("/data/touchsim/controller_commands.txt");
    const size_t off = commands.find("mode 1002 size 1 values 0\n");
    ASSERT_NE(off, std::string::npos) << commands;
    EXPECT_NE(commands.find("mode 1002 size 1 values 1\n", off), std::string::npos);
}

}  // namespace
