// Set-up, geometry, accessors and the version texts of the algorithm interface.
#include "alg_fixture.h"

#include <cmath>

namespace algtest {
namespace {

using AlgInterfaceTest = AlgTest;

// The pitch is the resolution over the gaps between lines, one fewer than the lines: 32000 / 39 =
// 820.51 for tx and 14400 / 17 = 847.06 for rx.
TEST_F(AlgInterfaceTest, GeometryFromTheSamplePanel) {
    EXPECT_EQ(ctx->tx_num, 40);
    EXPECT_EQ(ctx->rx_num, 18);
    EXPECT_EQ(ctx->tx_res, 32000);  // more columns than rows: the larger resolution
    EXPECT_EQ(ctx->rx_res, 14400);
    EXPECT_NEAR(ctx->tx_pitch, 820.51f, 0.01f);
    EXPECT_NEAR(ctx->rx_pitch, 847.06f, 0.01f);
    EXPECT_EQ(ctx->super_resolution_factor, 10);
    ASSERT_NE(ctx->domain_label_map, nullptr);
    ASSERT_NE(ctx->block_map, nullptr);
    ASSERT_NE(ctx->last_block_map, nullptr);
    EXPECT_EQ(ctx->param, &param);
    // The parameter block receives the algorithm's copy of the panel description.
    EXPECT_EQ(std::memcmp(&param.hw_project_copy, &hw, sizeof hw), 0);
    // Both messages come from the alg_init call in SetUp, and a count of 1 also shows that the
    // set-up ran once.
    EXPECT_EQ(logs.count_containing("alg_init_core:THP_BUILD_VERSION :2023.11.07-0001-0001"), 1);
    EXPECT_EQ(logs.count_containing("touch_hw_param_init:tx num:40, rx num:18, x_res:14400 y_res:32000"), 1);
}

// Runs alg_init_param on a context of its own, so the fixture's context and the cell stay as they
// were. With 18 columns against 40 rows, tx gets 14400, the reverse of the sample panel.
TEST_F(AlgInterfaceTest, MoreRowsThanColumnsTakesTheSmallerResolutionForTx) {
    hw_project_info tall = sample_panel(40, 18);
    alg_context* other = static_cast<alg_context*>(std::calloc(1, sizeof(alg_context)));
    ASSERT_EQ(alg_init_param(other, &tall), 0);
    EXPECT_EQ(other->tx_res, 14400);
    EXPECT_EQ(other->rx_res, 32000);
    // alg_init_param allocates these three maps separately, so they have to be freed before the
    // context that holds their pointers.
    std::free(other->domain_label_map);
    std::free(other->block_map);
    std::free(other->last_block_map);
    std::free(other);
}

// The accessors hand out the context's own arrays, not copies, which is why pointers are compared.
// alg_get_map answers null for the indices outside 0 to 2 tried here, while alg_get_self_base
// gives the second line base for -7 just as for 1.
TEST_F(AlgInterfaceTest, MapAccessors) {
    EXPECT_EQ(alg_get_map(0), ctx->diff_map);
    EXPECT_EQ(alg_get_map(1), ctx->smooth_map);
    EXPECT_EQ(alg_get_map(2), ctx->raw_diff_map);
    EXPECT_EQ(alg_get_map(3), nullptr);
    EXPECT_EQ(alg_get_map(-1), nullptr);
    EXPECT_EQ(alg_get_base_map(), ctx->base_map);
    EXPECT_EQ(alg_get_self_base(0), ctx->sc_base);
    EXPECT_EQ(alg_get_self_base(1), ctx->sc2_base);
    EXPECT_EQ(alg_get_self_base(-7), ctx->sc2_base);
    EXPECT_EQ(alg_get_model_self_data(), ctx->sc_diff);
}

TEST_F(AlgInterfaceTest, FrameTimeInMicroseconds) {
    EXPECT_EQ(alg_get_frame_time_us(), 0);  // before the first frame
    struct Case {
        int64_t ns;
        // The division drops the fraction towards zero: -1500 ns gives -1, where rounding down
        // would give -2, and 1999999 ns gives 1999.
        int64_t us;
    } cases[] = {{1999999, 1999}, {-1500, -1}, {0, 0}, {1000, 1}};
    for (const Case& c : cases) {
        FRAME_DATA f{};
        f.time = c.ns;
        alg_set_current_frame(&f);
        EXPECT_EQ(alg_get_frame_time_us(), c.us) << c.ns;
    }
    // The frames of the loop are gone by now, so none of them may stay set as the current one.
    alg_set_current_frame(nullptr);
}

// A frame without a debug block gets the context's; one that already has its own keeps it.
// Frame::load relies on this when it carries the pointer over from frame to frame.
TEST_F(AlgInterfaceTest, AttachFrameInfo) {
    alg_attach_frame_info(&param, nullptr);  // nothing happens
    FRAME_DATA f{};
    alg_attach_frame_info(&param, &f);
    EXPECT_EQ(f.key_debug_infor, &ctx->key_debug);
    tp_key_debug_infor other{};
    f.key_debug_infor = &other;
    alg_attach_frame_info(&param, &f);
    EXPECT_EQ(f.key_debug_infor, &other);
}

TEST_F(AlgInterfaceTest, VersionText) {
    // The fill leaves no terminator in the field, so the text has to be bounded by length. The
    // fixed part up to and including the blank after "ini" takes 30 characters, which leaves 33
    // for the version.
    EXPECT_STREQ(alg_get_version(&hw), "2023.11.07-0001-0001 base ini 2024-01-02-003");
    // A configuration version that fills its field is cut to 63 characters in all.
    std::memset(hw.config_version, 'v', sizeof hw.config_version);
    const std::string text = alg_get_version(&hw);
    EXPECT_EQ(text.size(), 63u);
    EXPECT_EQ(text.rfind("2023.11.07-0001-0001 base ini vvv", 0), 0u);
}

// The tables are indexed row by row, 40 entries to a row: x follows the row i / 40 and y the
// column i % 40. Entry 41 is row 1, column 1, so its y is 40 + 80 * 1 = 120.
TEST_F(AlgInterfaceTest, MappingTablesAreCopied) {
    std::vector<int32_t> x(720), y(720);
    for (int i = 0; i < 720; ++i) {
        x[static_cast<size_t>(i)] = 40 + 80 * (i / 40);
        y[static_cast<size_t>(i)] = 40 + 80 * (i % 40);
    }
    alg_pass_mapping(x.data(), y.data());
    EXPECT_EQ(ctx->mapping_x[719], x[719]);
    EXPECT_EQ(ctx->mapping_y[41], 120);
    EXPECT_EQ(ctx->mapping_x[720], 0);  // only node_num entries
}

TEST_F(AlgInterfaceTest, LoadBaseDataForReplay) {
    // 720 is 18 * 40 nodes and 58 is 18 + 40 lines. Each array has its own value, so a mix-up
    // between the two line bases would show.
    std::vector<int32_t> base(720, 3000), self(58, 6000), self2(58, 6100);
    // Any state other than -1 would do here; it makes the reset by the load visible.
    ctx->frame_info.base_state = 5;
    alg_load_base_data(base.data(), self.data(), self2.data());
    EXPECT_EQ(ctx->base_ready, 1);
    EXPECT_EQ(ctx->frame_info.base_state, -1);  // the next frame restarts the bookkeeping
    EXPECT_EQ(ctx->base_map[719], 3000);
    // The entry just past the panel's nodes stays zero, which shows that the copy stops at the
    // node count. The check of sc2_base[58] does the same for the lines.
    EXPECT_EQ(ctx->base_map[720], 0);
    EXPECT_EQ(ctx->sc_base[57], 6000);
    EXPECT_EQ(ctx->sc2_base[57], 6100);
    EXPECT_EQ(ctx->sc2_base[58], 0);
}

TEST_F(AlgInterfaceTest, HardwareParameterLogInOrder) {
    // A copy, so that the edits below leave the fixture's panel description alone.
    hw_info info = hw.info;
    std::memcpy(info.lockdown_info, "KVTP0001", 8);  // fills its field: no terminator
    std::strcpy(info.config_file_name, "korvan_touch_18x40.cfg");
    // Drops the messages of SetUp; the count of 13 and the fixed positions below hold for this one
    // call only.
    logs.clear();
    alg_hardware_param_log(&info);
    const auto lines = logs.texts();
    ASSERT_EQ(lines.size(), 13u);
    EXPECT_NE(lines[0].find("alg_hardware_param_log:x_resolution: 1440"), std::string::npos);
    EXPECT_NE(lines[3].find("alg_hardware_param_log:tx_num: 40"), std::string::npos);
    EXPECT_NE(lines[9].find("alg_hardware_param_log:lockdown_info: KVTP0001"), std::string::npos);
    // The file name begins with k, so a print that ran on from the unterminated field into the
    // name would show up here.
    EXPECT_EQ(lines[9].find("KVTP0001k"), std::string::npos);
    EXPECT_NE(lines[10].find("config_file_name: korvan_touch_18x40.cfg"), std::string::npos);
}

// Model input: smooth_map under the test flag, after resume with the water check or with a
// strong peak inside the model's range.
TEST_F(AlgInterfaceTest, ModelRawDataConditions) {
    EXPECT_EQ(alg_get_model_raw_data(), nullptr);
    // The test flag is enough by itself, with every other condition still at zero.
    param.alg_test_flag = 1;
    EXPECT_EQ(alg_get_model_raw_data(), ctx->smooth_map);
    param.alg_test_flag = 0;

    // The frame count has to be above 30: 31 gives the map and 30 gives null, with the water check
    // state unchanged.
    param.framecnt_after_resume = 31;
    param.kinora_ctrl_active = 1;
    param.water_check_state = 2;
    EXPECT_EQ(alg_get_model_raw_data(), ctx->smooth_map);
    param.framecnt_after_resume = 30;
    EXPECT_EQ(alg_get_model_raw_data(), nullptr);
    param.framecnt_after_resume = 31;
    // The check runs in 1 and waits in 2, which the daemon's water control writes as 5; 3 is a
    // request the daemon has not taken up yet.
    for (int32_t state : {1, 5}) {
        param.water_check_state = state;
        EXPECT_EQ(alg_get_model_raw_data(), ctx->smooth_map) << state;
    }
    for (int32_t state : {0, 3, 4}) {
        param.water_check_state = state;
        EXPECT_EQ(alg_get_model_raw_data(), nullptr) << state;
    }
    // A state that gives null closes the water path, so the results below depend on the peak
    // alone.
    param.water_check_state = 3;

    param.kinora_state = 1;
    param.threshold3.touch_glove_down_diff_thp = 100;
    param.model_raw_range.model_rx_top = 2;
    param.model_raw_range.model_rx_bottom = 2;
    param.model_raw_range.model_tx_top = 2;
    param.model_raw_range.model_tx_bottom = 2;
    ctx->summary.mc_peak_num = 1;
    // The peak must be above the threshold, not equal to it: 101 passes and 100 does not. The
    // margins of 2 cut lines off the edges: rx 2 is out, rx 15 is in and 16 is out (18 - 2), tx 37
    // is in and 38 is out (40 - 2).
    struct Case {
        int rx, tx, value;
        bool model;
    } cases[] = {{5, 5, 101, true},   {5, 5, 100, false}, {2, 5, 500, false}, {15, 5, 500, true},
                 {16, 5, 500, false}, {5, 37, 500, true}, {5, 38, 500, false}};
    for (const Case& c : cases) {
        ctx->peak_list[0].rx = c.rx;
        ctx->peak_list[0].tx = c.tx;
        ctx->peak_list[0].value = c.value;
        EXPECT_EQ(alg_get_model_raw_data() != nullptr, c.model)
                << c.rx << "," << c.tx << "," << c.value;
    }
    ctx->summary.mc_peak_num = 0;  // peaks beyond the count do not count
    EXPECT_EQ(alg_get_model_raw_data(), nullptr);
}

TEST_F(AlgInterfaceTest, SuspendTakesOnlyBitZero) {
    // 2 has bit zero clear and counts as a resume; 3 has it set and counts as a suspend. The third
    // case follows a resume, so the state stays 0 and suspend_changed is still raised: it marks
    // the call, not a difference.
    struct Case {
        int arg;
        uint8_t suspended;
    } cases[] = {{1, 1}, {0, 0}, {2, 0}, {3, 1}};
    for (const Case& c : cases) {
        param.suspend_changed = 0;
        alg_pass_suspend_state(c.arg);
        // The unary plus passes a promoted copy instead of the field itself, so a byte prints as a
        // number and not as a character.
        EXPECT_EQ(+param.suspended, c.suspended) << c.arg;
        EXPECT_EQ(+param.suspend_changed, 1) << c.arg;
    }
}

TEST_F(AlgInterfaceTest, SuspendClearsResumeState) {
    // Everything that a suspend should reset first gets a value different from its reset value;
    // otherwise the checks below would pass without any clearing.
    param.framecnt_after_resume = 40;
    param.bytes[434] = 1;  // fod_down
    param.fod_support = 3;
    param.pocket_value = 7;
    param.fod_base_saved = 1;
    ctx->forced_detection = 1;
    ctx->palm.palm_active = 1;
    ctx->palm.palm_hold = 9;
    ctx->finger_mask = 0x3;
    // Each slot is made busy, so a reset that missed some of them would fail the last loop.
    for (finger_slot& s : ctx->finger_slots) {
        s.state = SLOT_MOVE;
        s.skip_count = 2;
    }

    alg_pass_suspend_state(0);  // a resume clears nothing of it
    EXPECT_EQ(+param.framecnt_after_resume, 40);
    EXPECT_EQ(+param.fod_base_saved, 1);

    alg_pass_suspend_state(1);
    EXPECT_EQ(+param.framecnt_after_resume, 0);
    EXPECT_EQ(+param.bytes[434], 0);
    // Goes from 3 to 1, not to zero like the fields around it.
    EXPECT_EQ(+param.fod_support, 1);
    EXPECT_EQ(+param.pocket_value, 0);
    EXPECT_EQ(+param.fod_base_saved, 0);
    EXPECT_EQ(ctx->forced_detection, 0);
    EXPECT_EQ(ctx->palm.palm_active, 0);
    EXPECT_EQ(ctx->palm.palm_hold, 0);
    EXPECT_EQ(ctx->finger_mask, 0u);
    for (const finger_slot& s : ctx->finger_slots) {
        EXPECT_EQ(s.state, SLOT_UP);
        EXPECT_EQ(s.skip_count, 0);
    }
    // The resume above went through the same function, so the count of 1 belongs to the suspend
    // call alone.
    EXPECT_EQ(logs.count_containing("alg_pass_suspend_state_core:suspend:1"), 1);
}

}  // namespace
}  // namespace algtest
