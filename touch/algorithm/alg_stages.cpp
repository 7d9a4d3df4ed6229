// The stages of the per-frame pipeline whose bodies are not built yet. Each keeps its place and
// its completion line.
#include "alg_context.h"
#include "thp_log.h"
#include "thp_param.h"

namespace {

bool debug_level_2() {
    const alg_context* ctx = alg_ctx();
    return ctx != nullptr && ctx->param != nullptr && ctx->param->alg_debug_level == 2;
}

}  // namespace

void alg_stage_ok(const char* function, const char* stage) {
    if (debug_level_2()) thp_alg_log(3, "%s:%s OK", function, stage);
}

void update_lgm_thresholds(alg_context*) {
    alg_stage_ok("update_lgm_thresholds", "update_lgm_thresholds");
}
void base_trace_mode1(alg_context*) {
    alg_stage_ok("base_trace_mode1", "base_trace_mode1");
}
void touch_environment_check(void) {
    alg_stage_ok("touch_environment_check", "touch_environment_check");
}
void base_compensate(alg_context*) {
    alg_stage_ok("base_compensate", "base_compensate");
}
void normalize_study_checks(FRAME_DATA*, alg_context*) {
    alg_stage_ok("normalize_study_checks", "normalize_study_checks");
}
void water_sts_check(alg_context*) {
    alg_stage_ok("water_sts_check", "water_sts_check");
}
void palm_process(int) {
    alg_stage_ok("palm_process", "palm_process");
}
void neg_sc_suppress(void) {
    alg_stage_ok("neg_sc_suppress", "neg_sc_suppress");
}
void float_proc(alg_context*) {
    alg_stage_ok("float_proc", "float_proc");
}
void domain_split(alg_context*) {
    alg_stage_ok("domain_split", "domain_split");
}

// The water peak rules of the block table.
void water_block_rules(alg_context*) {}

void adapt_area_init(alg_context*) {}
void adapt_area_clear(alg_context*) {}
void adapt_area_set_rotation(alg_context*, int) {}
void domain_split_buffers_init(alg_context*) {}
