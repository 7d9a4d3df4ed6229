// Panel sizes and small shared pieces of the detection stages.
#pragma once

#include "alg_context.h"
#include "alg_vec4.h"
#include "thp_param.h"

// Process-wide state of each group of stages back to its start values (tests).
void diff_frame_statics_reset(void);
void peak_search_statics_reset(void);
void blocks_statics_reset(void);

namespace alg_detail {

inline int node_num(const alg_context* ctx) {
    const int n = ctx->tx_num * ctx->rx_num;
    return n < 0 ? 0 : (n < ALG_MAX_NODES ? n : ALG_MAX_NODES);
}

inline int line_num(const alg_context* ctx) {
    const int n = ctx->tx_num + ctx->rx_num;
    return n < 0 ? 0 : (n < ALG_MAX_LINES ? n : ALG_MAX_LINES);
}

inline int node(const alg_context* ctx, int tx, int rx) {
    return rx * ctx->tx_num + tx;
}

inline bool inside(const alg_context* ctx, int tx, int rx) {
    return tx >= 0 && tx < ctx->tx_num && rx >= 0 && rx < ctx->rx_num;
}

inline bool debug_level_2(const alg_context* ctx) {
    return ctx != nullptr && ctx->param != nullptr && ctx->param->alg_debug_level == 2;
}

inline bool vendor_project(const touch_param* p) {
    const int32_t id = p->project_infor.project_vendor_id;
    return id == 5 || id == 6;
}

// A move counts into a path (move_sum) only when longer than this: four fifths of a pixel.
inline float disconnect_move_thd(const alg_context* ctx) {
    return static_cast<float>(ctx->super_resolution_factor * 4 / 5);
}

// Whether any of the n values is non-zero: one branch-free pass (the values OR-ed together, four
// a step), so that scans can skip the empty rows of a map whole.
inline bool any_nonzero(const int32_t* values, int n) {
    int32x4 any4 = {0, 0, 0, 0};
    int i = 0;
    for (; i + 4 <= n; i += 4) any4 |= load4(values + i);
    int32_t any = any4[0] | any4[1] | any4[2] | any4[3];
    for (; i < n; ++i) any |= values[i];
    return any != 0;
}

// The eight neighbours as (dtx, drx), in the order every flood fill of the algorithm visits them.
constexpr int kNeighbours[8][2] = {{-1, 0}, {-1, -1}, {0, -1}, {1, -1},
                                   {1, 0},  {1, 1},   {0, 1},  {-1, 1}};

// Overlap of two boxes along the columns (dx) and the rows (dy); negative values are gaps.
inline void box_gaps(const connected_domain& a, const connected_domain& b, int* dx, int* dy) {
    *dx = (a.right < b.right ? a.right : b.right) - (a.left > b.left ? a.left : b.left);
    *dy = (a.bottom < b.bottom ? a.bottom : b.bottom) - (a.top > b.top ? a.top : b.top);
}

// Marks the pairs of domains that lie in one row or column band, 4 or more lines apart.
void mark_apart_pairs(alg_context* ctx);

// Gives peak id to domain d: its label, its list and mask, and the domain's highest and lowest
// peak.
inline void domain_take_peak(alg_context* ctx, connected_domain& d, int id) {
    mc_peak_point& pk = ctx->peak_list[id];
    pk.domain_label = d.label;
    d.peak_id[d.peak_num++] = id;
    d.peak_mask |= uint64_t{1} << id;
    if (pk.value > d.max_peak_value) {
        d.max_peak_value = pk.value;
        d.max_peak_id = id;
        d.max_peak_tx = pk.tx;
        d.max_peak_rx = pk.rx;
    }
    if (pk.value < d.min_peak_value) {
        d.min_peak_value = pk.value;
        d.min_peak_id = id;
        d.min_peak_tx = pk.tx;
        d.min_peak_rx = pk.rx;
    }
}

}  // namespace alg_detail
