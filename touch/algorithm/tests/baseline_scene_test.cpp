// Drifting, tilting and row-noisy panels from the synthetic panel through the whole pipeline: the
// baseline follows the drift while the panel is quiet, keeps still under a finger, and a refresh
// taken while a finger was down is undone after the lift.
#include "base_trace_values.h"
#include "detect_fixture.h"
#include "touchsim/gestures_baseline.h"

#include <cstdlib>
#include <functional>
#include <random>

namespace algtest {
namespace {

constexpr int kRate = 120;
constexpr long kMinute = 60L * kRate;

class BaselineSceneTest : public DetectTest {
  protected:
    // A new panel and a fresh baseline from its first frame, in a base mode; `first` may change
    // that frame (touches on it, or its raw values).
    void use_panel(const touchsim::PanelOptions& o, int base_mode,
                   const std::function<void(touchsim::FrameFields&)>& first = {},
                   const std::vector<touchsim::Touch>& first_touches = {}) {
        const touchsim::PanelGeometry g{18, 40, 1440, 3200};
        stream = touchsim::FrameStream(
                touchsim::StreamOptions{touchsim::FrameLayout::C, kRate, 1000000}, g, o);
        base_trace_defaults(param, base_mode);
        ctx->base_ready = 0;
        touchsim::FrameFields f = stream.next_fields(first_touches);
        if (first) first(f);
        run_fields(f);
    }
    // The next frame with every mutual raw value moved by `shift`.
    void run_shifted(const std::vector<touchsim::Touch>& touches, int shift) {
        touchsim::FrameFields f = stream.next_fields(touches);
        for (int16_t& v : f.raw) v = static_cast<int16_t>(v + shift);
        run_fields(f);
    }
    // One frame; true when it shows exactly the expected contact (or none), near where drawn.
    bool frame_ok(const std::vector<touchsim::Touch>& touches, std::string* why,
                  int tolerance = 200) {
        run(touches);
        const size_t want = touches.size();
        if (static_cast<size_t>(ctx->block_num) != want) {
            *why = "blocks " + std::to_string(ctx->block_num) + " for " + std::to_string(want) +
                   " fingers, diff_max " + std::to_string(ctx->summary.diff_max);
            return false;
        }
        if (want == 1 && (std::abs(block(0).px - touches[0].x * 10) > tolerance ||
                          std::abs(block(0).py - touches[0].y * 10) > tolerance)) {
            *why = "block at " + std::to_string(block(0).px) + "," + std::to_string(block(0).py);
            return false;
        }
        return true;
    }
};

// A minute of drift more than twice the peak threshold (220) with taps every ten seconds and a
// finger resting for ten seconds in the middle: no ghost, no lost finger, positions as drawn.
// The baseline stands still under a finger, so the drift of those ten seconds stays below the
// noise threshold (100): beyond it the whole panel would join the resting contact.
TEST_F(BaselineSceneTest, DriftOverAMinuteLeavesCleanTouches) {
    struct Case {
        const char* name;
        int base_mode;
        float drift, row_spread, tilt;
    } cases[] = {
            {"raw falling, mode 2", 2, -540, 0, 0},
            {"raw rising, mode 2", 2, 540, 0, 0},
            {"rows drifting apart, mode 0", 0, -400, -140, 0},
            {"tilting frame, mode 2", 2, 0, 0, -540},
            {"raw falling, mode 1", 1, -540, 0, 0},
    };
    const float spots[][2] = {{600, 1400}, {300, 2600}, {1100, 700}, {760, 1880}, {400, 400}};
    for (const Case& c : cases) {
        SetUp();
        const touchsim::PanelGeometry g{18, 40, 1440, 3200};
        touchsim::PanelOptions o = touchsim::drifting_panel(g, c.drift, c.row_spread, kMinute);
        o.tilt_per_frame = c.tilt / static_cast<float>(kMinute);
        o.report_flatness = true;
        use_panel(o, c.base_mode);
        int bad = 0;
        std::string first;
        for (long f = 0; f < kMinute; ++f) {
            const long in_period = f % 1200;
            std::vector<touchsim::Touch> touches;
            const bool tapping = in_period >= 600 && in_period < 840;
            const bool resting = f >= 2880 && f < 2880 + 10 * kRate;  // ten seconds
            if (resting) {
                touches = {finger(720, 1600)};
            } else if (tapping) {
                const auto& s = spots[(f / 1200) % 5];
                touches = {finger(s[0], s[1])};
            }
            std::string why;
            if (!frame_ok(touches, &why) && bad++ == 0)
                first = "frame " + std::to_string(f) + ": " + why;
        }
        EXPECT_EQ(bad, 0) << c.name << ": first " << first;
    }
}

// The controller reports a frequency group change while a finger rests: the baseline takes the
// finger. After the lift the hole it leaves is found and the baseline refreshed again, so that
// the next touch at the same place is seen at full strength.
TEST_F(BaselineSceneTest, ARefreshUnderAFingerIsUndoneAfterTheLift) {
    touchsim::PanelOptions o;
    o.report_flatness = true;
    o.refresh_at_frame = 59;  // the panel's frame 0 is the baseline frame
    use_panel(o, 2);
    const touchsim::Touch f1 = finger(600, 1400);
    for (int i = 1; i < 50; ++i) run();
    for (int i = 50; i < 59; ++i) {
        run({f1});
        ASSERT_EQ(ctx->block_num, 1) << i;
    }
    run({f1});  // the refresh frame
    EXPECT_EQ(ctx->frame_info.base_freq, ctx->frame_info.freq_no);
    EXPECT_EQ(ctx->block_num, 0) << "the stages after the refresh see an empty frame";
    for (int i = 0; i < 60; ++i) run({f1});
    EXPECT_EQ(ctx->block_num, 0) << "the finger went into the baseline";
    // Lift: a hole of the finger's size, which must not last.
    int hole_frames = 0;
    for (int i = 0; i < 40; ++i) {
        run();
        EXPECT_EQ(ctx->block_num, 0) << i;
        if (ctx->summary.diff_min < -220) ++hole_frames;
    }
    EXPECT_GT(hole_frames, 0);
    EXPECT_LE(hole_frames, 12);
    EXPECT_GT(ctx->summary.diff_min, -50);
    std::string why;
    for (int i = 0; i < 20; ++i) EXPECT_TRUE(frame_ok({f1}, &why)) << i << ": " << why;
    EXPECT_GT(ctx->summary.diff_max, 500);
}

// Rows jumping up and down together every frame (a charger's common-mode noise): base mode 1
// takes each row's common mode out, so no ghost appears and a finger stays where it is drawn.
TEST_F(BaselineSceneTest, RowCommonModeNoiseInBaseMode1) {
    struct Case {
        int base_mode;
        bool clean;
    } cases[] = {{1, true}, {0, false}};
    for (const Case& c : cases) {
        SetUp();
        touchsim::PanelOptions o;
        o.row_noise_sigma = 150;
        o.seed = 7;
        use_panel(o, c.base_mode);
        int bad = 0;
        std::string first;
        for (int f = 0; f < 600; ++f) {
            std::vector<touchsim::Touch> touches;
            if (f >= 200 && f < 400) touches = {finger(600 + (f - 200), 1400 + 2 * (f - 200))};
            std::string why;
            if (!frame_ok(touches, &why) && bad++ == 0)
                first = "frame " + std::to_string(f) + ": " + why;
        }
        if (c.clean)
            EXPECT_EQ(bad, 0) << "mode 1: first " << first;
        else
            EXPECT_GT(bad, 50) << "without mode 1 the noisy rows show up";
    }
}

// The raw frame moves away from a baseline that cannot follow it: a finger resting for 30 s on a
// drifting panel (the baseline stands still under a finger, so after the lift the whole frame
// sits above the peak threshold), or a sudden uniform shift of the raw values. Nothing on the
// panel is a finger, so the baseline is refreshed; a tap a second after the lift is clean.
TEST_F(BaselineSceneTest, ATapASecondAfterALongRestOrARawShiftIsReportedWhereDrawn) {
    struct Case {
        const char* name;
        int base_mode;
        float drift_per_minute;
        int shift;  // added to every raw value from the lift on
    } cases[] = {
            {"30 s rest on a drifting panel, mode 2", 2, -540, 0},
            {"30 s rest on a drifting panel, mode 0", 0, -540, 0},
            {"30 s rest on a drifting panel, mode 1", 1, -540, 0},
            {"raw shift of -300, mode 2", 2, 0, -300},
            {"raw shift of -300, mode 0", 0, 0, -300},
            {"raw shift of -300, mode 1", 1, 0, -300},
    };
    const long rest = 30 * kRate;
    for (const Case& c : cases) {
        SetUp();
        const touchsim::PanelGeometry g{18, 40, 1440, 3200};
        touchsim::PanelOptions o = touchsim::drifting_panel(g, c.drift_per_minute, 0, kMinute);
        o.report_flatness = true;
        use_panel(o, c.base_mode);
        for (long f = 0; f < rest; ++f) run({finger(720, 1600)});
        // A second without a finger: nothing is reported once the baseline is refreshed.
        int ghost_frames = 0;
        for (int f = 0; f < kRate; ++f) {
            run_shifted({}, c.shift);
            if (f >= 9 && ctx->block_num != 0) ++ghost_frames;
        }
        EXPECT_EQ(ghost_frames, 0) << c.name << ": diff_max " << ctx->summary.diff_max;
        int bad = 0;
        std::string first;
        for (int f = 0; f < 30; ++f) {
            const touchsim::Touch tap = finger(600, 1400);
            run_shifted({tap}, c.shift);
            const bool ok = ctx->block_num == 1 && std::abs(block(0).px - 6000) <= 200 &&
                            std::abs(block(0).py - 14000) <= 200;
            if (!ok && bad++ == 0)
                first = "tap frame " + std::to_string(f) + ": blocks " +
                        std::to_string(ctx->block_num) + ", diff_max " +
                        std::to_string(ctx->summary.diff_max);
        }
        EXPECT_EQ(bad, 0) << c.name << ": first " << first;
    }
}

// The baseline frame itself is wrong: a finger on it, noise on it, or a spike of +400 on a 2 x 2
// patch (in the middle, or in a corner). Each leaves marks in the difference frames that follow
// (a hole, noise peaks, a phantom finger); by the ninth frame the baseline is refreshed and
// nothing is seen any more, for ten seconds.
TEST_F(BaselineSceneTest, AWrongBaselineFrameIsForgottenByTheNinthFrame) {
    auto patch = [](int rx0, int tx0) {
        return [rx0, tx0](touchsim::FrameFields& f) {
            for (int rx = rx0; rx < rx0 + 2; ++rx)
                for (int tx = tx0; tx < tx0 + 2; ++tx)
                    f.raw[static_cast<size_t>(rx * 40 + tx)] += 400;
        };
    };
    auto noise = [](touchsim::FrameFields& f) {
        std::mt19937 rng(11);
        std::normal_distribution<float> n(0.0f, 80.0f);
        for (int16_t& v : f.raw) v = static_cast<int16_t>(v + static_cast<int>(n(rng)));
    };
    struct Case {
        const char* name;
        std::function<void(touchsim::FrameFields&)> first;
        std::vector<touchsim::Touch> touches;
    } kinds[] = {
            {"spike in the middle", patch(8, 19), {}},
            {"spike in a corner", patch(0, 0), {}},
            {"noise", noise, {}},
            {"finger", {}, {finger(600, 1400)}},
    };
    for (int mode : {2, 0, 1})
        for (const Case& c : kinds) {
            SetUp();
            touchsim::PanelOptions o;
            o.report_flatness = true;
            use_panel(o, mode, c.first, c.touches);
            int seen = 0, last = -1;
            for (int f = 1; f <= 10 * kRate; ++f) {
                run();
                if (ctx->block_num != 0) {
                    ++seen;
                    last = f;
                }
            }
            EXPECT_LE(last, 8) << c.name << ", mode " << mode << ": seen in " << seen << " frames";
        }
}

}  // namespace
}  // namespace algtest
