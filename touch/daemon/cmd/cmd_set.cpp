// SET of a mode (cmd 0, and cmd 8 below mode 3000): the dispatch over the mode families, and the
// device and debug families.
#include "cmd_handlers.h"
#include "fod_support.h"
#include "input_report.h"
#include "thp_alg.h"
#include "thp_cmd.h"
#include "thp_log.h"
#include "thp_param.h"
#include "thp_stages.h"

#include <climits>

namespace {

// Carries out a SET command by offering it to the game, device and debug families in that order
// until one returns true. Most modes just store the value in touch_param, some after translating
// it, and then run the helper that depends on it. The forward flag starts at 0 and ends at 1 for a
// mode that no family takes, and also for mode 10, which is handled here and passed on as well.
// Both families here switch on data->mode and work with the first value of the command.
const char* const kFn = "user_cmd_set_cur_value";

// Typing and camera mode exclude each other: both are cleared first and at most one is set again.
// Any value other than 1 and 257 therefore ends both, and 256 differs from an unknown value only
// in the logged text.
void set_input_method(touch_param* p, int v) {
    p->edge_zones_changed = 1;
    p->typing_mode = 0;
    p->camera_mode = 0;
    const char* text = "no typing";
    if (v == 1) {
        p->typing_mode = 1;
        text = "typing mode";
    } else if (v == 256) {
        p->camera_mode = 0;
        text = "no camera";
    } else if (v == 257) {
        p->camera_mode = 1;
        text = "camera mode";
    }
    thp_dae_log(THP_LOG_STATE, "%s:input method is %s", kFn, text);
}

// Lies just above the four hand bits, so the hand result and the recline result can change
// independently.
constexpr int32_t kReclineBit = 1 << 4;

// Codes 129 and 130 change only the recline bit, other codes above 128 are ignored, and the rest
// replace the hand bits.
void set_hand_detect(touch_param* p, int v) {
    if (v == 130) {
        p->hand_detect_state |= kReclineBit;
        thp_dae_log(THP_LOG_STATE, "%s:recline detect result recline", kFn);
        return;
    }
    if (v == 129) {
        p->hand_detect_state &= ~kReclineBit;
        thp_dae_log(THP_LOG_STATE, "%s:recline detect result normal", kFn);
        return;
    }
    if (v > 128) return;
    int32_t bits = 0;
    // The same code means another hand when the panel is turned: 4 sets bit 3 (h_right) in
    // orientation 1 but bit 2 (h_left) in orientation 3. A code that does not fit the orientation
    // leaves bits at 0, which clears the previous hand.
    switch (p->panel_orientation) {
        case 0:
            if (v == 1) bits = 1 << 0;
            if (v == 2) bits = 1 << 1;
            break;
        case 1:
            if (v == 1 || v == 2 || v == 4) bits = 1 << 3;
            if (v == 5 || v == 6 || v == 8) bits = 1 << 2;
            break;
        case 2:
            if (v == 5) bits = 1 << 0;
            if (v == 6) bits = 1 << 1;
            break;
        case 3:
            if (v == 1 || v == 2 || v == 4) bits = 1 << 2;
            if (v == 5 || v == 6 || v == 8) bits = 1 << 3;
            break;
        default:
            break;
    }
    // Only the low four bits are replaced: state 0x11 (recline and v_left) with code 2 in
    // orientation 0 becomes 0x12.
    p->hand_detect_state = (p->hand_detect_state & ~0xF) | bits;
    static const char* const kNames[] = {"v_left", "v_right", "h_left", "h_right"};
    const char* name = "uknow";
    for (int bit = 0; bit < 4; ++bit) {
        if (p->hand_detect_state & (1 << bit)) {
            name = kNames[bit];
            break;
        }
    }
    thp_dae_log(THP_LOG_STATE, "%s:hand detect result %s", kFn, name);
}

void set_fod_support(touch_param* p, int v, int* forward) {
    thp_dae_log(THP_LOG_STATE, "%s:support fod:%d", kFn, v);
    // While suspended, each level in the range is stored as FOD_SUPPORT_ON; a value outside it
    // switches support off. The command data keeps the requested value.
    if (v >= FOD_SUPPORT_ON && v <= FOD_SUPPORT_NO_AREA_CHECK)
        p->fod_support = p->suspended ? FOD_SUPPORT_ON : v;
    else
        p->fod_support = FOD_SUPPORT_OFF;
    p->param_changed = 1;
    *forward = 1;
}

// The report timer's ticks read the level holding the input-report mutex, not the command lock:
// it is written under both.
void set_alg_debug_level(touch_param* p, int32_t level) {
    InputReportLock lock;
    p->alg_debug_level = level;
}

// The codes work in pairs, an even one to switch on and the next odd one to switch off: 4 sets
// debug level 3 and 5 sets it back to 0. An unknown code is recorded and changes nothing else.
void set_dump_test_mode(touch_param* p, int v) {
    p->mode_1076_value = v;
    switch (v) {
        case 2:
            p->alg_test_flag = 1;
            break;
        case 3:
            p->alg_test_flag = 0;
            break;
        case 4:
            set_alg_debug_level(p, 3);
            break;
        case 6:
            set_alg_debug_level(p, 1);
            break;
        case 8:
            set_alg_debug_level(p, 2);
            break;
        case 5:
        case 7:
        case 9:
            set_alg_debug_level(p, 0);
            break;
        default:
            break;
    }
}

// Going from 0 to a positive count starts the dump, going from a positive count to 0 sends the
// dump event, and going from one positive count to another only changes the length.
void set_key_dump(touch_param* p, int v) {
    const int32_t frames = p->dump_mode.dump_frame_cnt;
    if (v >= 1 && frames == 0) {
        p->dump_mode.dump_frame_cnt = v;  // the dump thread reads its length from here
        thp_get_event_init(p);
        return;
    }
    // Sent before the count is overwritten below, so the old length is still in place during the
    // call.
    if (v == 0 && frames >= 1) thp_send_dump_event(0);
    p->dump_mode.dump_frame_cnt = v;
}

void set_disconnect_detect(touch_param* p, int v) {
    p->disconnect_param.is_disconnect_detect = v != 0 ? 1 : 0;
    disconnect_detect_init(p);
    thp_disconnect_dump_init(p);
    // The same field that mode 1079 sets, so switching disconnection detection off also ends a
    // break-line mode chosen there.
    p->breakline_mode = v != 0 ? 1 : 0;
    thp_breakline_alloc_memory(p);
}

void set_generic(common_data* data, touch_param* p, int v) {
    // A running count, so two equal commands in a row still leave different records.
    p->last_generic_cmd[0] += 1;
    p->last_generic_cmd[1] = 8;
    p->last_generic_cmd[2] = 0;
    p->last_generic_cmd[3] = data->mode;
    p->last_generic_cmd[4] = v;
    cmd_acknowledge(data, v);
}

}  // namespace

bool cmd_set_device_family(common_data* data, touch_param* p, int v) {
    switch (data->mode) {
        case 7:
            // Stored before the call, because update_game_edgefilter is given only p and not the
            // new level.
            p->edgefilter_level = v;
            update_game_edgefilter(p);
            return true;
        case 8:
            p->panel_orientation = v;
            thp_dae_log(THP_LOG_STATE, "%s:panel orientation:%d", kFn, v);
            update_game_edgefilter(p);
            return true;
        case 25:
            set_input_method(p, v);
            return true;
        case 26:
            p->pocket_mode_enable = v;
            thp_dae_log(THP_LOG_STATE, "%s:pocket mode enable:%d", kFn, v);
            return true;
        case CMD_MODE_SUSPEND:
            user_cmd_suspend(p, v);
            return true;
        case 28:
            set_hand_detect(p, v);
            return true;
        case 100:
            vendor_update_water_proof_cloud_status(p);
            return true;
        case 1010:
            // Read by the glove handling of the model status. The thresholds are not recomputed
            // here; a glove already in effect keeps them until a later code changes them.
            p->charging = v;
            thp_dae_log(THP_LOG_STATE, "%s:charging status:%d", kFn, v);
            p->param_changed = 1;
            return true;
        case CMD_MODE_MODEL_STATUS:
            user_cmd_model_status(p, v);
            return true;
        default:
            return false;
    }
}

// Only mode 10 writes forward; the other modes leave the 0 set by the dispatch, so they end here.
bool cmd_set_debug_family(common_data* data, touch_param* p, int v, int* forward) {
    switch (data->mode) {
        case 10:
            set_fod_support(p, v, forward);
            return true;
        case 1006:
            // Both 0 and 1 raise the flag; another value leaves it as it was.
            if (v == 0 || v == 1) p->mode_1006_flag = 1;
            p->param_changed = 1;
            return true;
        case 1007:
            // 1 is stored as 1 and 0 as 2; another value keeps the earlier setting.
            if (v == 1) p->mode_1007_value = 1;
            if (v == 0) p->mode_1007_value = 2;
            p->param_changed = 1;
            return true;
        case 1008:
            // Accepted without effect, which also keeps it from being forwarded.
            return true;
        case 1012:
            p->mode_1012_value = v;
            return true;
        case 1014:
            set_alg_debug_level(p, v);
            return true;
        case 1028:
            p->mode_1028_value = v;
            return true;
        case 1073:
            p->mode_1073_value = v;
            p->mode_1075_value = 0;
            return true;
        case 1074:
            p->mode_1074_value = v;
            p->mode_1075_value = 0;
            return true;
        case 1076:
            set_dump_test_mode(p, v);
            return true;
        case 1077:
            // Keeps the low eight bits: 300 is stored as 44.
            p->project_infor.ic_frame_data_check_log_num = static_cast<uint8_t>(v);
            cmd_acknowledge(data, v);
            return true;
        case 1078:
            cmd_acknowledge(data, v);
            return true;
        case 1079:
            p->breakline_mode = v;
            thp_dae_log(THP_LOG_STATE, "%s:breakline mode:%d", kFn, v);
            thp_breakline_alloc_memory(p);
            return true;
        case 1080:
            p->mode_1080_value = v;
            if (v >= 1) thp_breakline_dump(p);
            return true;
        case 1082:
            set_key_dump(p, v);
            return true;
        case 1083:
            set_disconnect_detect(p, v);
            return true;
        case 2006:
            // The byte keeps the low eight bits of v + 50; a sum beyond the int range stops at
            // its top (byte 255) instead of overflowing.
            p->project_infor.ic_frame_data_check_log_num =
                    static_cast<uint8_t>(v > INT_MAX - 50 ? INT_MAX : v + 50);
            // The full value is kept here, while the byte shared with mode 1077 holds the shifted
            // one: 10 gives 60, and 250 gives 300, cut to 44.
            p->mode_2006_value = v;
            set_generic(data, p, v);
            return true;
        default:
            // Tested after the single cases, so a mode with a case of its own is handled there
            // even if it lies in this range.
            if (data->mode >= CMD_MODE_GENERIC_FIRST && data->mode <= CMD_MODE_GENERIC_LAST) {
                set_generic(data, p, v);
                return true;
            }
            return false;
    }
}

extern "C" {

void user_cmd_set_cur_value(struct common_data* data, struct touch_param* p, int* forward) {
    *forward = 0;
    const int v = data->value[0];
    if (cmd_set_game_family(data, p, v)) return;
    if (cmd_set_device_family(data, p, v)) return;
    if (cmd_set_debug_family(data, p, v, forward)) return;
    *forward = 1;
}

}  // extern "C"
