// The alpha filter: smooths a moving finger's path after the Kalman filter. Small movements stay
// inside a dead zone, larger ones are followed with a gain that ramps up and down by at most 4/32
// per frame, and the input is bent towards a straight-line prediction while the path curves
// steadily.
#include "alg_detail.h"
#include "alg_geometry.h"
#include "alg_tracking.h"
#include "thp_param.h"

#include <cmath>
#include <cstdlib>

using namespace alg_detail;

namespace {

float clampf(float v, float hi) {
    return v < 0.0f ? 0.0f : (v > hi ? hi : v);
}

// The first point passes through unfiltered. ctx is not used, which is why alpha_path_start can
// pass a null pointer.
void start_path(alg_context* ctx, alpha_state& a, int slot, int32_t px, int32_t py) {
    const float x = static_cast<float>(px), y = static_cast<float>(py);
    a.frames = 0;
    // Equal last and previous outputs mean that no step has been made yet, so the first move has
    // no direction to predict from.
    a.start_x = a.last_out_x = a.prev_x = a.out_copy_x = x;
    a.start_y = a.last_out_y = a.prev_y = a.out_copy_y = y;
    a.push_count = 1;
    finger_history_clear(&a.path);
    track_point q{};
    q.time = alg_get_frame_time_us();
    q.id = slot;
    q.x = px;
    q.y = py;
    finger_history_push(&a.path, &q);
    a.coef = 0.0f;
    a.turn_acc = 0;
    (void)ctx;
}

// The target gain of this frame, 0 to 32. A dead zone m at least as wide as the angle leaves no
// ramp: the output then follows the excess step at once.
int32_t target_gain(float step, int32_t m, int32_t theta, float pl) {
    // With m = 8 and theta = 40 the span is 32 and the ramp gives step 30 a gain of 22. A step of
    // 12 after a slow previous step (pl below 24) gets the flat middle value 16; after a fast one
    // it stays on the ramp and gets 4.
    const int32_t span = theta - m;
    const int32_t half = span / 2;
    if (theta == m || step < static_cast<float>(m)) return 0;
    int32_t t;
    if (span <= 0)
        t = 32;
    else if (static_cast<float>(m + half) <= pl || step >= static_cast<float>(m + half))
        t = static_cast<int32_t>((step - static_cast<float>(m)) * 32.0f / static_cast<float>(span));
    else
        t = half * 32 / span;
    return t < 0 ? 0 : (t > 32 ? 32 : t);
}

void push_moved(alg_context* ctx, alpha_state& a, int slot, float lx, float ly, float ox, float oy,
                int32_t rx, int32_t ry) {
    // The point before this one; it is null if the path is empty, and speed, sum and turn then
    // start from 0.
    const track_point* E = finger_history_get(&a.path, 0);
    const int64_t t = alg_get_frame_time_us();
    const int32_t lxi = static_cast<int32_t>(lx + 0.5f), lyi = static_cast<int32_t>(ly + 0.5f);
    const int32_t oxi = static_cast<int32_t>(ox), oyi = static_cast<int32_t>(oy);
    const float d = static_cast<float>(point_distance(lxi, lyi, oxi, oyi));
    track_point q{};
    q.time = t;
    q.id = slot;
    const int64_t dt = E != nullptr ? t - E->time : 0;
    // The time is in microseconds, so the speed is in pixels per millisecond: 12 pixels in 8000
    // give 1.5. Two points with the same time get 0 instead of a division by zero.
    q.speed = dt > 0 ? d * 1000.0f / static_cast<float>(dt) : 0.0f;
    const float prev_sum = E != nullptr ? E->move_sum : 0.0f;
    // Steps up to the threshold are not added, so a resting finger's jitter does not pile up as
    // travel.
    q.move_sum = d > disconnect_move_thd(ctx) ? prev_sum + d : prev_sum;
    q.speed_change = q.speed - (E != nullptr ? E->speed : 0.0f);
    // Without movement there is no angle to compute, so the last direction and turn are carried
    // on.
    if (oxi == lxi && oyi == lyi && E != nullptr) {
        q.direction = E->direction;
        q.turn = E->turn;
    } else {
        q.direction = vector_angle_deg(lxi, lyi, oxi, oyi);
        q.turn = (a.push_count >= 3 && E != nullptr) ? angle_diff_deg(q.direction, E->direction)
                                                       : 0.0f;
    }
    q.move_dis = d;
    q.dx = static_cast<int32_t>(std::fabs(lx - ox));
    q.dy = static_cast<int32_t>(std::fabs(ly - oy));
    q.x = rx;
    q.y = ry;
    finger_history_push(&a.path, &q);
}

void move_path(alg_context* ctx, alpha_state& a, int slot, int32_t pxi, int32_t pyi,
               bool expert_angle = true) {
    const touch_param* p = ctx->param;
    const auto& af = p->point_filter.alpha_filter;
    const float X = static_cast<float>(ctx->x_res), Y = static_cast<float>(ctx->y_res);
    const float px = static_cast<float>(pxi), py = static_cast<float>(pyi);
    const float lx = a.last_out_x, ly = a.last_out_y, qx = a.prev_x, qy = a.prev_y;

    // 1. Angle and fail distance.
    int32_t theta = af.alpha_angle_const;
    // The area's constant replaces the configured angle only if it is positive. Game mode below
    // overrides both.
    if (p->expert_mode_flag && expert_angle) {
        const int32_t c = adapt_area_filter_const(ctx, slot);
        if (c > 0) theta = c;
    }
    const int32_t f = p->point_filter.alpha_coef.max_fail_dis;
    int32_t f1 = f;
    if (p->game_mode) {
        f1 = f >> 1;
        const int32_t step = p->alpha_angle_step;
        theta = af.alpha_angle_const_min + step;
        if (p->film_state == 2 && theta + step <= af.alpha_angle_const_max) theta += step;
    }
    // 2. Dead zone from the edge distances.
    const int32_t ex = pxi <= ctx->x_res / 2 ? pxi : ctx->x_res - pxi;
    const int32_t ey = pyi <= ctx->y_res / 2 ? pyi : ctx->y_res - pyi;
    // The dead zone shrinks to the nearest edge distance but not below f / 2: f = 20 at 6 pixels
    // from an edge gives 10. In game mode f1 is already half, so m is f / 2 everywhere.
    int32_t m = f1 < ex ? f1 : ex;
    m = m < ey ? m : ey;
    m = m > f / 2 ? m : f / 2;
    // 3. Straight-line prediction from the last step.
    const float pl = std::fabs(lx - qx) + std::fabs(ly - qy);
    float fx = px, fy = py;
    // The prediction continues the last output step for as far as the input has moved, measured as
    // |dx| + |dy|: after a step along x, an input 8 and 6 away is predicted 14 further along x.
    // Without a last step the prediction is the input itself.
    if (pl != 0.0f) {
        const float cl = std::fabs(px - lx) + std::fabs(py - ly);
        fx = clampf(lx + (lx - qx) * cl / pl, X);
        fy = clampf(ly + (ly - qy) * cl / pl, Y);
    }
    // 4. Curvature.
    const int32_t cr = static_cast<int32_t>((py - ly) * (fx - lx) - (px - lx) * (fy - ly));
    // Deviations to the same side add up, and those to alternating sides cancel out, so noise on a
    // straight line stays near 0.
    a.turn_acc += (cr > 0) - (cr < 0);
    int32_t w;
    if (std::abs(a.turn_acc) <= 16) {
        // w is the share of the input out of 255, the rest going to the prediction. A straight
        // path gives 51, an accumulator of 8 gives 127 and 16 gives 204, so a steady curve follows
        // the finger more closely.
        w = ((std::abs(a.turn_acc) * 153) >> 4) + 51;
    } else {
        // The limit lets the accumulator turn round quickly when the curve changes direction.
        a.turn_acc = a.turn_acc > 0 ? 16 : -16;
        w = 204;
    }
    // 5. Deviation from the prediction.
    const float dev = std::fabs(py - fy) + std::fabs(px - fx);
    if (dev > static_cast<float>(af.max_dis_th)) {
        // Keeps the blended point within about max_dis_th of the input: a limit of 10 and a
        // deviation of 40 give a weight of 192, leaving 63/255 of 40, just under 10.
        const int32_t wd = 255 - static_cast<int32_t>(static_cast<float>(af.max_dis_th) * 255.0f / dev);
        if (wd > w) w = wd;
    }
    // 6. Blend.
    const float bx = (static_cast<float>(w) * px + static_cast<float>(255 - w) * fx) / 255.0f;
    const float by = (static_cast<float>(w) * py + static_cast<float>(255 - w) * fy) / 255.0f;
    // 7. Dead-zone point.
    const float step = std::fabs(bx - lx) + std::fabs(by - ly);
    // For a step inside the dead zone this point stays at the last output; otherwise it lies m
    // along the way to the blended point.
    float gx = lx, gy = ly;
    if (step != 0.0f && step > static_cast<float>(m)) {
        gx = clampf(lx + (bx - lx) * static_cast<float>(m) / step, X);
        gy = clampf(ly + (by - ly) * static_cast<float>(m) / step, Y);
    }
    // 8, 9. Gain.
    const int32_t t = target_gain(step, m, theta, pl);
    // The gain follows its target by at most 4 per frame: from 10 towards 20 it becomes 14,
    // towards 0 it becomes 6, and a target of 12 is reached at once.
    float k = a.coef;
    const float tf = static_cast<float>(t);
    if (tf > k + 4.0f)
        k += 4.0f;
    else if (tf + 4.0f < k)
        k = k > 4.0f ? k - 4.0f : 0.0f;
    else
        k = tf;
    // 10. Fast touch.
    const int32_t n = p->point_filter.alpha_filter.fast_touch_frames;
    // Near the touch-down point the gain starts at half and grows: with n = 10, frame 0 gives 0.5
    // and frame 5 gives 0.75. The reduced gain is stored, so the next ramp starts from it. An n of
    // 0 skips the division.
    if (a.frames < n &&
        std::fabs(px - a.start_x) + std::fabs(py - a.start_y) <
                static_cast<float>(p->point_filter.alpha_coef.move_dis_th))
        k = k * static_cast<float>(n + a.frames) / static_cast<float>(2 * n);
    a.frames = a.frames + 1 < 250 ? a.frames + 1 : 250;
    a.coef = k;
    // 11. Output.
    const float ox = (lx * 32.0f + (bx - gx) * k) / 32.0f;
    // Only the part beyond the dead zone is scaled. From 100 towards 130 with m = 10, a gain of 16
    // gives 110 and the full 32 gives 120, so the output trails by m.
    const float oy = (ly * 32.0f + (by - gy) * k) / 32.0f;
    const int32_t rx = static_cast<int32_t>(ox + 0.5f), ry = static_cast<int32_t>(oy + 0.5f);
    a.prev_x = lx;
    a.prev_y = ly;
    // The rounded value is kept, so the next frame starts from exactly the point that was
    // reported.
    a.last_out_x = a.out_copy_x = static_cast<float>(rx);
    a.last_out_y = a.out_copy_y = static_cast<float>(ry);
    // 12. The filtered path.
    push_moved(ctx, a, slot, lx, ly, ox, oy, rx, ry);
    // Raised only after push_moved, which uses the old count to leave the turn at 0 for the first
    // two moves.
    a.push_count += 1;
}

}  // namespace

void alpha_path_start(alpha_state& a, int id, int32_t x, int32_t y) {
    start_path(nullptr, a, id, x, y);
}

// With expert_angle set, id is also used as a finger slot to look up the area's constant; false
// keeps the path independent of the slots.
void alpha_path_move(alg_context* ctx, alpha_state& a, int id, int32_t x, int32_t y,
                     bool expert_angle) {
    move_path(ctx, a, id, x, y, expert_angle);
}

void alpha_filter(alg_context* ctx) {
    if (ctx->param->point_filter.function_en.alpha_filter_en == 0) return;
    for (int s = 0; s < ALG_FINGER_SLOTS; ++s) {
        finger_slot& f = ctx->finger_slots[s];
        // Skipped slots keep their path and gain; a new touch-down starts them afresh.
        if (f.skip_hold || f.state == SLOT_UP) continue;
        alpha_state& a = ctx->alpha[s];
        // A finger whose path was never started (the filter was switched on while it moved)
        // starts here.
        if (f.state == SLOT_DOWN || a.path.count == 0)
            start_path(ctx, a, s, f.out_x, f.out_y);
        else
            move_path(ctx, a, s, f.out_x, f.out_y);
        // Both branches have just pushed a point, so the path has a newest one.
        const track_point* newest = finger_history_get(&a.path, 0);
        f.out_x = newest->x;
        f.out_y = newest->y;
    }
}
