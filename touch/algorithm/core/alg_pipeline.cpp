// The per-frame pipeline: power-on base backup and restore, suspend and resume, frame counts, the
// frame copy, then every stage in its fixed order, and the point report.
#include "alg_detail.h"
#include "frame_data.h"
#include "frame_types.h"
#include "thp_log.h"
#include "thp_param.h"

#include <cstdint>
#include <cstring>

using alg_detail::line_num;
using alg_detail::node_num;

namespace {

// The power-on base backup: the frame the controller sends after it powers on, put back into the
// first frame after a resume.
struct poweron_base {
    int32_t raw[ALG_MAX_NODES] = {};
    int32_t sc[ALG_MAX_LINES] = {};
    int32_t sc2[ALG_MAX_LINES] = {};
    uint16_t raw_flatness = 0;
    // Set together with a restore, so that the next call keeps the restored flag up for one more
    // frame.
    uint8_t restore_pending = 0;
    // Starts non-zero so that a first frame whose count is 1 is saved as a base.
    int32_t prev_ic_cnt = 1;
};

poweron_base g_backup;
uint8_t g_fod_base_restored = 0;

// Does nothing on a null pointer or a count of zero or less, which leaves the target's old values
// in place. The count is in values, not bytes, and must fit both tables.
void copy_values(int32_t* to, const int32_t* from, int count) {
    if (to != nullptr && from != nullptr && count > 0)
        std::memcpy(to, from, static_cast<size_t>(count) * sizeof(int32_t));
}

}  // namespace

uint8_t alg_fod_base_restored(void) {
    return g_fod_base_restored;
}

// Puts prev_ic_cnt back to 1 along with the zeroed tables; fod_base_saved lives in touch_param and
// keeps its value.
void alg_poweron_base_reset(void) {
    g_backup = poweron_base{};
    g_fod_base_restored = 0;
}

void alg_base_delta_hook(long) {}
void alg_noise_filter_hook(alg_context*) {}

// Saves a base frame, and on a resume overwrites the frame's own maps with the saved one. It must
// run before the suspend step, which clears suspend_changed, and before copy_frame_to_context,
// which then picks up the restored values.
void alg_fod_get_poweron_base(FRAME_DATA* frame) {
    alg_context* ctx = alg_ctx();
    touch_param* p = ctx->param;
    const bool base_mode2 = p->base_trace.base_mode == 2;
    const int nodes = node_num(ctx);
    const int lines = line_num(ctx);

    // A call that finds the flag set zeroes the resume count. After a restore in frame N, the call
    // in N+1 uses up restore_pending and raises the flag again, and the call in N+2 lowers it. The
    // pipeline then adds one, so the count reads 1 in both frames and 2 in N+3.
    if (g_fod_base_restored) {
        p->framecnt_after_resume = 0;
        g_fod_base_restored = 0;
        if (g_backup.restore_pending == 1) {
            g_backup.restore_pending = 0;
            g_fod_base_restored = 1;
        }
    }

    const int ic_cnt = frame->ic_cnt;
    const int type = frame->frame_type;
    // A count of 1 saves unless the previous count was 0: 57 then 1 saves, 0 then 1 does not. The
    // three frame types save whatever the count.
    if ((ic_cnt == 1 && g_backup.prev_ic_cnt != 0) || type == FRAME_TYPE_BASE_REFRESH ||
        type == FRAME_TYPE_LOW_RATE_BASE || type == FRAME_TYPE_BASE) {
        p->fod_base_saved = 1;
        copy_values(g_backup.raw, frame->raw_data, nodes);
        copy_values(g_backup.sc, frame->self_data0, lines);
        copy_values(g_backup.sc2, frame->self_data1, lines);
        if (base_mode2) g_backup.raw_flatness = frame->trailer_word0;
        thp_alg_log(THP_LOG_STATE, "%s:fod base bak, ic_frame_cnt: %d, framedata_type: %d",
                    "alg_fod_get_poweron_base", ic_cnt, type);
    }
    g_backup.prev_ic_cnt = ic_cnt;

    // The save above comes first, so a resume frame that is itself a base gets its own values
    // back.
    if (!p->suspended && p->suspend_changed && p->fod_base_saved) {
        g_fod_base_restored = 1;
        g_backup.restore_pending = 1;
        copy_values(frame->raw_data, g_backup.raw, nodes);
        copy_values(frame->self_data0, g_backup.sc, lines);
        copy_values(frame->self_data1, g_backup.sc2, lines);
        if (base_mode2) frame->trailer_word0 = g_backup.raw_flatness;
        thp_alg_log(THP_LOG_STATE, "%s:get fod base, resumed ic cnt: %d",
                    "alg_fod_get_poweron_base", ic_cnt);
    }
}

// The counts bound the tables, so zeroing them empties the tables without clearing the records.
// search_connected_domain needs its own number of written records because domain_num is already 0
// when it starts.
void clear_frame_counts(alg_context* ctx) {
    ctx->summary.mc_peak_num = 0;
    ctx->domain_num = 0;
    ctx->block_num = 0;
    ctx->finger_num = 0;
}

int copy_frame_to_context(FRAME_DATA* frame) {
    alg_context* ctx = alg_ctx();
    if (ctx == nullptr) return -1;
    touch_param* p = ctx->param;
    copy_values(ctx->raw_map, frame->raw_data, node_num(ctx));
    copy_values(ctx->sc_raw, frame->self_data0, line_num(ctx));
    copy_values(ctx->sc2_raw, frame->self_data1, line_num(ctx));
    ctx->sc_valid = frame->rate_flag;
    p->cur_scan_mode_flag = frame->scan_mode_flag;
    p->scan_rate = frame->report_rate;
    alg_frame_info& info = ctx->frame_info;
    info.frame_type = frame->frame_type;
    info.freq_no = frame->freq_no;
    info.noise_M = frame->noise_M;
    info.noise[0] = frame->noise_r0;
    info.noise[1] = frame->noise_r1;
    info.noise[2] = frame->noise_r2;
    info.noise[3] = frame->noise_r3;
    info.noise[4] = frame->noise_r4;
    info.noise[5] = frame->noise_r5;
    info.frame_cnt = frame->frame_cnt;
    if (p->base_trace.base_mode == 2) {
        // Bits 4 to 6 give freq_group and bit 7 gives ic_water_bit: 0xB5 yields 3 and 1. In other
        // base modes these fields keep their earlier values.
        const uint8_t flags = static_cast<uint8_t>(frame->base_trace_flags & 0xFF);  // byte 34
        info.raw_flatness = frame->trailer_word0;
        info.freq_group = static_cast<uint8_t>((flags >> 4) & 0x7);
        info.ic_water_bit = static_cast<uint8_t>((flags >> 7) & 0x1);
    }
    return 0;
}

// Needs a context that is already set up and a writable frame, since a base restore changes its
// maps.
point_report* alg_compute_points_core(FRAME_DATA* frame) {
    alg_context* ctx = alg_ctx();
    touch_param* p = ctx->param;

    // 1. The current frame.
    alg_set_current_frame(frame);
    ctx->sc_valid = frame->rate_flag;
    ctx->ic_ms_time_low = frame->ic_ms_time_low;
    p->disconnect_dump_request = 0;
    ctx->refreshed = alg_refreshed_frame{};  // also on a frame that the suspend ends early

    // 2. Power-on base.
    if (p->project_infor.use_diff_frame)
        g_fod_base_restored = 0;
    else
        alg_fod_get_poweron_base(frame);

    // 3. Suspend and resume.
    if (p->suspended) {
        // Uses up the change into suspend, so that it cannot pass for a resume once suspended
        // drops.
        if (p->suspend_changed) p->suspend_changed = 0;
        return alg_input_report(ctx);
    }
    // With suspended off, a pending change means a resume. Clearing it here makes this run once
    // per resume.
    if (p->suspend_changed) {
        std::memset(&ctx->env, 0, sizeof ctx->env);
        ctx->base_ready = 0;
        p->suspend_changed = 0;
    }

    // 4. Frames since resume.
    // Saturates: a panel that stays awake for months must not wrap into "just resumed".
    if (p->framecnt_after_resume < INT32_MAX) p->framecnt_after_resume += 1;
    if (p->alg_debug_level == 3)
        thp_alg_log(THP_LOG_STATE, "%s:framecnt_after_resume:%d", "alg_compute_points_core",
                    p->framecnt_after_resume);

    // 5. Counts and the frame copy.
    clear_frame_counts(ctx);
    copy_frame_to_context(frame);

    // 6. Difference frame.
    const int32_t delta = get_base_delta(ctx);
    alg_base_delta_hook(delta);
    // Leaves before tracking and backup_last_info, so the next frame still compares against the
    // last frame that got through.
    if (delta < 0) return nullptr;

    // 7. Adaptive thresholds.
    update_lgm_thresholds(ctx);

    // 8. Baseline and line stages.
    if (p->project_infor.use_diff_frame) {
        // Both branches run the same five stages, so a change to that sequence has to be made
        // twice; only the other branch also works on the baseline.
        diff_smooth_3x3(ctx);
        sc_diff_iir(ctx);
        search_mc_peak_point(p->disconnect_param.is_disconnect_detect);
        search_sc_line_peak();
        touch_environment_check();
    } else {
        if (p->base_trace.base_mode == 1) base_trace_mode1(ctx);
        diff_smooth_3x3(ctx);
        sc_diff_iir(ctx);
        search_mc_peak_point(p->disconnect_param.is_disconnect_detect);
        search_sc_line_peak();
        touch_environment_check();
        base_compensate(ctx);
    }

    // 9 to 13. Normalisation, water, palm, noise.
    normalize_study_checks(frame, ctx);
    water_sts_check(ctx);
    palm_process(0);
    filter_noise(ctx->diff_map, ctx->tx_num, ctx->rx_num, p->threshold1.filter_noise);
    neg_sc_suppress();
    alg_noise_filter_hook(ctx);

    // 14. Detection.
    if (ctx->summary.mc_peak_num > 0 || ctx->forced_detection) {
        filter_peak_by_touchthd(ALG_MAX_PEAKS);
        search_connected_domain(ctx);
        palm_process(1);
        // Must come before refine_domains: a newly found domain has peak_num 0, and refine_domains
        // drops such domains.
        match_peak_with_domain(ctx);
        refine_domains(ctx);
        float_proc(ctx);
        domain_split(ctx);
        search_block_from_peak(ctx);
        findout_peak(ctx);
        caculate_coordinates(ctx);
        mapping_axis(ctx);
        if (p->disconnect_param.is_disconnect_detect) weak_point_pass(ctx);
    }

    // 15. Tracking, filters, frame-to-frame state.
    process_finger(ctx);
    curve_smooth(ctx);
    // Has to follow the stages that compare with the previous frame: refine_domains, for one,
    // would otherwise compare this frame's domains with themselves. It also runs without
    // detection, so empty counts carry over.
    backup_last_info(ctx);

    // 16. The report.
    return alg_input_report(ctx);
}
