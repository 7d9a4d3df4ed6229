// Baseline refresh and compensation: after the peak search of a frame, decide whether the
// baseline is replaced by the raw frame (refresh) or moved a fraction toward it where nothing
// touches (compensation), and do it. Base mode 2 judges by the controller's raw flatness, base
// mode 1 by line-consistency sums and ghost-point tests, base mode 3 (constant baseline) only logs.
#include "alg_detail.h"
#include "frame_types.h"
#include "thp_log.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

using namespace alg_detail;

namespace {

// The one place the baseline reads the environment check: touch_present is written every frame
// by touch_environment_check (1 when diff_max rises above the working peak threshold).
bool touch_present(const alg_context* ctx) {
    return ctx->env.touch_present != 0;
}

int32_t div0(int64_t a, int64_t b) {
    return b == 0 ? 0 : static_cast<int32_t>(a / b);
}

bool edge_column(const alg_context* ctx, int tx) {
    return tx < 2 || tx >= ctx->tx_num - 2;
}

// Base mode 1 runs only on panels that fit its per-line tables.
int effective_mode(const alg_context* ctx) {
    const int mode = ctx->param->base_trace.base_mode;
    return mode == 1 && !ctx->base_trace1.usable ? 0 : mode;
}

// base_consis_sum < A and raw_consis_sum - 100 < base_consis_sum <= raw_consis_sum + B.
bool consistency_condition(const alg_context* ctx) {
    const auto& bt = ctx->param->base_trace;
    const alg_base_refresh& br = ctx->base_refresh;
    return br.base_consis_sum < bt.base_raw_abnormal_thd &&
           br.raw_consis_sum - 100 < br.base_consis_sum &&
           br.base_consis_sum <= br.raw_consis_sum + bt.base_raw_refresh_abnormal_thd;
}

// The consistency values | |m[j+3] - m[j+1]| - |m[j+2] - m[j]| | of one row, j = 0 .. count - 1.
// Each value stands on its own (no running step), so the loop vectorises.
void consis_values(const int32_t* m, int count, int32_t* out) {
    for (int j = 0; j < count; ++j)
        out[j] = std::abs(std::abs(m[j + 3] - m[j + 1]) - std::abs(m[j + 2] - m[j]));
}

// The sum of | b[j] - a[j] | - thd over the inner columns j = 1 .. last - 1 where it is positive.
int64_t consis_inner_sum(const int32_t* a, const int32_t* b, int last, int32_t thd) {
    int64_t sum = 0;
    for (int j = 1; j < last; ++j) {
        const int32_t v = std::abs(b[j] - a[j]) - thd;
        sum += v > 0 ? v : 0;
    }
    return sum;
}

int32_t consis_sum_of(const alg_context* ctx, const int32_t* map) {
    const auto& bt = ctx->param->base_trace;
    const int tx = ctx->tx_num, rx = ctx->rx_num;
    int64_t sum = 0;
    if (rx < 2 || tx < 4) return 0;
    const int last_j = tx - 4;
    // Each row's consistency values, computed once: the previous row's and this row's.
    int32_t rows[2][ALG_MAX_NODES / 4];
    if (last_j + 1 > ALG_MAX_NODES / 4) return 0;
    const int32_t edge_thd = bt.consis_noise_edge_thd, thd = bt.consis_noise_thd;
    consis_values(map, last_j + 1, rows[0]);
    for (int r = 0; r + 1 < rx; ++r) {
        const int32_t* a = rows[r & 1];
        int32_t* b = rows[(r + 1) & 1];
        consis_values(map + (r + 1) * tx, last_j + 1, b);
        // The first and last columns against the edge threshold, the rest against the inner one;
        // the first and last row pairs count twice.
        int64_t row_sum = consis_inner_sum(a, b, last_j, thd);
        const int32_t first = std::abs(b[0] - a[0]) - edge_thd;
        if (first > 0) row_sum += first;
        if (last_j > 0) {
            const int32_t last = std::abs(b[last_j] - a[last_j]) - edge_thd;
            if (last > 0) row_sum += last;
        }
        sum += r == 0 || r == rx - 2 ? 2 * row_sum : row_sum;
    }
    return sum > INT32_MAX ? INT32_MAX : static_cast<int32_t>(sum);
}

// A least-squares line y = a + b·k over k = 0 .. n - 1, with 64-bit sums.
void fit_line(const int32_t* y, int n, float* a, float* b) {
    int64_t sk = 0, skk = 0, sy = 0, sky = 0;
    for (int k = 0; k < n; ++k) {
        sk += k;
        skk += static_cast<int64_t>(k) * k;
        sy += y[k];
        sky += static_cast<int64_t>(k) * y[k];
    }
    const int64_t den = n * skk - sk * sk;
    if (den == 0) {
        *a = *b = 0;
        return;
    }
    *b = static_cast<float>(n * sky - sk * sy) / static_cast<float>(den);
    *a = static_cast<float>(skk * sy - sk * sky) / static_cast<float>(den);
}

// The compensation rate from the frame's extremes.
int32_t rate_from_summary(const alg_context* ctx, int32_t configured) {
    const int32_t mx = ctx->summary.diff_max, mn = ctx->summary.diff_min;
    if (mx > 60) return 2;
    if (mn <= -61) return 2;
    if (mx > 40) return 3;
    if (mn < -40) return 3;
    if (mx > 20) return 4;
    if (mn < -20) return 4;
    return configured;
}

bool peak_row(const alg_context* ctx, int rx) {
    const int n =
            ctx->summary.mc_peak_num < ALG_MAX_PEAKS ? ctx->summary.mc_peak_num : ALG_MAX_PEAKS;
    for (int i = 0; i < n; ++i)
        if (ctx->peak_list[i].rx == rx) return true;
    return false;
}

// A peak made by the baseline rather than by the raw frame: against the ring of nodes two lines
// around it, the baseline stands at least P/2 and at least half the peak's height above its
// surroundings (a spike in the frame the baseline was taken from). A finger lowers the raw frame
// instead and leaves the baseline smooth.
bool baseline_bump(const alg_context* ctx, int rx, int tx, int32_t P) {
    const int tx_num = ctx->tx_num, rx_num = ctx->rx_num;
    int64_t base_sum = 0, diff_sum = 0;
    int count = 0;
    for (int r = rx - 2; r <= rx + 2; ++r) {
        if (r < 0 || r >= rx_num) continue;
        const bool ring_row = r == rx - 2 || r == rx + 2;
        for (int t = tx - 2; t <= tx + 2; t += ring_row ? 1 : 4) {
            if (t < 0 || t >= tx_num) continue;
            base_sum += ctx->base_map[r * tx_num + t];
            diff_sum += ctx->raw_diff_map[r * tx_num + t];
            ++count;
        }
    }
    if (count == 0) return false;
    const int i = rx * tx_num + tx;
    const int64_t base_rise = ctx->base_map[i] - base_sum / count;
    const int64_t peak_rise = ctx->raw_diff_map[i] - diff_sum / count;
    return 2 * base_rise >= P && 2 * base_rise >= peak_rise;
}

// Something stands above the peak threshold, but nothing a finger makes: the whole difference
// frame lies within P of its lowest node (the raw frame moved away from the baseline all at
// once, as after a long rest on a drifting panel), or every peak above P is a bump of the
// baseline. Nothing of it would ever be compensated (compensation waits for a quiet frame).
bool stale_baseline(const alg_context* ctx, int32_t P) {
    const alg_frame_summary& sum = ctx->summary;
    if (sum.diff_max - sum.diff_min < P) return true;
    const int n = sum.mc_peak_num < ALG_MAX_PEAKS ? sum.mc_peak_num : ALG_MAX_PEAKS;
    int bumps = 0;
    for (int i = 0; i < n; ++i) {
        const mc_peak_point& pk = ctx->peak_list[i];
        if (pk.value < P) continue;
        if (!baseline_bump(ctx, pk.rx, pk.tx, P)) return false;
        ++bumps;
    }
    return bumps > 0;
}

// Moves the baseline toward the raw frame by 1/N of the difference, row by row within bounds.
void compensate(alg_context* ctx, int mode, int32_t N) {
    const touch_param* p = ctx->param;
    const alg_base_refresh& br = ctx->base_refresh;
    const int tx = ctx->tx_num, rx = ctx->rx_num;
    const int32_t P = p->mc_peak_thd_cur;
    const int32_t dU = P, dL = (-3 * P) / 2;

    enum class Rule { Default, Flat, Tilt, Corner, Edge } rule = Rule::Default;
    int32_t tilt = 0;
    if (mode == 2 && br.flatness_flag) {
        rule = Rule::Flat;
    } else if (mode == 1) {
        if (diff_tilt_check(ctx, &tilt))
            rule = Rule::Tilt;
        else if (br.corner_ghost_flag == 1 && !p->game_mode)
            rule = Rule::Corner;
        else if (br.corner_ghost_flag == 0 && br.edge_ghost_flag == 1 && !p->game_mode)
            rule = Rule::Edge;
    }

    for (int r = 0; r < rx; ++r) {
        const bool end_row = r == 0 || r == rx - 1;
        int32_t U = dU, L = dL;
        switch (rule) {
            case Rule::Default:
                break;
            case Rule::Flat:
                if (peak_row(ctx, r)) {
                    U = 5 * P;
                    L = -5 * P;
                } else {
                    U = 3 * P;
                    L = -2 * P;
                }
                break;
            case Rule::Tilt:
                if (!end_row) {
                    U = tilt;
                    L = -tilt;
                }
                break;
            case Rule::Corner:
                if (end_row) {
                    U = (5 * P) / 2;
                    L = -3 * P;
                }
                break;
            case Rule::Edge:
                if (peak_row(ctx, r)) {
                    U = 5 * P;
                    L = -5 * P;
                }
                break;
        }
        const int32_t* d = ctx->raw_diff_map + r * tx;
        bool inside_bounds = true;
        for (int k = 0; k < tx && inside_bounds; ++k) inside_bounds = d[k] <= U && d[k] >= L;
        if (!inside_bounds) continue;
        int32_t* base = ctx->base_map + r * tx;
        for (int k = 0; k < tx; ++k) {
            const int32_t v = d[k];
            if (!(v > L && v <= U)) continue;
            int32_t step = v / N;
            if (std::abs(step) <= 3) step = div0(5 * static_cast<int64_t>(v), N + std::abs(v));
            base[k] -= step;
        }
    }
    const int lines = line_num(ctx);
    for (int i = 0; i < lines; ++i) {
        ctx->sc_base[i] += ctx->sc_raw_diff[i] / N;
        ctx->sc2_base[i] += ctx->sc2_raw_diff[i] / N;
    }
    if (mode == 2) {
        alg_frame_info& info = ctx->frame_info;
        info.base_raw_flatness =
                div0(static_cast<int64_t>(info.base_raw_flatness) * (N - 1) + info.raw_flatness, N);
    }
}

}  // namespace

namespace {

// The baseline's sum kept with the map and settings it was taken over: the baseline mostly
// stands still while fingers are down, and comparing the map costs far less than summing it.
struct kept_consis_sum {
    bool valid = false;
    int tx = 0, rx = 0;
    int32_t edge_thd = 0, thd = 0;
    int32_t sum = 0;
    int32_t map[ALG_MAX_NODES];
};
kept_consis_sum g_base_consis;

int32_t base_consis_sum_of(const alg_context* ctx) {
    kept_consis_sum& k = g_base_consis;
    const auto& bt = ctx->param->base_trace;
    const int tx = ctx->tx_num, rx = ctx->rx_num;
    const size_t bytes = static_cast<size_t>(node_num(ctx)) * sizeof(int32_t);
    if (k.valid && k.tx == tx && k.rx == rx && k.edge_thd == bt.consis_noise_edge_thd &&
        k.thd == bt.consis_noise_thd && std::memcmp(k.map, ctx->base_map, bytes) == 0)
        return k.sum;
    k.sum = consis_sum_of(ctx, ctx->base_map);
    k.tx = tx;
    k.rx = rx;
    k.edge_thd = bt.consis_noise_edge_thd;
    k.thd = bt.consis_noise_thd;
    std::memcpy(k.map, ctx->base_map, bytes);
    k.valid = true;
    return k.sum;
}

}  // namespace

void consis_noise_sum(alg_context* ctx) {
    ctx->base_refresh.base_consis_sum = base_consis_sum_of(ctx);
    ctx->base_refresh.raw_consis_sum = consis_sum_of(ctx, ctx->raw_map);
}

void edge_ghost_check(alg_context* ctx) {
    alg_base_refresh& br = ctx->base_refresh;
    const int32_t G = ctx->param->base_trace.mc_ghost_point_thd;
    const int n = ctx->summary.mc_peak_num, last = ctx->last_peak_num;
    br.edge_ghost_flag = 0;
    if (n < 1 || n > 3 || last > 3 || !consistency_condition(ctx)) return;
    for (int i = 0; i < n; ++i) {
        const mc_peak_point& pk = ctx->peak_list[i];
        if (!edge_column(ctx, pk.tx) || pk.value > G) return;
    }
    for (int i = 0; i < last; ++i) {
        const mc_peak_point& pk = ctx->last_peak_list[i];
        if (!edge_column(ctx, pk.tx) || pk.value > G) return;
    }
    if (n == 3) {
        bool all_left = true, all_right = true;
        for (int i = 0; i < 3; ++i) {
            all_left = all_left && ctx->peak_list[i].tx <= 1;
            all_right = all_right && ctx->peak_list[i].tx >= ctx->tx_num - 2;
        }
        if (all_left || all_right) return;
    }
    for (int i = 0; i < n; ++i)
        for (int j = i + 1; j < n; ++j)
            if (std::abs(ctx->peak_list[i].tx - ctx->peak_list[j].tx) <= 2) return;
    if (n == 1 && last == 1 && ctx->peak_list[0].tx != ctx->last_peak_list[0].tx) return;
    br.edge_ghost_flag = 1;
}

void ghost_point_check(alg_context* ctx) {
    alg_base_refresh& br = ctx->base_refresh;
    const int32_t G = ctx->param->base_trace.mc_ghost_point_thd;
    const mc_peak_point& now = ctx->peak_list[0];
    const mc_peak_point& before = ctx->last_peak_list[0];
    const bool corner = edge_column(ctx, now.tx) && (now.rx < 2 || now.rx >= ctx->rx_num - 2);
    br.corner_ghost_flag = consistency_condition(ctx) && ctx->summary.mc_peak_num == 1 &&
                                           ctx->last_peak_num == 1 && corner &&
                                           now.rx == before.rx && now.tx == before.tx &&
                                           now.value < G && before.value < G
                                   ? 1
                                   : 0;
    edge_ghost_check(ctx);
}

int raw_flat_check(alg_context* ctx) {
    alg_base_refresh& br = ctx->base_refresh;
    const int tx = ctx->tx_num, rx = ctx->rx_num;
    br.raw_tilt_flag = 0;
    if (tx > ALG_MAX_PANEL_LINES || rx > ALG_MAX_PANEL_LINES || tx < 1 || rx < 1) return 0;
    if (ctx->summary.diff_max < ctx->summary.diff_min + 40) return 0;
    const int32_t* m = ctx->diff_map;
    int32_t span_min = INT32_MAX, span_max = INT32_MIN;
    for (int r = 0; r < rx; ++r) {
        int32_t lo = INT32_MAX, hi = INT32_MIN;
        for (int k = 0; k < tx; ++k) {
            const int32_t v = m[r * tx + k];
            if (r + 1 < rx && std::abs(m[(r + 1) * tx + k] - v) > 29) return 0;
            if (k + 1 < tx && std::abs(m[r * tx + k + 1] - v) >= 20) return 0;
            if (v < lo) lo = v;
            if (v > hi) hi = v;
        }
        const int32_t span = hi - lo;
        if (span < 31) return 0;
        if (span < span_min) span_min = span;
        if (span > span_max) span_max = span;
    }
    if (span_max >= span_min + 20) return 0;
    br.raw_tilt_flag = 1;
    return 1;
}

int diff_tilt_check(alg_context* ctx, int32_t* bound) {
    alg_base_refresh& br = ctx->base_refresh;
    const int tx = ctx->tx_num, rx = ctx->rx_num;
    if (br.raw_consis_sum > 999) return 0;
    if (rx < 1 || tx < 1 || rx > ALG_MAX_PANEL_LINES) return 0;
    int32_t largest = 0;
    for (int r = 0; r < rx; ++r) {
        const int32_t* row = ctx->diff_map + r * tx;
        int32_t* g = br.grad_map + r * tx;
        int32_t row_max = 0;
        for (int k = 0; k < tx; ++k) {
            g[k] = (k == 0 || k == tx - 1) ? 0 : row[k + 1] - row[k - 1];
            if (std::abs(g[k]) > row_max) row_max = std::abs(g[k]);
        }
        br.row_max[r] = row_max;
        if (row_max > largest) largest = row_max;
    }
    if (largest >= 100) return 0;
    float sum_a = 0, sum_b = 0;
    float a[ALG_MAX_PANEL_LINES], b[ALG_MAX_PANEL_LINES];
    for (int r = 0; r < rx; ++r) {
        fit_line(ctx->raw_diff_map + r * tx, tx, &a[r], &b[r]);
        sum_a += a[r];
        sum_b += b[r];
    }
    const float c = sum_a / static_cast<float>(rx), f = sum_b / static_cast<float>(rx);
    float dev_a = 0, dev_b = 0;
    for (int r = 0; r < rx; ++r) {
        dev_a += std::fabs(a[r] - c);
        dev_b += std::fabs(b[r] - f);
    }
    dev_a /= static_cast<float>(rx);
    dev_b /= static_cast<float>(rx);
    const float far_end = std::fabs(f * static_cast<float>(tx - 1) + c);
    if (!(dev_b < std::fabs(f) / 6.0f && dev_a < std::fabs(c) / 6.0f)) return 0;
    if (!(std::fabs(c) > 220.0f || far_end > 220.0f)) return 0;
    const float larger = std::fabs(c) > far_end ? std::fabs(c) : far_end;
    *bound = static_cast<int32_t>(4.0f * larger) / 3;
    return 1;
}

void base_refresh(alg_context* ctx, int mode) {
    thp_alg_log(THP_LOG_STATE, "%s:do base refresh", "base_refresh");
    const int nodes = node_num(ctx), lines = line_num(ctx);
    const size_t line_bytes = static_cast<size_t>(lines) * sizeof(int32_t);
    const size_t node_bytes = static_cast<size_t>(nodes) * sizeof(int32_t);
    std::memcpy(ctx->sc_base, ctx->sc_raw, line_bytes);
    std::memcpy(ctx->sc2_base, ctx->sc2_raw, line_bytes);
    std::memset(ctx->sc_diff, 0, line_bytes);
    std::memset(ctx->sc_raw_diff, 0, line_bytes);
    std::memset(ctx->sc2_diff, 0, line_bytes);
    std::memset(ctx->sc2_raw_diff, 0, line_bytes);
    std::memcpy(ctx->base_map, ctx->raw_map, node_bytes);
    ctx->base_ready = 1;
    std::memset(ctx->diff_map, 0, node_bytes);
    std::memset(ctx->smooth_map, 0, node_bytes);
    std::memset(ctx->raw_diff_map, 0, node_bytes);
    // The rest of the frame sees an empty difference frame: no peaks, no extremes, no line
    // peaks and nothing touching (the summary still described the maps before the refresh).
    ctx->refreshed = {1, ctx->summary.mc_peak_num, ctx->summary.diff_max};
    ctx->summary = alg_frame_summary{};
    alg_sc_peaks& sc = ctx->sc_peaks;
    sc.tx_num = sc.rx_num = sc.tx_neg_num = sc.rx_neg_num = 0;
    sc.product = sc.neg_product = 0;
    ctx->env.touch_present = 0;
    ctx->frame_info.base_freq = ctx->frame_info.freq_no;
    if (mode == 2) ctx->frame_info.base_raw_flatness = ctx->frame_info.raw_flatness;
    thp_alg_log(THP_LOG_STATE, "%s:make first freq:%d to base", "base_refresh",
                ctx->frame_info.frame_set);
}

namespace {

// The frame's values the steps judge, taken as the compensation starts.
struct compensate_inputs {
    int mode;
    int32_t P;  // the current peak threshold
    bool present;
    int32_t flat, base_flat;
};

// 1. Tests of the mode; false when the panel keeps its own baseline (mode 3).
bool mode_tests(alg_context* ctx, const compensate_inputs& in) {
    const alg_frame_info& info = ctx->frame_info;
    const alg_frame_summary& sum = ctx->summary;
    if (in.mode == 1) {
        consis_noise_sum(ctx);
        ghost_point_check(ctx);
    } else if (in.mode == 2) {
        ctx->base_refresh.flatness_flag =
                ctx->sc_valid && sum.diff_max >= in.P &&
                                sum.diff_max < ctx->param->base_trace.mc_ghost_point_thd &&
                                in.flat + 20 < in.base_flat && in.base_flat <= in.flat + 100 &&
                                ctx->sc_peaks.tx_num == 0
                        ? 1
                        : 0;
    } else if (in.mode == 3) {
        if (info.frame_type == FRAME_TYPE_BASE_REFRESH)
            thp_alg_log(THP_LOG_STATE, "%s:do base refresh by ic", "base_compensate");
        return false;
    }
    return true;
}

// 4. Refresh rules of base mode 1: the line consistency and negative peaks.
void refresh_rules_mode1(alg_context* ctx) {
    alg_base_refresh& br = ctx->base_refresh;
    const alg_frame_summary& sum = ctx->summary;
    const int32_t bs = br.base_consis_sum, rs = br.raw_consis_sum;
    if (bs > rs + ctx->param->base_trace.base_raw_refresh_abnormal_thd && rs < (2 * bs) / 3)
        br.refresh_request = 1;
    br.neg_peak_flag = consistency_condition(ctx) && sum.mc_peak_num == 0 &&
                       (sum.neg_peak_num == 1 || sum.neg_peak_num == 2);
    if (br.neg_peak_flag) br.refresh_request = 1;
}

// 5. Refresh rules of base mode 2: the flatness, the frequency group and water.
void refresh_rules_mode2(alg_context* ctx, const compensate_inputs& in) {
    touch_param* p = ctx->param;
    alg_base_refresh& br = ctx->base_refresh;
    const alg_frame_info& info = ctx->frame_info;
    const alg_frame_summary& sum = ctx->summary;
    const int32_t P = in.P, flat = in.flat, base_flat = in.base_flat;
    if (info.freq_group == 1) {
        br.refresh_request = 1;
    } else if ((sum.diff_max < P && base_flat > flat + 40) ||
               (sum.diff_max >= P && base_flat > flat + 100) ||
               ((sum.neg_peak_num == 1 || sum.neg_peak_num == 2) && sum.mc_peak_num == 0 &&
                base_flat > flat)) {
        br.refresh_request = 1;
    }
    if (p->cur_scan_mode_flag == 0 && raw_flat_check(ctx) == 1) br.refresh_request = 1;
    // Water the baseline absorbed while the panel was quiet: the water rules ask for a refresh
    // once the map shows it on both sides.
    const int32_t up = p->touch_up_threshold_cur;
    if (p->water_mode == 1 && sum.diff_max2 > up && sum.diff_min2 + up < 0 &&
        p->water_refresh_request != 0)
        br.refresh_request = 1;
    p->water_refresh_request = 0;
}

// 6. A refresh needs H + 1 consecutive requesting frames; 7. then it is made. False while a
// request waits (no compensation this frame).
bool hold_or_refresh(alg_context* ctx, int mode, bool quiet_new_freq) {
    alg_base_refresh& br = ctx->base_refresh;
    int32_t H = ctx->param->base_trace.base_refresh_cnt;
    if (mode == 2 && br.refresh_request &&
        (br.raw_tilt_flag == 1 || ctx->frame_info.freq_group == 1 || quiet_new_freq))
        H = 0;
    if (!br.refresh_request) {
        br.refresh_delay = 0;
    } else if (br.refresh_delay < H) {
        br.refresh_delay += 1;
        br.refresh_request = 0;
        br.compensate_request = 0;
        return false;
    } else {
        br.refresh_delay = 0;
        br.compensate_request = 0;
        base_refresh(ctx, mode);  // 7.
    }
    return true;
}

// 8. Compensation: every frame in the normal scan mode, otherwise once per configured interval.
void compensation_step(alg_context* ctx, int mode) {
    const touch_param* p = ctx->param;
    const auto& bt = p->base_trace;
    alg_frame_info& info = ctx->frame_info;
    // A configured rate of 0 would make every quiet node drift by 5 a frame: at least 1.
    const int32_t configured = bt.mc_base_trace_rate >= 1 ? bt.mc_base_trace_rate : 1;
    const int64_t now = alg_get_frame_time_us();
    bool run = false;
    int32_t N = configured;
    if (p->cur_scan_mode_flag == 0) {
        info.base_state = 0;
        info.base_time_us = now;
        N = rate_from_summary(ctx, configured);
        run = true;
    } else if (info.base_state == 0) {
        info.base_time_us = now;
        info.base_state = 1;
    } else {
        const int64_t since = now - info.base_time_us;
        if (since < 0 || since > static_cast<int64_t>(bt.base_trace_frame_interval) * 1000) {
            info.base_time_us = now;
            info.base_state = 1;
            run = true;
        } else {
            info.base_state += 1;
        }
    }
    if (run) compensate(ctx, mode, N);
}

}  // namespace

void base_compensate(alg_context* ctx) {
    alg_base_refresh& br = ctx->base_refresh;
    alg_frame_info& info = ctx->frame_info;
    const compensate_inputs in{effective_mode(ctx), ctx->param->mc_peak_thd_cur, touch_present(ctx),
                               info.raw_flatness, info.base_raw_flatness};
    const int mode = in.mode;
    const bool present = in.present;
    const int32_t F = info.freq_no, BF = info.base_freq;

    if (!mode_tests(ctx, in)) return;

    // 2. Compensation wanted?
    br.compensate_request =
            (ctx->last_peak_num <= 0 && !present) || (mode == 2 && present && br.flatness_flag) ||
            (mode == 1 && present && (br.corner_ghost_flag == 1 || br.edge_ghost_flag == 1));
    if (!br.compensate_request) info.base_state = 0;

    // 3. A frequency change on a quiet panel.
    const bool quiet_new_freq = F != BF && !present && ctx->last_peak_num == 0;
    br.refresh_request = quiet_new_freq && frame_hold_check(ctx) == 0;
    // A baseline that no longer fits a panel without fingers.
    if (present && !br.refresh_request && stale_baseline(ctx, in.P)) br.refresh_request = 1;

    if (mode == 1)
        refresh_rules_mode1(ctx);
    else if (mode == 2)
        refresh_rules_mode2(ctx, in);

    if (hold_or_refresh(ctx, mode, quiet_new_freq) && br.compensate_request)
        compensation_step(ctx, mode);

    // 9.
    alg_stage_ok("base_compensate");
}
