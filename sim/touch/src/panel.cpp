/*
 * Computes synthetic touch scans from a list of touches. Each node's signal is summed over the
 * touches and subtracted from a baseline with fixed offsets, drift and noise, while row and column
 * sums of that signal feed the self lines. A second pass then adds row drift, row noise and tilt
 * to the finished raw values and measures flatness on the result. The frame counter and random
 * generator carry over between scans, so results depend on the seed and on the sequence of calls.
 */
#include "touchsim/panel.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace touchsim {

namespace {

// Rounds to nearest and saturates, so an extreme value cannot wrap to the opposite sign.
int16_t clamp16(float v) {
    return static_cast<int16_t>(std::clamp(std::lround(v), -32768L, 32767L));
}

// --- Floating ground ---
bool floating(const PanelOptions& o) {
    // One setting away from neutral is enough: 1 for the two factors, 0 for the two added signals.
    return o.float_gain != 1.0f || o.float_spread != 1.0f || o.float_line_neg != 0.0f ||
           o.float_hollow != 0.0f;
}

// The fingers as a floating panel sees them: weaker and wider.
std::vector<Touch> floating_touches(const std::vector<Touch>& touches, const PanelOptions& o) {
    std::vector<Touch> out = touches;
    for (Touch& t : out) {
        if (t.kind != TouchKind::Finger) continue;
        t.amplitude *= o.float_gain;
        t.radius *= o.float_spread;
        // A radius_y of 0 stays 0 and so still means the same radius on both axes.
        t.radius_y *= o.float_spread;
    }
    return out;
}

// The negative signal that a floating panel reads along the lines through each finger, and the
// hollow at each finger's centre.
float floating_line_signal(const std::vector<Touch>& touches, const PanelGeometry& g,
                           const PanelOptions& o, int rx, int tx) {
    float s = 0;
    for (const Touch& t : touches) {
        if (t.kind != TouchKind::Finger) continue;
        const float ry = t.radius_y > 0 ? t.radius_y : t.radius;
        const float dx = (g.node_x(rx) - t.x) / t.radius;
        const float dy = (g.node_y(tx) - t.y) / ry;
        // Each exponential ignores the other axis, so the dip runs along the whole line and adds
        // up where the two cross. With float_line_neg 0.1 and amplitude 1000, the finger's centre
        // loses 200 and a distant node on one line loses 100.
        s -= o.float_line_neg * t.amplitude *
             (std::exp(-0.5f * dx * dx) + std::exp(-0.5f * dy * dy));
        // The touches passed in are the unweakened ones, so the gain has to be applied here for
        // the hollow.
        s -= o.float_hollow * o.float_gain * t.amplitude * std::exp(-0.5f * (dx * dx + dy * dy));
    }
    return s;
}
// --- end of floating ground ---

}  // namespace

SyntheticPanel::SyntheticPanel(PanelGeometry g, PanelOptions o) : g_(g), o_(o), rng_(o.seed) {
    std::uniform_int_distribution<int> spread(-o.baseline_spread, o.baseline_spread);
    // Offsets are drawn once and stay fixed across scans. Nodes come first and self lines after
    // them, which is why scan adds g_.nodes() to reach a line's offset.
    offsets_.resize(static_cast<size_t>(g.nodes() + g.self_lines()));
    for (auto& v : offsets_) v = o.baseline_spread > 0 ? spread(rng_) : 0;
}

float SyntheticPanel::mutual_signal(const std::vector<Touch>& touches, int rx, int tx) const {
    const float x = g_.node_x(rx);
    const float y = g_.node_y(tx);
    float signal = 0;
    for (const Touch& t : touches) {
        if (t.kind == TouchKind::WaterFilm) {
            signal -= t.amplitude;
            continue;
        }
        const float rx_ = t.radius;
        const float ry_ = t.radius_y > 0 ? t.radius_y : t.radius;
        const float dx = (x - t.x) / rx_;
        const float dy = (y - t.y) / ry_;
        // Full amplitude at the centre, falling to about 0.61 of it one radius away along an axis.
        const float v = t.amplitude * std::exp(-0.5f * (dx * dx + dy * dy));
        signal += t.kind == TouchKind::WaterDrop ? -v : v;
    }
    return signal;
}

PanelScan SyntheticPanel::scan(const std::vector<Touch>& touches) {
    PanelScan out;
    // The first scan has index 0 and thus no drift. The counter has already moved on afterwards,
    // so the second pass uses frames_ - 1 for the same frame.
    const float drift = o_.drift_per_frame * static_cast<float>(frames_++);
    // The distribution needs a positive sigma, so 1 fills in when noise is off; n() then returns 0
    // without drawing from the generator.
    std::normal_distribution<float> noise(0.0f, o_.noise_sigma > 0 ? o_.noise_sigma : 1.0f);
    auto n = [&] { return o_.noise_sigma > 0 ? noise(rng_) : 0.0f; };

    // --- Floating ground ---
    const bool floating_panel = floating(o_);
    const std::vector<Touch> floating_drawn =
            floating_panel ? floating_touches(touches, o_) : std::vector<Touch>{};
    const std::vector<Touch>& drawn = floating_panel ? floating_drawn : touches;
    // --- end of floating ground ---

    std::vector<float> row_sum(static_cast<size_t>(g_.rows), 0),
            col_sum(static_cast<size_t>(g_.columns), 0);
    out.raw.resize(static_cast<size_t>(g_.nodes()));
    for (int rx = 0; rx < g_.rows; ++rx) {
        for (int tx = 0; tx < g_.columns; ++tx) {
            const size_t i = static_cast<size_t>(rx * g_.columns + tx);
            float s = mutual_signal(drawn, rx, tx);
            if (floating_panel) s += floating_line_signal(touches, g_, o_, rx, tx);
            // Absolute values keep positive and negative signals from cancelling within a line.
            row_sum[static_cast<size_t>(rx)] += std::fabs(s);
            col_sum[static_cast<size_t>(tx)] += std::fabs(s);
            out.raw[i] = clamp16(static_cast<float>(o_.baseline + offsets_[i]) + drift - s + n());
        }
    }
    // --- Baseline effects: row drift, row common-mode noise, tilt, flatness, frequency group.
    {
        const uint64_t frame = frames_ - 1;
        const float t = static_cast<float>(frame);
        std::normal_distribution<float> row_noise(
                0.0f, o_.row_noise_sigma > 0 ? o_.row_noise_sigma : 1.0f);
        // Tilt grows from 0 at the first column to its full value at the last: 0.5 per frame at
        // frame 100 with 11 columns adds 25 at column 5 and 50 at column 10. A single column uses
        // 1 to avoid dividing by zero.
        const float span = g_.columns > 1 ? static_cast<float>(g_.columns - 1) : 1.0f;
        for (int rx = 0; rx < g_.rows; ++rx) {
            float row = 0;
            if (static_cast<size_t>(rx) < o_.row_drift_per_frame.size())
                row += o_.row_drift_per_frame[static_cast<size_t>(rx)] * t;
            // One draw per row, so all nodes of the row move together.
            if (o_.row_noise_sigma > 0) row += row_noise(rng_);
            for (int tx = 0; tx < g_.columns; ++tx) {
                const float extra = row + o_.tilt_per_frame * t * static_cast<float>(tx) / span;
                if (extra == 0) continue;
                int16_t& v = out.raw[static_cast<size_t>(rx * g_.columns + tx)];
                v = clamp16(static_cast<float>(v) + extra);
            }
        }
        // Flatness is the mean absolute second difference along the columns, so three columns are
        // the minimum. An even slope such as 10, 20, 30 counts 0, while 10, 30, 20 counts 30.
        if (o_.report_flatness && g_.columns > 2) {
            int64_t sum = 0;
            for (int rx = 0; rx < g_.rows; ++rx)
                for (int tx = 1; tx + 1 < g_.columns; ++tx) {
                    const size_t i = static_cast<size_t>(rx * g_.columns + tx);
                    sum += std::abs(out.raw[i + 1] - 2 * out.raw[i] + out.raw[i - 1]);
                }
            const int64_t count = static_cast<int64_t>(g_.rows) * (g_.columns - 2);
            out.raw_flatness = static_cast<uint16_t>(std::min<int64_t>(sum / count, 65535));
        }
        // Marks that single frame; a negative setting turns it off.
        if (o_.refresh_at_frame >= 0 && frame == static_cast<uint64_t>(o_.refresh_at_frame))
            out.freq_group = 1;
    }
    // --- End of the baseline effects.
    out.self.resize(static_cast<size_t>(g_.self_lines()));
    // Rows come first, then columns. The touch signal raises a self line, whereas a positive
    // signal lowers a raw node.
    for (int line = 0; line < g_.self_lines(); ++line) {
        const float s = line < g_.rows ? row_sum[static_cast<size_t>(line)]
                                       : col_sum[static_cast<size_t>(line - g_.rows)];
        const size_t i = static_cast<size_t>(g_.nodes() + line);
        out.self[static_cast<size_t>(line)] =
                clamp16(static_cast<float>(o_.self_baseline + offsets_[i]) + drift +
                        o_.self_gain * s + n());
    }
    return out;
}

}  // namespace touchsim
