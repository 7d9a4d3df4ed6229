// The command record's dispatch: one entry for every caller (the service's binder threads,
// "touch-cmd-fo", the socket's client threads, the models' threads), serialised by the recursive
// command lock.
#include "cmd_channel.h"
#include "cmd_handlers.h"
#include "thp_cmd.h"
#include "thp_context.h"
#include "thp_daemon.h"
#include "thp_locks.h"
#include "thp_log.h"
#include "thp_param.h"

#include <pthread.h>

#include <atomic>

namespace {

// Recursive, and priority-inheriting: the frame loop runs SCHED_FIFO and takes it every frame,
// while ordinary-priority callers (binder threads, the socket, answer-file writes, suspend) hold it
// too. First in the daemon's lock order (thp_locks.h).
pthread_mutex_t* cmd_lock() {
    // The function-local static is built on the first call, and C++ makes that construction
    // thread-safe, so the lock exists before any caller can use it, whatever the start-up order.
    static thp::PiMutex lock(true);
    return lock.get();
}
// The counter is atomic, so thp_cmd_ic_command_count can read it without taking the command lock.
std::atomic<uint32_t>& ic_command_count() {
    return thp_daemon_context().cmd.ic_command_count;
}

// GET_CUR is the one command that writes result; the others leave the caller's 0 in place. forward
// stays at 1 unless a case or its handler changes it, so an unknown command still goes on to the
// driver.
void dispatch(common_data* data, touch_param* param, int* forward, int* result) {
    switch (data->cmd) {
        case COMMON_DATA_CMD_SET:
            user_cmd_set_cur_value(data, param, forward);
            break;
        case COMMON_DATA_CMD_GET_CUR:
            *result = user_cmd_get_cur_value(data, param, forward);
            break;
        case COMMON_DATA_CMD_RESET:
            user_cmd_reset_mode(param);
            break;
        case COMMON_DATA_CMD_SET_LONG:
            // A long value is applied for the edge filter outside game mode and dropped otherwise.
            // In both cases forward is cleared, so the driver never receives SET_LONG.
            if (data->mode == CMD_MODE_EDGE_FILTER && !param->game_mode)
                user_cmd_set_long_value(data, param);
            *forward = 0;
            break;
        case COMMON_DATA_CMD_SET_IC:
        case COMMON_DATA_CMD_GET_IC:
            hal_htc_ic_send_common_data(data, param);
            break;
        default:
            break;  // get default, minimum, maximum, four values and unknown: the driver's
    }
}

}  // namespace

extern "C" {

void thp_cmd_lock(void) {
    pthread_mutex_lock(cmd_lock());
}

void thp_cmd_unlock(void) {
    pthread_mutex_unlock(cmd_lock());
}

int thp_daemon_cmd_process(struct common_data* data, int* forward) {
    int own_forward = 1;
    // A caller may pass null; pointing at a local lets the handlers write forward without checking
    // it.
    if (forward == nullptr) forward = &own_forward;
    *forward = 1;
    touch_param* param = thp_daemon_cmd_param();
    // This failure returns -1 with forward already set to 1, and before the lock is taken.
    if (data == nullptr || param == nullptr) {
        thp_dae_log(THP_LOG_STATE, "%s:common data is %p, touch param is %p\n",
                    "thp_daemon_cmd_process", static_cast<void*>(data), static_cast<void*>(param));
        return -1;
    }
    int result = 0;
    // Held until return, so the log line and the whole dispatch see the record under the lock.
    CmdLock cmd;
    thp_dae_log(THP_LOG_STATE, "%s:type:%d, mode:%d, size:%d, value[0]:%d",
                "thp_daemon_cmd_process", data->cmd, data->mode, data->size, data->value[0]);
    dispatch(data, param, forward, &result);
    return result;
}

// Restores the active values from their configured copies, leaves game and expert mode, and ends
// by sending the normal report rate, after super report has been turned off. It takes no lock
// itself; through dispatch the command lock is already held.
void user_cmd_reset_mode(struct touch_param* p) {
    thp_dae_log(THP_LOG_STATE, "%s:reset", "user_cmd_reset_mode");
    p->game_mode = 0;
    auto& alpha = p->point_filter.alpha_filter;
    alpha.alpha_angle_const = alpha.alpha_angle_const_cfg;
    p->jitter.move_jitter_lock_dis = p->jitter.move_jitter_lock_dis_cfg;
    p->jitter.first_jitter_lock_dis = p->jitter.first_jitter_lock_dis_cfg;
    p->jitter.stable_jitter_lock_dis_game_mode = p->jitter.stable_jitter_lock_dis_game_mode_cfg;
    p->touch_up_threshold_cur = p->threshold3.touch_up_threshold_cfg;
    p->idle_time_active = p->idle_time.idle_normal_cfg;
    p->idle_baseline_time_active = p->idle_baseline_time.idle_baseline_time_normal_cfg;
    p->expert_mode = 0;
    p->expert_mode_flag = 0;
    if (p->report_rate.super_report_en) cmd_set_super_report(p, false);
    hal_send_ic_cmd(CMD_MODE_REPORT_RATE, p->report_rate.rate_normal);
    thp_dae_log(THP_LOG_STATE, "%s:Enter normal report rate: %d", "user_cmd_reset_mode",
                p->report_rate.rate_normal);
}

// The handlers get a local forward and the value read is not returned, so the outer caller still
// sees result 0 and forward 1.
void hal_htc_ic_send_common_data(struct common_data* data, struct touch_param* param) {
    thp_dae_log(THP_LOG_STATE, "%s:cmd:%d, mode:%d", "hal_htc_ic_send_common_data", data->cmd,
                data->mode);
    // Counts each request, including one whose mode lies above CMD_MODE_IC_LAST and is then sent
    // nowhere.
    ic_command_count().fetch_add(1);
    int own_forward = 0;
    if (data->mode < CMD_MODE_IC_FIRST) {
        if (data->cmd == COMMON_DATA_CMD_GET_IC)
            user_cmd_get_cur_value(data, param, &own_forward);
        else
            user_cmd_set_cur_value(data, param, &own_forward);
    } else if (data->mode <= CMD_MODE_IC_LAST) {
        hal_send_common_data(data);
    }
}

uint32_t thp_cmd_ic_command_count(void) {
    return ic_command_count().load();
}

// Clears the model status and the counter under one hold of the lock, so no dispatched command
// runs between the two steps.
void thp_cmd_state_reset(void) {
    CmdLock cmd;
    cmd_model_status_reset();
    ic_command_count().store(0);
}

}  // extern "C"
