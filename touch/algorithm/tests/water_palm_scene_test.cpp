// Palms and water on the synthetic panel through the whole algorithm: what is reported, and the
// palm and water states the daemon reads.
#include "detect_fixture.h"
#include "touchsim/gestures_water.h"

#include <cmath>
#include <algorithm>
#include <set>

namespace algtest {
namespace {

class SceneTest : public DetectTest {
  protected:
    void SetUp() override {
        DetectTest::SetUp();
        sample_flying_values(param);
        sample_water_values(param);
        param.scan_rate = 120;
    }
    struct Seen {
        int downs = 0;
        std::set<int> ids;
        std::vector<std::pair<int, int>> path;  // reported positions of the first id, pixels
        int water_frames = 0;
        int palm_frames = 0;
    };
    void play(const std::vector<touchsim::GestureFrame>& frames, Seen& seen) {
        for (const touchsim::GestureFrame& f : frames) step(f.touches, seen);
    }
    void step(const std::vector<touchsim::Touch>& touches, Seen& seen) {
        frame.load(stream.next_fields(touches));
        frame.data.report_rate = static_cast<uint16_t>(rate);
        alg_attach_frame_info(&param, &frame.data);
        const point_report* r = alg_compute_points(&frame.data);
        if (param.water_mode) ++seen.water_frames;
        if (param.palm_detected) ++seen.palm_frames;
        if (r == nullptr) return;
        for (const report_point& pt : r->points) {
            if (!pt.need_report || pt.touch_status == 0) continue;
            if (pt.touch_status == 1) ++seen.downs;
            seen.ids.insert(pt.id);
            if (pt.id == *seen.ids.begin()) seen.path.emplace_back(pt.abs_x / 10, pt.abs_y / 10);
        }
    }
    int rate = 120;
    touchsim::PanelGeometry geometry() const { return touchsim::PanelGeometry{}; }
};

TEST_F(SceneTest, PalmReportsNothingIsHeldAfterLiftingAndSetsThePalmGesture) {
    param.pocket_mode_enable = 1;
    Seen palm;
    int gesture_frames = 0;
    for (const touchsim::GestureFrame& f : touchsim::palm(720, 1900, 400, 120)) {
        step(f.touches, palm);
        if (alg_point_report()->palm_gesture) ++gesture_frames;
    }
    EXPECT_EQ(palm.downs, 0);
    EXPECT_GT(palm.palm_frames, 40);
    EXPECT_GT(gesture_frames, 40);
    EXPECT_EQ(ctx->palm.palm_hold, 20);

    // A finger right after the palm lifts: no down while the hold lasts (20 frames with peaks).
    int down = -1;
    for (int i = 0; i < 40 && down < 0; ++i) {
        Seen s;
        step({finger(720, 1900, 700)}, s);
        if (s.downs > 0) down = i;
    }
    EXPECT_GE(down, 20);
    EXPECT_LE(down, 23);
    EXPECT_EQ(+param.palm_detected, 0);
    EXPECT_EQ(+param.pocket_value, 0);
}

TEST_F(SceneTest, APalmWithAWeakCoreReportsNothing) {
    Seen seen;
    play(touchsim::weak_core_palm(720, 1900, 400, 120), seen);
    EXPECT_EQ(seen.downs, 0);
    EXPECT_GT(seen.palm_frames, 40);
}

TEST_F(SceneTest, BeadsAndFilmReportNothingAndWaterModeEndsAfterDrying) {
    param.kinora_ctrl_active = 1;
    Seen seen;
    // Short phases: the baseline's compensation takes in whatever lies on a quiet panel, and
    // what it took in would show up as spots once the panel is dry.
    const auto frames = touchsim::beads_to_film(geometry(), 50, 50, 0, 120);
    int entered = -1;
    for (size_t i = 0; i < frames.size(); ++i) {
        step(frames[i].touches, seen);
        if (entered < 0 && param.water_mode) entered = static_cast<int>(i);
    }
    EXPECT_EQ(seen.downs, 0);
    EXPECT_EQ(entered, 2);  // the third frame: the small bead is a spot but no peak
    EXPECT_EQ(+param.water_mode, 1);
    EXPECT_EQ(+param.water_check_state, 0);  // asked for only on a frame with a finger

    // The panel dries.
    int left = -1;
    for (int i = 0; i < 200 && left < 0; ++i) {
        step({}, seen);
        if (param.water_mode == 0) left = i;
    }
    EXPECT_GT(left, 0);
    EXPECT_LE(left, 60);
    EXPECT_EQ(seen.downs, 0);
}

TEST_F(SceneTest, AFingerOnTheWetPanelIsReportedAndAsksForTheModelsWaterCheck) {
    param.kinora_ctrl_active = 1;
    const std::vector<touchsim::Touch> beads = touchsim::wet_beads(geometry());
    Seen seen;
    for (int i = 0; i < 3; ++i) step(beads, seen);
    ASSERT_EQ(+param.water_mode, 1);
    std::vector<touchsim::Touch> touches = beads;
    touches.push_back(finger(1160, 2040, 1000));  // away from the beads
    for (int i = 0; i < 10; ++i) step(touches, seen);
    EXPECT_EQ(seen.downs, 1);
    EXPECT_EQ(+param.water_check_state, 3);
    EXPECT_EQ(+param.water_mode, 1);
}

TEST_F(SceneTest, AFingerSwipingAcrossAWetPanelKeepsOneId) {
    for (int r : {120, 240}) {
        rate = r;
        param.project_infor.project_vendor_id = 5;
        param.threshold1.skip_first_frame_num = 1;
        SCOPED_TRACE(r);
        Seen wet;
        play(touchsim::beads_to_film(geometry(), 100, 0, 0, 120), wet);
        ASSERT_EQ(+param.water_mode, 1);
        Seen seen;
        const auto frames = touchsim::wet_swipe(geometry(), 300, 600, 1100, 2600, 600, 120);
        size_t frame = 0;
        double worst = 0;
        for (const touchsim::GestureFrame& f : frames) {
            const size_t before = seen.path.size();
            step(f.touches, seen);
            EXPECT_EQ(+param.water_mode, 1) << frame;
            if (seen.path.size() > before) {
                // The report trails the drawn finger by a few frames at most.
                const auto [x, y] = seen.path.back();
                double best = 1e9;
                for (size_t k = frame >= 4 ? frame - 4 : 0; k <= frame; ++k) {
                    const auto& d = frames[k].fingers[0];
                    best = std::min(best,
                                    static_cast<double>(std::hypot(static_cast<float>(x) - d.x,
                                                                   static_cast<float>(y) - d.y)));
                }
                worst = std::max(worst, best);
            }
            ++frame;
        }
        EXPECT_EQ(seen.downs, 1);
        EXPECT_EQ(seen.ids.size(), 1u);
        EXPECT_GT(seen.path.size(), frames.size() - 4);
        EXPECT_LT(worst, 120.0);  // pixels
    }
}

}  // namespace
}  // namespace algtest
