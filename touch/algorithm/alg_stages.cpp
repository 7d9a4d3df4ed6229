// The stages of the per-frame pipeline whose bodies are not built yet. Each keeps its place and
// its completion line; the tracking stage can replay a scripted point path (alg_script.h).
#include "alg_context.h"
#include "alg_script.h"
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

int32_t get_base_delta(alg_context*) {
    alg_stage_ok("get_base_delta", "get_base_delta");
    return 0;
}

void update_lgm_thresholds(alg_context*) { alg_stage_ok("update_lgm_thresholds", "update_lgm_thresholds"); }
void base_trace_mode1(alg_context*) { alg_stage_ok("base_trace_mode1", "base_trace_mode1"); }
void diff_smooth_3x3(alg_context*) { alg_stage_ok("diff_smooth_3x3", "diff_smooth_3x3"); }
void sc_diff_iir(alg_context*) { alg_stage_ok("sc_diff_iir", "sc_diff_iir"); }
void search_mc_peak_point(int) { alg_stage_ok("search_mc_peak_point", "search_mc_peak_point"); }
void search_sc_line_peak(void) { alg_stage_ok("search_sc_line_peak", "search_sc_line_peak"); }
void touch_environment_check(void) { alg_stage_ok("touch_environment_check", "touch_environment_check"); }
void base_compensate(alg_context*) { alg_stage_ok("base_compensate", "base_compensate"); }
void normalize_study_checks(FRAME_DATA*, alg_context*) {
    alg_stage_ok("normalize_study_checks", "normalize_study_checks");
}
void water_sts_check(alg_context*) { alg_stage_ok("water_sts_check", "water_sts_check"); }
void palm_process(int) { alg_stage_ok("palm_process", "palm_process"); }
void filter_noise(int32_t*, int, int, int) { alg_stage_ok("filter_noise", "filter_noise"); }
void neg_sc_suppress(void) { alg_stage_ok("neg_sc_suppress", "neg_sc_suppress"); }
void filter_peak_by_touchthd(int) { alg_stage_ok("filter_peak_by_touchthd", "filter_peak_by_touchthd"); }
int search_connected_domain(alg_context*) {
    alg_stage_ok("search_connected_domain", "search_connected_domain");
    return 0;
}
int match_peak_with_domain(alg_context*) {
    alg_stage_ok("match_peak_with_domain", "match_peak_with_domain");
    return 0;
}
void refine_domains(alg_context*) { alg_stage_ok("refine_domains", "refine_domains"); }
void float_proc(alg_context*) { alg_stage_ok("float_proc", "float_proc"); }
void domain_split(alg_context*) { alg_stage_ok("domain_split", "domain_split"); }
void search_block_from_peak(alg_context*) { alg_stage_ok("search_block_from_peak", "search_block_from_peak"); }
int findout_peak(alg_context*) {
    alg_stage_ok("findout_peak", "findout_peak");
    return 0;
}
void caculate_coordinates(alg_context*) { alg_stage_ok("caculate_coordinates", "caculate_coordinates"); }
void mapping_axis(alg_context*) { alg_stage_ok("mapping_axis", "mapping_axis"); }
void weak_point_pass(alg_context*) { alg_stage_ok("weak_point_pass", "weak_point_pass"); }

int32_t process_finger(alg_context* ctx) {
    alg_script_step(ctx);
    int count = 0;
    for (const finger_slot& slot : ctx->finger_slots)
        if (slot.state != 0) ++count;
    ctx->finger_num = count;
    alg_stage_ok("process_finger", "process_finger");
    return count;
}

void curve_smooth(alg_context*) { alg_stage_ok("curve_smooth", "curve_smooth"); }

void backup_last_info(alg_context* ctx) {
    ctx->last_finger_num = ctx->finger_num;
    alg_stage_ok("backup_last_info", "backup_last_info");
}

void adapt_area_init(alg_context*) {}
void adapt_area_clear(alg_context*) {}
void adapt_area_set_rotation(alg_context*, int) {}
void domain_split_buffers_init(alg_context*) {}
