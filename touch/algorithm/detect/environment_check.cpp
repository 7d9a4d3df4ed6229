// The environment check (is anything on the panel above the peak threshold) and the water-mode
// suppression of mutual nodes that lie on negative self-capacitance lines.
#include "alg_detail.h"
#include "thp_log.h"
#include "thp_param.h"

namespace {

// A self line reading below this is water, however the other line of the node reads.
constexpr int32_t kNegLineLimit = -20;

}  // namespace

void touch_environment_check(void) {
    alg_context* ctx = alg_ctx();
    const touch_param* p = ctx->param;
    ctx->env.touch_present = ctx->summary.diff_max > p->mc_peak_thd_cur ? 1 : 0;
    if (alg_detail::debug_level_2(ctx) && p->project_infor.use_diff_frame == 0)
        thp_alg_log(THP_LOG_STATE, "%s:touch_environment_check OK", "touch_environment_check");
}

void neg_sc_suppress(void) {
    alg_context* ctx = alg_ctx();
    const touch_param* p = ctx->param;
    if (!ctx->sc_valid || p->water_mode != 1 || p->glove_state != 0) return;
    const int rx_num = ctx->rx_num, tx_num = ctx->tx_num;
    if (rx_num + tx_num > ALG_MAX_LINES || alg_detail::node_num(ctx) < rx_num * tx_num) return;
    for (int r = 0; r < rx_num; ++r) {
        const int32_t R = ctx->sc_diff[r];
        for (int t = 0; t < tx_num; ++t) {
            const int32_t T = ctx->sc_diff[rx_num + t];
            if (T < kNegLineLimit || R < kNegLineLimit || (T < 0 && R < 0))
                ctx->diff_map[alg_detail::node(ctx, t, r)] = 0;
        }
    }
}
