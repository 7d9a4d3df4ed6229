// The point report: the one static point_report, rebuilt from the finger and output slots at the
// end of every frame, and the per-frame information block that goes with it.
#include "alg_context.h"
#include "thp_log.h"
#include "thp_mutex.h"
#include "thp_param.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <optional>

namespace {

point_report g_report;
// Rebuilds of g_report. Written under its lock in super-report mode, where the event-report
// timer's ticks read it; atomic because the report is rebuilt without the lock otherwise.
std::atomic<uint32_t> g_builds{0};

const track_point& newest_point(const output_slot& out) {
    return out.history.entries[out.history.newest];
}

bool slot_counts(const alg_context* ctx, int s) {
    const output_slot& out = ctx->output_slots[s];
    return (out.changed == 1 && out.state != SLOT_UP) || ctx->finger_slots[s].skip_count >= 1;
}

// A finger is down while its bit of the finger mask is set (tracking and suspend keep the mask).
bool finger_down(const alg_context* ctx) {
    return (ctx->finger_mask & ((uint64_t{1} << ALG_FINGER_SLOTS) - 1)) != 0;
}

// A frame without any finger: every slot still showing a touch (or lifting this frame) goes up
// and the daemon is asked to release all.
void report_no_finger(alg_context* ctx, touch_param* p) {
    g_report.release_all_request = 1;
    int count = 0;
    for (int s = 0; s < REPORT_POINT_SLOTS; ++s) {
        report_point& rp = g_report.points[s];
        const bool lifting = ctx->output_slots[s].changed != 0;
        if (rp.touch_status != 0 || lifting) {
            rp.touch_status = 0;
            rp.need_report = 1;
            rp.id = s;
            ++count;
        }
    }
    for (int s = 0; s < ALG_FINGER_SLOTS; ++s) {
        ctx->finger_slots[s].state = SLOT_UP;
        ctx->output_slots[s].changed = 0;
    }
    g_report.point_num = count;
    g_report.palm_gesture = p->pocket_value != 0 ? 1 : 0;
}

void fill_present(alg_context* ctx, touch_param* p, int s, float c) {
    report_point& rp = g_report.points[s];
    const finger_slot& finger = ctx->finger_slots[s];
    const output_slot& out = ctx->output_slots[s];
    const track_point& point = newest_point(out);
    rp.raw_x = finger.raw_x;
    rp.raw_y = finger.raw_y;
    rp.move_dis = static_cast<int32_t>(point.move_dis);
    rp.move_sum = static_cast<int32_t>(point.move_sum);
    rp.last_x = rp.abs_x;
    rp.last_y = rp.abs_y;
    rp.abs_x = static_cast<int32_t>(
            c * static_cast<float>(static_cast<int32_t>(static_cast<float>(point.x) / c)));
    rp.abs_y = static_cast<int32_t>(
            c * static_cast<float>(static_cast<int32_t>(static_cast<float>(point.y) / c)));
    rp.point_cnt = out.history.count;
    rp.need_report = 1;
    rp.id = s;
    rp.area = point.pos_count;
    rp.peak = point.peak_value;
    rp.peak_tx = point.peak_tx;
    rp.peak_rx = point.peak_rx;
    // Word 20 belongs to the fingerprint handling and input reporting: not copied.
    rp.edge_row_sum = point.edge_row_sum;
    rp.edge_row2_sum = point.edge_row2_sum;
    rp.edge_col_sum = point.edge_col_sum;
    rp.edge_col2_sum = point.edge_col2_sum;
    rp.edge_row_num = point.edge_row_num;
    rp.edge_row2_num = point.edge_row2_num;
    rp.edge_col_num = point.edge_col_num;
    rp.edge_col2_num = point.edge_col2_num;
    rp.edge_area = point.edge_area;
    rp.corner_sum = point.corner_sum;
    rp.corner2_sum = point.corner2_sum;
    rp.corner_num = point.corner_num;
    rp.corner2_num = point.corner2_num;
    rp.left = point.left;
    rp.top = point.top;
    rp.right = point.right;
    rp.bottom = point.bottom;
    rp.angle = point.angle;
    rp.angle_next = point.angle_next;
    rp.major = point.major;
    rp.minor = point.minor;
    rp.domain_label = point.domain_label;
    if (point.remedy && g_report.abnormal_num < ABNORMAL_POINT_MAX) {
        uint16_t* rec = g_report.abnormal_points[g_report.abnormal_num];
        rec[0] = rec[1] = rec[2] = 0;
        g_report.abnormal_num += 1;
    }
    rp.touch_status = out.state == SLOT_DOWN ? 1 : 2;

    const char* fn = "alg_input_report";
    if (rp.touch_status == 1) {
        if (p->alg_debug_level == 1) {
            thp_alg_log(THP_LOG_STATE, "%s:Touch Down: id:%2d, x:%4d, y:%4d, edge_len:%d", fn, s,
                        rp.abs_x, rp.abs_y, rp.edge_row_num);
        } else {
            if (p->base_trace.base_mode == 2)
                thp_alg_log(THP_LOG_STATE,
                            "%s:Touch Down: id:%2d, raw flatness %d, base flatness %d", fn, s,
                            ctx->frame_info.raw_flatness, ctx->frame_info.base_raw_flatness);
            else
                thp_alg_log(THP_LOG_STATE, "%s:Touch Down: id:%2d", fn, s);
            thp_alg_log(THP_LOG_DETAIL, "%s:Touch Down: id:%2d, x:%4d, y:%4d, edge_len:%d", fn, s,
                        rp.abs_x, rp.abs_y, rp.edge_row_num);
        }
    } else {
        thp_alg_log(p->alg_debug_level == 1 ? THP_LOG_STATE : THP_LOG_DETAIL,
                    "%s:Touch Move: id:%2d, x:%4d, y:%4d, edge_len:%d", fn, s, rp.abs_x, rp.abs_y,
                    rp.edge_row_num);
    }
}

void report_slots(alg_context* ctx, touch_param* p) {
    g_report.point_num = 0;
    g_report.release_all_request = 0;
    // A current factor of 0 (not loaded) reports positions unchanged.
    const float c = p->cur_super_resolution > 0
                            ? static_cast<float>(ctx->super_resolution_factor) /
                                      static_cast<float>(p->cur_super_resolution)
                            : 1.0f;
    const float scale = c > 0.0f ? c : 1.0f;
    int handled = 0;
    for (int s = 0; s < REPORT_POINT_SLOTS; ++s) {
        report_point& rp = g_report.points[s];
        output_slot& out = ctx->output_slots[s];
        rp.need_report = 0;
        rp.touch_status = 0;
        if (out.changed == 0) continue;
        if (out.state != SLOT_UP) {
            fill_present(ctx, p, s, scale);
        } else {
            rp.need_report = 1;
            rp.touch_status = 0;
            rp.id = s;
            thp_alg_log(THP_LOG_STATE, "%s:Touch Up:id:%2d", "alg_input_report", s);
        }
        out.changed = 0;
        ++handled;
    }
    g_report.point_num = handled;
}

// In super-report mode the event-report timer's ticks read and write the slots on their own
// thread, under this lock: the report is rebuilt (either path) and copied into the key-debug
// record with it held, so that no tick sees a half-built report. Out of that mode the report is
// rebuilt without the lock, which is sound because no tick runs then: `super_report_active` only
// changes under the daemon's command lock, which the frame loop holds around its whole frame; a
// command that switches the mode off finishes the timer before it releases that lock, and only
// the report step of a frame in the mode arms it again, after this frame's rebuild. The message
// covers a caller without the command lock.
class SuperReportLock {
  public:
    explicit SuperReportLock(const touch_param* p) : p_(p) {
        if (!touch_param_super_report(p)) return;
        guard_.emplace(&g_report.lock);
        g_report.lock_held = 1;
    }
    // The lock goes after the body: the message and lock_held are written under it.
    ~SuperReportLock() {
        if (!guard_) return;  // a call that did not lock never unlocks
        if (!touch_param_super_report(p_))
            thp_alg_log(THP_LOG_ERR, "%s:An exception occurred during mode switching, need unlock",
                        "alg_input_report");
        g_report.lock_held = 0;
    }
    SuperReportLock(const SuperReportLock&) = delete;
    SuperReportLock& operator=(const SuperReportLock&) = delete;

  private:
    const touch_param* p_;
    std::optional<thp::MutexGuard> guard_;
};

}  // namespace

point_report* alg_point_report(void) {
    return &g_report;
}

uint32_t alg_point_report_build(void) {
    return g_builds.load(std::memory_order_relaxed);
}

void alg_report_forget_touches(void) {
    const thp::MutexGuard guard(&g_report.lock);
    g_builds.fetch_add(1, std::memory_order_relaxed);
    for (report_point& rp : g_report.points) {
        rp.touch_status = 0;
        rp.need_report = 0;
    }
}

extern "C" {

int point_report_lock_init(void) {
    g_report.lock_held = 0;
    return pthread_mutex_init(&g_report.lock, nullptr);
}

point_report* alg_input_report(alg_context* ctx) {
    touch_param* p = ctx->param;
    const SuperReportLock lock(p);
    g_builds.fetch_add(1, std::memory_order_relaxed);
    g_report.abnormal_num = 0;

    bool counted = false;
    for (int s = 0; s < ALG_FINGER_SLOTS && !counted; ++s) counted = slot_counts(ctx, s);

    if (!counted && !finger_down(ctx)) {
        report_no_finger(ctx, p);
    } else {
        report_slots(ctx, p);
        if (p->kinora_ctrl_active && p->water_flag != 0 && p->water_check_state == 0) {
            thp_alg_log(THP_LOG_ERR, "%s:need check water mode", "alg_input_report");
            p->water_check_state = 3;
        }
    }
    alg_fill_key_debug_infor(ctx, &g_report);
    return &g_report;
}

}  // extern "C"

void alg_fill_key_debug_infor(alg_context* ctx, point_report* report) {
    tp_key_debug_infor& info = ctx->key_debug;
    const touch_param* p = ctx->param;
    info.point_num = report->point_num;
    // The dump mode is any value a command gave: summed in 64 bits.
    if (int64_t{p->mode_1076_value} + p->alg_test_flag < 1) return;

    std::memset(info.points, 0, sizeof info.points);
    for (int s = 0; s < REPORT_POINT_SLOTS; ++s) {
        const report_point& rp = report->points[s];
        if (rp.need_report == 0) continue;
        int32_t* rec = info.points[s];
        rec[3] = rp.need_report;
        rec[4] = rp.point_cnt;
        rec[5] = rp.touch_status;
        rec[6] = rp.abs_x;
        rec[7] = rp.abs_y;
        rec[8] = rp.peak;
        rec[9] = rp.id;
    }
    info.point_num = report->point_num;
    info.fill_count += 1;

    info.open_marker = TP_KEY_DEBUG_OPEN_MARKER;
    info.finger_num = ctx->finger_num;
    static_assert(sizeof info.frame_summary == sizeof ctx->summary);
    std::memcpy(info.frame_summary, &ctx->summary, sizeof info.frame_summary);
    info.touch_down_threshold = p->touch_down_threshold_cur;
    info.touch_up_threshold = p->touch_up_threshold_cur;
    info.mode_1028_value = p->mode_1028_value;
    std::memcpy(info.generic_cmd, p->last_generic_cmd, sizeof info.generic_cmd);
    info.mode_2006_value = p->mode_2006_value;
    info.check_log_num = p->project_infor.ic_frame_data_check_log_num;

    if (info.version_id[0] == 0) {
        std::snprintf(info.version_id, sizeof info.version_id, "%s-id:%d\n",
                      alg_get_version(alg_hw_info()), p->project_infor.project_vendor_id);
        info.edge_value0 = static_cast<uint16_t>(p->edge_zone_count & 0xFFFF);
        info.edge_value1 = static_cast<uint16_t>(p->edgefilter_level & 0xFFFF);
        info.raw_map = ctx->raw_map;
        info.sc_raw = ctx->sc_raw;
        info.smooth_map = ctx->smooth_map;
        info.raw_diff_map = ctx->raw_diff_map;
        info.diff_map = ctx->diff_map;
        info.base_map = ctx->base_map;
        info.sc_raw_diff = ctx->sc_raw_diff;
        info.sc_raw_diff2 = ctx->sc_raw_diff;
        info.sc_diff = ctx->sc_diff;
        info.sc_base = ctx->sc_base;
    }
    info.close_marker = TP_KEY_DEBUG_CLOSE_MARKER;
}
