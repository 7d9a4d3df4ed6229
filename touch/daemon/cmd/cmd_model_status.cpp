// SET mode 1015: a status code of the models library (film, glove, water check, library state)
// changes the working thresholds and the calibration status that the controller is told about.
#include "cmd_channel.h"
#include "cmd_handlers.h"
#include "thp_cmd.h"
#include "thp_context.h"
#include "thp_log.h"
#include "thp_param.h"

#include <algorithm>
#include <atomic>

namespace {

// Turns one numeric result of the models library into working thresholds and calibration status
// bits. The hundreds of the code pick the kind (0 to 7 library state, 100s film, 200s glove, 300s
// water check) and the rest is the result itself. The film, glove and water helpers each take the
// status word, replace their own bits in it and return it; user_cmd_model_status then stores the
// word and tells the controller only if it changed. Film and glove work on the same three
// thresholds, so the later code decides them.
const char* const kFn = "user_cmd_set_cur_value";

// Written under the command lock; read without it by the diagnostics accessor.
std::atomic<uint32_t>& calibration_status() {
    return thp_daemon_context().cmd.calibration_status;
}

// Water check states: the algorithm asks for a check with 3; the water control then waits in 2
// or, as it writes it, 5 (both mean the same).
bool water_check_waiting(int32_t state) {
    return state == 2 || state == 5;
}

// Undoes any earlier lowering; among these helpers only this one can raise the peak threshold
// again.
void thresholds_configured(touch_param* p) {
    p->touch_down_threshold_cur = p->threshold3.touch_down_threshold_cfg;
    p->touch_up_threshold_cur = p->threshold3.touch_up_threshold_cfg;
    p->mc_peak_thd_cur = p->threshold1.mc_peak_thd_cfg;
}

// The drops are taken from the configured values, so repeated codes do not add up. The peak
// threshold is only capped at the new up threshold, starting from its working value.
void thresholds_lowered(touch_param* p, int32_t down_drop, int32_t up_drop) {
    p->touch_down_threshold_cur = p->threshold3.touch_down_threshold_cfg - down_drop;
    p->touch_up_threshold_cur = p->threshold3.touch_up_threshold_cfg - up_drop;
    p->mc_peak_thd_cur = std::min(p->mc_peak_thd_cur, p->touch_up_threshold_cur);
}

uint32_t film(touch_param* p, int f, uint32_t status) {
    p->film_state = f;
    p->glove_state = 0;
    // Both film bits go first, so a change from thick to slim film leaves just one of them set.
    status &= ~(CALIBRATION_SLIM_FILM | CALIBRATION_THICK_FILM);
    const int32_t d = p->threshold3.touch_film_down_diff_thp;
    // With d = 90, film 2 lowers down by 90 and up by (90 - 30) / 2 = 30; film 1 lowers them by 45
    // and 15.
    if (f == 2) {
        thresholds_lowered(p, d, (d - d / 3) / 2);
        status |= CALIBRATION_THICK_FILM;
    } else if (f == 1) {
        thresholds_lowered(p, d / 2, d / 6);
        status |= CALIBRATION_SLIM_FILM;
    } else {
        thresholds_configured(p);
    }
    thp_dae_log(THP_LOG_STATE, "%s:film data:%d, up:%d, down:%d, peak:%d\n", kFn, f,
                p->touch_up_threshold_cur, p->touch_down_threshold_cur, p->mc_peak_thd_cur);
    return status;
}

uint32_t glove(touch_param* p, int g, uint32_t status) {
    status &= ~CALIBRATION_GLOVE;
    p->glove_state = g;
    // Charging overrules a detected glove: the state goes back to 0 and the configured thresholds
    // apply.
    if (p->charging || g == 0) {
        if (p->charging) p->glove_state = 0;
        thresholds_configured(p);
        g = 0;
    } else {
        thresholds_lowered(p, p->threshold3.touch_glove_down_diff_thp,
                           p->threshold3.touch_glove_up_diff_thd);
        status |= CALIBRATION_GLOVE;
    }
    thp_dae_log(THP_LOG_STATE, "%s:glove data:%d, up:%d, down:%d, peak:%d\n", kFn, g,
                p->touch_up_threshold_cur, p->touch_down_threshold_cur, p->mc_peak_thd_cur);
    return status;
}

uint32_t water(touch_param* p, int v, uint32_t status) {
    status &= ~CALIBRATION_WATER;
    switch (v) {
        case 300:
            p->water_check_state = 0;
            break;
        case 301:
        case 302:
            p->water_check_state = 1;
            break;
        case 304:
            // A 304 counts only while a check is waiting. The state stays as it is outside game
            // mode, so a repeated 304 gives the same status and no second command.
            if (water_check_waiting(p->water_check_state)) {
                if (p->game_mode)
                    p->water_check_state = 1;
                else
                    status |= CALIBRATION_WATER;
            }
            break;
        default:
            p->water_check_state = 0;
            break;
    }
    thp_dae_log(THP_LOG_STATE, "%s:water mode check result:%d\n", kFn, p->water_check_state);
    return status;
}

}  // namespace

extern "C" {

void user_cmd_model_status(struct touch_param* p, int v) {
    // Raised for every code, even one outside the ranges below.
    p->param_changed = 1;
    const uint32_t old_status = calibration_status().load();
    uint32_t status = old_status;
    if (v >= 0 && v <= 7)
        p->kinora_state = v;
    else if (v >= 100 && v <= 199)
        status = film(p, v - 100, status);
    else if (v >= 200 && v <= 299)
        status = glove(p, v - 200, status);
    else if (v >= 300 && v <= 399 && p->kinora_ctrl_active)
        status = water(p, v, status);
    // Stored even while suspended, when nothing is sent.
    calibration_status().store(status);
    if (status != old_status && !p->suspended) {
        hal_send_ic_cmd(CMD_MODE_CALIBRATION_STATUS, static_cast<int>(status));
        thp_dae_log(THP_LOG_STATE, "%s:temp_calibration_status=%X, calibration_status=%X", kFn,
                    old_status, status);
    }
}

uint32_t thp_cmd_calibration_status(void) {
    return calibration_status().load();
}

}  // extern "C"

// Clears the status word alone: thresholds and film, glove and water states stay, and the
// controller is not told.
void cmd_model_status_reset() {
    calibration_status().store(0);
}
