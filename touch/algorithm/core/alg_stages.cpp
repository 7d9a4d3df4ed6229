// The completion line a stage of the per-frame pipeline writes at debug level 2.
#include "alg_detail.h"
#include "thp_log.h"

void alg_stage_ok(const char* stage) {
    if (alg_detail::debug_level_2(alg_ctx())) thp_alg_log(THP_LOG_STATE, "%s:%s OK", stage, stage);
}
