// Broken strokes of the synthetic panel through the whole algorithm with the disconnection
// detection after every frame, as the daemon runs it.
#include "alg_disconnect.h"
#include "base_trace_values.h"
#include "detect_fixture.h"
#include "disconnect_values.h"
#include "sample_detection_values.h"
#include "touchsim/gestures_disconnect.h"

#include <set>

namespace {

class DisconnectScene : public algtest::DetectTest {
  protected:
    void SetUp() override {
        DetectTest::SetUp();
        disconnect_detector_reset();
        algtest::sample_flying_values(param);
        algtest::disconnect_detection_values(param);
        disconnect_detect_init(&param);
    }
    void TearDown() override { disconnect_detector_reset(); }

    // Plays the frames; returns the reported downs in order (slot per down) and counts the
    // dump requests.
    void play(const std::vector<touchsim::GestureFrame>& frames) {
        for (const auto& f : frames) {
            point_report* r = run(f.touches);
            ASSERT_NE(r, nullptr);
            finger_disconnect_detect(r);
            dumps += param.disconnect_dump_request != 0;
            for (int s = 0; s < REPORT_POINT_SLOTS; ++s) {
                const report_point& pt = r->points[s];
                if (!pt.need_report) continue;
                if (pt.touch_status != 0 && !present[s]) ++downs;
                present[s] = pt.touch_status != 0;
            }
            r->last_point_num = r->point_num;
        }
    }

    int dumps = 0;
    int downs = 0;
    bool present[REPORT_POINT_SLOTS] = {};
};

TEST_F(DisconnectScene, AWeakStretchIsCountedAsAJumpFromTwoFrames) {
    // The report never bridges a break: the finger comes back with a new id. A weak contact
    // stays a block only while the lifted finger is still near it (the weak-block filter), so the
    // break is seen as a point jump: counted when the contact went far enough for its speed.
    struct Case {
        int ms;  // stroke from (300, 600) to (1100, 3000): 400 ms is about 530 units a frame
        int gap;
        int counted;
    } cases[] = {{400, 1, 0}, {400, 2, 1}, {400, 3, 1}, {1600, 2, 0}, {1600, 3, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.ms << " ms, gap " << c.gap);
        disconnect_detector_reset();
        disconnect_detect_init(&param);
        dumps = downs = 0;
        auto frames = touchsim::broken_swipe(300, 600, 1100, 3000, c.ms, 120, c.gap,
                                             touchsim::kWeakContactAmplitude);
        frames.resize(frames.size() + 3);  // lifted
        play(frames);
        EXPECT_EQ(downs, 2);
        EXPECT_EQ(disconnect_get_total_cnt(), c.counted);
        EXPECT_EQ(disconnect_detector_state()->counters.phase2, c.counted);
        EXPECT_EQ(dumps, c.counted);
    }
}

TEST_F(DisconnectScene, NothingIsCountedWithTheDetectionOff) {
    param.disconnect_param.is_disconnect_detect = 0;
    auto frames = touchsim::broken_swipe(300, 600, 1100, 3000, 400, 120, 3, 0);
    frames.resize(frames.size() + 3);
    for (const auto& f : frames) {
        point_report* r = run(f.touches);
        ASSERT_NE(r, nullptr);
        r->last_point_num = r->point_num;  // the daemon does not call the detector
        dumps += param.disconnect_dump_request != 0;
    }
    EXPECT_EQ(dumps, 0);
    EXPECT_EQ(disconnect_get_total_cnt(), 0);
}

TEST_F(DisconnectScene, NothingIsCountedWithoutABreak) {
    auto frames = touchsim::swipe(300, 600, 1100, 3000, 400, 120);
    frames.resize(frames.size() + 3);
    play(frames);
    EXPECT_EQ(downs, 1);
    EXPECT_EQ(disconnect_get_total_cnt(), 0);
    EXPECT_EQ(dumps, 0);
}

TEST_F(DisconnectScene, APointJumpIsCounted) {
    // A stroke of about 530 units a frame leaves the panel for two frames and comes back on its
    // line.
    auto frames = touchsim::broken_swipe(300, 600, 1100, 3000, 400, 120, 2, 0);
    frames.resize(frames.size() + 3);
    play(frames);
    EXPECT_EQ(downs, 2);
    EXPECT_EQ(disconnect_detector_state()->counters.phase2, 1);
    EXPECT_EQ(disconnect_get_total_cnt(), 1);
    EXPECT_EQ(dumps, 1);
    EXPECT_EQ(logs.count_containing("finger_point_disconnect_detect:disconnection phase 2"), 1);
}

// The controller reports frequency group 1 while a finger rests: base mode 2 refreshes the
// baseline at once, with the finger in it. The refresh empties that frame and the finger goes up
// in it; the detection counts it once, from the frame as it was before the refresh.
TEST_F(DisconnectScene, ARefreshUnderAHeldFingerIsCounted) {
    for (const uint8_t game : {0, 1}) {
        SCOPED_TRACE(game ? "game mode" : "normal mode");
        SetUp();
        logs.clear();
        dumps = downs = 0;
        param.game_mode = game;
        touchsim::PanelOptions o;
        o.report_flatness = true;
        o.refresh_at_frame = 30;  // the baseline frame is the panel's frame 0, counted 1
        stream = touchsim::FrameStream(
                touchsim::StreamOptions{touchsim::FrameLayout::C, 120, 1000000},
                touchsim::PanelGeometry{18, 40, 1440, 3200}, o);
        algtest::base_trace_defaults(param, 2);
        ctx->base_ready = 0;
        run();
        std::vector<touchsim::GestureFrame> frames(40);
        for (int i = 10; i < 40; ++i) frames[i].touches = {finger(600, 1400)};
        play(frames);
        EXPECT_EQ(logs.count_containing("base_refresh:do base refresh"), 1);
        EXPECT_EQ(downs, 1);
        const disconnect_counters& n = disconnect_detector_state()->counters;
        EXPECT_EQ(n.phase7, game ? 0 : 1);
        EXPECT_EQ(n.phase17, game ? 1 : 0);
        EXPECT_EQ(disconnect_get_total_cnt(), 1);
        EXPECT_EQ(logs.count_containing(std::string("finger_delta_disconnect_detect:disconnection "
                                                    "phase ") +
                                        (game ? "17" : "7") + " is detected: frame_cnt: 31, " +
                                        "total_cnt: 1, reason is base refresh!"),
                  1)
                << logs.text();
        TearDown();
    }
}

}  // namespace
