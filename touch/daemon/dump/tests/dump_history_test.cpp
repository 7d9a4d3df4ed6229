// The frame history: break-line dumps, the history writer, the disconnection dump thread and the
// volume-key dump thread on simulated key devices.
#include "dump_test_env.h"
#include "child_process.h"
#include "log_sink.h"
#include "thp_cmd.h"
#include "thp_log.h"
#include "touchsim/input_device.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <linux/input.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace {

using namespace dumptest;
namespace fs = std::filesystem;

constexpr int64_t kLeapDay = 951782400;  // 2000-02-29 00:00:00 UTC

void record(touch_param* p, int n, int64_t time_ns) {
    Frame f(n, time_ns);
    set_alg_maps(n);
    thp_history_record_frame(&env().hw, p, &f.data, &f.report);
}

std::string dump_file(const std::string& name) {
    return env().root.host("/data/vendor/touch/" + name);
}

// Names in the dump folder that end with suffix.
std::vector<std::string> dumps_ending(const std::string& suffix) {
    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator(env().root.host("/data/vendor/touch"))) {
        const std::string n = e.path().filename().string();
        if (n.size() >= suffix.size() && n.compare(n.size() - suffix.size(), suffix.size(), suffix) == 0)
            names.push_back(n);
    }
    return names;
}

void clear_dumps() {
    for (auto& e : fs::directory_iterator(env().root.host("/data/vendor/touch"))) fs::remove(e.path());
}

// Mode fields are written under the command lock, as the command path does.
struct CmdLock {
    CmdLock() { thp_cmd_lock(); }
    ~CmdLock() { thp_cmd_unlock(); }
};

bool thread_named(const std::string& name) {
    for (auto& task : fs::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string text;
        std::getline(comm, text);
        if (text == name) return true;
    }
    return false;
}

class History : public ::testing::Test {
  protected:
    void SetUp() override {
        p = &env().param;
        CmdLock lock;
        thp_dump_param_reset(p);
        clear_dumps();
    }
    void TearDown() override { breakline(0); }
    void breakline(int on) {
        CmdLock lock;
        p->breakline_mode = on;
        thp_breakline_alloc_memory(p);
    }
    touch_param* p = nullptr;
};

TEST_F(History, BreakLineDumpOfTheFramesSoFar) {
    breakline(1);
    ASSERT_EQ(thp_history_capacity(), THP_BREAKLINE_FRAMES);
    const int64_t t = kLeapDay * 1000000000 + 123456789;
    for (int n = 1; n <= 5; ++n) record(p, n, t);
    thp_breakline_dump(p);  // written by a thread of its own
    const std::string raw = dump_file("2000-02-29_00-00-00_123_break_raw.dat");
    const std::string diff = dump_file("2000-02-29_00-00-00_123_break_diff.dat");
    ASSERT_TRUE(testsupport::wait_until(
            [&] { return file_size(diff) == 5 * kDiffRecord; }, 5000));
    ASSERT_EQ(file_size(raw), kHeader + 5 * kRawRecord);
    ASSERT_EQ(file_size(diff), 5 * kDiffRecord);
    const auto r = read_bytes(raw);
    const auto d = read_bytes(diff);
    // The header carries the baselines kept with the oldest frame.
    EXPECT_EQ(at<int32_t>(r, 424 + 8 * kNodes), 100003);
    EXPECT_EQ(at<int32_t>(r, 424 + 12 * kNodes + 4 * kLines), 100005);
    for (int k = 0; k < 5; ++k) {
        SCOPED_TRACE(k);
        const size_t rec = static_cast<size_t>(kHeader + k * kRawRecord);
        EXPECT_EQ(at<int64_t>(r, rec + kParamSize + 8), k + 1);
        EXPECT_EQ(at<int32_t>(r, rec + 3360 + 4 * 7), (k + 1) * 10000 + 7);
        EXPECT_EQ(at<int32_t>(r, rec + 3360 + 4 * kNodes + 4 * kLines + 4), -((k + 1) * 1000 + 1));
        // Break-line diff records: the working map first, then the unfiltered one.
        const size_t dr = static_cast<size_t>(k * kDiffRecord);
        EXPECT_EQ(at<int64_t>(d, dr + 8), k + 1);
        EXPECT_EQ(at<int32_t>(d, dr + 1016), (k + 1) * 100000 + 1);
        EXPECT_EQ(at<int32_t>(d, dr + 1016 + 4 * kNodes), (k + 1) * 100000 + 2);
    }
}

TEST_F(History, AfterWrappingTheNewestThousandOldestFirst) {
    breakline(1);
    const int64_t t = kLeapDay * 1000000000 + 7000000;
    for (int n = 1; n <= 1005; ++n) record(p, n, t);
    EXPECT_EQ(thp_history_recorded(), 1000);
    thp_breakline_dump(p);
    ASSERT_TRUE(testsupport::wait_until(
            [&] {
                return file_size(dump_file("2000-02-29_00-00-00_007_break_diff.dat")) ==
                       1000 * kDiffRecord;
            },
            10000));
    const auto r = read_bytes(dump_file("2000-02-29_00-00-00_007_break_raw.dat"));
    ASSERT_EQ(static_cast<long>(r.size()), kHeader + 1000 * kRawRecord);
    EXPECT_EQ(at<int32_t>(r, 424 + 8 * kNodes), 600003);
    for (int k : {0, 1, 500, 999})
        EXPECT_EQ(at<int64_t>(r, static_cast<size_t>(kHeader + k * kRawRecord + kParamSize + 8)),
                  k + 6);
    EXPECT_EQ(file_size(dump_file("2000-02-29_00-00-00_007_break_diff.dat")), 1000 * kDiffRecord);
}

// Bytes of the regular files in the dump folder.
long folder_bytes() {
    long total = 0;
    for (auto& e : fs::directory_iterator(env().root.host("/data/vendor/touch")))
        if (e.is_regular_file()) total += static_cast<long>(e.file_size());
    return total;
}

// A long test-mode run (preset 0, recordings of 45 frames with a text table each, then the
// recording moved to its dated name) with a history dump of 20 frames every 100, against a small
// budget: after every frame the folder is within it, the recording being written is never dropped,
// and making room is logged. Without the budget the folder grows to several times it.
TEST_F(History, DumpFolderStaysWithinItsBudgetOverALongTestModeRun) {
    constexpr long kBudget = 2 * 1024 * 1024;
    constexpr int kFrames = 900;
    LogSink log;
    thp_dump_set_folder_budget_for_test(kBudget);
    breakline(1);
    {
        CmdLock lock;
        p->mode_1073_value = 0;
        p->mode_1074_value = 1;
    }
    long most = 0;
    int moved = 0;
    for (int n = 1; n <= kFrames && !HasFailure(); ++n) {
        Frame f(n, kLeapDay * 1000000000 + int64_t{n} * 4166666);
        set_alg_maps(n);
        f.report.reported_num = n % 50 < 45 ? 1 : 0;
        {
            CmdLock lock;
            thp_test_mode(&env().hw, p, &f.report, &f.data);
            thp_save_dump_frame(&env().hw, p, &f.data, &f.report);
            thp_history_record_frame(&env().hw, p, &f.data, &f.report);
            if (f.report.reported_num != 0) {
                EXPECT_GT(file_size(dump_file("raw.dat")), 0) << "frame " << n;
            }
        }
        if (n % 100 == 0) {
            const std::string name = std::to_string(n) + "_break_";
            EXPECT_EQ(thp_history_save_files(&env().hw, 20,
                                             ("/data/vendor/touch/" + name + "raw.dat").c_str(),
                                             ("/data/vendor/touch/" + name + "diff.dat").c_str()),
                      0);
        }
        if (n % 50 == 45) ++moved;
        most = std::max(most, folder_bytes());
        EXPECT_LE(folder_bytes(), kBudget) << "frame " << n;
    }
    EXPECT_EQ(moved, kFrames / 50);
    EXPECT_GT(most, kBudget / 2);
    EXPECT_TRUE(log.contains("dump_folder_make_room:dump folder at its budget of 2097152 bytes"))
            << log.text();
    // The newest recording and break-line pair are kept.
    EXPECT_EQ(dumps_ending("900_break_raw.dat").size(), 1u);
    {
        CmdLock lock;
        p->mode_1074_value = 0;
    }
    thp_dump_set_folder_budget_for_test(0);
}

TEST_F(History, NothingWithoutModeHistoryOrFrames) {
    const int64_t t = (kLeapDay + 60) * 1000000000;
    record(p, 1, t);
    thp_breakline_dump(p);  // no break-line mode
    breakline(1);
    {
        CmdLock lock;
        p->breakline_mode = 0;
    }
    thp_breakline_dump(p);  // mode switched off without freeing
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(dumps_ending(".dat").empty());
    breakline(0);
    EXPECT_EQ(thp_history_capacity(), 0);
    // The key-triggered dump owns the history: break-line mode leaves it alone.
    {
        CmdLock lock;
        p->dump_mode.dump_frame_cnt = 5;
    }
    breakline(1);
    EXPECT_EQ(thp_history_capacity(), 0);
    CmdLock lock;
    p->dump_mode.dump_frame_cnt = 0;
}

// Switching break-line mode on and off and saving while the frame loop records.
TEST_F(History, SwitchingAndSavingWhileRecording) {
    std::atomic<bool> stop{false};
    touch_param local = *p;
    std::thread recorder([&] {
        for (int n = 1; !stop.load(); ++n) {
            Frame f(n, (kLeapDay + 120) * 1000000000);
            thp_history_record_frame(&env().hw, &local, &f.data, &f.report);
        }
    });
    std::thread saver([&] {
        for (int i = 0; i < 20 && !stop.load(); ++i)
            thp_history_save_files(&env().hw, 50, "/data/vendor/touch/s_raw.dat",
                                   "/data/vendor/touch/s_diff.dat");
    });
    for (int i = 0; i < 200; ++i) breakline(i % 2 == 0 ? 1 : 0);
    saver.join();
    stop = true;
    recorder.join();
    const long raw = file_size(dump_file("s_raw.dat"));
    if (raw >= 0) {
        EXPECT_EQ((raw - kHeader) % kRawRecord, 0);
    }
}

TEST_F(History, DisconnectionDumpThread) {
    thp_dae_log_set_level(3);
    LogSink log;
    breakline(1);
    {
        CmdLock lock;
        p->disconnect_param.is_disconnect_detect = 1;
    }
    ASSERT_EQ(disconnect_dump_pthread_init(), 0);
    ASSERT_EQ(thp_disconnect_dump_init(p), 0);
    ASSERT_EQ(thp_disconnect_dump_init(p), 0);
    EXPECT_EQ(log.count_containing("thp_disconnect_dump_init:success create thp disconnect dump thread"), 1);
    EXPECT_EQ(log.count_containing("thp_disconnect_dump_init:thp disconnect dump thread already exist"), 1);
    // The thread's name, as far as the kernel keeps it (15 characters).
    EXPECT_TRUE(testsupport::wait_until([] { return thread_named("touch-disconnec"); }, 2000));

    const int64_t t = (kLeapDay + 3600) * 1000000000 + 250000000;
    for (int n = 1; n <= 3; ++n) record(p, n, t);
    thp_disconnect_dump_signal();
    const std::string raw = dump_file("2000-02-29_01-00-00_250_break_raw.dat");
    EXPECT_TRUE(testsupport::wait_until(
            [&] { return file_size(raw) == kHeader + 3 * kRawRecord; }, 5000));
    // A request while the thread writes is not lost: two more frames, two quick requests.
    for (int n = 4; n <= 5; ++n) record(p, n, t + 1000000000);
    thp_disconnect_dump_signal();
    thp_disconnect_dump_signal();
    EXPECT_TRUE(testsupport::wait_until(
            [&] {
                return file_size(dump_file("2000-02-29_01-00-01_250_break_raw.dat")) ==
                       kHeader + 5 * kRawRecord;
            },
            5000));
    CmdLock lock;
    p->disconnect_param.is_disconnect_detect = 0;
}

// The volume-key thread with two key devices: one with both keys, one with the down key only.
class KeyDump : public History {
  protected:
    static void SetUpTestSuite() {
        env();
        fs::create_directories(env().root.host("/dev/input"));
        both = touchsim::InputDevice::create(touchsim::InputDeviceConfig::volume_keys());
        down_only = touchsim::InputDevice::create(
                touchsim::InputDeviceConfig::volume_keys({KEY_VOLUMEDOWN}));
        both->attach("/dev/input/event1");
        down_only->attach("/dev/input/event2");
    }
    static void TearDownTestSuite() {
        both->detach();
        down_only->detach();
        both.reset();
        down_only.reset();
    }
    void start(int frames) {
        {
            CmdLock lock;
            p->dump_mode.dump_frame_cnt = frames;
            ASSERT_EQ(thp_get_event_init(p), 0);
        }
        ASSERT_TRUE(testsupport::wait_until(
                [] { return thp_history_capacity() == THP_KEY_DUMP_FRAMES; }, 15000));
        EXPECT_TRUE(thread_named("touch-key-dump"));
    }
    void stop() {
        thp_send_dump_event(0);
        // A hang guard: under ThreadSanitizer on a loaded machine the thread's last dump is slow.
        ASSERT_TRUE(testsupport::wait_until([] { return thp_key_dump_running() == 0; }, 30000));
        CmdLock lock;
        p->dump_mode.dump_frame_cnt = 0;
    }
    static std::shared_ptr<touchsim::InputDevice> both, down_only;
};
std::shared_ptr<touchsim::InputDevice> KeyDump::both, KeyDump::down_only;

TEST_F(KeyDump, PatternTable) {
    thp_dae_log_set_level(3);
    enum Key { U, D, Dd };  // Dd: the down key of the device that has only it
    struct Case {
        const char* name;
        std::vector<std::pair<Key, int64_t>> presses;  // key and time in ms
        int triggers;
    };
    const Case cases[] = {
            {"pattern within 3 s", {{U, 0}, {D, 300}, {U, 600}, {D, 900}, {U, 1200}, {D, 1500}}, 1},
            {"downs on the other device",
             {{U, 0}, {Dd, 300}, {U, 600}, {Dd, 900}, {U, 1200}, {Dd, 1500}},
             1},
            {"up up restarts with the second up",
             {{U, 0}, {U, 200}, {D, 400}, {U, 600}, {D, 800}, {U, 1000}, {D, 1200}},
             1},
            {"down down resets", {{U, 0}, {D, 200}, {D, 400}, {U, 600}, {D, 800}, {U, 1000}, {D, 1200}}, 0},
            {"last down after 3 s", {{U, 0}, {D, 300}, {U, 600}, {D, 900}, {U, 1200}, {D, 3100}}, 0},
            {"two patterns", {{U, 0}, {D, 100}, {U, 200}, {D, 300}, {U, 400}, {D, 500},
                              {U, 5000}, {D, 5100}, {U, 5200}, {D, 5300}, {U, 5400}, {D, 5500}},
             2},
    };
    int64_t base_us = 1000000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clear_dumps();
        LogSink log;
        start(20);
        const int64_t t = (kLeapDay + 7200) * 1000000000;
        for (int n = 1; n <= 25; ++n) record(p, n, t);
        for (auto [key, ms] : c.presses) {
            auto& dev = key == Dd ? *down_only : *both;
            dev.press_key(key == U ? KEY_VOLUMEUP : KEY_VOLUMEDOWN, base_us + ms * 1000);
        }
        base_us += 100000000;
        auto triggers = [&] {
            return log.count_containing("thp_get_event_thread:trigger_dump") -
                   log.count_containing("thp_get_event_thread:trigger_dump_mode");
        };
        if (c.triggers > 0) {
            EXPECT_TRUE(testsupport::wait_until([&] { return triggers() >= c.triggers; }, 30000));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(triggers(), c.triggers) << log.text();
        stop();
        if (c.triggers > 0) {
            // The newest 20 frames (the length asked for), under the key-triggered names.
            EXPECT_EQ(file_size(dump_file("2000-02-29_02-00-00_trigger_raw.dat")),
                      kHeader + 20 * kRawRecord);
            EXPECT_EQ(file_size(dump_file("2000-02-29_02-00-00_trigger_diff.dat")),
                      20 * kDiffRecord);
        } else {
            EXPECT_TRUE(dumps_ending("_trigger_raw.dat").empty());
        }
        EXPECT_EQ(log.count_containing("thp_get_event_thread:trigger_dump_mode:stop"), 1);
    }
}

TEST_F(KeyDump, StoppingGivesTheHistoryBackToBreakLineMode) {
    breakline(1);
    ASSERT_EQ(thp_history_capacity(), THP_BREAKLINE_FRAMES);
    start(10);
    stop();
    EXPECT_EQ(thp_history_capacity(), THP_BREAKLINE_FRAMES);
    breakline(0);
    start(10);
    stop();
    EXPECT_EQ(thp_history_capacity(), 0);
}

// Words the thread has not read yet arrive added together on its event descriptor. The thread is
// held before it reads any (it waits for the command lock to set up its history) while the
// commands come, as from a client that sends them quickly. Off and on again before the thread
// took the stop leaves it running; no start is refused as "still running".
TEST_F(KeyDump, RequestsThatArriveTogether) {
    thp_dae_log_set_level(3);
    enum Op { On, Off, Dump };
    struct Case {
        const char* name;
        std::vector<Op> ops;
        bool runs;  // afterwards (then stopped here)
        int triggers;
    };
    const Case cases[] = {
            {"on, off, on, off", {On, Off, On, Off}, false, 0},
            {"a dump and off", {On, Dump, Off}, false, 1},
            {"on, off, on", {On, Off, On}, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogSink log;
        {
            CmdLock lock;
            for (Op op : c.ops) {
                if (op == On) {
                    p->dump_mode.dump_frame_cnt = 20;
                    ASSERT_EQ(thp_get_event_init(p), 0);
                } else {
                    thp_send_dump_event(op == Dump ? 1 : 0);
                }
            }
        }
        if (c.runs) {
            ASSERT_TRUE(testsupport::wait_until(
                    [] { return thp_history_capacity() == THP_KEY_DUMP_FRAMES; }, 30000));
            EXPECT_EQ(thp_key_dump_running(), 1);
            thp_send_dump_event(0);
        }
        // Hang guards: the stop is taken once the history is set up, slow under the sanitizers.
        ASSERT_TRUE(testsupport::wait_until([] { return thp_key_dump_running() == 0; }, 30000))
                << log.text();
        EXPECT_TRUE(testsupport::wait_until([] { return !thread_named("touch-key-dump"); }, 30000));
        EXPECT_EQ(thp_history_capacity(), 0);
        EXPECT_EQ(log.count_containing("still running"), 0);
        EXPECT_EQ(log.count_containing("thp_get_event_thread:trigger_dump_mode:stop"), 1);
        EXPECT_EQ(log.count_containing("thp_get_event_thread:trigger_dump") - 1, c.triggers);
        CmdLock lock;
        p->dump_mode.dump_frame_cnt = 0;
    }
}

}  // namespace
