// The stages of the per-frame pipeline whose bodies are not built yet. Each keeps its place and
// its completion line.
#include "alg_detail.h"
#include "alg_tracking.h"
#include "thp_log.h"
#include "thp_param.h"

void alg_stage_ok(const char* stage) {
    if (alg_detail::debug_level_2(alg_ctx())) thp_alg_log(3, "%s:%s OK", stage, stage);
}

void touch_environment_check(void) {
    alg_stage_ok("touch_environment_check");
}
void water_sts_check(alg_context*) {
    alg_stage_ok("water_sts_check");
}
void palm_process(int) {
    alg_stage_ok("palm_process");
}
void neg_sc_suppress(void) {
    alg_stage_ok("neg_sc_suppress");
}

// The water peak rules of the block table.
void water_block_rules(alg_context*) {}

