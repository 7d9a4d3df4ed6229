/*
 * Checks the synthetic panel's scans as numbers: where a touch appears, which way it moves the
 * readings, and how drift and noise behave. Each test sets the options first, builds a panel from
 * them and then scans it with a list of touches. Scans are not independent of each other, since
 * drift accumulates from one to the next.
 */
#include "touchsim/panel.h"

#include <gtest/gtest.h>

namespace touchsim {
namespace {

// Centre of mass of the mutual difference around the peak, in pixels.
std::pair<float, float> centroid(const PanelScan& s, const PanelGeometry& g, int baseline) {
    double sx = 0, sy = 0, w = 0;
    for (int rx = 0; rx < g.rows; ++rx)
        for (int tx = 0; tx < g.columns; ++tx) {
            // A finger lowers the raw value, so d is positive under it. Nodes are stored row by
            // row: rx 5, tx 12 is at 5 * 40 + 12 = 212.
            double d = baseline - s.raw[static_cast<size_t>(rx * g.columns + tx)];
            // Weak differences would pull the centre away from the peak. At least one node must
            // pass, otherwise w stays 0 and the division has no usable result.
            if (d < 30) continue;
            sx += d * g.node_x(rx);
            sy += d * g.node_y(tx);
            w += d;
        }
    return {static_cast<float>(sx / w), static_cast<float>(sy / w)};
}

TEST(SyntheticPanel, FingerBlobCentreFoundToAFractionOfANode) {
    PanelGeometry g;
    PanelOptions o;
    // Without spread, one baseline value is right for every node.
    o.baseline_spread = 0;
    SyntheticPanel panel(g, o);
    for (auto [x, y] : {std::pair{400.f, 1000.f}, {733.f, 2511.f}, {1010.f, 1234.f}}) {
        auto scan = panel.scan({Touch{TouchKind::Finger, x, y, 70, 0, 700}});
        auto [cx, cy] = centroid(scan, g, o.baseline);
        EXPECT_NEAR(cx, x, 8.0f);  // a tenth of the 80-pixel pitch
        EXPECT_NEAR(cy, y, 8.0f);
    }
}

TEST(SyntheticPanel, SignsOfFingerWaterAndSelfLines) {
    PanelGeometry g;
    PanelOptions o;
    o.baseline_spread = 0;
    SyntheticPanel panel(g, o);
    auto idle = panel.scan({});
    // 18 * 40 nodes, and 18 + 40 lines with the RX lines first.
    EXPECT_EQ(idle.raw.size(), 720u);
    EXPECT_EQ(idle.self.size(), 58u);
    EXPECT_EQ(idle.raw[0], 3000);
    EXPECT_EQ(idle.self[0], 6000);

    // Node rx 5, tx 12 lies at (440, 1000).
    auto finger = panel.scan({Touch{TouchKind::Finger, 440, 1000, 60, 0, 600}});
    EXPECT_EQ(finger.raw[5 * 40 + 12], 3000 - 600);
    EXPECT_GT(finger.self[5], 6000);        // its RX line
    EXPECT_GT(finger.self[18 + 12], 6000);  // its TX line
    EXPECT_EQ(finger.self[17], 6000);       // far away

    auto water = panel.scan({Touch{TouchKind::WaterDrop, 440, 1000, 60, 0, 300}});
    EXPECT_EQ(water.raw[5 * 40 + 12], 3000 + 300);
    EXPECT_GT(water.self[5], 6000);
}

TEST(SyntheticPanel, DriftAndNoiseAreDeterministicPerSeed) {
    PanelOptions o;
    o.drift_per_frame = 2;
    o.noise_sigma = 3;
    SyntheticPanel a({}, o), b({}, o);
    auto a0 = a.scan({}), a1 = a.scan({});
    auto b0 = b.scan({});
    EXPECT_EQ(a0.raw, b0.raw);
    double mean0 = 0, mean1 = 0;
    for (size_t i = 0; i < a0.raw.size(); ++i) {
        mean0 += a0.raw[i];
        mean1 += a1.raw[i];
    }
    // Averaging 720 nodes shrinks noise of sigma 3 to about 0.1, so the drift of 2 stands out.
    EXPECT_NEAR((mean1 - mean0) / 720.0, 2.0, 0.5);
}

}  // namespace
}  // namespace touchsim
