// Mode checks and timers of the frame loop, the water-proof property and the firmware-version
// text (see mode_check.h for the threads and locks).
#include "mode_check.h"

#include "cmd_channel.h"
#include "input_report.h"
#include "kinora_seam.h"
#include "thp_alg.h"
#include "thp_cmd.h"
#include "thp_context.h"
#include "thp_daemon.h"
#include "thp_log.h"
#include "thp_param.h"
#include "thp_timer.h"
#include "thp_socket.h"
#include "touch_hal.h"

#include <cutils/properties.h>
#include <signal.h>
#include <time.h>

#include <atomic>
#include <cstring>

namespace {

using OneShotTimer = thp_one_shot_timer;

thp_mode_state& state() {
    return thp_daemon_context().mode;
}

// Values of water_check_state: a request (3) is taken once by thp_water_sensor_control, which
// moves it on to 1 or 5 depending on water_flag.
constexpr int kWaterCheckRequested = 3;
constexpr int kWaterCheckRunning = 1;
constexpr int kWaterCheckStarted = 5;
constexpr int kWaterSensorStart = 1;

void doze_expired(union sigval) {
    thp_set_doze_mode_func();
}
void idle_baseline_expired(union sigval) {
    thp_idle_baseline_update();
}

// A timer that already exists is kept, so repeated calls are harmless. If creation fails, created
// stays false and set_timer leaves the timer alone.
bool create_timer(OneShotTimer* t, void (*handler)(union sigval)) {
    if (t->created) return true;
    t->created = thp_timer_create(&t->timer, CLOCK_REALTIME, handler, sigval{}) == 0;
    return t->created;
}

// One-shot, no interval; 0 ms gives a zero expiry, which leaves the timer stopped.
void set_timer(OneShotTimer* t, int delay_ms) {
    if (!t->created) return;
    struct itimerspec when;
    std::memset(&when, 0, sizeof when);
    // Whole seconds and the rest are split because tv_nsec must stay below one second: 1500 ms
    // becomes 1 s and 500000000 ns.
    when.it_value.tv_sec = delay_ms / 1000;
    when.it_value.tv_nsec = static_cast<long>(delay_ms % 1000) * 1000000L;
    thp_timer_settime(&t->timer, &when);
}

// The mark outlives the expiry, since neither handler clears it. That keeps later quiet frames
// from arming the timer again and repeating its command; a new run needs the mark cleared first.
void arm(OneShotTimer* t, int delay_ms) {
    set_timer(t, delay_ms);
    t->marked.store(1);
}

void stop(OneShotTimer* t) {
    set_timer(t, 0);
    t->marked.store(0);
}

// The part of the doze check that watches the doze command's effect (without difference frames).
void set_doze_timer_check(touch_param* p, bool release, int scan_active) {
    thp_mode_state& st = state();
    // Read before water_mode_doze_disabled runs, so a hold seen here was set earlier: by a
    // normalisation request, by mode_1028_value, or left from a previous frame.
    const bool hold = p->normalize_request_active != 0;
    if (p->framecnt_after_resume == 1 && release && !hold) {
        // The first frame after a resume starts from cleared marks (the timers keep running).
        st.doze.marked.store(0);
        st.idle_baseline.marked.store(0);
        st.doze_active.store(0);
        st.resend_count = 0;
    } else if (!release) {
        // A finger ends the wait for the doze command to take effect, so the count of quiet frames
        // starts over.
        st.doze_active.store(0);
        st.resend_count = 0;
    } else if (st.doze_active.load() == 1 && scan_active != 0) {
        // Quiet, but the controller stayed in active scan after the doze command.
        if (st.resend_count++ >= DOZE_RESEND_FRAMES) {
            st.doze_active.store(0);
            st.resend_count = 0;
            // No command goes out here. With the marks cleared, doze_timers_raw can arm the timers
            // again in this same frame, and the next expiry of the doze timer sends the doze
            // command.
            st.doze.marked.store(0);
            st.idle_baseline.marked.store(0);
            thp_dae_log(THP_LOG_STATE, "%s:tp is in active, need to resend cmd",
                        "set_doze_timer_check");
        }
    } else {
        st.resend_count = 0;
    }
    // thp_set_active_mode
    if ((p->normalize_request_active != 0 || !release) && scan_active == 0) {
        hal_send_ic_cmd(IC_CMD_SCAN_MODE, SCAN_MODE_ACTIVE);
        thp_dae_log(THP_LOG_STATE, "%s:enable active mode", "thp_set_active_mode");
    }
}

void water_mode_doze_disabled(touch_param* p, bool release) {
    thp_mode_state& st = state();
    if (p->kinora_ctrl_active && p->water_mode != 0) {
        // always_send makes this a single command per stretch of water mode. It is cleared once
        // water mode or the library control goes off, so the next stretch sends again.
        if (!st.always_send && !release) {
            st.always_send = 1;
            hal_send_ic_cmd(IC_CMD_SCAN_MODE, 2 * p->project_infor.use_diff_frame);
            thp_dae_log(THP_LOG_STATE, "%s:enable always send data mode",
                        "water_mode_doze_disabled");
        }
        // Unlike the command, the hold is renewed on every frame, because doze_timers_raw clears
        // it at the end of its non-quiet path.
        p->normalize_request_active = 1;
    } else {
        st.always_send = 0;
    }
}

// Without difference frames: both timers run while the panel is quiet in active scan.
void doze_timers_raw(touch_param* p, int scan_active) {
    thp_mode_state& st = state();
    // Quiet means no hold, no palm and no peaks. Anything else, or doze scan, falls through to the
    // part that stops both timers.
    if (!p->normalize_request_active && scan_active != 0 && !p->palm_detected &&
        alg_get_mc_peak_num() == 0) {
        const int32_t baseline_ms = p->idle_baseline_time_active;
        // A time of 0 turns the idle baseline off, so only the doze timer is armed.
        if (baseline_ms == 0) {
            st.idle_baseline.marked.store(0);
        } else if (!st.idle_baseline.marked.load()) {
            arm(&st.idle_baseline, baseline_ms);
        }
        // Armed only on the first quiet frame of a stretch, so the delay counts from there and
        // later quiet frames do not push it back.
        if (!st.doze.marked.load()) arm(&st.doze, p->idle_time_active);
        return;
    }
    if (st.idle_baseline.marked.load()) stop(&st.idle_baseline);
    if (st.doze.marked.load()) stop(&st.doze);
    st.doze_active.store(0);
    // The hold lasts for one frame; whoever still needs it must set it again before the next
    // check.
    p->normalize_request_active = 0;
}

// With difference frames: the doze timer runs while the panel is quiet in active scan; in doze
// scan a touch arms the delayed release.
void doze_timers_diff(touch_param* p, bool release, int scan_active) {
    thp_mode_state& st = state();
    // Under a hold the timers are left as they are, neither armed nor stopped.
    if (p->normalize_request_active) return;
    const bool quiet = !p->palm_detected && alg_get_mc_peak_num() == 0;
    if (scan_active != 0 && !quiet) {
        if (st.doze.marked.load()) stop(&st.doze);
        release_all_timer_disarm();
        return;
    }
    if (scan_active != 0) {
        if (!st.doze.marked.load()) arm(&st.doze, p->idle_time_active);
        release_all_timer_disarm();
        return;
    }
    // Reached only in doze scan. A frame that still has a finger starts the delayed release,
    // unless one of the two fod_resume fields is set.
    if (!p->fod_resume_pressed && !p->fod_resume_check && !release) {
        thp_dae_log(THP_LOG_STATE, "%s:start delay release all", "thp_daemon_doze_check");
        release_all_timer_arm(RELEASE_ALL_DELAY_MS);
    }
}

}  // namespace

extern "C" {

int thp_daemon_timer_init(void) {
    thp_mode_state& st = state();
    // Both creations are tried before the results are judged, so one failure does not skip the
    // other timer; a later call creates only what is missing.
    const bool doze = create_timer(&st.doze, doze_expired);
    const bool idle = create_timer(&st.idle_baseline, idle_baseline_expired);
    if (doze && idle) return 0;
    thp_dae_log(THP_LOG_ERR, "%s:err create doze timers fail", "thp_daemon_timer_init");
    return -1;
}

// Clearing created makes a second call do nothing and lets thp_daemon_timer_init create the timers
// again.
void thp_daemon_timer_exit(void) {
    auto remove = [](OneShotTimer* t) {
        if (!t->created) return;
        thp_timer_delete(&t->timer);
        t->created = false;
        t->marked.store(0);
    };
    remove(&state().doze);
    remove(&state().idle_baseline);
}

// Called once per frame. The effect of the last doze command is checked first, then water mode may
// set a hold, and the timer step comes last because without difference frames it consumes that
// hold.
int thp_daemon_doze_check(struct point_report* report, struct touch_param* p) {
    if (report == nullptr || p == nullptr) return 0;
    const int32_t hold_request = p->mode_1028_value;
    // A value of 1 holds active scan for one frame and becomes 2; from then on each check returns
    // here, and no timer or command is touched until the value changes.
    if (hold_request > 1) return 0;
    if (hold_request == 1) {
        p->normalize_request_active = 1;
        p->mode_1028_value = 2;
    }
    const bool release = report->release_all_request != 0;
    const int32_t scan_active = p->cur_scan_mode_flag;
    const bool diff_frames = p->project_infor.use_diff_frame != 0;
    if (!diff_frames) set_doze_timer_check(p, release, scan_active);
    water_mode_doze_disabled(p, release);
    if (!diff_frames)
        doze_timers_raw(p, scan_active);
    else
        doze_timers_diff(p, release, scan_active);
    return 0;
}

// Handler of the doze timer. The command lock is held from the suspend test through the send, so
// no other holder of that lock can change the state in between.
void thp_set_doze_mode_func(void) {
    touch_param* p = thp_daemon_cmd_param();
    if (p == nullptr) return;
    CmdLock cmd;
    if (p->suspended) {
        thp_dae_log(THP_LOG_ERR, "%s:tp is in suspend state, do not send idle cmd",
                    "thp_set_doze_mode_func");
        return;
    }
    // In game mode with its own idle settings the command also carries the cycle and keep time: 7
    // and 300 give the values 1, 7, 300.
    if (p->game_mode && p->idle_time.idle_game_performance) {
        const int32_t cycle = p->idle_time.idle_scan_cycle;
        const int32_t keep = p->idle_time.idle_scan_time;
        hal_send_ic_cmd_3(IC_CMD_SCAN_MODE, SCAN_MODE_DOZE, cycle, keep);
        thp_dae_log(THP_LOG_DETAIL, "%s:idle scan cycle: %d, keep time: %d",
                    "thp_set_doze_mode_func", cycle, keep);
    } else {
        hal_send_ic_cmd(IC_CMD_SCAN_MODE, SCAN_MODE_DOZE);
    }
    // From here set_doze_timer_check counts quiet frames that are still in active scan.
    state().doze_active.store(1);
    thp_dae_log(THP_LOG_STATE, "%s:enable doze mode", "thp_set_doze_mode_func");
}

void thp_idle_baseline_update(void) {
    touch_param* p = thp_daemon_cmd_param();
    if (p == nullptr) return;
    CmdLock cmd;
    if (!p->suspended) {
        hal_send_ic_cmd(IC_CMD_IDLE_BASELINE, 1);
        thp_dae_log(THP_LOG_DETAIL, "%s:update idle baseline", "thp_idle_baseline_update");
    }
}

void thp_pocket_mode_check(struct touch_param* p, struct point_report* report) {
    thp_mode_state& st = state();
    if (p == nullptr || report == nullptr) return;
    const char* fn = "thp_pocket_mode_check";
    thp_dae_log(THP_LOG_DETAIL, "%s:pocket mode:%d, palm_gesture:%d, pocket value:%d\n", fn,
                p->pocket_mode_enable, report->palm_gesture, p->pocket_value);
    if (p->pocket_mode_enable == 0) return;
    // Only a change is sent. The remembered value starts at 0, so an initial 0 sends nothing, and
    // it survives switching pocket mode off, so the same value after switching on again is not
    // repeated.
    if (report->palm_gesture == st.last_pocket_value) return;
    st.last_pocket_value = report->palm_gesture;
    thp_dae_log(THP_LOG_STATE, "%s:%s: value:%d\n", fn, fn, st.last_pocket_value);
    hal_send_pocket_state(st.last_pocket_value);
}

void thp_water_sensor_control(struct touch_param* p) {
    if (p == nullptr || p->water_check_state != kWaterCheckRequested) return;
    common_data record;
    std::memset(&record, 0, sizeof record);
    record.mode = CMD_MODE_WATER_CHECK_REQUEST;
    record.size = 1;
    record.value[0] = 1;
    send_socket_data_to_client(-1, &record);
    // The state leaves "requested" before the library is called, so code entered during that call
    // finds the request already taken.
    p->water_check_state = p->water_flag == 1 ? kWaterCheckRunning : kWaterCheckStarted;
    // The library only stores the request and wakes its model thread; a status it reports back
    // enters the command lock again on this thread (recursive) or on its own thread.
    kinora_update_water_sensor_ctrl(kWaterSensorStart);
}

// Sends at most one pending request per call, in the order scan, K, B. In doze scan the request
// stays pending and only sets the hold, which makes set_doze_timer_check ask for active scan; a
// later call then sends it.
void raw_normalize_cmd_interface(struct touch_param* p) {
    if (p == nullptr || p->project_infor.use_diff_frame != 0 ||
        !p->hw_project_copy.hw.kb_raw_normalize)
        return;
    const char* fn = "raw_normalize_cmd_interface";
    const bool scan_active = p->cur_scan_mode_flag != 0;
    if (p->normalize_scan_type != 0) {
        p->normalize_request_active = 1;
        if (!scan_active) return;
        thp_dae_log(THP_LOG_STATE, "%s:enable raw normalize scan,  scan type:%d", fn,
                    p->normalize_scan_type);
        hal_send_ic_cmd(IC_CMD_NORMALIZE_SCAN, 1);
        // Cleared only after sending, which lets the next call move on to a waiting K or B
        // request.
        p->normalize_scan_type = 0;
    } else if (p->normalize_k_request) {
        p->normalize_request_active = 1;
        if (!scan_active) return;
        thp_dae_log(THP_LOG_STATE, "%s:enable raw normalize K request", fn);
        hal_send_ic_cmd(IC_CMD_NORMALIZE_K, 1);
        p->normalize_k_request = 0;
    } else if (p->normalize_b_request) {
        p->normalize_request_active = 1;
        if (!scan_active) return;
        thp_dae_log(THP_LOG_STATE, "%s:enable raw normalize B request", fn);
        hal_send_ic_cmd(IC_CMD_NORMALIZE_B, 1);
        p->normalize_b_request = 0;
    }
}

void vendor_update_water_proof_cloud_status(struct touch_param* p) {
    if (p == nullptr || !p->threshold1.need_kinora_ctrl) return;
    char value[PROPERTY_VALUE_MAX];
    property_get(WATER_PROOF_PROP, value, "");
    // Only the first character counts, and unset means on: "" and "x0" give 1, while "0" and "01"
    // give 0.
    const int status = (value[0] == '\0' || value[0] != '0') ? 1 : 0;
    thp_hal_log(THP_LOG_STATE, "%s:water proof prop value is : %s, water proof status is  %d",
                "vendor_update_water_proof_cloud_status", value, status);
    p->kinora_ctrl_active = (p->threshold1.need_kinora_ctrl && status) ? 1 : 0;
    // A new status discards the current water mode and any check in progress.
    p->water_mode = 0;
    p->water_check_state = 0;
}

void thp_doze_active_clear(void) {
    state().doze_active.store(0);
}

uint8_t thp_doze_active(void) {
    return state().doze_active.load();
}
uint8_t thp_doze_timer_marked(void) {
    return state().doze.marked.load();
}
uint8_t thp_idle_baseline_timer_marked(void) {
    return state().idle_baseline.marked.load();
}
int32_t thp_doze_resend_count(void) {
    return state().resend_count;
}

// Stops the timers but keeps them created, so the next quiet frame can arm them without another
// thp_daemon_timer_init.
void thp_mode_check_reset(void) {
    thp_mode_state& st = state();
    stop(&st.doze);
    stop(&st.idle_baseline);
    st.doze_active.store(0);
    st.resend_count = 0;
    st.always_send = 0;
    st.last_pocket_value = 0;
}

int thp_write_fw_version(const char* text) {
    if (text == nullptr) return -1;
    // Looking at 65 characters at most bounds the read and still tells a full text of 64, which is
    // accepted, from a longer one, which is refused rather than cut.
    const size_t length = strnlen(text, 65);
    if (length > 64) return -1;
    write_fw_version_str(text, static_cast<int>(length));
    return 0;
}

}  // extern "C"
