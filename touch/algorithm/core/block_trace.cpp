// Test hooks of the host build, switched on by the environment of the process: the algorithm's
// debug level at start (KV_ALG_DEBUG_LEVEL, as the debug-level command would set it) and a log of
// the block table after every frame that has blocks (KV_ALG_BLOCK_TRACE=1), so that a test can
// read what a running daemon detected.
#include "alg_context.h"
#include "thp_log.h"
#include "thp_param.h"

#include <cstdlib>
#include <cstring>

namespace {

bool g_block_trace = false;
int g_last_block_num = 0;

}  // namespace

void alg_test_hooks_from_env(touch_param* p) {
    const char* level = std::getenv("KV_ALG_DEBUG_LEVEL");
    if (level != nullptr && *level != '\0') p->alg_debug_level = std::atoi(level);
    const char* trace = std::getenv("KV_ALG_BLOCK_TRACE");
    g_block_trace = trace != nullptr && *trace != '\0' && std::strcmp(trace, "0") != 0;
    g_last_block_num = 0;
}

void alg_block_trace(const alg_context* ctx) {
    if (!g_block_trace) return;
    const int n = ctx->block_num < ALG_MAX_BLOCKS ? ctx->block_num : ALG_MAX_BLOCKS;
    if (n == 0 && g_last_block_num == 0) return;
    g_last_block_num = n;
    const long long frame = static_cast<long long>(ctx->frame_info.frame_cnt);
    thp_alg_log(THP_LOG_ALWAYS, "%s:frame %lld blocks %d peaks %d domains %d", "alg_block_trace",
                frame, n, ctx->summary.mc_peak_num, ctx->domain_num);
    for (int i = 0; i < n; ++i) {
        const block_record& b = ctx->blocks[i];
        thp_alg_log(THP_LOG_ALWAYS,
                    "%s:frame %lld block %d: x %d y %d peak %d tx %d rx %d nodes %d",
                    "alg_block_trace", frame, b.block_no, b.px, b.py, b.peak_value, b.peak_tx,
                    b.peak_rx, b.pos_count);
    }
}
