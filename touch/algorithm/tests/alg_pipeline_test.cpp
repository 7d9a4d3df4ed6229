// The per-frame pipeline: stage order, suspend and resume, power-on base backup and restore, and
// the frame copy, with frames from the synthetic panel.
#include "alg_fixture.h"

namespace algtest {
namespace {

// Runs synthetic panel frames through the algorithm and checks which stages ran, what landed in
// the context, and what suspend and resume do to the baseline. Each test sets switches in `param`
// or `ctx`, feeds frames through `run`, `run_fields` or `alg_compute_points`, then reads the
// context, the parameters and the captured log. Stage order is known only from that log, so tests
// that look at stages need debug level 2 and must clear old lines first. The frame stream advances
// a counter, and a frame with counter 1 can trigger the power-on backup, so how many frames a test
// draws beforehand matters.
class PipelineTest : public AlgTest {
  protected:
    // Stage names from the completion lines of the last frame.
    std::vector<std::string> stages() {
        // Only a text that ends in " OK" counts as a completion line; the name is what lies
        // between the last colon before it and the " OK". For "x:sc_diff_iir OK" the colon is at 1
        // and " OK" at 13, so 11 characters from index 2 are taken. A line without a colon yields
        // its whole text before " OK", because npos + 1 wraps to 0.
        std::vector<std::string> names;
        for (const std::string& line : logs.texts()) {
            const size_t ok = line.rfind(" OK");
            if (ok == std::string::npos || ok + 3 != line.size()) continue;
            const size_t colon = line.rfind(':', ok);
            names.push_back(line.substr(colon + 1, ok - colon - 1));
        }
        return names;
    }
    // The log gathers lines across frames, so it is emptied first; otherwise the stages of earlier
    // frames would precede those of this one.
    std::vector<std::string> run_stages() {
        logs.clear();
        run();
        return stages();
    }
};

// The stage lists are cut where optional stages can slip in: base_trace_mode1 comes between this
// list and `kLines`, and base_compensate between `kLines` and `kMiddle`.
const std::vector<std::string> kHead = {"get_base_delta", "update_lgm_thresholds"};
const std::vector<std::string> kLines = {"diff_smooth_3x3", "sc_diff_iir", "search_mc_peak_point",
                                         "search_sc_line_peak", "touch_environment_check"};
const std::vector<std::string> kMiddle = {"normalize_study_checks", "water_sts_check",
                                          "palm_process", "filter_noise", "neg_sc_suppress"};
// These stages appear only when the frame has peaks or detection is forced. palm_process is also
// in `kMiddle`, so a frame with detection logs it twice, and match_peak_with_domain runs twice in
// a row here.
const std::vector<std::string> kDetection = {"filter_peak_by_touchthd",
                                             "search_connected_domain",
                                             "palm_process",
                                             "match_peak_with_domain",
                                             "match_peak_with_domain",
                                             "refine_domains",
                                             // float_proc: no line outside game mode
                                             "domain_split",
                                             "search_block_from_peak",
                                             "findout_peak",
                                             "caculate_coordinates",
                                             "mapping_axis"};
// The closing stages are expected in every case of the order test, with or without detection.
const std::vector<std::string> kTail = {"process_finger", "curve_smooth", "backup_last_info"};

// Keeps order and duplicates, since a stage that runs twice must show up twice in the expected
// list.
std::vector<std::string> join(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

TEST_F(PipelineTest, StageOrder) {
    param.alg_debug_level = 2;
    struct Case {
        const char* name;
        uint8_t use_diff_frame;
        int base_mode;
        uint8_t forced;
        uint8_t disconnect;
        std::vector<std::string> expected;
    } cases[] = {
            {"no peaks", 0, 0, 0, 0, join({kHead, kLines, {"base_compensate"}, kMiddle, kTail})},
            {"base mode 1", 0, 1, 0, 0,
             join({kHead, {"base_trace_mode1"}, kLines, {"base_compensate"}, kMiddle, kTail})},
            // Raw values read as differences: every node is far above the peak threshold.
            {"diff frames", 1, 1, 0, 0, join({kHead, kLines, kMiddle, kDetection, kTail})},
            {"forced detection", 0, 0, 1, 0,
             join({kHead, kLines, {"base_compensate"}, kMiddle, kDetection, kTail})},
            {"disconnect detection", 0, 0, 1, 1,
             join({kHead,
                   kLines,
                   {"base_compensate"},
                   kMiddle,
                   kDetection,
                   {"weak_point_pass"},
                   kTail})},
            {"disconnect without detection", 0, 0, 0, 1,
             join({kHead, kLines, {"base_compensate"}, kMiddle, kTail})},
    };
    // All cases share one context and run one after another, so each sets all four switches; a
    // switch left out would keep its value from the case before.
    for (const Case& c : cases) {
        // Difference frames drop both baseline stages: that case also asks for base mode 1, yet
        // neither base_trace_mode1 nor base_compensate is expected.
        param.project_infor.use_diff_frame = c.use_diff_frame;
        param.base_trace.base_mode = c.base_mode;
        // The disconnect switch alone adds nothing; weak_point_pass is expected only when
        // detection runs as well.
        param.disconnect_param.is_disconnect_detect = c.disconnect;
        ctx->forced_detection = c.forced;
        EXPECT_EQ(run_stages(), c.expected) << c.name;
    }
}

TEST_F(PipelineTest, NoCompletionLinesBelowDebugLevelTwo) {
    param.alg_debug_level = 1;
    EXPECT_TRUE(run_stages().empty());
}

TEST_F(PipelineTest, FrameIsCopiedIntoTheContext) {
    touchsim::FrameFields f = stream.next_fields({{touchsim::TouchKind::Finger, 700, 1600}});
    f.noise_m = 7;
    f.freq_no = 2;
    f.frame_type = 3;
    f.scan_mode = 4;
    // 0xD0 is 1101 0000: bits 4 to 6 hold 101, which is 5, and bit 7 is set, matching the group
    // and water bit expected below.
    f.base_trace_flags = 0xD0;  // group 5, water bit
    frame.load(f);
    frame.data.rate_flag = 1;
    frame.data.noise_r5 = 66;
    frame.data.trailer_word0 = 321;
    frame.data.ic_ms_time_low = 9;
    frame.data.report_rate = 240;
    // The flatness and the flag bits are taken from the frame only in base mode 2, so the checks
    // on them depend on this setting.
    param.base_trace.base_mode = 2;
    param.disconnect_dump_request = 1;
    alg_compute_points(&frame.data);

    // 720 is 18 × 40 nodes and 58 is 18 + 40 line values, the sizes of the test panel.
    EXPECT_EQ(std::memcmp(ctx->raw_map, frame.raw.data(), 720 * sizeof(int32_t)), 0);
    EXPECT_EQ(std::memcmp(ctx->sc_raw, frame.self0.data(), 58 * sizeof(int32_t)), 0);
    // The element just past the last node must stay 0, which shows that the copy stops at the
    // panel's size.
    EXPECT_EQ(ctx->raw_map[720], 0);
    EXPECT_EQ(ctx->sc_valid, 1);
    EXPECT_EQ(ctx->ic_ms_time_low, 9);
    // The unary plus passes a promoted temporary to the macro rather than a reference to the field
    // itself.
    EXPECT_EQ(+param.cur_scan_mode_flag, 1);
    EXPECT_EQ(+param.scan_rate, 240);
    // The request is one-shot: set to 1 above, it is back at 0 after a single frame.
    EXPECT_EQ(+param.disconnect_dump_request, 0);
    EXPECT_EQ(ctx->frame_info.frame_type, 3);
    EXPECT_EQ(ctx->frame_info.freq_no, 2);
    EXPECT_EQ(ctx->frame_info.noise_M, 7);
    EXPECT_EQ(ctx->frame_info.noise[5], 66);
    EXPECT_EQ(ctx->frame_info.frame_cnt, static_cast<int64_t>(f.frame_count));
    EXPECT_EQ(ctx->frame_info.raw_flatness, 321);
    EXPECT_EQ(ctx->frame_info.freq_group, 5);
    EXPECT_EQ(ctx->frame_info.ic_water_bit, 1);
    EXPECT_EQ(alg_get_frame_time_us(), frame.data.time / 1000);

    // Outside base mode 2 the flatness and the flag bits are left alone.
    param.base_trace.base_mode = 0;
    // Both inputs get values that differ from the stored ones, so an unwanted copy would show as 5
    // and 0 instead of 321 and 5.
    frame.data.trailer_word0 = 5;
    frame.data.base_trace_flags = 0;
    alg_compute_points(&frame.data);
    EXPECT_EQ(ctx->frame_info.raw_flatness, 321);
    EXPECT_EQ(ctx->frame_info.freq_group, 5);
}

TEST_F(PipelineTest, PerFrameCountsAreCleared) {
    ctx->summary.mc_peak_num = 4;
    ctx->domain_num = 3;
    ctx->block_num = 2;
    ctx->finger_num = 1;
    // Called directly rather than through a frame, so that no stage can write the counts between
    // the clear and the checks.
    clear_frame_counts(ctx);
    EXPECT_EQ(ctx->summary.mc_peak_num, 0);
    EXPECT_EQ(ctx->domain_num, 0);
    EXPECT_EQ(ctx->block_num, 0);
    EXPECT_EQ(ctx->finger_num, 0);
}

TEST_F(PipelineTest, SuspendedFramesRunNoStage) {
    param.alg_debug_level = 2;
    ctx->base_ready = 1;
    run();
    alg_pass_suspend_state(1);
    logs.clear();
    // A marker value: any stage that rewrote the difference map would replace it.
    ctx->diff_map[5] = 77;  // nothing touches the maps while suspended
    point_report* report = run({{touchsim::TouchKind::Finger, 700, 1600}});
    // A suspended frame still returns the shared report, so callers get the same pointer as for a
    // processed one.
    EXPECT_EQ(report, alg_point_report());
    EXPECT_TRUE(stages().empty());
    EXPECT_EQ(+param.suspend_changed, 0);
    EXPECT_EQ(+param.framecnt_after_resume, 0);
    EXPECT_EQ(ctx->diff_map[5], 77);
    EXPECT_EQ(ctx->base_ready, 1);
    // The suspended frame carries a finger and the one before it did not, so the context's raw map
    // can equal this frame only if it was copied.
    EXPECT_NE(std::memcmp(ctx->raw_map, frame.raw.data(), 720 * sizeof(int32_t)), 0)
            << "a suspended frame is not copied";

    // The first frame after resume forgets the baseline and the environment flags.
    alg_pass_suspend_state(2);
    // Set by hand so that the 0 expected later has something to clear; the frame run next has no
    // finger.
    ctx->env.touch_present = 1;
    logs.clear();
    run();
    EXPECT_FALSE(stages().empty());
    EXPECT_EQ(+param.suspend_changed, 0);
    EXPECT_EQ(ctx->base_ready, 1);  // captured again from this frame
    EXPECT_EQ(std::memcmp(ctx->base_map, frame.raw.data(), 720 * sizeof(int32_t)), 0);
    EXPECT_EQ(ctx->env.touch_present, 0);
    EXPECT_EQ(+param.framecnt_after_resume, 1);
    run();
    EXPECT_EQ(+param.framecnt_after_resume, 2);
}

TEST_F(PipelineTest, PowerOnBaseBackupConditions) {
    struct Case {
        const char* name;
        uint16_t prev_ic;  // counter of a frame run before (0: none)
        uint16_t ic;
        uint8_t type;
        bool saved;
    } cases[] = {
            {"first frame with counter 1", 0, 1, 0, true},
            {"counter 1 after counter 0", 1000, 1, 0,
             false},  // marker: previous frame had counter 0
            {"counter 2", 0, 2, 0, false},
            {"type 14", 0, 7, 14, true},
            {"type 15 whatever its counter", 0, 9, 15, true},
            {"type 16", 0, 9, 16, true},
            {"type 17 is not", 0, 9, 17, false},
    };
    for (const Case& c : cases) {
        // Starts each case from a fresh fixture, because the stream's position, the previous
        // counter and the saved flag would otherwise carry over.
        SetUp();
        logs.clear();
        touchsim::FrameFields f = stream.next_fields({});
        if (c.prev_ic == 1000) {
            f.ic_frame_count = 0;
            run_fields(f);
            // Cleared so that the flag reports on the second frame alone. The log is not cleared,
            // so the expected count of 0 backup lines covers the frame with counter 0 too.
            param.fod_base_saved = 0;
            f = stream.next_fields({});
        }
        f.ic_frame_count = c.ic;
        f.frame_type = c.type;
        run_fields(f);
        EXPECT_EQ(+param.fod_base_saved, c.saved ? 1 : 0) << c.name;
        EXPECT_EQ(logs.count_containing("alg_fod_get_poweron_base:fod base bak"), c.saved ? 1 : 0) << c.name;
    }
}

TEST_F(PipelineTest, ResumeRestoresTheBackedUpFrame) {
    // Base mode 2 is needed for the flatness to reach `frame_info`, where it is checked after the
    // restore.
    param.base_trace.base_mode = 2;
    for (int i = 0; i < 3; ++i) run({{touchsim::TouchKind::Finger, 300, 900}});
    alg_pass_suspend_state(1);
    EXPECT_EQ(+param.fod_base_saved, 0) << "a suspend forgets the backup";
    run({{touchsim::TouchKind::Finger, 300, 900}});
    // While suspended the controller powers on again: its frame with counter 1 is backed up.
    frame.load(stream.next_fields({}));
    // The stream is already past counter 1, so the counter is set by hand to trigger the backup.
    frame.data.ic_cnt = 1;
    frame.data.trailer_word0 = 0x1234;  // the flatness travels with the backup
    alg_compute_points(&frame.data);
    ASSERT_EQ(+param.fod_base_saved, 1);
    // Copies are taken because the next frame is loaded into the same buffers.
    const std::vector<int32_t> backed_raw = frame.raw;
    const std::vector<int32_t> backed_self = frame.self0;
    alg_pass_suspend_state(0);

    std::vector<int> counts;
    std::vector<bool> restored;
    // The live frame has a finger and the backup has none, so the two cannot be mistaken for each
    // other in the comparisons below.
    touchsim::FrameFields live = stream.next_fields({{touchsim::TouchKind::Finger, 1000, 2000}});
    run_fields(live);
    counts.push_back(param.framecnt_after_resume);
    restored.push_back(alg_fod_base_restored() != 0);
    // The restore frame was overwritten before the copy: the context holds the backed-up frame.
    EXPECT_EQ(frame.raw, backed_raw);
    EXPECT_EQ(frame.self0, backed_self);
    EXPECT_EQ(std::memcmp(ctx->raw_map, backed_raw.data(), 720 * sizeof(int32_t)), 0);
    EXPECT_EQ(frame.data.trailer_word0, 0x1234);
    EXPECT_EQ(ctx->frame_info.raw_flatness, 0x1234);
    // The new baseline is the backed-up frame.
    EXPECT_EQ(ctx->base_ready, 1);
    EXPECT_EQ(std::memcmp(ctx->base_map, backed_raw.data(), 720 * sizeof(int32_t)), 0);
    EXPECT_EQ(logs.count_containing("alg_fod_get_poweron_base:get fod base, resumed ic cnt:"), 1);
    for (int i = 0; i < 4; ++i) {
        run();
        counts.push_back(param.framecnt_after_resume);
        restored.push_back(alg_fod_base_restored() != 0);
    }
    // The restore lasts two frames, and the count stays at 1 through them. The third frame is the
    // first live one and is still counted as 1; after that the count rises to 2 and 3.
    EXPECT_EQ(counts, (std::vector<int>{1, 1, 1, 2, 3}));
    EXPECT_EQ(restored, (std::vector<bool>{true, true, false, false, false}));
}

TEST_F(PipelineTest, ResumeWithoutBackupUsesTheLiveFrame) {
    stream.next_fields({});  // skip counter 1
    run();                   // counter 2: no backup
    ASSERT_EQ(+param.fod_base_saved, 0);
    alg_pass_suspend_state(1);
    run();
    alg_pass_suspend_state(0);
    touchsim::FrameFields live = stream.next_fields({{touchsim::TouchKind::Finger, 1000, 2000}});
    // Copied before the run, since a restore would overwrite the frame in place and leave nothing
    // to compare with.
    const std::vector<int32_t> live_raw(live.raw.begin(), live.raw.end());
    run_fields(live);
    EXPECT_EQ(alg_fod_base_restored(), 0);
    EXPECT_EQ(frame.raw, live_raw);
    EXPECT_EQ(+param.framecnt_after_resume, 1);
}

TEST_F(PipelineTest, DiffModeSkipsThePowerOnBase) {
    param.project_infor.use_diff_frame = 1;
    // The same first frame would be backed up outside difference mode, so only the mode explains
    // the missing backup.
    run();  // counter 1, but no backup in diff mode
    EXPECT_EQ(+param.fod_base_saved, 0);
    EXPECT_EQ(logs.count_containing("fod base bak"), 0);
}

TEST_F(PipelineTest, FramesWhileSuspendedStillRefreshTheBackup) {
    // Discards counter 1, so the next frame has counter 2 and saves nothing; the flag checked at
    // the end can then come only from the type 15 frame sent during suspend.
    stream.next_fields({});
    run();
    alg_pass_suspend_state(1);
    touchsim::FrameFields f = stream.next_fields({});
    f.frame_type = 15;
    run_fields(f);
    EXPECT_EQ(+param.fod_base_saved, 1);
}

}  // namespace
}  // namespace algtest
