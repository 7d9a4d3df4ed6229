// Palm detection: a peak whose region on the smoothed map is large, a frame whose touched area is
// large, or a large domain makes the frame a palm; while a palm is in force (and for a number of
// frames after the last detection) the frame loses every peak and domain, so no finger appears.
#include "alg_detail.h"
#include "thp_log.h"
#include "thp_param.h"

namespace {

struct palm_region {
    int32_t count = 0;
    int32_t min_tx = 0;
    int32_t max_tx = 0;
};

// One quadrant sweep from (row0, col0) away from the peak: rows step by drow, columns by dcol.
// Each row runs outward until it meets a weak node at or beyond the reach column (the outermost
// column the previous qualifying node was found in); a row without a qualifying node ends it.
void sweep(const alg_context* ctx, int row0, int drow, int col0, int dcol, int32_t thr, int32_t top,
           palm_region& region) {
    const int tx = ctx->tx_num, rx = ctx->rx_num;
    const int32_t* map = ctx->smooth_map;
    int reach = col0;
    for (int row = row0; row >= 0 && row < rx; row += drow) {
        bool found = false;
        const int32_t* line = map + row * tx;
        for (int col = col0; col >= 0 && col < tx; col += dcol) {
            const int32_t v = line[col];
            if (v > thr && v <= top) {
                found = true;
                ++region.count;
                if (col < region.min_tx) region.min_tx = col;
                if (col > region.max_tx) region.max_tx = col;
                reach = col;
            } else if ((col - reach) * dcol >= 0) {
                break;
            }
        }
        if (!found) break;
    }
}

bool peak_test(const alg_context* ctx, int32_t M) {
    const tp_big_area_param& cfg = ctx->param->big_area_param;
    const int peaks =
            ctx->summary.mc_peak_num < ALG_MAX_PEAKS ? ctx->summary.mc_peak_num : ALG_MAX_PEAKS;
    for (int i = 0; i < peaks; ++i) {
        const mc_peak_point& pk = ctx->peak_list[i];
        const int32_t v = pk.value;
        const int r = pk.rx, t = pk.tx;
        if (v < M / 2 || r < 0 || t < 0 || r >= ctx->rx_num || t >= ctx->tx_num ||
            v < cfg.palm_peak_thd_min)
            continue;
        int32_t thr = v * cfg.palm_info_coe_filter / 10;
        if (thr < cfg.palm_big_area_thd_min) thr = cfg.palm_big_area_thd_min;
        palm_region region;
        region.min_tx = region.max_tx = t;
        sweep(ctx, r, -1, t, -1, thr, v, region);
        sweep(ctx, r, -1, t + 1, 1, thr, v, region);
        sweep(ctx, r + 1, 1, t, -1, thr, v, region);
        sweep(ctx, r + 1, 1, t + 1, 1, thr, v, region);
        const int32_t need = cfg.palm_info_cnt_filter + (M <= 700 ? 10 : 0);
        if (region.max_tx - region.min_tx >= 4 && region.count >= need) return true;
    }
    return false;
}

bool area_test(const alg_context* ctx) {
    const tp_big_area_param& cfg = ctx->param->big_area_param;
    const int64_t nodes = static_cast<int64_t>(ctx->tx_num) * ctx->rx_num;
    const int64_t limit = nodes * cfg.palm_pos_area_sum_radio / 10;
    const int32_t pos = ctx->summary.pos_area_num, neg = ctx->summary.neg_area_num;
    return static_cast<int64_t>(pos) + neg > limit ||
           (pos > cfg.palm_area_num_level1 && neg > cfg.palm_neg_area_num_level1);
}

bool domain_test(const alg_context* ctx, int32_t M) {
    const int domains = ctx->domain_num < ALG_MAX_DOMAINS ? ctx->domain_num : ALG_MAX_DOMAINS;
    for (int i = 0; i < domains; ++i) {
        const connected_domain& d = ctx->domains[i];
        const int32_t count = d.joined_count + 1;
        if (count > 110) return true;
        if (M < 750 && count >= 96 && d.right - d.left > 7 && d.bottom - d.top > 7) return true;
    }
    return false;
}

// The hold runs down one frame, twice as fast on a quiet map; at 0 the palm ends.
void hold_step(alg_palm_state& palm, int32_t M) {
    const int32_t h = palm.palm_hold;
    if (h <= 0) {
        palm.palm_active = 0;
        return;
    }
    palm.palm_hold = h >= 7 && M <= 199 ? (h - 1) / 2 : h - 1;
}

}  // namespace

void palm_process(int pass) {
    alg_context* ctx = alg_ctx();
    touch_param* p = ctx->param;
    alg_palm_state& palm = ctx->palm;
    const int32_t M = ctx->summary.diff_max;

    if (ctx->summary.mc_peak_num == 0) {
        p->palm_detected = 0;
        hold_step(palm, M);
        return;
    }
    if (p->water_mode == 1) {
        p->palm_detected = 0;
        return;
    }
    if (pass == 0) return;

    if (peak_test(ctx, M) || area_test(ctx) || domain_test(ctx, M)) {
        palm.palm_active = 1;
        palm.palm_hold = p->big_area_param.bigarea_retaining_timeout;
    } else {
        hold_step(palm, M);
    }

    if (palm.palm_active) {
        ctx->summary.mc_peak_num = 0;
        ctx->domain_num = 0;
        p->palm_detected = 1;
        if (p->pocket_mode_enable != 0) p->pocket_value = 1;
    } else {
        p->palm_detected = 0;
        if (p->pocket_mode_enable != 0) p->pocket_value = 0;
        if (alg_detail::debug_level_2(ctx))
            thp_alg_log(THP_LOG_STATE, "%s:palm_process OK", "palm_process");
    }
}
