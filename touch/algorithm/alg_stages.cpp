// The stages of the per-frame pipeline whose bodies are not built yet. Each keeps its place and
// its completion line.
#include "alg_detail.h"
#include "alg_tracking.h"
#include "thp_log.h"
#include "thp_param.h"

void alg_stage_ok(const char* stage) {
    if (alg_detail::debug_level_2(alg_ctx())) thp_alg_log(3, "%s:%s OK", stage, stage);
}

void update_lgm_thresholds(alg_context*) {
    alg_stage_ok("update_lgm_thresholds");
}
void base_trace_mode1(alg_context*) {
    alg_stage_ok("base_trace_mode1");
}
void base_compensate(alg_context*) {
    alg_stage_ok("base_compensate");
}
void normalize_study_checks(FRAME_DATA*, alg_context*) {
    alg_stage_ok("normalize_study_checks");
}

void adapt_area_init(alg_context*) {}
int32_t adapt_area_filter_const(alg_context*, int) {
    return 0;
}
void adapt_area_clear(alg_context*) {}
void adapt_area_set_rotation(alg_context*, int) {}
