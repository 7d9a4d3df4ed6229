// The water state machine: isolated positive spots next to isolated negative spots in the
// difference map, confirmed over several frames, raise a water score of 0 to 300 that decays with
// how quiet the map is; while it is above 0 the panel is in water mode. It also chooses the active
// water thresholds by hysteresis and drops weak peaks in water mode.
#include "alg_detail.h"
#include "thp_log.h"
#include "thp_param.h"
#include "water_detail.h"

#include <cstdlib>

using alg_detail::inside;
using alg_detail::kNeighbours;
using alg_detail::node;

namespace {

constexpr int32_t kScoreMax = 300;
// It lies far below the doubled self-line thresholds it is compared with in decay_step, which must
// be at least 1 there, so a frame without usable lines cannot pass that test.
constexpr int32_t kNoLine = -32767;
constexpr int kWorkPeaks = ALG_MAX_PEAKS - 1;  // at most 31 of each sign, as the peak search

// Module state, kept for the life of the process.
int32_t g_score = 0;
// Grows on entry frames up to the needed count, and goes back to 0 on a frame that meets neither
// the entry condition nor the drop rule, or on a noisy one.
int32_t g_enter_count = 0;
int32_t g_drop_count = 0;
int32_t g_mode_last = 0;
int32_t g_sc_tx_max = kNoLine;
int32_t g_sc_rx_max = kNoLine;

// The working peaks of one decision: the frame's own, or those of the unsmoothed map.
struct work_peaks {
    mc_peak_point pos[ALG_MAX_PEAKS];
    mc_peak_point neg[ALG_MAX_PEAKS];
    int pos_num;
    int neg_num;
    int32_t pos_area;
    int32_t neg_area;
    int32_t max;  // G
    int32_t min;  // H
    // Borrowed from the context, not owned. The tx and rx of the peaks above index this same map,
    // so the two must be set together.
    const int32_t* map;
};

// Refilled by water_sts_check before it is read, so nothing carries over between frames. Being
// shared, it allows only one decision at a time.
work_peaks g_work;

// The peak scan of the peak search on the unsmoothed map, with the thresholds as configured.
void scan_raw_peaks(const alg_context* ctx, work_peaks& w) {
    const touch_param* p = ctx->param;
    const int32_t tpos = p->mc_peak_thd_cur, tneg = p->threshold1.mc_neg_peak_thd;
    const int32_t area_thd = p->big_area_param.mc_area_thd;
    const int32_t neg_area_thd = p->big_area_param.mc_neg_area_thd;
    const int32_t* map = ctx->raw_diff_map;
    w.pos_num = w.neg_num = 0;
    w.pos_area = w.neg_area = 0;
    w.max = -32767;
    w.min = 32767;
    w.map = map;
    for (int rx = 0; rx < ctx->rx_num; ++rx) {
        for (int tx = 0; tx < ctx->tx_num; ++tx) {
            const int32_t v = map[node(ctx, tx, rx)];
            if (v >= w.max)
                w.max = v;
            else if (v <= w.min)
                w.min = v;
            // This skips the area counts below as well as the peak test. With tpos at 200 and
            // area_thd at 100, a node of 150 is not counted in pos_area.
            if (!(v >= tpos || v == 0 || v <= tneg)) continue;
            bool top = true, bottom = true;
            // Off-map neighbours do not vote, so an edge node can be a peak. Only a strictly
            // larger or smaller neighbour disqualifies, so equal nodes of a flat top are each
            // recorded.
            for (const auto& n : kNeighbours) {
                const int ntx = tx + n[0], nrx = rx + n[1];
                if (!inside(ctx, ntx, nrx)) continue;
                const int32_t u = map[node(ctx, ntx, nrx)];
                if (v < u) top = false;
                if (v > u) bottom = false;
            }
            // Stays null once the list is full: later peaks in scan order are left out, while
            // their nodes still count towards the areas.
            mc_peak_point* record = nullptr;
            if (v >= tpos && top) {
                if (w.pos_num < kWorkPeaks) record = &w.pos[w.pos_num++];
            } else if (v <= tneg && bottom) {
                if (w.neg_num < kWorkPeaks) record = &w.neg[w.neg_num++];
            }
            if (record != nullptr) {
                *record = mc_peak_point{};
                record->rx = rx;
                record->tx = tx;
                record->value = record->ref_value = v;
                record->valid = record->keep = 1;
            }
            if (v > area_thd)
                ++w.pos_area;
            else if (v < neg_area_thd)
                ++w.neg_area;
        }
    }
}

// Copies the keep flags as they stand, so peaks already dropped still count in pos_num but are
// passed over by kept_peak_at and drop_rule.
void copy_frame_peaks(const alg_context* ctx, work_peaks& w) {
    const alg_frame_summary& s = ctx->summary;
    w.pos_num = s.mc_peak_num < kWorkPeaks ? s.mc_peak_num : kWorkPeaks;
    w.neg_num = s.neg_peak_num < kWorkPeaks ? s.neg_peak_num : kWorkPeaks;
    for (int i = 0; i < w.pos_num; ++i) w.pos[i] = ctx->peak_list[i];
    for (int i = 0; i < w.neg_num; ++i) w.neg[i] = ctx->neg_peak_list[i];
    w.pos_area = s.pos_area_num;
    w.neg_area = s.neg_area_num;
    w.max = s.diff_max;
    w.min = s.diff_min;
    w.map = ctx->diff_map;
}

void self_line_maxima(const alg_context* ctx) {
    g_sc_tx_max = g_sc_rx_max = kNoLine;
    if (!ctx->sc_valid || ctx->rx_num + ctx->tx_num > ALG_MAX_LINES) return;
    for (int t = 1; t <= ctx->tx_num - 2; ++t)
        if (ctx->sc_diff[ctx->rx_num + t] > g_sc_tx_max)
            g_sc_tx_max = ctx->sc_diff[ctx->rx_num + t];
    for (int r = 1; r <= ctx->rx_num - 2; ++r)
        if (ctx->sc_diff[r] > g_sc_rx_max) g_sc_rx_max = ctx->sc_diff[r];
}

// Has no bounds check. spot_scan stays one node inside the border and drop_rule two, so their
// neighbour reads remain on the map.
int32_t at(const alg_context* ctx, const int32_t* map, int tx, int rx) {
    return map[node(ctx, tx, rx)];
}

struct spot_counts {
    int o = 0;              // isolated positive spots
    int t = 0;              // ... of them on a kept working peak
    int s = 0;              // isolated negative spots
    int32_t u = INT32_MIN;  // largest 3x3 sum of the nodes looked at
};

bool kept_peak_at(const work_peaks& w, int tx, int rx) {
    for (int i = 0; i < w.pos_num; ++i)
        if (w.pos[i].keep && w.pos[i].tx == tx && w.pos[i].rx == rx) return true;
    return false;
}

// Tests every inner node that reaches D in magnitude. Such nodes also feed the largest 3x3 sum,
// even if they turn out not to be isolated; with none, u keeps INT32_MIN and decay_step's sum test
// fails.
spot_counts spot_scan(const alg_context* ctx, const work_peaks& w, int32_t D) {
    spot_counts c;
    const int32_t sum_thd = ctx->param->water_check.water_peak_sum_thd;
    static constexpr int kCross[4][2] = {{0, -1}, {0, 1}, {-1, 0}, {1, 0}};
    for (int rx = 1; rx <= ctx->rx_num - 2; ++rx) {
        for (int tx = 1; tx <= ctx->tx_num - 2; ++tx) {
            const int32_t V = at(ctx, w.map, tx, rx);
            if (std::abs(V) < D) continue;
            int32_t s9 = V;
            for (const auto& n : kNeighbours) s9 += at(ctx, w.map, tx + n[0], rx + n[1]);
            if (s9 > c.u) c.u = s9;
            bool cross_pos = true, cross_neg = true;
            for (const auto& n : kCross) {
                const int32_t m = at(ctx, w.map, tx + n[0], rx + n[1]);
                // The cross form wants the four side neighbours below D and at least D under V.
                // With D 100 and V 250, a side neighbour of 99 passes and one of 120 fails.
                if (!(m < D && m + D <= V)) cross_pos = false;
                if (!(m > -D && m - D >= V)) cross_neg = false;
            }
            bool ring_pos = true, ring_neg = true;
            for (const auto& n : kNeighbours) {
                const int32_t m = at(ctx, w.map, tx + n[0], rx + n[1]);
                // The ring form lets neighbours exceed D but wants all eight at least D under V.
                // With D 100 and V 250, every neighbour may be up to 150.
                if (!(m + D <= V)) ring_pos = false;
                if (!(m - D >= V)) ring_neg = false;
            }
            // The sum limit keeps a broad positive area from counting as a spot; negative spots
            // have no such limit. A node exactly at D fed the sum above but is not counted.
            if (V > D && (cross_pos || ring_pos) && s9 < sum_thd) {
                ++c.o;
                if (kept_peak_at(w, tx, rx)) ++c.t;
            } else if (V < -D && (cross_neg || ring_neg)) {
                ++c.s;
            }
        }
    }
    return c;
}

// The peak stands alone in the scanned map: its neighbours fall off on enough sides.
bool stands_alone(const alg_context* ctx, const int32_t* map, int tx, int rx, int32_t D) {
    const int32_t V = at(ctx, map, tx, rx);
    const int32_t U = at(ctx, map, tx, rx - 1), Dn = at(ctx, map, tx, rx + 1);
    const int32_t L = at(ctx, map, tx - 1, rx), R = at(ctx, map, tx + 1, rx);
    const int32_t UL = at(ctx, map, tx - 1, rx - 1), UR = at(ctx, map, tx + 1, rx - 1);
    const int32_t DL = at(ctx, map, tx - 1, rx + 1), DR = at(ctx, map, tx + 1, rx + 1);
    if (U < D && Dn < D && L < D && R < D) return true;
    if (((UL < D && DR < D) || (UR < D && DL < D)) && ((U < D && Dn < D) || (L < D && R < D)))
        return true;
    // With one axis to go by, one side must be below D and the other below a quarter of the peak.
    // For D 100 that is 120 at a peak of 480, looser than D, but 50 at a peak of 200, stricter.
    const int32_t q = V / 4;
    return (U < D && Dn < q) || (L < D && R < q) || (L < q && R < D) || (U < q && Dn < D);
}

// Only judges the current frame; water_sts_check counts how many frames it holds. After the gates
// it looks for moderate peaks with weak self lines, together with at least one negative peak.
bool drop_rule(const alg_context* ctx, const work_peaks& w, int32_t D) {
    const touch_param* p = ctx->param;
    const tp_water_check& wc = p->water_check;
    const int C = ctx->tx_num, R = ctx->rx_num;
    if (p->project_infor.project_vendor_id != 11 || !ctx->sc_valid) return false;
    // Thresholds of -1, 0 and 1 all halve to 0 in the integer division below, which would leave
    // the line test without a real limit, so the rule is off for them.
    if (wc.water_sc_tx_thd >= -1 && wc.water_sc_tx_thd <= 1) return false;
    if (wc.water_sc_rx_thd >= -1 && wc.water_sc_rx_thd <= 1) return false;
    if (p->glove_state != 0 || w.pos_area > 80) return false;
    const int32_t pos = ctx->summary.pos_area_num, neg = ctx->summary.neg_area_num;
    // With 70 positive and 40 negative area nodes the rule goes on outside game mode but stops in
    // it; with 70 and 50 it stops in both.
    if (p->game_mode ? pos > 65 : !(pos < 66 || neg <= 45)) return false;

    int i = 0, j = 0, n = 0;
    for (int k = 0; k < w.pos_num; ++k) {
        const mc_peak_point& pk = w.pos[k];
        // The margin of two nodes also guarantees stands_alone its eight neighbours.
        if (!pk.keep || pk.value >= 7 * D || pk.tx < 2 || pk.tx >= C - 2 || pk.rx < 2 ||
            pk.rx >= R - 2)
            continue;
        const bool lines = ctx->sc_diff[R + pk.tx] > wc.water_sc_tx_thd / 2 &&
                           ctx->sc_diff[pk.rx] > wc.water_sc_rx_thd / 2;
        // The two counts are independent: one peak can raise both, or different peaks can raise
        // one each.
        if (!lines) ++i;
        if (stands_alone(ctx, w.map, pk.tx, pk.rx, D)) ++j;
    }
    for (int k = 0; k < w.neg_num; ++k) {
        const mc_peak_point& pk = w.neg[k];
        if (pk.keep && pk.value > -7 * D && pk.tx > 1 && pk.tx < C - 2 && pk.rx > 1 &&
            pk.rx < R - 2)
            ++n;
    }
    const int fingers = p->water_mode == 1 ? 2 : 1;
    return (i > 1 || (i == 1 && j >= 1)) && n >= 1 && ctx->last_finger_num <= fingers;
}

// Returns the points to take off this frame, 0 to hold the score. The branch order matters, as a
// deep negative with a small maximum must be caught first. With D 100 and G 150, H of -500 is
// below -450 and gives 50; with G 180 it is not below -540 and gives 20.
int32_t decay_step(const alg_context* ctx, const work_peaks& w, const spot_counts& c, int32_t D) {
    const tp_water_check& wc = ctx->param->water_check;
    const int32_t G = w.max, H = w.min;
    int32_t I;
    if (G < 2 * D && H < -4 * D)
        I = H < -3 * G ? 50 : 20;
    else if (G < D / 2 && H > -(D / 2))
        I = 5;
    else if (G < D && H > -D)
        I = 2;
    else
        I = H > -(D / 2) && G > 5 * D && w.pos_num == 1 && wc.water_peak_sum_thd < c.u ? 1 : 0;
    // Since G is above 4 * D, the base here is 0 or 1, so a single strong peak backed by both self
    // directions takes off 5 or 6 points: a full score lasts 60 or 50 such frames.
    if (wc.water_sc_rx_thd >= 1 && wc.water_sc_tx_thd >= 1 && ctx->sc_valid && H > -D &&
        G > 4 * D && w.pos_num == 1 && g_sc_tx_max > 2 * wc.water_sc_tx_thd &&
        g_sc_rx_max > 2 * wc.water_sc_rx_thd)
        I += 5;
    return I;
}

void choose_thresholds(touch_param* p, int32_t M) {
    tp_water_check& wc = p->water_check;
    // Outside water mode both states and the active thresholds keep their last values. Unordered
    // lgm bounds stop the film choice too.
    if (!(wc.water_lgm_lower_thd < wc.water_lgm_upper_thd) || p->water_mode == 0) return;
    // Between the bounds the state is kept. With bounds of 300 and 400, a maximum of 250 sets it,
    // 350 leaves it set and 420 clears it.
    if (M < wc.water_lgm_lower_thd)
        p->water_lgm_state = 1;
    else if (M > wc.water_lgm_upper_thd)
        p->water_lgm_state = 0;
    if (M < wc.water_film_lower_thd)
        p->water_film_state = 1;
    else if (M > wc.water_film_upper_thd)
        p->water_film_state = 0;
    const bool lgm = p->water_lgm_state != 0;
    wc.water_peak_thd = lgm ? wc.water_peak_thd_lgm : wc.water_peak_thd_cfg;
    wc.water_dynamic_high_thd = lgm ? wc.water_dynamic_high_thd_lgm : wc.water_dynamic_high_thd_cfg;
    wc.water_dynamic_low_thd = lgm ? wc.water_dynamic_low_thd_lgm : wc.water_dynamic_low_thd_cfg;
    wc.finger_touch_thd = lgm ? wc.finger_touch_thd_lgm : wc.finger_touch_thd_cfg;
    wc.water_sc_dynamic_thd_ratio =
            lgm ? wc.water_sc_dynamic_thd_ratio_lgm : wc.water_sc_dynamic_thd_ratio_cfg;
    // Film wins over the choice above, whatever the lgm state. The offset is taken from the lgm
    // values, not the active ones, so it does not add up over frames: 300 gives 230 each time.
    if (p->water_film_state) {
        wc.water_peak_thd = wc.water_peak_thd_lgm - 70;
        wc.water_dynamic_high_thd = wc.water_dynamic_high_thd_lgm - 70;
        wc.water_dynamic_low_thd = wc.water_dynamic_low_thd_lgm - 70;
        wc.finger_touch_thd = wc.finger_touch_thd_lgm - 70;
        wc.water_sc_dynamic_thd_ratio = wc.water_sc_dynamic_thd_ratio_lgm;
    }
}

void publish(alg_context* ctx) {
    touch_param* p = ctx->param;
    // Cleared only after water_sts_check has used it for the score, so a count raises the score
    // once.
    p->water_drop_blocks = 0;
    // In replay the mode is not derived from the score, which still moves; a set rule flag can
    // only turn the mode off.
    if (p->replay_mode == 0) {
        p->water_mode = g_score > 0 ? 1 : 0;
        if (p->water_mode != g_mode_last) {
            if (p->water_mode)
                thp_alg_log(THP_LOG_STATE, "%s:enter water mode, type:%d", "water_sts_check",
                            p->water_mode);
            else
                thp_alg_log(THP_LOG_STATE, "%s:exit water mode", "water_sts_check");
        }
        g_mode_last = p->water_mode;
        p->water_sc_check_mode = p->water_mode ? 2 : 0;
        p->water_move_level = p->water_mode ? 1 : 0;
        p->water_rule_flag = 0;
    } else if (p->water_rule_flag) {
        p->water_mode = 0;
    }
    if (alg_detail::debug_level_2(ctx))
        thp_alg_log(THP_LOG_STATE, "%s:water_sts_check OK", "water_sts_check");
}

}  // namespace

int32_t water_sc_tx_max(void) {
    return g_sc_tx_max;
}
int32_t water_sc_rx_max(void) {
    return g_sc_rx_max;
}
int32_t water_score_get(void) {
    return g_score;
}
int32_t water_enter_count_get(void) {
    return g_enter_count;
}

// g_work needs no reset because it is refilled before use. The water fields in the parameters are
// left alone.
void water_state_statics_reset(void) {
    g_score = g_enter_count = g_drop_count = g_mode_last = 0;
    g_sc_tx_max = g_sc_rx_max = kNoLine;
}

void water_sts_check(alg_context* ctx) {
    touch_param* p = ctx->param;
    const int32_t D = p->water_check.water_check_thd;
    // A zero threshold turns the check off before anything is touched, so the score and mode stay
    // as they were.
    if (D == 0) return;

    // Noise gate. The rules' check mode and movement level go with water mode: left at 2 and 1
    // they would keep the self-line check and the water movement level of a panel that is dry.
    if ((p->charging != 0 && ctx->noise_level == 3) || ctx->frame_info.noise_M >= 2) {
        g_score = 0;
        g_enter_count = 0;
        p->water_mode = 0;
        p->water_flag = 0;
        p->water_sc_check_mode = 0;
        p->water_move_level = 0;
        return;
    }

    // Must come before decay_step, which reads the two maxima.
    self_line_maxima(ctx);
    work_peaks& w = g_work;
    if (ctx->diff_smoothed)
        scan_raw_peaks(ctx, w);
    else
        copy_frame_peaks(ctx, w);
    const int32_t G = w.max, H = w.min;

    const spot_counts c = spot_scan(ctx, w, D);
    int need = 3;
    bool pattern;
    // When every working peak is an isolated spot, twice as many frames are asked for. No peaks
    // and no spots also land here, so an entry by the water bit alone then takes 6 frames.
    if (c.o == c.t && c.t == w.pos_num) {
        need = 6;
        pattern = true;
    } else {
        // With 3 isolated spots, 1 of them on a kept peak, and 3 peaks, 2 peaks are left over and
        // the pattern holds.
        pattern = c.o > c.t && w.pos_num - c.t < 3;
    }

    p->water_flag = 0;
    // Takes whichever limit is nearer zero. With a threshold of -200, G of 300 gives -150 and G of
    // 600 gives -200.
    const int32_t neg_limit =
            p->threshold1.mc_neg_peak_thd > -(G / 2) ? p->threshold1.mc_neg_peak_thd : -(G / 2);
    const bool entry = (c.s >= 1 && pattern && c.o >= 2 && H < neg_limit) ||
                       ctx->frame_info.ic_water_bit != 0 || p->water_check_state != 0;
    bool set_score = false;
    if (entry) {
        // The score is set on the need-th consecutive frame.
        if (g_enter_count < need) ++g_enter_count;
        set_score = g_enter_count >= need;
    } else if (drop_rule(ctx, w, D)) {
        // The first eleven drop-rule frames only count; the twelfth finds 11 and sets the score,
        // and later ones keep setting it.
        if (g_drop_count > 11) {
            set_score = true;
        } else {
            set_score = g_drop_count == 11;
            ++g_drop_count;
        }
    } else {
        // The score decays only in this branch; entry frames still short of the needed count hold
        // it.
        g_enter_count = g_drop_count = 0;
        if (g_score > 0) {
            const int32_t I = decay_step(ctx, w, c, D);
            g_score = g_score > I ? g_score - I : 0;
        }
    }

    if (set_score) {
        g_score = kScoreMax;
        p->water_flag = 1;
    } else if (g_score > 0 && p->water_drop_blocks > 0) {
        // Needs a score above 0, so dropped blocks can prolong water mode but not start it. A
        // score of 289 becomes 299, and 290 goes straight to 300.
        g_score = g_score > kScoreMax - 11 ? kScoreMax : g_score + 10;
    }

    // Has to precede the threshold choice, which reads the mode set here; the peak drop below then
    // uses both results.
    publish(ctx);
    choose_thresholds(p, ctx->summary.diff_max);

    if (p->water_mode) {
        const int peaks =
                ctx->summary.mc_peak_num < ALG_MAX_PEAKS ? ctx->summary.mc_peak_num : ALG_MAX_PEAKS;
        for (int i = 0; i < peaks; ++i)
            if (ctx->peak_list[i].value < p->water_check.water_peak_thd) ctx->peak_list[i].keep = 0;
    }
}
