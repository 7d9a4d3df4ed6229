// A fresh touch algorithm for a synthetic panel of rows x columns (its pixel size times the
// factor 10), with the sample configuration's detection values and the panel's coordinate mapping.
#pragma once

#include "alg_context.h"
#include "alg_reset.h"
#include "sample_detection_values.h"
#include "thp_alg.h"
#include "thp_log.h"
#include "thp_param.h"
#include "touchsim/panel.h"

#include <log_capture.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace bench {

// The panel as the driver describes it to the algorithm.
inline hw_project_info panel_hw(const touchsim::PanelGeometry& g) {
    hw_project_info hw;
    std::memset(static_cast<void*>(&hw), 0, sizeof hw);
    hw.hw.hal_row_num = static_cast<uint8_t>(g.rows);
    hw.hw.hal_col_num = static_cast<uint8_t>(g.columns);
    hw.hw.hal_node_num = static_cast<uint16_t>(g.nodes());
    hw.hw.hal_snode_num = static_cast<uint16_t>(g.self_lines());
    hw.x_res = g.x_res * 10;
    hw.y_res = g.y_res * 10;
    hw.super_resolution = 10;
    return hw;
}

// The sample configuration's values that detection and tracking read (distances times 10).
inline void sample_values(touch_param& p) {
    algtest::sample_detection_values(p);
    algtest::sample_flying_values(p);
}

// Drops the algorithm's context (if any) and starts it anew on the panel with the values that
// set_values writes into the emptied param. param and hw must outlive the algorithm's use of them.
// False when the algorithm refuses the panel.
inline bool start_algorithm(const touchsim::PanelGeometry& g, touch_param& param,
                            hw_project_info& hw,
                            void (*set_values)(touch_param&) = sample_values) {
    log_stderr_set_quiet(1);
    thp_alg_log_set_level(3);
    algtest::drop_algorithm();
    hw = panel_hw(g);
    if (alg_init(&hw) != 0) return false;
    std::memset(static_cast<void*>(&param), 0, sizeof param);
    set_values(param);
    alg_pass_param(&param);
    alg_detect_statics_reset();
    std::vector<int32_t> x(static_cast<size_t>(g.nodes())), y(x.size());
    for (int rx = 0; rx < g.rows; ++rx)
        for (int tx = 0; tx < g.columns; ++tx) {
            x[static_cast<size_t>(rx * g.columns + tx)] = static_cast<int32_t>(g.node_x(rx));
            y[static_cast<size_t>(rx * g.columns + tx)] = static_cast<int32_t>(g.node_y(tx));
        }
    alg_pass_mapping(x.data(), y.data());
    return true;
}

}  // namespace bench
