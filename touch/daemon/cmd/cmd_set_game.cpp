// SET modes of the game family: game mode, active mode, tolerance, aim sensitivity, tap stability,
// expert mode, report rate and super report, game performance, game idle threshold, super
// resolution, slow move jitter and touch boost.
#include "cmd_channel.h"
#include "cmd_handlers.h"
#include "input_report.h"
#include "thp_alg.h"
#include "thp_cmd.h"
#include "thp_locks.h"
#include "thp_log.h"
#include "thp_param.h"

#include <pthread.h>

#include <algorithm>
#include <cstdint>

namespace {

const char* const kFn = "user_cmd_set_cur_value";

int32_t clamp_add(int64_t v) {
    return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

void set_game_mode(touch_param* p, int v) {
    thp_dae_log(THP_LOG_STATE, "%s:game mode:%d", kFn, v);
    p->game_mode = v != 0 ? 1 : 0;
    if (p->game_mode) {
        cmd_idle_times_game(p);
        if (p->report_rate.super_report_en) cmd_set_super_report(p, true);
        thp_dae_log(THP_LOG_STATE, "%s:super_report_enable: %d", kFn,
                    touch_param_super_report(p) ? 1 : 0);
        hal_send_ic_cmd(CMD_MODE_REPORT_RATE, p->report_rate.rate_game);
        thp_dae_log(THP_LOG_STATE, "%s:Enter game report rate: %d", kFn, p->report_rate.rate_game);
        if (p->idle_time.idle_game_performance != 0) {
            cmd_idle_times_game_performance(p);
            thp_dae_log(THP_LOG_STATE, "%s:enable game performance mode, doze time: %d", kFn,
                        p->idle_time_active);
        }
    } else {
        cmd_idle_times_normal(p);
        hal_send_ic_cmd(CMD_MODE_REPORT_RATE, p->report_rate.rate_normal);
        thp_dae_log(THP_LOG_STATE, "%s:Enter normal report rate: %d", kFn,
                    p->report_rate.rate_normal);
        if (p->report_rate.super_report_en) cmd_set_super_report(p, false);
        thp_dae_log(THP_LOG_STATE, "%s:super_report_enable: %d", kFn,
                    touch_param_super_report(p) ? 1 : 0);
        p->expert_mode_flag = 0;
        p->expert_mode = 0;
    }
    p->param_changed = 1;
}

void set_active_mode(touch_param* p, int v) {
    thp_dae_log(THP_LOG_STATE, "%s:Touch_Active_MODE :%d", kFn, v);
    if (v == 0)
        cmd_idle_times_normal(p);
    else if (p->idle_time.idle_game_performance != 0)
        cmd_idle_times_game_performance(p);
    else
        cmd_idle_times_game(p);
}

void set_tolerance(touch_param* p, int v) {
    auto& alpha = p->point_filter.alpha_filter;
    const int64_t drop = std::max<int64_t>(0, static_cast<int64_t>(p->alpha_angle_step) * v);
    alpha.alpha_angle_const = clamp_add(
            std::max<int64_t>(alpha.alpha_angle_const_max - drop, alpha.alpha_angle_const_min));
    auto& j = p->jitter;
    j.stable_jitter_lock_dis_game_mode =
            clamp_add(static_cast<int64_t>(j.stable_jitter_lock_dis_game_mode_cfg) +
                      j.move_jitter_lock_dis_max - j.move_jitter_lock_dis_cfg -
                      static_cast<int64_t>(p->move_jitter_lock_dis_step) * v);
    thp_dae_log(THP_LOG_STATE, "%s:Touch_Tolerance:%d, realvalue:%d", kFn, v,
                alpha.alpha_angle_const);
    p->param_changed = 1;
}

void set_aim_sensitivity(touch_param* p, int v) {
    auto& j = p->jitter;
    const int64_t drop =
            std::max<int64_t>(0, static_cast<int64_t>(p->move_jitter_lock_dis_step) * v);
    j.move_jitter_lock_dis = clamp_add(
            std::max<int64_t>(j.move_jitter_lock_dis_max - drop, j.move_jitter_lock_dis_min));
    thp_dae_log(THP_LOG_STATE, "%s:Touch_Aim_Sensitivity:%d, realvalue:%d", kFn, v,
                j.move_jitter_lock_dis);
    p->param_changed = 1;
}

void set_tap_stability(touch_param* p, int v) {
    auto& j = p->jitter;
    int64_t d =
            j.first_jitter_lock_dis_min + static_cast<int64_t>(p->first_jitter_lock_dis_step) * v;
    d = std::min<int64_t>(d, j.first_jitter_lock_dis_max);
    d = std::max<int64_t>(d, j.first_jitter_lock_dis_min);
    j.first_jitter_lock_dis_game_mode = clamp_add(d);
    thp_dae_log(THP_LOG_STATE, "%s:Touch_Tap_Stability:%d, realvalue:%d", kFn, v,
                j.first_jitter_lock_dis_game_mode);
    p->param_changed = 1;
}

void set_game_performance(touch_param* p, int v) {
    p->idle_time.idle_game_performance = v;
    if (!p->game_mode) {
        cmd_idle_times_normal(p);
    } else {
        if (v == 0)
            cmd_idle_times_game(p);
        else
            cmd_idle_times_game_performance(p);
        if (p->touch_static) {
            p->idle_time_active =
                    clamp_add(static_cast<int64_t>(p->idle_time_active) + p->doze_time_add);
            p->idle_baseline_time_active = clamp_add(
                    static_cast<int64_t>(p->idle_baseline_time_active) + p->doze_time_add);
        }
    }
    thp_dae_log(THP_LOG_STATE, "%s:enable game performance mode: %d, game mode: %d, doze time: %d",
                kFn, v, p->game_mode, p->idle_time_active);
}

void set_game_idle_threshold(touch_param* p, int v) {
    if (v != 0) {
        hal_send_ic_cmd(CMD_MODE_GAME_IDLE_THD, p->threshold1.game_idle_thd);
        thp_dae_log(THP_LOG_STATE, "%s:game idle thd reduse: %d percent", kFn,
                    10 * p->threshold1.game_idle_thd);
    } else {
        hal_send_ic_cmd(CMD_MODE_GAME_IDLE_THD, 0);
        thp_dae_log(THP_LOG_STATE, "%s:game idle thd restore", kFn);
    }
}

// A super-resolution factor from 1 to the panel's own takes effect; others are ignored.
void update_super_resolution(touch_param* p, int32_t factor) {
    if (factor < 1 || factor > p->hw_project_copy.super_resolution) return;
    p->cur_super_resolution = factor;
    thp_dae_log(THP_LOG_STATE, "%s:set super resolution to %d", "update_super_resolution", factor);
}

void set_higher_super_resolution(touch_param* p, int v) {
    thp_dae_log(THP_LOG_STATE, "%s:enable higher super resolution: %d", kFn, v);
    const auto& sr = p->super_resolution;
    int32_t candidate = sr.normal_super_resolution;
    if (p->game_mode) candidate = v == 0 ? sr.game_super_resolution_0 : sr.game_super_resolution_1;
    update_super_resolution(p, candidate);
}

void set_slow_move_jitter(touch_param* p, int v) {
    auto& j = p->jitter;
    j.move_jitter_lock_dis = clamp_add(static_cast<int64_t>(j.move_jitter_lock_dis_min) +
                                       p->move_jitter_lock_dis_step);
    j.stable_jitter_lock_dis_game_mode =
            clamp_add(static_cast<int64_t>(j.move_jitter_lock_dis) + p->move_jitter_lock_dis_step);
    thp_dae_log(THP_LOG_STATE, "%s:enable slow down move jitter: %d", kFn, v);
    p->param_changed = 1;
}

// touch_boost and touch_static are read (and touch_boost cleared) by the first finger down, which
// the report timer's ticks report holding the input-report mutex and not the command lock: they
// are written under both.
void set_touch_boost(touch_param* p, int v) {
    if (v == 2) {
        thp_dae_log(THP_LOG_STATE, "%s:touch boost enable!", kFn);
        {
            InputReportLock lock;
            p->touch_boost = 1;
        }
        const bool active = input_active_mask() != 0;  // its own lock comes first
        thp::MutexGuard guard(input_event_count_mutex());
        if (!active) p->touch_event_cnt = 0;
        return;
    }
    thp_dae_log(THP_LOG_STATE, "%s:touch static enable: %d", kFn, v);
    {
        InputReportLock lock;
        p->touch_static = v != 0 ? 1 : 0;
    }
    p->doze_time_add = v != 0 ? 10000 : 0;
    thp_dae_log(THP_LOG_STATE, "%s:doze time add: %d", kFn, p->doze_time_add);
}

}  // namespace

void cmd_idle_times_normal(touch_param* p) {
    p->idle_time_active = p->idle_time.idle_normal_cfg;
    p->idle_baseline_time_active = p->idle_baseline_time.idle_baseline_time_normal_cfg;
}

void cmd_idle_times_game(touch_param* p) {
    p->idle_time_active = p->idle_time.idle_game;
    p->idle_baseline_time_active = p->idle_baseline_time.idle_baseline_time_game;
}

void cmd_idle_times_game_performance(touch_param* p) {
    p->idle_time_active = p->idle_time.doze_time_game_performance;
    p->idle_baseline_time_active = p->idle_baseline_time.idle_baseline_time_game_performance;
}

// Off: in super-report mode the report is rebuilt under the point_report mutex because the
// event-report timer's ticks write into it; without the mode the next frame rebuilds it (and the
// fingerprint check and the edge filter edit it) without that mutex, so the timer must be done
// before this command lets the frame loop run again. Finishing it takes the input-report mutex and
// then the point_report mutex (under the command lock, in the order of thp_locks.h): it waits for a
// tick that is in its pass over the slots, writes what the ticks still owed the frame, and stops
// the timer; a tick that has not yet taken the locks then finds it stopped and leaves the report
// alone. What a tick does after its locks (its finger notices) touches no slot and may itself
// wait for the command lock, so it is not waited for. The flag goes off after the timer is done:
// a tick that came in between would otherwise see the mode off and drop what it still owed.
void cmd_set_super_report(touch_param* p, bool on) {
    if (!on) event_report_timer_finish();
    touch_param_set_super_report(p, on);
}

bool cmd_set_game_family(common_data* data, touch_param* p, int v) {
    switch (data->mode) {
        case 0:
            set_game_mode(p, v);
            return true;
        case 1:
            set_active_mode(p, v);
            return true;
        case 2:
            return true;
        case 3:
            set_tolerance(p, v);
            return true;
        case 4:
            set_aim_sensitivity(p, v);
            return true;
        case 5:
            set_tap_stability(p, v);
            return true;
        case 6:
            p->expert_mode = v != 0 ? 1 : 0;
            p->expert_mode_flag = p->expert_mode ? 1 : 0;
            thp_dae_log(THP_LOG_STATE, "%s:Touch_Expert_Mode:%d, realvalue:%d", kFn, v,
                        p->expert_mode);
            p->param_changed = 1;
            return true;
        case 21:
            p->game_report_switch = v;
            if (p->report_rate.super_report_en) cmd_set_super_report(p, v != 0 && p->game_mode);
            p->param_changed = 1;
            return true;
        case 202:
            p->report_rate.super_report_en = v != 0 ? 1 : 0;
            cmd_set_super_report(p, v != 0);
            thp_dae_log(THP_LOG_STATE, "%s:super report mode: %d", kFn, v);
            return true;
        case 203:
            set_game_performance(p, v);
            return true;
        case 204:
            set_game_idle_threshold(p, v);
            return true;
        case 205:
            set_higher_super_resolution(p, v);
            return true;
        case 206:
            set_slow_move_jitter(p, v);
            return true;
        case 1081:
            update_super_resolution(p, v);
            return true;
        case CMD_MODE_TOUCH_BOOST:
            set_touch_boost(p, v);
            return true;
        default:
            return false;
    }
}
