// The point filter chain after tracking: its fixed order, the speed estimate, the noise hold
// count and the output copy that hands every changed finger to the report. The smoothing steps
// and the cancel and hold-back filters live in their own files, the adaptive-area match and the
// water rules' finger check in those of their stages.
#include "alg_detail.h"
#include "alg_tracking.h"
#include "thp_log.h"
#include "water_detail.h"

#include <cmath>
#include <cstring>

using namespace alg_detail;

namespace {

// freq_no counts from 1 and selects its own noise word; the range test must come first, as 0 would
// index before the array.
bool vendor_held_frame(const alg_context* ctx) {
    if (!vendor_project(ctx->param)) return false;
    const int freq = ctx->frame_info.freq_no;
    return freq >= 1 && freq <= 3 &&
           static_cast<uint16_t>(ctx->frame_info.noise[freq - 1]) == 0xFFFE;
}

int32_t clamp(int32_t v, int32_t hi) {
    return v < 0 ? 0 : (v > hi ? hi : v);
}

}  // namespace

// Keeps the last three speeds and their mean for each changed finger. It relies on report_frames,
// which first_frame_skip() must already have updated for this frame.
void point_speed_estimate(alg_context* ctx) {
    // The factor divides the length below, so a value that is not positive is replaced by 1.
    const int32_t factor = ctx->super_resolution_factor > 0 ? ctx->super_resolution_factor : 1;
    for (finger_slot& f : ctx->finger_slots) {
        if (!f.changed) continue;
        if (f.report_frames == 1) {
            f.speed0 = f.speed1 = f.speed2 = 0;
            f.speed_avg = f.speed_avg_prev = f.speed_avg_prev2 = 0;
            continue;
        }
        if (f.report_frames <= 1) continue;
        const track_point* P = finger_history_get(&f.history, 0);
        const track_point* Q = finger_history_get(&f.history, 1);
        int64_t s = 0;
        if (P != nullptr && Q != nullptr) {
            const int64_t dt = P->time >= Q->time ? P->time - Q->time : Q->time - P->time;
            const double dx = P->dx, dy = P->dy;
            const int64_t L = static_cast<int64_t>(std::sqrt(dx * dx + dy * dy));
            // The length comes from the newest point's own dx and dy; the older point supplies
            // only the time. L = 80, factor 4 and dt = 8000 give 200 * 1000 / 8000 = 25.
            s = dt != 0 ? (L * 10 / factor) * 1000 / dt : 0;
        }
        f.speed2 = f.speed1;
        f.speed1 = f.speed0;
        f.speed0 = static_cast<int32_t>(s);
        f.speed_avg_prev2 = f.speed_avg_prev;
        f.speed_avg_prev = f.speed_avg;
        // Right after a down the older entries are still 0, so a first speed of 30 averages to 10.
        f.speed_avg = (f.speed0 + f.speed1 + f.speed2) / 3;
    }
}

// A held frame reloads the count even with no finger present, and the same call already takes one
// off: a scan_rate of 120 leaves 1199.
void nf_hold_count_update(alg_context* ctx) {
    if (ctx->finger_num == 0) ctx->nf_hold_count = 0;
    if (frame_hold_check(ctx) == 1)
        ctx->nf_hold_count = static_cast<uint16_t>(ctx->param->scan_rate * 10);
    if (ctx->nf_hold_count != 0) ctx->nf_hold_count -= 1;
}

// The position is picked by priority: alt_pos, then hold_pos, then the filtered out position,
// clamped to the panel.
void output_copy(alg_context* ctx) {
    const bool held = vendor_held_frame(ctx);
    for (int s = 0; s < ALG_FINGER_SLOTS; ++s) {
        finger_slot& f = ctx->finger_slots[s];
        output_slot& out = ctx->output_slots[s];
        if (f.changed) {
            const track_point* N = finger_history_get(&f.history, 0);
            if (held && f.state == SLOT_MOVE) f.use_hold_pos = 1;
            int32_t x = f.out_x, y = f.out_y;
            if (f.use_alt_pos) {
                x = f.alt_pos[0];
                y = f.alt_pos[1];
            } else if (f.use_hold_pos) {
                x = f.hold_pos[0];
                y = f.hold_pos[1];
            }
            x = clamp(x, ctx->x_res - 1);
            y = clamp(y, ctx->y_res - 1);
            if (f.state == SLOT_DOWN || f.state == SLOT_MOVE) {
                // The tracked point is copied whole, so its other fields reach the output, and
                // only the position is replaced.
                track_point point{};
                if (N != nullptr) point = *N;
                point.x = x;
                point.y = y;
                // A new contact must not continue the track of the previous one in this slot.
                if (f.state == SLOT_DOWN) finger_history_clear(&out.history);
                finger_history_push(&out.history, &point);
            } else if (f.state == SLOT_UP) {
                f.alt_pos[0] = f.alt_pos[1] = 0;
            }
            // Stored after use, so a held frame repeats the out position of the last changed
            // frame.
            f.hold_pos[0] = f.out_x;
            f.hold_pos[1] = f.out_y;
        }
        out.state = f.state;
        out.changed = f.changed;
        // These flags last one frame; clearing them earlier would hide the finger from the stages
        // above.
        f.changed = 0;
        f.use_alt_pos = 0;
        f.use_hold_pos = 0;
    }
}

void curve_smooth(alg_context* ctx) {
    // A scripted frame already filled the output slots.
    if (tracking_frame_scripted()) {
        alg_stage_ok("curve_smooth");
        return;
    }
    const touch_param* p = ctx->param;
    // With the bypass set, tracked fingers are output without any cancelling, holding back or
    // smoothing.
    if (ctx->filter_bypass) {
        output_copy(ctx);
        return;
    }
    if (p->expert_mode_flag) adapt_area_match(ctx);
    water_finger_check(ctx);
    point_filter(ctx);
    misc_point_filter(ctx);
    charger_noise_filter(ctx);
    // The cancel filters run before this step because it ignores slots whose changed flag they
    // cleared.
    first_frame_skip(ctx);
    forced_detection_update(ctx);
    point_speed_estimate(ctx);
    nf_hold_count_update(ctx);
    landlock_filter(ctx);
    jitter_process(ctx);
    kalman_smooth(ctx);
    alpha_filter(ctx);
    jitter_filter(ctx);
    output_copy(ctx);
    alg_stage_ok("curve_smooth");
}
