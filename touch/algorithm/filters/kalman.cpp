// The per-finger Kalman filter of the point filter chain: a constant-velocity model in x and y
// with a process noise that follows the finger's motion and a fading factor that follows the
// innovation, tuned per frame by the finger's speed class.
#include "alg_detail.h"
#include "alg_geometry.h"
#include "alg_tracking.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

using namespace alg_detail;

namespace {

// Matrices are 4 x 4, row by row, so the diagonal sits at every fifth element.
void identity(float* m) {
    std::memset(m, 0, 16 * sizeof(float));
    m[0] = m[5] = m[10] = m[15] = 1.0f;
}

// m and t must be different arrays, since elements are written before all have been read.
void transpose(const float* m, float* t) {
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) t[j * 4 + i] = m[i * 4 + j];
}

void diag(float* m, float a, float b, float c, float d) {
    std::memset(m, 0, 16 * sizeof(float));
    m[0] = a;
    m[5] = b;
    m[10] = c;
    m[15] = d;
}

// A divisor from the configuration, never below 1.
float divisor(int64_t v) {
    return static_cast<float>(v < 1 ? 1 : v);
}

// Starts the state at the measured point with zero velocity; X holds x, its velocity, y, its
// velocity. Position gets the larger starting variance, so the first moves are followed closely.
void init_finger(alg_context* ctx, int s, float zx, float zy) {
    kalman_state& k = ctx->kalman[s];
    k.X[0] = zx;
    k.X[1] = 0;
    k.X[2] = zy;
    k.X[3] = 0;
    k.w = 0.01f;
    diag(k.Q, 0.01f, 0.001f, 0.01f, 0.001f);
    diag(k.P, 10, 2, 10, 2);
    k.lambda = k.prev_lambda = 1.0f;
    k.innovation_ms[0] = k.innovation_ms[1] = 0;
    // kalman_tune_update must have run for this slot first, as it sets noise. R is written only
    // here, so it stays the same for the whole touch.
    const float r = ctx->kalman_tunes[s].noise;
    std::memset(k.R, 0, sizeof k.R);
    k.R[0] = k.R[3] = r * r;
    k.R[4] = k.R[7] = r;
}

}  // namespace

// Picks the two divisors that control smoothing. A larger q_div lowers the process noise and a
// larger lamda_div keeps the fading factor near 1; both make the output smoother but slower to
// follow.
void kalman_tune_update(alg_context* ctx, int s) {
    const touch_param* p = ctx->param;
    finger_slot& f = ctx->finger_slots[s];
    kalman_tune& t = ctx->kalman_tunes[s];
    const track_point* newest = finger_history_get(&f.history, 0);
    const int32_t b = newest != nullptr ? newest->pos_count : 0;

    // Exactly one of c and ch is non-zero: c scales the minimum divisors in tenths, so 40 means
    // four times, while ch divides ten times the maximum, so 10 means the maximum itself.
    int c = 10, ch = 0;
    if (f.state == SLOT_DOWN) {
        t.hold = 0;
        c = 4;
        ch = 0;
    } else {
        const int32_t a = f.speed_avg, a1 = f.speed_avg_prev, a2 = f.speed_avg_prev2;
        if (a < 101) {
            if (std::abs(a - a1) < 11)
                c = 40;
            else if (a - a1 >= 11)
                c = 20;
            else
                c = 10;
            // Three slow frames get the heaviest smoothing, except while the finger has just begun
            // to slow down, where that would leave the output lagging behind.
            if (a <= 14 && a1 <= 14 && a2 <= 14) {
                if (a < a1 && a1 >= 5 && a1 <= 9 && a >= 5 && a <= 9 && a2 >= a1) {
                    c = 20;
                    ch = 0;
                } else {
                    c = 0;
                    ch = 10;
                }
                if (a < a1 && a2 >= a1 && a >= 1 && a <= 4) {
                    c = 50;
                    ch = 0;
                }
            }
        }
    }
    // Game mode cuts the resting divisors to a fifth of the maximum, trading smoothness for
    // response.
    if (p->game_mode && c == 0 && ch == 10) ch = 50;
    const int32_t edge = p->point_filter.skip_first_frame.edge_pixel;
    const bool near_border = f.raw_x < edge || f.raw_y < edge || f.raw_x > ctx->x_res - edge ||
                             f.raw_y > ctx->y_res - edge;
    // Comes after the game mode step, so near a border the full maximum applies there too.
    if (near_border && p->edge.edge_coor_optimize_en == 1) {
        c = 0;
        ch = 10;
    }
    int e, d;
    // These cases override the speed class in order of priority. With a maximum of 40, d 1 gives
    // 400, d 2 gives 200 and d 10 gives 40.
    if (ctx->nf_hold_count != 0 && b > p->jitter.big_thumb_area_thd / 2) {
        e = 0;
        d = 1;
    } else if (ctx->nf_hold_count != 0) {
        e = 0;
        d = 2;
    } else if (p->water_mode == 1) {
        e = 0;
        d = 10;
    } else {
        e = c;
        d = ch;
    }
    if (p->game_mode && newest != nullptr) {
        const int32_t h = newest->bottom - newest->top, wd = newest->right - newest->left;
        // A contact much longer one way than the other is smoothed most, whatever was chosen
        // above. A height of 3 needs a width of at least 6, since (5 * 3 + 5) / 3 is 6.
        if ((h > 1 && wd >= (5 * h + 5) / 3) || (h > 0 && wd >= 3 * h + 3) ||
            (wd > 1 && h >= (5 * wd + 5) / 3) || (wd > 0 && h >= 3 * wd + 3)) {
            e = 0;
            d = 1;
        }
    }
    const auto& kf = p->point_filter.kalman_filter;
    float lamda_div = t.lamda_div, q_div = t.q_div;
    if (e != 0 && d == 0) {
        // The product is formed in 64 bits so that a large configured value cannot overflow it.
        lamda_div = divisor(static_cast<int64_t>(e) * kf.finger_kalman_lamda_div_min / 10);
        q_div = divisor(static_cast<int64_t>(e) * kf.finger_kalman_q_div_min / 10);
    } else if (e == 0 && d != 0) {
        lamda_div = divisor(static_cast<int64_t>(kf.finger_kalman_lamda_div_max) * 10 / d);
        q_div = divisor(10 * static_cast<int64_t>(kf.finger_kalman_q_div_max) / d);
    }
    if (lamda_div < 1.0f) lamda_div = 1.0f;
    if (q_div < 1.0f) q_div = 1.0f;
    if (f.state == SLOT_MOVE) {
        // Stronger smoothing is delayed: hold goes 2, 1, 0 and the rise takes effect on the third
        // such frame in a row. A drop applies at once, so a finger that starts to move is not held
        // back.
        if (q_div > t.prev_q_div && lamda_div > t.prev_lamda_div) {
            t.hold = t.hold > 0 ? t.hold - 1 : 2;
        } else if (q_div <= t.prev_q_div && lamda_div <= t.prev_lamda_div) {
            t.hold = 0;
        }
        if (t.hold >= 1) {
            q_div = t.prev_q_div;
            lamda_div = t.prev_lamda_div;
        }
    }
    t.q_div = q_div;
    t.lamda_div = lamda_div;
    // While held, these are the old divisors again, so the next frame still compares against the
    // values in use.
    t.prev_q_div = q_div;
    t.prev_lamda_div = lamda_div;
    t.noise = 1.0f;
}

// Builds the predicted covariance as lambda * F * P * Ft + Q / 8, using the w and lambda that the
// previous frame left behind.
void kalman_predict_cov(alg_context* ctx, int s) {
    kalman_state& k = ctx->kalman[s];
    kalman_work& wk = ctx->kalman_work;
    // Velocity gets a tenth of the position noise: w 0.8 gives 0.8 and 0.08, of which 0.1 and 0.01
    // are added below.
    diag(k.Q, k.w, k.w / 10.0f, k.w, k.w / 10.0f);
    float FP[16], Ft[16], lam[16], q8[16];
    mat_mul(wk.F, k.P, FP, 4, 4);
    transpose(wk.F, Ft);
    // The unscaled product stays in the work area because kalman_adapt_lambda divides by it later
    // in the frame.
    mat_mul(FP, Ft, wk.FPFt, 4, 4);
    mat_scale(wk.FPFt, lam, 4, 4, k.lambda);
    mat_scale(k.Q, q8, 4, 4, 0.125f);
    mat_add(lam, q8, wk.P_pred, 4, 4);
}

// Raises the fading factor when the innovation is larger than the noise explains, so the next
// prediction trusts the model less and the measurement more.
void kalman_adapt_lambda(alg_context* ctx, int s) {
    kalman_state& k = ctx->kalman[s];
    const kalman_work& wk = ctx->kalman_work;
    const float c0 = wk.FPFt[0], c2 = wk.FPFt[10];
    for (int a = 0; a < 2; ++a)
        k.innovation_ms[a] =
                (wk.innovation[a] * wk.innovation[a] + 0.95f * k.innovation_ms[a]) / 1.95f;
    const float f = k.Q[0] + k.R[0];
    const float g = k.Q[10] + k.R[3];
    // Without predicted variance there is nothing to scale, and the division below would fail.
    if (c0 + c2 == 0.0f) {
        k.lambda = k.prev_lambda = 1.0f;
        return;
    }
    const float lamda_div =
            ctx->kalman_tunes[s].lamda_div >= 1.0f ? ctx->kalman_tunes[s].lamda_div : 1.0f;
    float h = (k.innovation_ms[0] - f + k.innovation_ms[1] - g) / (c0 + c2) / lamda_div;
    const double prev = k.prev_lambda;
    if (!std::isfinite(h)) h = static_cast<float>(prev);
    // Lambda climbs by at most 0.02 a frame but may fall by 0.1, within 1 to 1.6. From 1.30, a
    // result of 1.9 becomes 1.32 and one of 1.0 becomes 1.20.
    if (static_cast<double>(h) > prev + 0.02)
        h = static_cast<float>(prev + 0.02);
    else if (static_cast<double>(h) <= prev - 0.1)
        h = static_cast<float>(prev - 0.1);
    if (h < 1.0f) h = 1.0f;
    if (h > 1.6f) h = 1.6f;
    k.lambda = k.prev_lambda = h;
}

// The work area is shared by all slots, so one finger must pass through every step before the next
// begins.
void kalman_smooth(alg_context* ctx) {
    const touch_param* p = ctx->param;
    if (p->point_filter.function_en.kalman_filter_smooth_en == 0) return;
    kalman_work& wk = ctx->kalman_work;
    identity(wk.I);
    identity(wk.F);
    // Adds velocity to position with a time step of one frame, so velocities are in units per
    // frame.
    wk.F[1] = 1.0f;
    wk.F[11] = 1.0f;
    for (int s = 0; s < ALG_FINGER_SLOTS; ++s) {
        finger_slot& f = ctx->finger_slots[s];
        if (f.skip_hold != 0 || f.state == SLOT_UP) continue;
        kalman_state& k = ctx->kalman[s];
        const float zx = static_cast<float>(f.out_x), zy = static_cast<float>(f.out_y);
        // Goes before init_finger, which reads the noise, and before the divisors are used further
        // down.
        kalman_tune_update(ctx, s);
        if (f.state == SLOT_DOWN) {
            init_finger(ctx, s, zx, zy);
            k.prev_out[0] = zx;
            k.prev_out[1] = zy;
            continue;
        }
        // Predict.
        float* X = k.X;
        // The product F * X written out.
        wk.predicted[0] = X[0] + X[1];
        wk.predicted[1] = X[1];
        wk.predicted[2] = X[2] + X[3];
        wk.predicted[3] = X[3];
        kalman_predict_cov(ctx, s);
        // Gain.
        const float* Pp = wk.P_pred;
        // x and y are filtered independently, so two plain divisions replace a matrix inverse. On
        // the first moving frame Pp[0] is about 12 and R[0] is 1, so roughly 92 percent of the
        // innovation is taken over.
        const float a = 1.0f / (k.R[0] + Pp[0]);
        const float b = 1.0f / (k.R[3] + Pp[10]);
        std::memset(wk.gain, 0, sizeof wk.gain);
        const float K00 = Pp[0] * a, K10 = Pp[4] * a, K21 = Pp[10] * b, K31 = Pp[14] * b;
        wk.gain[0] = K00;  // 4 x 2, row by row
        wk.gain[2] = K10;
        wk.gain[5] = K21;
        wk.gain[7] = K31;
        // Update.
        wk.innovation[0] = zx - wk.predicted[0];
        wk.innovation[1] = zy - wk.predicted[2];
        X[0] = wk.predicted[0] + K00 * wk.innovation[0];
        X[1] = wk.predicted[1] + K10 * wk.innovation[0];
        X[2] = wk.predicted[2] + K21 * wk.innovation[1];
        X[3] = wk.predicted[3] + K31 * wk.innovation[1];
        std::memset(wk.KH, 0, sizeof wk.KH);
        // Only positions are measured, so the gains fill columns 0 and 2 and the velocity columns
        // stay zero.
        wk.KH[0] = K00;
        wk.KH[4] = K10;
        wk.KH[10] = K21;
        wk.KH[14] = K31;
        float IKH[16];
        mat_sub(wk.I, wk.KH, IKH, 4, 4);
        // The standard covariance update (I - KH) * P_pred; the next frame's prediction starts
        // from it.
        mat_mul(IKH, wk.P_pred, k.P, 4, 4);
        // Process noise from the output's motion and the innovation.
        const float mx = X[0] - k.prev_out[0], my = X[2] - k.prev_out[1];
        const float ex = wk.innovation[0], ey = wk.innovation[1];
        const float q_div = ctx->kalman_tunes[s].q_div >= 1.0f ? ctx->kalman_tunes[s].q_div : 1.0f;
        // Geometric mean of the output step and the innovation, over q_div: 9 and 4 with a divisor
        // of 2 give 3. If either is zero, so is the noise of the next frame.
        k.w = std::sqrt(std::sqrt(mx * mx + my * my) * std::sqrt(ex * ex + ey * ey)) / q_div;
        // Still sees the Q and FPFt of this frame's prediction; the new w reaches Q only on the
        // next one.
        kalman_adapt_lambda(ctx, s);
        // Only the reported point is cut to whole units; the state and prev_out keep the fraction,
        // so the loss does not build up.
        f.out_x = static_cast<int32_t>(X[0]);
        f.out_y = static_cast<int32_t>(X[2]);
        k.prev_out[0] = X[0];
        k.prev_out[1] = X[2];
    }
}
