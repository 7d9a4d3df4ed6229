// Panel sizes and small shared pieces of the detection stages.
#pragma once

#include "alg_context.h"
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

// The eight neighbours as (dtx, drx), in the order every flood fill of the algorithm visits them.
constexpr int kNeighbours[8][2] = {{-1, 0}, {-1, -1}, {0, -1}, {1, -1},
                                   {1, 0},  {1, 1},   {0, 1},  {-1, 1}};

}  // namespace alg_detail
