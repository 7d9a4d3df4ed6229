// A synthetic capacitive panel. Node (tx, rx) sits at x = (rx + 0.5) × x_res / rows and
// y = (tx + 0.5) × y_res / columns in panel pixels (x across the RX lines, y along the TX lines).
// A touch lowers the mutual raw value below the baseline (difference = baseline − raw) and
// raises the self raw values of the lines under it (difference = raw − baseline).
#pragma once

#include <cstdint>
#include <random>
#include <vector>

namespace touchsim {

struct PanelGeometry {
    int rows = 18;     // RX lines
    int columns = 40;  // TX lines
    int x_res = 1440;
    int y_res = 3200;
    int nodes() const { return rows * columns; }
    int self_lines() const { return rows + columns; }
    float node_x(int rx) const {
        return (rx + 0.5f) * static_cast<float>(x_res) / static_cast<float>(rows);
    }
    float node_y(int tx) const {
        return (tx + 0.5f) * static_cast<float>(y_res) / static_cast<float>(columns);
    }
};

enum class TouchKind { Finger, Palm, WaterDrop, WaterFilm };

// One contact: a round Gaussian blob of the given radius (standard deviation, pixels) and peak
// signal. A palm is an elongated blob (radius_y), water gives a negative mutual signal, a film
// covers the panel with a weak one.
struct Touch {
    TouchKind kind = TouchKind::Finger;
    float x = 0, y = 0;
    float radius = 60;
    float radius_y = 0;  // 0: same as radius
    float amplitude = 600;
};

struct PanelOptions {
    int baseline = 3000;       // mutual baseline
    int baseline_spread = 30;  // fixed per-node offset range (±)
    int self_baseline = 6000;
    float drift_per_frame = 0;  // baseline drift in counts per frame
    float noise_sigma = 0;      // Gaussian noise on every value
    float self_gain = 0.25f;    // self signal per unit of mutual signal along a line
    uint32_t seed = 1;
    // Floating ground (a phone lying ungrounded): every finger keeps float_gain of its signal,
    // spread over float_spread times its radius, and the nodes of the lines through it read
    // float_line_neg times its amplitude below baseline, fading with the distance from the line
    // like the finger. 1, 1, 0, 0: grounded. A floating finger also
    float float_gain = 1.0f;
    float float_spread = 1.0f;
    float float_line_neg = 0.0f;
    // and loses float_hollow of its floating signal at its centre (within its own radius), so a
    // broad contact reads as a rim.
    float float_hollow = 0.0f;
    // Baseline effects: what a panel's baseline does with temperature, a charger or a frame
    // that slowly bends.
    std::vector<float> row_drift_per_frame;  // extra drift of each RX row, counts per frame
    float row_noise_sigma = 0;     // common-mode offset of each RX row, drawn anew every frame
    float tilt_per_frame = 0;      // growth per frame of a tilt along the rows (first to last TX)
    long refresh_at_frame = -1;    // frame on which the controller reports frequency group 1
    bool report_flatness = false;  // frames carry the raw flatness word
};

struct PanelScan {
    std::vector<int16_t> raw;   // rows × columns, node (tx, rx) at rx × columns + tx
    std::vector<int16_t> self;  // rows RX lines, then columns TX lines
    uint16_t raw_flatness = 0;  // mean absolute second difference along the rows (when reported)
    uint8_t freq_group = 0;     // the controller's frequency group of this frame
};

class SyntheticPanel {
  public:
    explicit SyntheticPanel(PanelGeometry g = {}, PanelOptions o = {});
    // One scan with these contacts; advances the drift by one frame.
    PanelScan scan(const std::vector<Touch>& touches);
    // The noiseless mutual signal (baseline − raw) of the contacts at one node.
    float mutual_signal(const std::vector<Touch>& touches, int rx, int tx) const;
    const PanelGeometry& geometry() const { return g_; }

  private:
    PanelGeometry g_;
    PanelOptions o_;
    std::vector<int> offsets_;
    std::mt19937 rng_;
    uint64_t frames_ = 0;
};

}  // namespace touchsim
