// The algorithm with the sample configuration's detection values and coordinate mapping, fed by
// the synthetic panel: node (tx, rx) maps to panel pixel x = 40 + 80 rx, y = 40 + 80 tx.
#pragma once

#include "alg_fixture.h"
#include "sample_detection_values.h"

#include <vector>

namespace algtest {

// The configured defaults that the detection stages read (distances already times 10).
inline void detection_defaults(touch_param& p) {
    sample_detection_values(p);
    sample_peak_values(p);
}

// Edge stretching of one super-resolution coordinate with the defaults above, written out from
// the zone rules independently of the stage.
inline int stretch_x(int px, int x_res) {
    if (px < 800) {
        int d = 5100 * (800 - px) / 2560;
        if (d > 799) d = 799;
        return 799 - d;
    }
    if (px > x_res - 800) {
        int d = 5100 * (px - (x_res - 800)) / 2560;
        if (d > 799) d = 799;
        return x_res - 800 + d;
    }
    return px;
}

inline int stretch_y(int py, int y_res) {
    if (py < 800) {
        const int t = 800 - py;
        int d = (2560 + 8 * t) * t / 2560;
        if (d > 799) d = 799;
        return 800 - d;
    }
    if (py > y_res - 800) {
        const int t = py - (y_res - 800);
        int d = (2560 + 8 * t) * t / 2560;
        if (d > 799) d = 799;
        return y_res - 800 + d;
    }
    return py;
}

class DetectTest : public AlgTest {
  protected:
    void SetUp() override {
        AlgTest::SetUp();
        detection_defaults(param);
        std::vector<int32_t> x(720), y(720);
        for (int rx = 0; rx < 18; ++rx)
            for (int tx = 0; tx < 40; ++tx) {
                x[rx * 40 + tx] = 40 + 80 * rx;
                y[rx * 40 + tx] = 40 + 80 * tx;
            }
        alg_pass_mapping(x.data(), y.data());
        run();  // the first frame is the baseline
    }
    static touchsim::Touch finger(float x, float y, float amplitude = 600) {
        touchsim::Touch t;
        t.x = x;
        t.y = y;
        t.amplitude = amplitude;
        return t;
    }
    const block_record& block(int i) const { return ctx->blocks[i]; }
    // The pipeline's detection chain on the maps as they are, up to the refined domains.
    void detect_domains() {
        search_mc_peak_point(0);
        filter_noise(ctx->diff_map, 40, 18, param.threshold1.filter_noise);
        filter_peak_by_touchthd(32);
        search_connected_domain(ctx);
        match_peak_with_domain(ctx);
        refine_domains(ctx);
    }
};

}  // namespace algtest
