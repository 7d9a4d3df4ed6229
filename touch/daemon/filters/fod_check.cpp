// Fingerprint-on-display handling: tells the controller (command 1001) whether a finger rests on
// the sensor area, captures the finger that woke the panel on the sensor and reports it as touch
// id 9 until it lifts, and clears the fingerprint state when every finger is released.
#include "edge_state.h"

#include "cmd_channel.h"
#include "fod_support.h"
#include "frame_data.h"
#include "input_report.h"
#include "thp_alg.h"
#include "thp_context.h"
#include "thp_log.h"
#include "thp_param.h"
#include "thp_stages.h"

#include <algorithm>

namespace thp::filters {

namespace {

// A single flag shared by all slots, kept in the daemon context. area_check sets it from where a
// finger goes down and needs it for a press, and the lift of any reported finger clears it.
uint8_t& fod_centred() {
    return thp_daemon_context().fod.centred;
}

struct sensor {
    int32_t lx, ly, rx, by;  // rectangle, bounds included
    int32_t cx, cy;
    int32_t x_size;
};

// The far edges are origin plus size and count as inside, so the rectangle spans one more position
// than the size. With fod_lx 5970 and fod_x_size 2460, rx is 8430 and cx is 7200.
sensor sensor_of(const touch_param* p) {
    const tp_fod_param& f = p->fod_param;
    return sensor{f.fod_lx,
                  f.fod_ly,
                  f.fod_lx + f.fod_x_size,
                  f.fod_ly + f.fod_y_size,
                  f.fod_lx + f.fod_x_size / 2,
                  f.fod_ly + f.fod_y_size / 2,
                  f.fod_x_size};
}

bool inside(const sensor& s, int32_t x, int32_t y) {
    return x >= s.lx && x <= s.rx && y >= s.ly && y <= s.by;
}

// Both axes use the same half side, which callers derive from the sensor's width alone.
bool in_square(const sensor& s, int32_t x, int32_t y, int32_t half) {
    return x >= s.cx - half && x <= s.cx + half && y >= s.cy - half && y <= s.cy + half;
}

uint64_t bit(int slot) { return uint64_t{1} << slot; }

void clear_flags(report_point& r) {
    r.flags[REPORT_FLAG_POWERON_FOD] = 0;
    r.flags[REPORT_FLAG_WIDTH] = 0;
}

void release_all_step(const FRAME_DATA* frame, touch_param* p, point_report* report) {
    // Without a capture, a press or a driver word there is nothing to undo, and the report must
    // stay untouched: release_all_force is set only past this point.
    if (!(p->fod_resume_pressed || p->fod_down || (frame != nullptr && frame->driver_word != 0)))
        return;
    thp_app_log(THP_LOG_STATE, "%s:fod release all", "fod_check_all_release_status");
    for (report_point& r : report->points) clear_flags(r);
    fod_write_downup(0);
    p->fod_down = 0;
    p->fod_resume_pressed = 0;
    p->fod_status = 0;
    report->release_all_force = 1;
}

// Chooses one finger for the capture. The first reported finger inside the sensor wins at once;
// otherwise the one nearest the centre does, by the sum of its x and y distances. Plain assignment
// to fod_status keeps a single bit set, so a better candidate replaces an earlier one.
void capture_waking_finger(touch_param* p, point_report* report, const sensor& sn) {
    int64_t best = 1000000;
    for (int i = 0; i < kSlots; ++i) {
        report_point& r = report->points[i];
        if (r.need_report == 0 || r.touch_status == 0) continue;
        if (inside(sn, r.abs_x, r.abs_y)) {
            p->fod_resume_pressed = 1;
            p->fod_status = bit(i);
            break;
        }
        // A finger outside the sensor is not reported in this frame, even if it is the one
        // captured; resume_reporting then skips it until its next event.
        r.need_report = 0;
        const int64_t d = abs64(static_cast<int64_t>(r.abs_x) - sn.cx) +
                          abs64(static_cast<int64_t>(r.abs_y) - sn.cy);
        if (d < best) {
            p->fod_status = bit(i);
            p->fod_resume_pressed = 1;
            best = d;
        }
    }
    // Cleared even when no finger qualified, so one arming gives one attempt.
    p->fod_resume_check = 0;
}

void resume_reporting(touch_param* p, point_report* report, const sensor& sn) {
    report_point& fod = report->points[INPUT_FOD_SLOT];
    for (int i = 0; i < kSlots; ++i) {
        report_point& r = report->points[i];
        if (r.need_report == 0) continue;
        if ((p->fod_status & bit(i)) == 0) {
            // A captured finger in a lower slot has already been copied into the fingerprint slot
            // during this pass; clearing need_report here would drop that report.
            if (!(i == INPUT_FOD_SLOT && r.need_report == 1)) r.need_report = 0;
            continue;
        }
        const int32_t st = r.touch_status;
        const int32_t x = r.abs_x;
        const int32_t y = r.abs_y;
        if (st == 0) {
            // A lift always ends the capture; the controller hears the up only when it heard
            // the down.
            const bool was_down = p->fod_down != 0;
            p->fod_resume_pressed = 0;
            p->fod_down = 0;
            if (was_down) fod_write_downup(0);
            clear_flags(fod);
            p->fod_status &= ~bit(i);
            thp_app_log(THP_LOG_STATE, "%s:resume fod release", "fod_check_report");
        } else if (!p->fod_down) {
            // A finger captured outside the sensor sends its down only once it slides in.
            if (inside(sn, x, y)) {
                p->fod_down = 1;
                fod.flags[REPORT_FLAG_POWERON_FOD] = 1;
                fod.flags[REPORT_FLAG_WIDTH] = 1;
                fod_write_downup(1);
                thp_app_log(THP_LOG_STATE, "%s:resume fod pressed", "fod_check_report");
            }
        } else if (!inside(sn, x, y)) {
            fod_write_downup(0);
            fod.flags[REPORT_FLAG_WIDTH] = 0;
        }
        fod.abs_x = x;
        fod.abs_y = y;
        fod.touch_status = st;
        // Clear the source before marking the fingerprint slot. If the finger already sits in that
        // slot, both names mean the same point, and the reverse order would silence it.
        r.need_report = 0;
        fod.need_report = 1;
        fod.id = INPUT_FOD_SLOT;
    }
}

// Covered share of the sensor window in the working difference map; the window is clamped to the
// panel first.
bool holds_window(const touch_param* p) {
    const tp_fod_param& f = p->fod_param;
    const int32_t rows = p->hw_project_copy.hw.hal_row_num;
    const int32_t cols = p->hw_project_copy.hw.hal_col_num;
    const int32_t r0 = std::max(f.fod_rx_start, 0);
    const int32_t r1 = std::min(f.fod_rx_end, rows - 1);
    const int32_t c0 = std::max(f.fod_tx_start, 0);
    const int32_t c1 = std::min(f.fod_tx_end, cols - 1);
    const int32_t* map = filter_diff_map();
    int64_t total = 0;
    int64_t covered = 0;
    if (map != nullptr) {
        for (int32_t r = r0; r <= r1; ++r) {
            for (int32_t c = c0; c <= c1; ++c) {
                ++total;
                if (map[r * cols + c] > f.fod_peak_thd) ++covered;
            }
        }
    }
    // Multiplying instead of dividing avoids rounding. A 4 by 4 window with an overlap of 40 needs
    // 640: 7 covered cells give 700 and pass, 6 give 600 and fail. With no map or an empty window
    // both sides are 0 and the test passes, leaving the decision to the position.
    return covered * 100 >= total * f.fod_area_overlap;
}

void leave_area(touch_param* p, report_point& r, int i) {
    fod_write_downup(0);
    p->fod_status &= ~bit(i);
    p->fod_down = 0;
    r.flags[REPORT_FLAG_WIDTH] = 0;
    fod_centred() = 0;
}

void area_check(touch_param* p, point_report* report, const sensor& sn) {
    for (int i = 0; i < kSlots; ++i) {
        report_point& r = report->points[i];
        if (r.need_report != 0) {
            if (r.touch_status == 0) {
                if (p->fod_status & bit(i)) leave_area(p, r, i);
                fod_centred() = 0;
            } else {
                // Judged only in the frame with status 1, so a finger that slides in from far away
                // stays refused until it goes down again. For a width of 2460 the half side is
                // 3354; the product is widened to 64 bits before dividing.
                if (r.touch_status == 1) {
                    const int32_t m = static_cast<int32_t>(static_cast<int64_t>(sn.x_size) * 30 / 22);
                    fod_centred() = in_square(sn, r.abs_x, r.abs_y, m) ? 1 : 0;
                }
                const bool held = (p->fod_status & bit(i)) != 0;
                // Coverage is needed only to start a press; a held finger keeps it by position.
                if (inside(sn, r.abs_x, r.abs_y) && (held || holds_window(p)) && fod_centred()) {
                    p->fod_status |= bit(i);
                    if (!p->fod_down) fod_write_downup(1);
                    p->fod_down = 1;
                    r.flags[REPORT_FLAG_WIDTH] = 1;
                } else if (held) {
                    // The release square reaches beyond the sensor, so a finger on the border does
                    // not toggle. For a width of 2460 the half side is 1341 against the sensor's
                    // 1230: 1300 from the centre stays held, 1342 releases.
                    const int32_t t = static_cast<int32_t>(static_cast<int64_t>(sn.x_size) * 12 / 22);
                    if (!in_square(sn, r.abs_x, r.abs_y, t)) {
                        if (p->fod_down) fod_write_downup(0);
                        p->fod_status &= ~bit(i);
                        p->fod_down = 0;
                        r.flags[REPORT_FLAG_WIDTH] = 0;
                        fod_centred() = 0;
                    }
                }
            }
        }
        // Catches a held finger whose lift came without an event. After a reported lift the bit is
        // already clear, so the up is not sent twice.
        if (r.touch_status == 0 && (p->fod_status & bit(i))) leave_area(p, r, i);
    }
}

}  // namespace

// Resets only the landing flag; the other fingerprint state lives in the parameter block.
void fod_state_reset() { fod_centred() = 0; }

}  // namespace thp::filters

using namespace thp::filters;

extern "C" {

// The send result is dropped, so callers update fod_down whether or not the command got through.
void fod_write_downup(int v) {
    thp_app_log(THP_LOG_STATE, "%s:write fod %d", "fod_write_downup", v);
    (void)filter_send_ic_cmd(IC_CMD_FOD, v);
}

int fod_check_report(struct FRAME_DATA* frame, struct touch_param* p,
                     struct point_report* report) {
    if (p == nullptr || report == nullptr) return 0;
    if (p->skip_report_frame) return 0;
    if (report->release_all_request && report->point_num == 0) {
        release_all_step(frame, p, report);
        return 0;
    }
    const bool woke = frame != nullptr && frame->driver_word != 0;
    // The unsigned cast makes a negative frame count huge, which keeps it out of the wake-up
    // window.
    if (static_cast<uint32_t>(p->framecnt_after_resume) <= 2 && !p->fod_resume_check && woke &&
        p->fod_status == 0) {
        p->fod_resume_check = 1;
        thp_app_log(THP_LOG_STATE, "%s:need check resume fod", "fod_check_report");
    }
    const sensor sn = sensor_of(p);
    if (p->fod_resume_check && report->point_num != 0) capture_waking_finger(p, report, sn);
    // Tested after the capture so that a finger just taken is handled in the same frame. While a
    // capture lasts, area_check does not run.
    if (p->fod_resume_pressed) {
        resume_reporting(p, report, sn);
        return 0;
    }
    // A finger still held passes even with the support off, so that its release can be processed.
    if ((p->fod_support == FOD_SUPPORT_OFF || p->fod_support == FOD_SUPPORT_NO_AREA_CHECK) &&
        p->fod_status == 0)
        return 0;
    area_check(p, report, sn);
    if (p->alg_debug_level == 2)
        thp_app_log(THP_LOG_STATE, "%s:fod_check_report OK", "fod_check_report");
    return 0;
}

}  // extern "C"
