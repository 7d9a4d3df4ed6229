// GET of the current value (cmd 1, and cmd 9 below mode 3000): the answer text at value, its length
// in size, the whole record in the driver's answer file.
#include "input_report.h"
#include "thp_alg.h"
#include "thp_cmd.h"
#include "thp_locks.h"
#include "thp_log.h"
#include "thp_param.h"

#include <pthread.h>

#include <cstdio>

namespace {

// Level of a game-mode slider: (from - to) / step; a step of 0 (one step configured) is level 0.
int slider_level(int32_t from, int32_t to, int32_t step) {
    // Without this test a step of 0 would be a division by zero.
    if (step == 0) return 0;
    // The subtraction is done in 64 bits, so distant 32-bit values cannot overflow it. The
    // division drops the remainder: from 100 to 45 in steps of 10 is level 5.
    return static_cast<int>((static_cast<int64_t>(from) - to) / step);
}

// The text shows one number while the caller gets another, which the slider modes need. The
// newline counts in the record's size, so 12 is answered with size 3.
int answer_number(common_data* data, int shown, int result) {
    char text[CMD_ANSWER_SHORT];
    std::snprintf(text, sizeof text, "%d\n", shown);
    cmd_write_answer(data, CMD_ANSWER_SHORT, text);
    return result;
}

// An answer that shows the value it returns.
int answer_value(common_data* data, int value) {
    return answer_number(data, value, value);
}

// For answers in text form; the result of 0 carries no value, the answer is in the record alone.
int answer_text(common_data* data, const char* text) {
    cmd_write_answer(data, CMD_ANSWER_LONG, text);
    return 0;
}

// "begin1 <mode> <value> end1"; result 0.
int answer_pair(common_data* data, int mode, int value) {
    char text[CMD_ANSWER_LONG];
    // Mode 1008 with value 88 gives: begin1 1008 88 end1.
    std::snprintf(text, sizeof text, "begin1 %d %d end1", mode, value);
    return answer_text(data, text);
}

// Touch-event flag of the last period: a finger is down now or a touch was counted since the
// last query.
int touch_event_flag(touch_param* param) {
    // The active mask has its own lock, taken by release_all before the event-count mutex: read it
    // first.
    const bool active = input_active_mask() != 0;
    int32_t count = 0;
    {
        // Reading and clearing under one lock keeps a touch counted in between from being lost.
        thp::MutexGuard guard(input_event_count_mutex());
        count = param->touch_event_cnt;
        // With a finger down the count stays, so a later query still reports the touch after the
        // finger has lifted. After a short tap the first query gives 1 and clears the count, and
        // the next gives 0 if nothing was touched.
        if (!active) param->touch_event_cnt = 0;
    }
    const int flag = (active || count > 0) ? 1 : 0;
    thp_dae_log(THP_LOG_DETAIL, "%s:hal get event cnt every 2s, event_cnt: %d, value: %d",
                "user_cmd_get_cur_value", count, flag);
    return flag;
}

}  // namespace

extern "C" {

// Returns the value or slider level, or 0 for text answers. For a mode not handled here it sets
// forward to 1 and writes no answer, so the caller must look at forward before using the result.
// The pointers are used without a null test.
int user_cmd_get_cur_value(struct common_data* data, struct touch_param* p, int* forward) {
    *forward = 0;
    char text[CMD_ANSWER_LONG];
    const hw_project_info& hw = p->hw_project_copy;
    switch (data->mode) {
        case 0:
            return answer_value(data, p->game_mode);
        case 1: {
            // 1 while the idle time in use differs from the normal configured one.
            const int active = p->idle_time_active != p->idle_time.idle_normal_cfg ? 1 : 0;
            return answer_value(data, active);
        }
        case 2:
            // The text shows the threshold itself, the result is its slider level. The level
            // counts down from the maximum, so a lower threshold is a higher level; modes 3 and 4
            // work alike.
            return answer_number(
                    data, p->touch_up_threshold_cur,
                    slider_level(p->threshold3.touch_up_threshold_max, p->touch_up_threshold_cur,
                                 p->touch_up_threshold_step));
        case 3:
            return answer_number(data, p->point_filter.alpha_filter.alpha_angle_const,
                                 slider_level(p->point_filter.alpha_filter.alpha_angle_const_max,
                                              p->point_filter.alpha_filter.alpha_angle_const,
                                              p->alpha_angle_step));
        case 4:
            return answer_number(
                    data, p->jitter.move_jitter_lock_dis,
                    slider_level(p->jitter.move_jitter_lock_dis_max, p->jitter.move_jitter_lock_dis,
                                 p->move_jitter_lock_dis_step));
        case 5: {
            // Stays 0 for vendor id 11, whatever the distances are.
            int level = 0;
            if (p->project_infor.project_vendor_id != 11)
                level = slider_level(p->jitter.first_jitter_lock_dis_game_mode,
                                     p->jitter.first_jitter_lock_dis_min,
                                     p->first_jitter_lock_dis_step);
            return answer_number(data, p->jitter.first_jitter_lock_dis, level);
        }
        case 6:
            return answer_value(data, p->expert_mode);
        case 7:
            return answer_value(data, p->edgefilter_level);
        case 8:
            return answer_value(data, p->panel_orientation);
        case 10:
            return answer_value(data, p->fod_support);
        case 1005:
        case 1018:
            // snprintf cuts a version too long for the buffer, and the closing end1 is then lost.
            std::snprintf(text, sizeof text, "begin1 %d %s end1", data->mode,
                          alg_get_version(&p->hw_project_copy));
            return answer_text(data, text);
        case 1008:
            // A fixed answer that does not depend on the parameters.
            return answer_pair(data, 1008, 88);
        case 1028:
            return answer_value(data, p->mode_1028_value);
        case 1039:
            return answer_pair(data, 1039, hw.hw.hal_col_num);
        case 1040:
            return answer_pair(data, 1040, hw.hw.hal_row_num);
        case 1073:
            return answer_value(data, p->mode_1073_value);
        case 1074:
            return answer_value(data, p->mode_1074_value);
        case 1075:
            return answer_value(data, p->mode_1075_value);
        case 1076:
            return answer_value(data, p->mode_1076_value);
        case 1079:
            return answer_value(data, p->breakline_mode);
        case 1080:
            return answer_value(data, p->mode_1080_value);
        case 1082:
            return answer_value(data, p->dump_mode.dump_frame_cnt);
        case 1083:
            // Two values in one answer: the detect flag and the info text, parted by a bar inside
            // brackets.
            std::snprintf(text, sizeof text, "begin1 (%d|%s) end1",
                          p->disconnect_param.is_disconnect_detect, get_disconnect_detect_info());
            return answer_text(data, text);
        case CMD_MODE_TOUCH_BOOST: {
            // The query may clear the touch count, so it is made once and its result used for both
            // the text and the return value.
            const int flag = touch_event_flag(p);
            return answer_value(data, flag);
        }
        default:
            *forward = 1;
            // This 0 is not an answer; the record is left as it came in.
            return 0;
    }
}

}  // extern "C"
