// Fingerprint-on-display handling over small report sequences: the sensor rectangle is
// (5970, 20000) to (8430, 22460) with its centre at (7200, 21230); the window is rows 30 to 33,
// columns 8 to 11 of the difference map.
#include "filter_bench.h"

#include "cmd_channel.h"
#include "frame_data.h"
#include "input_report.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {

using namespace filterbench;
using Commands = std::vector<std::pair<int, int>>;

constexpr int32_t kCx = 7200;
constexpr int32_t kCy = 21230;

class Fod : public ::testing::Test {
  protected:
    void SetUp() override { std::memset(&frame_, 0, sizeof frame_); }

    void run(const std::vector<Finger>& fingers, bool lift_as_up = false) {
        b_.alg_frame(fingers, lift_as_up);
        EXPECT_EQ(fod_check_report(&frame_, &b_.p, &b_.report), 0);
    }

    // Covers the whole window of the sensor in the difference map.
    void cover_window(int32_t value) {
        for (int r = 30; r <= 33; ++r)
            for (int c = 8; c <= 11; ++c) g_map[r * kCols + c] = value;
    }

    static Commands fod_commands() {
        Commands out;
        for (const auto& c : g_commands)
            if (c.first == IC_CMD_FOD) out.push_back(c);
        return out;
    }

    Bench b_;
    FRAME_DATA frame_;
};

TEST_F(Fod, SkippedFrameChangesNothing) {
    b_.p.skip_report_frame = 1;
    b_.p.fod_down = 1;
    b_.p.fod_status = 1;
    run({});  // a release-all request
    EXPECT_EQ(b_.p.fod_down, 1);
    EXPECT_EQ(uint64_t{b_.p.fod_status}, 1u);
    EXPECT_EQ(b_.report.release_all_force, 0);
    EXPECT_TRUE(fod_commands().empty());
}

TEST_F(Fod, ReleaseAllClearsActiveStateAndForcesTheRelease) {
    struct Case {
        const char* what;
        uint8_t down, pressed;
        uint32_t driver_word;
        bool acts;
    } cases[] = {{"no state", 0, 0, 0, false},
                 {"area held", 1, 0, 0, true},
                 {"captured", 0, 1, 0, true},
                 {"wake flag", 0, 0, 4, true}};
    for (const Case& c : cases) {
        Bench b;
        FRAME_DATA frame;
        std::memset(&frame, 0, sizeof frame);
        frame.driver_word = c.driver_word;
        b.p.fod_down = c.down;
        b.p.fod_resume_pressed = c.pressed;
        b.p.fod_status = c.down ? 1u << 2 : 0;
        b.report.points[9].flags[REPORT_FLAG_POWERON_FOD] = 1;
        b.alg_frame({});
        ASSERT_EQ(b.report.point_num, 0);
        fod_check_report(&frame, &b.p, &b.report);
        EXPECT_EQ(b.report.release_all_force, c.acts ? 1 : 0) << c.what;
        const Commands expected = c.acts ? Commands{{IC_CMD_FOD, 0}} : Commands{};
        EXPECT_EQ(g_commands, expected) << c.what;
        EXPECT_EQ(b.report.points[9].flags[REPORT_FLAG_POWERON_FOD], c.acts ? 0 : 1) << c.what;
        EXPECT_EQ(b.p.fod_down, 0);
        EXPECT_EQ(b.p.fod_resume_pressed, 0);
    }
}

// After a resume with the wake flag, the finger on the sensor is captured and reported as id 9;
// the other finger's events are dropped until the captured one lifts.
TEST_F(Fod, ResumeCaptureInsideTheArea) {
    b_.p.framecnt_after_resume = 1;
    frame_.driver_word = 1;
    run({Finger{0, 1000, 1000}, Finger{3, 7000, 21000}});
    EXPECT_EQ(b_.p.fod_resume_pressed, 1);
    EXPECT_EQ(uint64_t{b_.p.fod_status}, 1u << 3);
    EXPECT_EQ(b_.p.fod_down, 1);
    const report_point& nine = b_.report.points[INPUT_FOD_SLOT];
    EXPECT_EQ(b_.sent(0), -1);
    EXPECT_EQ(b_.sent(3), -1);
    EXPECT_EQ(b_.sent(INPUT_FOD_SLOT), 1);
    EXPECT_EQ(nine.id, INPUT_FOD_SLOT);
    EXPECT_EQ(nine.abs_x, 7000);
    EXPECT_EQ(nine.flags[REPORT_FLAG_POWERON_FOD], 1);
    EXPECT_EQ(nine.flags[REPORT_FLAG_WIDTH], 1);
    EXPECT_EQ(fod_commands(), (Commands{{IC_CMD_FOD, 1}}));

    b_.p.framecnt_after_resume = 2;
    frame_.driver_word = 0;
    run({Finger{0, 1100, 1000}, Finger{3, 7050, 21000}});
    EXPECT_EQ(b_.sent(0), -1);
    EXPECT_EQ(b_.sent(INPUT_FOD_SLOT), 2);
    EXPECT_EQ(b_.report.points[INPUT_FOD_SLOT].abs_x, 7050);

    run({Finger{0, 1200, 1000}});  // the captured finger lifts
    EXPECT_EQ(b_.sent(INPUT_FOD_SLOT), 0);
    EXPECT_EQ(b_.p.fod_resume_pressed, 0);
    EXPECT_EQ(uint64_t{b_.p.fod_status}, 0u);
    EXPECT_EQ(fod_commands(), (Commands{{IC_CMD_FOD, 1}, {IC_CMD_FOD, 0}}));
    run({Finger{0, 1300, 1000}});
    EXPECT_EQ(b_.sent(0), 2);  // reported again
}

// No finger on the sensor: the one nearest the centre (first of equals) is captured without a
// command to the controller; its lift outside the area ends the capture.
TEST_F(Fod, ResumeCaptureOutsideTheAreaTakesTheNearestFinger) {
    b_.p.framecnt_after_resume = 0;
    frame_.driver_word = 1;
    run({Finger{0, 0, 0}, Finger{1, kCx, 15000}, Finger{2, kCx + 4800, kCy},
         Finger{4, kCx - 4800, kCy}});
    EXPECT_EQ(uint64_t{b_.p.fod_status}, 1u << 2);
    EXPECT_EQ(b_.p.fod_resume_check, 0);
    // Every event of this frame is dropped, the captured finger's too.
    for (int s : {0, 1, 2, 4, INPUT_FOD_SLOT}) EXPECT_EQ(b_.sent(s), -1) << s;

    frame_.driver_word = 0;
    run({Finger{0, 0, 0}, Finger{1, kCx, 15000}, Finger{2, kCx + 4800, kCy + 5},
         Finger{4, kCx - 4800, kCy}});
    EXPECT_EQ(b_.sent(INPUT_FOD_SLOT), 2);
    EXPECT_EQ(b_.report.points[INPUT_FOD_SLOT].abs_x, kCx + 4800);
    EXPECT_EQ(b_.report.points[INPUT_FOD_SLOT].id, INPUT_FOD_SLOT);
    for (int s : {0, 1, 2, 4}) EXPECT_EQ(b_.sent(s), -1) << s;
    EXPECT_TRUE(fod_commands().empty());

    run({Finger{0, 0, 0}, Finger{1, kCx, 15000}, Finger{4, kCx - 4800, kCy}});
    EXPECT_EQ(b_.sent(INPUT_FOD_SLOT), 0);
    EXPECT_EQ(b_.p.fod_resume_pressed, 0);
    EXPECT_TRUE(fod_commands().empty());
    run({Finger{0, 0, 0}, Finger{1, kCx, 15000}, Finger{4, kCx - 4800, kCy}});
    EXPECT_EQ(b_.sent(0), 2);
    EXPECT_EQ(b_.sent(1), 2);
}

// fod_x_size 2460: centre square half 3354, release square half 1341.
TEST_F(Fod, AreaCheckWithTheWorkedNumbers) {
    b_.p.fod_support = 1;
    cover_window(200);
    run({Finger{0, 5970, 20000}});  // the rectangle's corner: inside and centred
    EXPECT_EQ(uint64_t{b_.p.fod_status}, 1u);
    EXPECT_EQ(b_.p.fod_down, 1);
    EXPECT_EQ(b_.report.points[0].flags[REPORT_FLAG_WIDTH], 1);
    EXPECT_EQ(b_.sent(0), 1);  // reported as usual
    run({Finger{0, kCx + 1341, kCy}});  // 111 beyond the right edge: keeps the area
    EXPECT_EQ(uint64_t{b_.p.fod_status}, 1u);
    EXPECT_EQ(fod_commands(), (Commands{{IC_CMD_FOD, 1}}));
    run({Finger{0, kCx + 1342, kCy}});
    EXPECT_EQ(uint64_t{b_.p.fod_status}, 0u);
    EXPECT_EQ(b_.p.fod_down, 0);
    EXPECT_EQ(b_.report.points[0].flags[REPORT_FLAG_WIDTH], 0);
    EXPECT_EQ(fod_commands(), (Commands{{IC_CMD_FOD, 1}, {IC_CMD_FOD, 0}}));
}

TEST_F(Fod, AreaIsTakenOnlyByACoveredWindowAndAcentredDown) {
    struct Case {
        const char* what;
        int32_t x, y;
        int32_t cover;
        int32_t rx_start;
        bool takes;
    } cases[] = {
            {"bounds included", 8430, 22460, 200, 30, true},
            {"one past the edge", 8431, 21230, 200, 30, false},
            {"window not covered", kCx, kCy, 150, 30, false},
            {"empty window", kCx, kCy, 0, 34, true},
            {"window rows past the panel", kCx, kCy, 200, 38, true},
    };
    for (const Case& c : cases) {
        Bench b;
        b.p.fod_support = 2;
        b.p.fod_param.fod_rx_start = c.rx_start;
        if (c.rx_start == 38) b.p.fod_param.fod_rx_end = 60;  // clamped to the last row
        for (int r = 30; r < kRows; ++r)
            for (int col = 8; col <= 11; ++col) g_map[r * kCols + col] = c.cover;
        FRAME_DATA frame;
        std::memset(&frame, 0, sizeof frame);
        b.alg_frame({Finger{0, c.x, c.y}});
        fod_check_report(&frame, &b.p, &b.report);
        EXPECT_EQ(b.p.fod_down, c.takes ? 1 : 0) << c.what;
    }
}

// A move into the area takes it only when the last down was near the centre.
TEST_F(Fod, MoveIntoTheAreaNeedsACentredDown) {
    b_.p.fod_support = 1;
    cover_window(200);
    run({Finger{0, kCx, 1000}});  // far from the centre
    run({Finger{0, kCx, kCy}});
    EXPECT_EQ(b_.p.fod_down, 0);
    run({Finger{0, kCx, kCy}, Finger{1, kCx, kCy - 3000}});  // a centred down elsewhere
    run({Finger{0, kCx, kCy + 10}, Finger{1, kCx, kCy - 3000}});
    EXPECT_EQ(uint64_t{b_.p.fod_status}, 1u);
    // Support 3 without a held slot skips the check; with one it runs until the slot leaves.
    b_.p.fod_support = 3;
    run({Finger{1, kCx, kCy - 3000}});  // slot 0 lifts
    EXPECT_EQ(uint64_t{b_.p.fod_status}, 0u);
    EXPECT_EQ(fod_commands(), (Commands{{IC_CMD_FOD, 1}, {IC_CMD_FOD, 0}}));
    run({Finger{1, kCx, kCy - 3000}, Finger{2, kCx, kCy}});
    EXPECT_EQ(uint64_t{b_.p.fod_status}, 0u);
}

}  // namespace
