// Daemon start-up and the frame loop.
#include "thp_daemon.h"

#include "cmd_channel.h"
#include "frame_ring.h"
#include "frame_types.h"
#include "kinora_seam.h"
#include "save_log.h"
#include "thp_cmd.h"
#include "thp_context.h"
#include "thp_alg.h"
#include "thp_log.h"
#include "thp_param.h"
#include "thp_param_loader.h"
#include "thp_stages.h"
#include "touch_hal.h"

#include "device_root.h"

#include <utils/rt_sched.h>
#include <utils/unique_fd.h>

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

namespace {

hw_project_info g_hw_project_info;
touch_param g_touch_param;
thp_frame_loop_state& state() {
    return thp_daemon_context().frame_loop;
}

void dump_only(touch_param* param, FRAME_DATA* frame) {
    thp_save_dump_frame(&g_hw_project_info, param, frame, state().last_report);
}

// The steps of one frame; false when the algorithm gave no report.
bool frame_steps(touch_param* param, FRAME_DATA* frame) {
    alg_attach_frame_info(param, frame);
    // The skip count is a packed field: read and written by value.
    const int32_t skip = param->threshold1.skip_boot_on_frame_num;
    if (skip > 0) param->threshold1.skip_boot_on_frame_num = skip - 1;
    if (frame == nullptr) return true;
    if (frame->frame_type == FRAME_TYPE_NORMALIZE_B) {
        param->frame_type17_cnt = param->frame_type17_cnt + 1;
        dump_only(param, frame);
        return true;
    }
    if (skip > 0) return true;
    point_report* report = alg_compute_points(frame);
    if (report == nullptr) {
        thp_dae_log(THP_LOG_TRACE, "%s:Exit", "thp_daemon_main");
        return false;
    }
    state().last_report = report;
    if (param->disconnect_param.is_disconnect_detect) finger_disconnect_detect(report);
    if (param->disconnect_dump_request != 0) thp_disconnect_dump_signal();
    thp_water_sensor_control(param);
    hal_copy_raw_data_and_notify(alg_get_model_raw_data, alg_get_model_self_data,
                                 g_hw_project_info.hw.hal_col_num, g_hw_project_info.hw.hal_row_num,
                                 frame);
    if (param->suspended) {
        dump_only(param, frame);
        return true;
    }
    fod_check_report(frame, param, report);
    app_edge_filter_check(param, report);
    thp_pocket_mode_check(param, report);
    raw_normalize_cmd_interface(param);
    thp_daemon_doze_check(report, param);
    hal_abnormal_event_report(param, report);
    thp_test_mode(&g_hw_project_info, param, report, frame);
    thp_save_dump_frame(&g_hw_project_info, param, frame, report);
    thp_history_record_frame(&g_hw_project_info, param, frame, report);
    return true;
}

// One pass of the frame loop. The steps run under the command lock, so that no command's update
// of several fields is seen half applied.
bool frame_loop_pass(touch_param* param) {
    FRAME_DATA* frame = hal_get_frame_data(&g_hw_project_info);
    CmdLock cmd;
    return frame_steps(param, frame);
}

// One daemon per device: the first holds an advisory lock on the device root folder for the life
// of the process; a second one finds it held and does not start. The root is there whatever
// folders below it exist; one that cannot be opened does not stop the daemon. A start-up that
// fails gives the lock back.
platform::UniqueFd g_instance_lock;

bool take_instance_lock() {
    const std::string root = platform::device_root();
    const std::string path = root.empty() ? "/" : root;
    platform::UniqueFd fd(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) {
        thp_dae_log(THP_LOG_ERR, "%s:err can't open %s: %s", "thp_daemon_main", path.c_str(),
                    strerror(errno));
        return true;
    }
    if (flock(fd.get(), LOCK_EX | LOCK_NB) == 0) {
        g_instance_lock = std::move(fd);
        return true;
    }
    thp_dae_log(THP_LOG_ERR, "%s:err another touch daemon runs on this device (%s is locked)",
                "thp_daemon_main", path.c_str());
    return false;
}

// How far start-up came: the steps that start threads or open descriptors, in start-up order.
enum class Started {
    nothing,
    socket,         // "touch-socket-server" and its listening socket
    node,           // the touch node, its mappings and the driver's event files
    logs_and_keys,  // the save-log writer and its file, the key-dump thread and its descriptors
    frame_reader,   // "touch-frame-fi", its stop event and the ring's slots
    cmd_timers,     // "touch-cmd-fi" and its stop event; the doze and idle-baseline timers
};

// Takes down, in reverse order, what a start-up that failed had brought up, so that it leaves no
// thread and no descriptor behind and a host process goes on without the daemon. Run without the
// command lock, which the client, key-dump and timer threads may be waiting for on their way out.
// (The algorithm's context, allocated once, stays.)
void take_down(Started reached) {
    if (reached >= Started::cmd_timers) {
        thp_daemon_timer_exit();
        hal_cmd_exit();
    }
    if (reached >= Started::frame_reader) hal_frame_exit();
    if (reached >= Started::logs_and_keys) {
        thp_get_event_exit();
        save_log_stop();
    }
    if (reached >= Started::node) hal_close();
    if (reached >= Started::socket) stop_socket_thread();
    thp_dae_log(THP_LOG_STATE, "%s:start-up failed, its threads and descriptors are released",
                "thp_daemon_main");
}

// Start-up in its fixed order; THP_START_OK, or the status thp_daemon_main returns. *reached
// tells how far it came.
int thp_daemon_init(Started* reached) {
    touch_param* param = &g_touch_param;
    *reached = Started::socket;
    start_socket_thread();
    thp_dae_log_set_level(THP_LOG_STATE);
    thp_alg_log_set_level(THP_LOG_STATE);
    thp_hal_log_set_level(THP_LOG_STATE);
    thp_app_log_set_level(THP_LOG_STATE);
    alg_set_hal_handle(hal_get_context());
    alg_register_log_level_setter(reinterpret_cast<void*>(thp_dae_log_set_level));
    alg_register_log_level_setter(reinterpret_cast<void*>(thp_alg_log_set_level));
    alg_register_log_level_setter(reinterpret_cast<void*>(thp_hal_log_set_level));
    alg_register_log_level_setter(reinterpret_cast<void*>(thp_app_log_set_level));

    *reached = Started::node;
    if (hal_open(&g_hw_project_info) != 0) return THP_START_NO_NODE;
    hal_get_param_from_h(param, &g_hw_project_info);
    if (g_hw_project_info.hw_info_valid == 0) {
        thp_dae_log(THP_LOG_ERR, "%s:call hal_get_hw_info fail", "thp_daemon_init");
        return THP_START_NO_CONFIG;
    }
    alg_hardware_param_log(&g_hw_project_info.info);
    *reached = Started::logs_and_keys;
    save_log_init(param);
    thp_get_event_init(param);
    locktocpu(static_cast<unsigned>(param->hw.cpu_mask));
    set_sched_policy();

    int r = hal_frame_init(&g_hw_project_info);
    if (r != 0) {
        thp_dae_log(THP_LOG_ERR, "%s:err frame ring set-up failed: %d", "thp_daemon_init", r);
        return THP_START_NO_NODE;
    }
    *reached = Started::frame_reader;
    if (alg_init(&g_hw_project_info) != 0) {
        thp_dae_log(THP_LOG_ERR, "%s:err algorithm initialisation failed", "thp_daemon_init");
        return THP_START_NO_MEMORY;
    }
    alg_pass_param(param);
    int32_t* mapping_x = nullptr;
    int32_t* mapping_y = nullptr;
    hal_get_mapping(&mapping_x, &mapping_y);
    if (mapping_x == nullptr || mapping_y == nullptr) {
        thp_dae_log(THP_LOG_ERR, "%s:err no coordinate mapping tables", "thp_daemon_init");
        return THP_START_NO_MEMORY;
    }
    alg_pass_mapping(mapping_x, mapping_y);
    if ((r = hal_cmd_init()) != 0) {
        thp_dae_log(THP_LOG_ERR, "%s:err command channel set-up failed: %d", "thp_daemon_init", r);
        return THP_START_NO_NODE;
    }
    *reached = Started::cmd_timers;
    if (thp_daemon_cmd_init(param, thp_daemon_cmd_consume) != 0) {
        thp_dae_log(THP_LOG_ERR, "%s:err command thread set-up failed", "thp_daemon_init");
        return THP_START_NO_NODE;
    }
    clear_zone_range();
    init_input_report(param, &g_hw_project_info);
    hal_register_report_sink();
    event_report_timer_init();
    thp_write_fw_version(alg_get_version(&g_hw_project_info));
    thp_daemon_init_ready();
    thp_dump_param_reset(param);
    kinora_init(g_hw_project_info.hw.hal_row_num, g_hw_project_info.hw.hal_col_num,
                send_kinora_cmd);
    disconnect_detect_init(param);
    disconnect_dump_pthread_init();
    thp_disconnect_dump_init(param);
    vendor_update_water_proof_cloud_status(param);
    prctl(PR_SET_NAME, "touch-main-loop", 0, 0, 0);
    return THP_START_OK;
}

}  // namespace

extern "C" {

void locktocpu(unsigned cpu_mask) {
    cpu_set_t set;  // 128 bytes
    CPU_ZERO(&set);
    for (int n = 0; n < 8; ++n) {
        if ((cpu_mask >> n) & 1u) {
            CPU_SET(n, &set);
            thp_dae_log(THP_LOG_STATE, "%s:set cpu[%d] mask", "locktocpu", n);
        }
    }
    cpu_set_t online;
    CPU_ZERO(&online);
    const bool have_online = sched_getaffinity(0, sizeof online, &online) == 0;
    if (sched_setaffinity(0, sizeof set, &set) != 0) {
        if (errno == EINVAL) {
            thp_dae_log(THP_LOG_STATE, "%s:Invalid cpu\n", "locktocpu");
        } else {
            thp_dae_log(THP_LOG_ERR, "%s:sched_setaffinity failed", "locktocpu");
        }
    }
    cpu_set_t now;
    CPU_ZERO(&now);
    if (have_online && sched_getaffinity(0, sizeof now, &now) == 0)
        thp_dae_log(THP_LOG_STATE, "%s:cpus in use %d of %d requested", "locktocpu",
                    CPU_COUNT(&now), CPU_COUNT(&set));
}

void set_sched_policy(void) {
    errno = 0;
    int nice_result = setpriority(PRIO_PROCESS, 0, -20);
    (void)nice_result;
    thp_dae_log(THP_LOG_STATE, "%s:Default sched policy is %s", "set_sched_policy",
                platform::sched_policy_name(sched_getscheduler(0)));
    if (platform::sched_fifo_disabled()) {
        thp_dae_log(THP_LOG_STATE, "%s:SCHED_FIFO skipped (%s)", "set_sched_policy",
                    platform::kNoSchedFifoEnv);
    } else {
        if (platform::set_thread_sched(SCHED_FIFO, sched_get_priority_max(SCHED_FIFO) / 2) == 0) {
            thp_dae_log(THP_LOG_STATE, "%s:set scheduler policy to SCHED_FIFO", "set_sched_policy");
        } else {
            thp_dae_log(THP_LOG_ERR, "%s:fail to set scheduler policy to SCHED_FIFO",
                        "set_sched_policy");
        }
    }
    const platform::ThreadSched now = platform::current_thread_sched();
    thp_dae_log(THP_LOG_STATE, "%s:get scheduler:%d, priority:%d", "set_sched_policy", now.policy,
                now.priority);
}

int send_kinora_cmd(int status) {
    thp_dae_log(THP_LOG_STATE, "%s:kinora cmd id:%d, cmd:%d value:%d\n", "send_kinora_cmd", 0, 0,
                status);
    common_data data;
    std::memset(&data, 0, sizeof data);
    data.mode = CMD_MODE_MODEL_STATUS;
    data.size = 1;
    data.value[0] = status;
    int forward = 0;
    int r = thp_daemon_cmd_process(&data, &forward);
    hal_send_kinora_result(status);
    return r;
}

void thp_daemon_init_ready(void) {
    thp_dae_log(THP_LOG_STATE, "%s:init ready\n", "thp_daemon_init_ready");
    hal_send_ic_cmd(IC_CMD_INIT_READY, 1);
}

struct hw_project_info* thp_daemon_hw_info(void) {
    return &g_hw_project_info;
}
struct touch_param* thp_daemon_param(void) {
    return &g_touch_param;
}

int thp_daemon_main(void) {
    thp_dae_log(THP_LOG_TRACE, "%s:Enter", "thp_daemon_main");
    if (!take_instance_lock()) return THP_START_NO_NODE;
    // Commands wait until start-up is complete.
    Started reached = Started::nothing;
    const int r = [&reached] {
        CmdLock cmd;
        return thp_daemon_init(&reached);
    }();
    if (r != 0) {
        take_down(reached);
        g_instance_lock.reset();
        return r;
    }
    while (frame_loop_pass(&g_touch_param)) {
    }
    return 0;
}

}  // extern "C"
