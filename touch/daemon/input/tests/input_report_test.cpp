// Input reporting against the simulated input devices: node search, the event sequences of
// down, move and up, tracking ids, release-all and its timer, and the finger-status file.
#include "input_report.h"

#include "device_seam.h"
#include "thp_alg.h"
#include "thp_cmd.h"
#include "touch_hal.h"
#include "thp_log.h"
#include "thp_param.h"
#include "child_process.h"
#include "temp_device_root.h"
#include "touchsim/input_device.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <log_capture.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

extern "C" void hal_set_sysfs_fds(int abnormal, int finger);

// The models library's finger notice, standing in for one that answers through its status
// callback (send_kinora_cmd takes the command lock).
std::atomic<bool> g_notice_takes_cmd_lock{false};
std::atomic<int> g_notices_done{0};
extern "C" void updateFingerStatus(bool down) {
    if (!g_notice_takes_cmd_lock.load() || down) return;
    thp_cmd_lock();
    thp_cmd_unlock();
    g_notices_done.fetch_add(1);
}

namespace {

using touchsim::InputDevice;
using touchsim::InputDeviceConfig;

constexpr const char* kFingerStatus = "/sys/class/touch/touch_dev/touch_finger_status";

struct Ev {
    int type, code, value;
    bool operator==(const Ev& o) const {
        return type == o.type && code == o.code && value == o.value;
    }
};

std::ostream& operator<<(std::ostream& os, const Ev& e) {
    return os << "{" << e.type << "," << e.code << "," << e.value << "}";
}

class InputReportTest : public ::testing::Test {
  protected:
    void SetUp() override {
        log_stderr_set_quiet(1);
        input_report_reset();
        reset_finger_status();
        ASSERT_GE(finger_fd_, 0);
        std::memset(static_cast<void*>(&param_), 0, sizeof param_);
    }
    void TearDown() override {
        input_report_reset();
        hal_set_sysfs_fds(-1, -1);  // closes finger_fd_
        for (auto& d : devices_) d->detach();
    }

    // An empty finger-status file, opened as the driver's file (which the hal takes, closing the
    // one before).
    void reset_finger_status() {
        root_.write_file(kFingerStatus, "");
        finger_fd_ = devseam::dev_open(kFingerStatus, O_RDWR);
        hal_set_sysfs_fds(-1, finger_fd_);
    }
    std::shared_ptr<InputDevice> add(const std::string& path, InputDeviceConfig config) {
        std::filesystem::create_directories(root_.host("/dev/input"));
        auto dev = InputDevice::create(std::move(config));
        dev->attach(path);
        devices_.push_back(dev);
        return dev;
    }
    std::shared_ptr<InputDevice> start_with_touchscreen() {
        auto dev = add("/dev/input/event2", InputDeviceConfig::touchscreen());
        EXPECT_GT(init_input_report(&param_, nullptr), 0);
        dev->clear_written();
        reset_finger_status();
        return dev;
    }
    static std::vector<Ev> events(const InputDevice& dev) {
        std::vector<Ev> out;
        for (const input_event& e : dev.written()) out.push_back({e.type, e.code, e.value});
        return out;
    }
    std::string finger_status() { return root_.read_file(kFingerStatus); }

    static report_point point(int id, int status, int x, int y) {
        report_point p{};
        p.need_report = 1;
        p.id = id;
        p.touch_status = status;
        p.abs_x = x;
        p.abs_y = y;
        return p;
    }

    testsupport::TempDeviceRoot root_{false};
    int finger_fd_ = -1;
    touch_param param_{};
    std::vector<std::shared_ptr<InputDevice>> devices_;
};

TEST_F(InputReportTest, FindsTheFirstNodeWithBothMultiTouchAxes) {
    InputDeviceConfig no_y = InputDeviceConfig::touchscreen();
    no_y.axes.erase(ABS_MT_POSITION_Y);
    add("/dev/input/event0", InputDeviceConfig::volume_keys());
    add("/dev/input/event1", no_y);
    auto touch = add("/dev/input/event3", InputDeviceConfig::touchscreen());
    const int fd = find_abs_property();
    ASSERT_GT(fd, 0);
    // The chosen node is the touch screen: its clock was set to the monotonic clock.
    EXPECT_EQ(touch->clock_id(), CLOCK_MONOTONIC);
    devseam::dev_close(fd);
}

TEST_F(InputReportTest, SearchResults) {
    EXPECT_EQ(find_abs_property(), -1) << "no /dev/input folder";
    add("/dev/input/event0", InputDeviceConfig::volume_keys());
    EXPECT_EQ(find_abs_property(), 0) << "no touch node";
    // Without a node the descriptor is -1 and nothing is ever written.
    EXPECT_EQ(init_input_report(&param_, nullptr), -1);
    EXPECT_EQ(input_report_fd(), -1);
    report_point p = point(0, 1, 10, 10);
    hal_event_report(&p);
    palpo_sync();
    EXPECT_TRUE(devices_[0]->written().empty());
}

TEST_F(InputReportTest, InitialisationReleasesEverySlot) {
    auto dev = add("/dev/input/event2", InputDeviceConfig::touchscreen());
    ASSERT_GT(init_input_report(&param_, nullptr), 0);
    const auto ev = events(*dev);
    ASSERT_EQ(ev.size(), 12u * 4 + 1);
    EXPECT_EQ(ev[0], (Ev{EV_ABS, ABS_MT_SLOT, 0}));
    EXPECT_EQ(ev[44], (Ev{EV_ABS, ABS_MT_SLOT, 11}));
    EXPECT_EQ(ev.back(), (Ev{EV_SYN, SYN_REPORT, 0}));
    EXPECT_EQ(input_active_mask(), 0u);
    EXPECT_EQ(finger_status(), std::string(12, '0'));
}

TEST_F(InputReportTest, DownIsEightEventsAndTheLastUpFour) {
    auto dev = start_with_touchscreen();
    report_point a = point(3, 1, 700, 1600);
    hal_event_report(&a);
    const std::vector<Ev> down = {
            {EV_ABS, ABS_MT_SLOT, 3},          {EV_ABS, ABS_MT_TRACKING_ID, 1000},
            {EV_ABS, ABS_MT_TOOL_TYPE, 0},     {EV_KEY, BTN_TOUCH, 1},
            {EV_KEY, BTN_TOOL_FINGER, 1},      {EV_ABS, ABS_MT_POSITION_X, 700},
            {EV_ABS, ABS_MT_POSITION_Y, 1600}, {EV_ABS, ABS_MT_WIDTH_MINOR, 0}};
    EXPECT_EQ(events(*dev), down);
    EXPECT_EQ(finger_status(), "1");
    EXPECT_EQ(input_active_mask(), 1u << 3);

    // A second finger in another slot takes the next id; the status file hears nothing.
    report_point b = point(5, 1, 100, 200);
    hal_event_report(&b);
    EXPECT_EQ(input_tracking_id(5), 1001);
    EXPECT_EQ(finger_status(), "1");

    // A move keeps the tracking id.
    dev->clear_written();
    a.touch_status = 2;
    a.abs_x = 710;
    hal_event_report(&a);
    auto ev = events(*dev);
    ASSERT_EQ(ev.size(), 8u);
    EXPECT_EQ(ev[1], (Ev{EV_ABS, ABS_MT_TRACKING_ID, 1000}));
    EXPECT_EQ(ev[5], (Ev{EV_ABS, ABS_MT_POSITION_X, 710}));

    // Lifting one of two fingers: two events.
    dev->clear_written();
    b.touch_status = 0;
    hal_event_report(&b);
    EXPECT_EQ(events(*dev),
              (std::vector<Ev>{{EV_ABS, ABS_MT_SLOT, 5}, {EV_ABS, ABS_MT_TRACKING_ID, -1}}));
    EXPECT_EQ(input_tracking_id(5), -1);

    // Lifting the last: four.
    dev->clear_written();
    a.touch_status = 0;
    hal_event_report(&a);
    EXPECT_EQ(events(*dev), (std::vector<Ev>{{EV_ABS, ABS_MT_SLOT, 3},
                                             {EV_ABS, ABS_MT_TRACKING_ID, -1},
                                             {EV_KEY, BTN_TOUCH, 0},
                                             {EV_KEY, BTN_TOOL_FINGER, 0}}));
    EXPECT_EQ(finger_status(), "10");
    EXPECT_EQ(input_active_mask(), 0u);

    // Down again in the same slot: a new tracking id.
    dev->clear_written();
    a.touch_status = 1;
    hal_event_report(&a);
    EXPECT_EQ(events(*dev)[1], (Ev{EV_ABS, ABS_MT_TRACKING_ID, 1002}));
}

TEST_F(InputReportTest, WidthAndPowerOnFingerprintSlot) {
    auto dev = start_with_touchscreen();
    report_point p = point(9, 1, 50, 60);
    p.flags[REPORT_FLAG_WIDTH] = 1;
    p.edge_row_num = 4;
    p.area = 17;  // the width is the edge length, not the area
    p.flags[REPORT_FLAG_POWERON_FOD] = 1;
    hal_event_report(&p);
    auto ev = events(*dev);
    ASSERT_EQ(ev.size(), 7u) << "no tracking id for the power-on fingerprint slot";
    EXPECT_EQ(ev[0], (Ev{EV_ABS, ABS_MT_SLOT, 9}));
    EXPECT_EQ(ev[1], (Ev{EV_ABS, ABS_MT_TOOL_TYPE, 0}));
    EXPECT_EQ(ev.back(), (Ev{EV_ABS, ABS_MT_WIDTH_MINOR, 4}));
    EXPECT_EQ(input_tracking_id(9), -1);
    p.touch_status = 0;
    hal_event_report(&p);
    EXPECT_EQ(p.flags[REPORT_FLAG_POWERON_FOD], 0);
}

TEST_F(InputReportTest, ReleaseAllOnlyOnceUnlessForced) {
    auto dev = start_with_touchscreen();
    report_point p = point(0, 1, 10, 10);
    hal_event_report(&p);
    dev->clear_written();
    EXPECT_EQ(release_all(false), 1);
    EXPECT_EQ(events(*dev).size(), 12u * 4 + 1);
    dev->clear_written();
    EXPECT_EQ(release_all(false), 0);
    EXPECT_TRUE(dev->written().empty());
    EXPECT_EQ(release_all(true), 1);
    EXPECT_EQ(events(*dev).size(), 12u * 4 + 1);
    // A new down re-arms the unforced release.
    hal_event_report(&p);
    EXPECT_EQ(release_all(false), 1);
}

TEST_F(InputReportTest, PalpoDownUpAndSync) {
    auto dev = start_with_touchscreen();
    report_point p = point(4, 2, 300, 400);
    palpo_down(&p);
    auto ev = events(*dev);
    ASSERT_EQ(ev.size(), 9u);
    EXPECT_EQ(ev[1], (Ev{EV_ABS, ABS_MT_TRACKING_ID, 1000}));
    EXPECT_EQ(ev[7], (Ev{EV_ABS, ABS_MT_WIDTH_MINOR, 0}));
    EXPECT_EQ(ev[8], (Ev{EV_SYN, SYN_REPORT, 0}));
    EXPECT_EQ(finger_status(), "1");
    EXPECT_EQ(input_active_mask(), 1u << 4);
    dev->clear_written();
    palpo_up(4);
    EXPECT_EQ(events(*dev).size(), 4u);
    palpo_up(4);  // not down: written again, and the status again
    EXPECT_EQ(events(*dev).size(), 8u);
    EXPECT_EQ(finger_status(), "100");
    dev->clear_written();
    palpo_sync();
    EXPECT_EQ(events(*dev), (std::vector<Ev>{{EV_SYN, SYN_REPORT, 0}}));
}

TEST_F(InputReportTest, WriteFailuresAreLogged) {
    auto dev = start_with_touchscreen();
    std::vector<std::string> lines;
    log_capture_set([](int, const char*, const char* text,
                       void* ctx) { static_cast<std::vector<std::string>*>(ctx)->push_back(text); },
                    &lines);
    dev->fail_writes(1);
    report_point p = point(1, 1, 10, 10);
    hal_event_report(&p);
    log_capture_set(nullptr, nullptr);
    bool logged = false;
    for (const auto& l : lines)
        logged |= l.find("hal_event_report:err up error") != std::string::npos;
    EXPECT_TRUE(logged);
    EXPECT_EQ(input_active_mask(), 1u << 1) << "the slot state follows the report, not the write";
}

TEST_F(InputReportTest, TouchCountingAndBoost) {
    auto dev = start_with_touchscreen();
    // Boost armed but touch static off: no controller command, the boost stays.
    param_.touch_boost = 1;
    report_point p = point(0, 1, 10, 10);
    hal_event_report(&p);
    EXPECT_EQ(+param_.touch_boost, 1);
    release_all(true);
    EXPECT_EQ(+param_.touch_event_cnt, 0);

    // Touch static: a touch longer than 20 ms counts at release.
    param_.touch_static = 1;
    param_.touch_boost = 0;
    hal_event_report(&p);
    release_all(false);
    EXPECT_EQ(+param_.touch_event_cnt, 0) << "released at once";
    hal_event_report(&p);
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
    release_all(false);
    EXPECT_EQ(+param_.touch_event_cnt, 1);
}

TEST_F(InputReportTest, ReleaseAllTimer) {
    auto dev = start_with_touchscreen();
    report_point p = point(2, 1, 10, 10);
    hal_event_report(&p);
    dev->clear_written();
    release_all_timer_arm(20);
    EXPECT_TRUE(release_all_timer_armed());
    release_all_timer_arm(10000);  // armed already: no change
    for (int i = 0; i < 400 && (dev->written().empty() || dev->written().back().type != EV_SYN);
         ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Slots 0 and 1 go up while slot 2 is still down (two events each), the rest with the keys.
    EXPECT_EQ(events(*dev).size(), 2u * 2 + 10 * 4 + 1);
    EXPECT_EQ(input_active_mask(), 0u);
    EXPECT_TRUE(release_all_timer_armed()) << "armed until disarmed";
    release_all_timer_disarm();
    EXPECT_FALSE(release_all_timer_armed());

    // Disarmed before expiry: nothing is released.
    hal_event_report(&p);
    dev->clear_written();
    release_all_timer_arm(30);
    release_all_timer_disarm();
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    EXPECT_TRUE(dev->written().empty());
}

// Without a node the daemon goes on without input; the release-all timer is left out only when the
// watch on "/dev/input" failed or never woke, not when a wake's search found no node.
// True once one of this process's inotify descriptors holds a watch.
bool process_has_inotify_watch() {
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fdinfo")) {
        std::ifstream info(e.path());
        std::string line;
        while (std::getline(info, line))
            if (line.rfind("inotify wd:", 0) == 0) return true;
    }
    return false;
}

TEST_F(InputReportTest, WithoutANodeTheTimerDependsOnTheWatch) {
    // The watch on a missing folder fails.
    EXPECT_EQ(init_input_report(&param_, nullptr), -1);
    EXPECT_EQ(input_report_fd(), -1);
    release_all_timer_arm(10000);
    EXPECT_FALSE(release_all_timer_armed()) << "no timer after a failed watch";
    input_report_reset();

    // "/dev/input" cannot be read as a folder; the watch wakes when it goes away, and the search
    // then finds no node.
    std::filesystem::create_directories(root_.host("/dev"));
    root_.write_file("/dev/input", "not a folder");
    int fd = -2;
    std::thread init([&] { fd = init_input_report(&param_, nullptr); });
    // The folder goes away only once the watch is in place (an inotify descriptor of this process
    // lists a watch).
    ASSERT_TRUE(testsupport::wait_until(process_has_inotify_watch, 10000));
    std::filesystem::remove(root_.host("/dev/input"));
    init.join();
    EXPECT_EQ(fd, -1);
    release_all_timer_arm(10000);
    EXPECT_TRUE(release_all_timer_armed()) << "the timer exists after a wake without a node";
    release_all_timer_disarm();
}

// The report step writes the frame's points itself unless super report hands them to the
// event-report timer; without that timer nothing else would write them.
TEST_F(InputReportTest, ReportStepWritesPointsUnlessTheTimerTakesThem) {
    auto dev = start_with_touchscreen();
    for (const int super : {0, 1}) {
        param_.super_report_active = static_cast<uint8_t>(super);
        dev->clear_written();
        point_report report{};
        report.points[0] = point(0, 1, 100 + super, 200);
        report.point_num = 1;
        hal_abnormal_event_report(&param_, &report);
        const auto ev = events(*dev);
        ASSERT_FALSE(ev.empty()) << "super report " << super;
        EXPECT_EQ(ev.back(), (Ev{EV_SYN, SYN_REPORT, 0}));
        EXPECT_EQ(report.reported_num, 1);
    }
}

// The release-all timer runs without the command lock, and the models library's finger notice can
// call back into the command path, which takes that lock. The frame loop holds the command lock
// and then takes the input-report mutex for the report step. The timer's notice must therefore
// go out after it released the input-report mutex, or the two threads wait for each other.
TEST_F(InputReportTest, TimerNoticeDoesNotDeadlockWithTheFrameLoop) {
    add("/dev/input/event2", InputDeviceConfig::touchscreen());
    EXPECT_EXIT(
            {
                alarm(3);  // a deadlock ends the child with SIGALRM
                // Timers do not survive fork(): this process makes its own.
                if (init_input_report(&param_, nullptr) <= 0) testsupport::end_test_process(2);
                g_notice_takes_cmd_lock = true;
                report_point p = point(0, 1, 10, 10);
                hal_event_report(&p);
                thp_cmd_lock();  // the frame loop's pass
                release_all_timer_arm(1);
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                point_report report{};
                hal_abnormal_event_report(&param_, &report);  // the report step
                thp_cmd_unlock();
                for (int i = 0; i < 200 && g_notices_done.load() == 0; ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                testsupport::end_test_process(g_notices_done.load() > 0 ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "");
}

}  // namespace
