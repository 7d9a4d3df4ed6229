// Close fingers, pinches, three fingers in a row and a floating-ground touch from the synthetic
// panel through the whole algorithm: the reported fingers, their ids and their positions.
#include "detect_fixture.h"
#include "touchsim/gestures_split.h"

#include <cmath>
#include <map>

namespace algtest {
namespace {

struct Reported {
    int id;
    int x, y;  // super-resolution units
};

class SceneTest : public DetectTest {
  protected:
    void SetUp() override {
        DetectTest::SetUp();
        sample_flying_values(param);
    }
    std::vector<Reported> reported() const {
        std::vector<Reported> out;
        const point_report* r = alg_point_report();
        for (const report_point& p : r->points)
            if (p.touch_status == 1 || p.touch_status == 2) out.push_back({p.id, p.abs_x, p.abs_y});
        return out;
    }
    std::vector<std::vector<Reported>> play(const std::vector<touchsim::GestureFrame>& frames) {
        std::vector<std::vector<Reported>> out;
        for (const auto& f : frames) {
            run(f.touches);
            out.push_back(reported());
        }
        return out;
    }
};

// Every frame reports exactly the drawn fingers, each by one id that never changes, within a
// fraction of a pitch of its own finger (the ids keep the drawn order: no swap).
void expect_tracked(const std::vector<touchsim::GestureFrame>& frames,
                    const std::vector<std::vector<Reported>>& rep, int fingers) {
    std::map<int, int> id_of;  // drawn finger -> reported id
    for (size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE("frame " + std::to_string(i));
        ASSERT_EQ(rep[i].size(), static_cast<size_t>(fingers));
        for (const touchsim::DrawnFinger& f : frames[i].fingers) {
            const Reported* best = nullptr;
            double best_d = 1e9;
            for (const Reported& r : rep[i]) {
                const double d = std::hypot(r.x - f.x * 10, r.y - f.y * 10);
                if (d < best_d) best_d = d, best = &r;
            }
            ASSERT_NE(best, nullptr);
            EXPECT_LT(best_d, 400) << "finger " << f.id;  // half a pitch
            auto [it, fresh] = id_of.emplace(f.id, best->id);
            EXPECT_EQ(it->second, best->id) << "finger " << f.id << " changed its id";
        }
    }
}

TEST_F(SceneTest, TwoCloseFingersMovingSideBySideKeepTwoIds) {
    const touchsim::PanelGeometry g;
    for (float gap : {1.0f, 1.5f, 2.0f}) {
        SCOPED_TRACE(gap);
        SetUp();
        const auto frames = touchsim::close_pair(g, 400, 1000, 1600, gap, 500, 120);
        const auto rep = play(frames);
        expect_tracked(frames, rep, 2);
    }
}

TEST_F(SceneTest, OneAreaOfTwoFingersIsSplitAlongTheColumnBetweenThem) {
    // One pitch apart the two contacts form one domain; the split cuts it along the TX line of
    // the valley and marks both peaks so that they never merge, frame after frame.
    const touchsim::PanelGeometry g;
    const auto frames = touchsim::close_pair(g, 700, 700, 1600, 1.0f, 100, 120);
    for (size_t i = 0; i < frames.size(); ++i) {
        run(frames[i].touches);
        ASSERT_EQ(ctx->domain_num, 1);
        const connected_domain& d = ctx->domains[0];
        ASSERT_EQ(d.peak_num, 2);
        EXPECT_EQ(d.split_code, 10);
        EXPECT_EQ(d.split_made, 1);
        EXPECT_EQ(d.was_split, i == 0 ? 0 : 1);
        EXPECT_EQ(d.last_split_code, i == 0 ? 0 : 10);
        for (int k = 0; k < 2; ++k) EXPECT_EQ(ctx->peak_list[d.peak_id[k]].split_mark, 1);
        EXPECT_EQ(ctx->block_num, 2);
    }
}

TEST_F(SceneTest, PinchClosingToTouchingAndOpeningKeepsBothIds) {
    // While the fingers touch the valley between them is too shallow to keep two blocks on its
    // own; the split made while it was deep carries them through.
    const touchsim::PanelGeometry g;
    const auto frames = touchsim::pinch_close_open(g, 700, 1600, 2.5f, 0.0f, 800, 480);
    const auto rep = play(frames);
    expect_tracked(frames, rep, 2);
}

TEST_F(SceneTest, ThreeFingersInARowKeepThreeIds) {
    const touchsim::PanelGeometry g;
    for (float gap : {0.5f, 1.0f}) {
        SCOPED_TRACE(gap);
        SetUp();
        const auto frames = touchsim::three_in_row(g, 700, 1600, gap, 300, 120);
        const auto rep = play(frames);
        expect_tracked(frames, rep, 3);
        ASSERT_EQ(ctx->domain_num, 1);
        EXPECT_EQ(ctx->domains[0].split_code, 10);
        EXPECT_EQ(ctx->domains[0].segments_ready, 1);
        EXPECT_EQ(ctx->domains[0].segment_num, 3);
    }
}

TEST_F(SceneTest, FloatingGroundTapInLandscapeGameModeIsOneFinger) {
    // A phone lying ungrounded: the touch reads weaker and wider, and its lines read negative.
    touchsim::PanelOptions floating;
    floating.float_gain = 0.9f;
    floating.float_spread = 1.3f;
    floating.float_line_neg = 0.04f;
    for (int32_t orientation : {1, 3}) {
        SCOPED_TRACE(orientation);
        SetUp();
        stream = touchsim::FrameStream(
                touchsim::StreamOptions{touchsim::FrameLayout::C, 120, 1000000}, {}, floating);
        ctx->base_ready = 0;
        run();
        param.game_mode = 1;
        param.panel_orientation = orientation;
        param.water_mode = 1;
        const auto frames = touchsim::tap(720, 1640, 100, 120);
        std::vector<touchsim::GestureFrame> firm = frames;
        for (auto& f : firm) f.touches[0].amplitude = 1000;
        const auto rep = play(firm);
        for (size_t i = 0; i < firm.size(); ++i) {
            SCOPED_TRACE(i);
            ASSERT_EQ(ctx->domain_num, 1);
            ASSERT_EQ(rep[i].size(), 1u);
            EXPECT_NEAR(rep[i][0].x, 7200, 400);
            EXPECT_NEAR(rep[i][0].y, 16400, 400);
            EXPECT_EQ(rep[i][0].id, rep[0][0].id);
        }
        // The floating-ground pass looked at the domain: an inner candidate, nothing joined or
        // raised, the frame's negative lines in its copy of the smoothed map.
        const connected_domain& d = ctx->domains[0];
        EXPECT_EQ(d.float_candidate, 1);
        EXPECT_EQ(d.float_edge, 0);
        EXPECT_EQ(d.float_combined, 0);
        EXPECT_EQ(d.float_added, 0);
        EXPECT_LT(ctx->summary.diff_min2, 0);
        EXPECT_GT(ctx->blocks[0].peak_value, param.touch_down_threshold_cur);
    }
}

}  // namespace
}  // namespace algtest
