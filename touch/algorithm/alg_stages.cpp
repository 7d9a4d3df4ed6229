// The stages of the per-frame pipeline whose bodies are not built yet. Each keeps its place and
// its completion line.
#include "alg_detail.h"
#include "alg_tracking.h"
#include "thp_log.h"
#include "thp_param.h"

void alg_stage_ok(const char* stage) {
    if (alg_detail::debug_level_2(alg_ctx())) thp_alg_log(3, "%s:%s OK", stage, stage);
}

void normalize_study_checks(FRAME_DATA*, alg_context*) {
    alg_stage_ok("normalize_study_checks");
}

