// A freshly initialised algorithm on the sample panel (18 rows, 40 columns, 1440 x 3200, factor
// 10), with a parameter block, log capture and frames from the synthetic panel.
#pragma once

#include "alg_context.h"
#include "alg_reset.h"
#include "alg_script.h"
#include "frame_data.h"
#include "thp_log.h"
#include "thp_param.h"
#include "touchsim/frame_stream.h"

#include <gtest/gtest.h>
#include <log_capture.h>
#include <log_sink.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace algtest {

// The counts follow the arguments, but the resolutions are fixed, so a call with 40 rows and 18
// columns changes only which direction has more lines. Rows become rx and columns become tx. x_res
// and y_res are the plain resolutions times the factor, 1440 * 10 = 14400. Rows and columns each
// have to fit in 8 bits, as the hal counts are cast to that width.
inline hw_project_info sample_panel(int rows = 18, int columns = 40) {
    hw_project_info hw{};
    hw.info.x_resolution = 1440;
    hw.info.y_resolution = 3200;
    hw.info.rx_num = static_cast<uint16_t>(rows);
    hw.info.tx_num = static_cast<uint16_t>(columns);
    hw.info.super_resolution_factor = 10;
    hw.hw.hal_row_num = static_cast<uint8_t>(rows);
    hw.hw.hal_col_num = static_cast<uint8_t>(columns);
    hw.hw.hal_node_num = static_cast<uint16_t>(rows * columns);
    hw.hw.hal_snode_num = static_cast<uint16_t>(rows + columns);
    hw.x_res = 14400;
    hw.y_res = 32000;
    hw.max_res = 32000;
    hw.min_res = 14400;
    hw.super_resolution = 10;
    // Fourteen characters and the terminator.
    std::memcpy(hw.config_version, "2024-01-02-003", 15);
    hw.hw_info_valid = 1;
    return hw;
}


// One decoded frame with its own value arrays, filled from the synthetic panel's frame fields.
struct Frame {
    // These vectors own the values that data points into, so the pointers hold only until the next
    // load.
    std::vector<int32_t> raw, self0, self1;
    FRAME_DATA data{};

    void load(const touchsim::FrameFields& f) {
        raw.assign(f.raw.begin(), f.raw.end());
        self0.assign(f.self.begin(), f.self.end());
        self1.assign(f.self.size(), 0);
        // The debug pointer outlives the reset of data, since alg_attach_frame_info fills it in
        // only when it is null.
        tp_key_debug_infor* keep = data.key_debug_infor;
        data = FRAME_DATA{};
        data.key_debug_infor = keep;
        data.time = static_cast<int64_t>(f.time_ns);
        data.frame_cnt = static_cast<int64_t>(f.frame_count);
        data.ic_cnt = f.ic_frame_count;
        data.frame_type = f.frame_type;
        data.base_trace_flags = f.base_trace_flags;
        data.scan_mode_flag = f.scan_mode == 4;
        data.report_rate = 120;
        data.noise_M = f.noise_m;
        data.freq_no = f.freq_no;
        // Low byte first: the bytes 0x34, 0x12 give 0x1234.
        data.trailer_word0 = static_cast<uint16_t>(f.trailer[0] | (f.trailer[1] << 8));
        data.raw_data = raw.data();
        data.self_data0 = self0.data();
        data.self_data1 = self1.data();
    }
};

class AlgTest : public ::testing::Test {
  protected:
    void SetUp() override {
        thp_alg_log_set_level(5);
        alg_context** cell = get_alg_context_cell();
        drop_algorithm();  // each test starts from a new context
        point_report* report = alg_point_report();
        std::memset(static_cast<void*>(report), 0, sizeof *report);
        alg_poweron_base_reset();
        alg_detect_statics_reset();
        alg_script_clear();
        // Without this a frame set by an earlier test could still give a time, and
        // FrameTimeInMicroseconds expects 0 at its start.
        alg_set_current_frame(nullptr);
        hw = sample_panel();
        std::memset(static_cast<void*>(&param), 0, sizeof param);
        param.cur_super_resolution = 10;
        alg_init(&hw);
        alg_pass_param(&param);
        // Read only after alg_init: the cell's address was taken earlier, but the context it held
        // then has been dropped.
        ctx = *cell;
        ASSERT_NE(ctx, nullptr);
    }

    // The next synthetic frame (no contacts unless given) through the pipeline.
    point_report* run(const std::vector<touchsim::Touch>& touches = {}) {
        frame.load(stream.next_fields(touches));
        alg_attach_frame_info(&param, &frame.data);
        return alg_compute_points(&frame.data);
    }
    // For fields a test has prepared itself; unlike run, it does not advance the stream.
    point_report* run_fields(const touchsim::FrameFields& f) {
        frame.load(f);
        alg_attach_frame_info(&param, &frame.data);
        return alg_compute_points(&frame.data);
    }

    hw_project_info hw{};
    touch_param param{};
    alg_context* ctx = nullptr;
    touchsim::FrameStream stream{touchsim::StreamOptions{touchsim::FrameLayout::C, 120, 1000000}};
    Frame frame;
    // Built with the fixture, before SetUp runs, so tests can also count the messages of alg_init.
    LogSink logs;
};

}  // namespace algtest
