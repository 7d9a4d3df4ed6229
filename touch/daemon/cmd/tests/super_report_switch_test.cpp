// Super report switched on and off by commands while frames with fingers flow through the whole
// daemon. The fingers rest in a corner zone and on a side band of the game-mode edge zones (edge
// filter) and on the fingerprint sensor with the area check on (fingerprint check), one moves in
// the middle, and they lift now and then, so every stage of the frame loop that edits the report
// runs while the event-report timer's ticks deliver. Every command that ends super report leaves no
// timer running when it returns; under ThreadSanitizer no access of the frame loop to the report
// races with a tick (a report ends the program with a failure).
#include "daemon_env.h"

#include "alg_context.h"
#include "child_process.h"
#include "touchsim/frame_layouts.h"
#include "touchsim/frame_stream.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace {

using namespace cmdtest;

// SET modes (values as the command record gives them).
constexpr uint16_t kGameMode = 0;
constexpr uint16_t kOrientation = 8;  // while game mode is on: builds the game edge zones
constexpr uint16_t kFodSupport = 10;
constexpr uint16_t kReportSwitch = 21;  // super report follows it while game mode is on
constexpr uint16_t kSuperReportMode = 202;

// Display pixels of the sample panel (1440 x 3200): the portrait game zones are corners 250 px
// wide and 400 px high at the bottom and side bands 60 px wide; the fingerprint rectangle is
// (597, 2406) to (843, 2652). One finger moves 10 px a frame, so that every frame with fingers
// has points for the timer.
std::vector<touchsim::Touch> fingers(int n) {
    std::vector<touchsim::Touch> t;
    if (n % 48 >= 44) return t;  // every finger lifts: ups, then a release-all
    touchsim::Touch moving;
    moving.x = 300.0f + static_cast<float>(n % 40) * 10.0f;
    moving.y = 1000.0f;
    touchsim::Touch corner;
    corner.x = 120.0f + static_cast<float>(n % 3) * 4.0f;
    corner.y = 3050.0f;
    touchsim::Touch band;
    band.x = 30.0f;
    band.y = 1500.0f + static_cast<float>(n % 5) * 6.0f;
    t = {moving, corner, band};
    if (n % 16 < 12) {  // the finger on the sensor lifts for four frames of every sixteen
        touchsim::Touch sensor;
        sensor.x = 720.0f + static_cast<float>(n % 2) * 5.0f;
        sensor.y = 2529.0f;
        sensor.radius = 120.0f;
        t.push_back(sensor);
    }
    return t;
}

bool super_report() {
    thp_cmd_lock();
    const bool on = touch_param_super_report(param());
    thp_cmd_unlock();
    return on;
}

// Waits until the daemon has taken `count` more frames.
bool frames_pass(uint64_t count) {
    const uint64_t until = driver().frames_taken() + count;
    return testsupport::wait_until([&] { return driver().frames_taken() >= until; }, 20000);
}

void super_report_on() {
    process(record(COMMON_DATA_CMD_SET, kSuperReportMode, 1));
    process(record(COMMON_DATA_CMD_SET, kGameMode, 1));
    process(record(COMMON_DATA_CMD_SET, kReportSwitch, 1));
    process(record(COMMON_DATA_CMD_SET, kOrientation, 0));
}

// Frames of fingers(n) pushed from a thread of their own for the life of the object; however the
// test ends, the frames stop and every finger lifts before the next test.
class FramesWithFingers {
  public:
    explicit FramesWithFingers(std::vector<touchsim::Touch> (*fingers_of)(int))
        : frames_([this, fingers_of] {
              touchsim::StreamOptions options;
              options.rate_hz = 240;
              touchsim::FrameStream stream(options);
              auto push = [&](const std::vector<touchsim::Touch>& touches) {
                  const uint64_t before = driver().frames_taken();
                  driver().push_frame(touchsim::encode_frame(touchsim::FrameLayout::C,
                                                             stream.next_fields(touches)));
                  testsupport::wait_until([&] { return driver().frames_taken() > before; },
                                          1000);
              };
              for (int n = 0; !done_.load(); ++n) push(fingers_of(n));
              for (int i = 0; i < 3; ++i) push({});
          }) {}
    ~FramesWithFingers() {
        done_ = true;
        frames_.join();
    }

  private:
    std::atomic<bool> done_{false};
    std::thread frames_;
};

class SuperReportSwitch : public DaemonTest {};

TEST_F(SuperReportSwitch, OffStopsTheReportTimerWhileFramesWithFingersFlow) {
    const struct {
        const char* name;
        common_data off;
    } cases[] = {
            {"game mode off", record(COMMON_DATA_CMD_SET, kGameMode, 0)},
            {"report switch off", record(COMMON_DATA_CMD_SET, kReportSwitch, 0)},
            {"super report mode off", record(COMMON_DATA_CMD_SET, kSuperReportMode, 0)},
            {"reset", record(COMMON_DATA_CMD_RESET, 0)},
    };
    FramesWithFingers frames(fingers);
    process(record(COMMON_DATA_CMD_SET, kFodSupport, 1));
    constexpr int kRounds = 12;  // per case
    for (int round = 0; round < kRounds && !HasFatalFailure(); ++round) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            super_report_on();
            ASSERT_TRUE(super_report());
            ASSERT_TRUE(frames_pass(3 + round % 3)) << "the daemon takes no frames";
            process(c.off);
            ASSERT_FALSE(super_report());
            // Nothing arms the timer again until a frame in super-report mode: what this reads
            // is what the command left.
            EXPECT_EQ(event_report_timer_armed(), 0);
            ASSERT_TRUE(frames_pass(1 + round % 2)) << "the daemon takes no frames";
        }
    }
    // The frames in super-report mode do arm the timer (seen only now: the lock taken to see it
    // would order the ticks before it ahead of the frames that follow).
    super_report_on();
    bool armed = false;
    for (int i = 0; i < 100 && !armed; ++i) {
        ASSERT_TRUE(frames_pass(1)) << "the daemon takes no frames";
        armed = event_report_timer_armed() != 0;
    }
    EXPECT_TRUE(armed);
    process(cases[0].off);
    EXPECT_EQ(event_report_timer_armed(), 0);
}

// One finger that lands anew every sixteen frames: each landing is a first finger down, which the
// timer's ticks report in super-report mode.
std::vector<touchsim::Touch> tapping_finger(int n) {
    if (n % 16 >= 8) return {};
    touchsim::Touch t;
    t.x = 500.0f + static_cast<float>(n % 16) * 12.0f;
    t.y = 1200.0f;
    return {t};
}

// Commands that change what the ticks read while ticks deliver: the touch-static and touch-boost
// flags (which the first finger down reads and clears) and the debug level (which a tick reads
// when it reports a finger down). Under ThreadSanitizer none of the writes races with a tick.
TEST_F(SuperReportSwitch, ModesTheTicksReadChangeWhileTicksRun) {
    constexpr uint16_t kDebugLevel = 1014;
    const common_data switches[] = {
            record(COMMON_DATA_CMD_SET, CMD_MODE_TOUCH_BOOST, 1),  // touch static on
            record(COMMON_DATA_CMD_SET, CMD_MODE_TOUCH_BOOST, 2),  // boost on the next first down
            record(COMMON_DATA_CMD_SET, kDebugLevel, 1),
            record(COMMON_DATA_CMD_SET, CMD_MODE_TOUCH_BOOST, 2),
            record(COMMON_DATA_CMD_SET, kDebugLevel, 0),
            record(COMMON_DATA_CMD_SET, CMD_MODE_TOUCH_BOOST, 0),  // touch static off
    };
    FramesWithFingers frames(tapping_finger);
    super_report_on();
    // The commands come from a thread that shares nothing with the ticks but the daemon's own
    // locks, between every two frames and in the middle of the ticks of one, for 40 landings.
    std::atomic<bool> enough{false};
    std::thread commands([&] {
        while (!enough.load())
            for (const common_data& c : switches) process(c);
    });
    const bool flowing = frames_pass(40 * 16);
    enough = true;
    commands.join();
    ASSERT_TRUE(flowing) << "the daemon takes no frames";
    EXPECT_TRUE(super_report());
    process(record(COMMON_DATA_CMD_SET, kGameMode, 0));
    EXPECT_EQ(event_report_timer_armed(), 0);
}

}  // namespace
