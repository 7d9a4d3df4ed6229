// End of frame: the frame's maps, counts and tables become the previous-frame copies that the
// next frame's stages compare against.
#include "alg_detail.h"
#include "water_detail.h"

#include <cstring>

using namespace alg_detail;

void backup_last_info(alg_context* ctx) {
    ctx->last_sc_tx_peak_num = ctx->sc_peaks.tx_num;
    ctx->last_sc_rx_peak_num = ctx->sc_peaks.rx_num;
    ctx->last_diff_max = ctx->summary.diff_max2;
    ctx->last_peak_num = ctx->summary.mc_peak_num;
    ctx->last_finger_num = ctx->finger_num;
    ctx->last_block_num = ctx->block_num;
    ctx->last_domain_num = ctx->domain_num;
    // The panel's nodes and lines only: past them both maps keep the zeros of set-up (a held
    // frame copies the previous-frame map back whole, tail included).
    std::memcpy(ctx->last_smooth_map, ctx->smooth_map,
                static_cast<size_t>(node_num(ctx)) * sizeof(int32_t));
    std::memcpy(ctx->last_sc_diff, ctx->sc_raw_diff,
                static_cast<size_t>(line_num(ctx)) * sizeof(int32_t));
    const int domains = ctx->domain_num < ALG_MAX_DOMAINS ? ctx->domain_num : ALG_MAX_DOMAINS;
    if (domains > 0)
        std::memcpy(ctx->last_domains, ctx->domains,
                    static_cast<size_t>(domains) * sizeof(connected_domain));
    std::memcpy(ctx->last_peak_list, ctx->peak_list, sizeof ctx->last_peak_list);
    if (ctx->block_map != nullptr && ctx->last_block_map != nullptr)
        std::memcpy(ctx->last_block_map, ctx->block_map,
                    static_cast<size_t>(node_num(ctx)) * sizeof(int32_t));
    alg_stage_ok("backup_last_info");
    alg_block_trace(ctx);
}

void alg_detect_statics_reset(void) {
    diff_frame_statics_reset();
    peak_search_statics_reset();
    blocks_statics_reset();
    water_state_statics_reset();
    water_rules_statics_reset();
}
