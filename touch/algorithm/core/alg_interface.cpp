// Set-up, accessors, suspend handling and the log entries of the touch algorithm.
#include "alg_detail.h"
#include "alg_script.h"
#include "fod_support.h"
#include "frame_data.h"
#include "thp_log.h"
#include "thp_param.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

using alg_detail::line_num;
using alg_detail::node_num;

namespace {

// Null until alg_init_core allocates it. Apart from alg_attach_frame_info, the functions below
// that use it do so without a null test, so alg_init has to run, and return 0, before them.
alg_context* g_context = nullptr;  // the context cell
// Filled by value in alg_init_core, so the caller's description need not outlive that call.
// alg_pass_param_core copies it on into the parameter block.
hw_project_info g_hw_info;         // the algorithm's copy of the panel description
// Borrowed, not owned: whoever sets it must keep the frame alive until it is replaced or set back
// to null.
FRAME_DATA* g_frame = nullptr;     // the frame being processed
// Storage behind the pointer that alg_get_version returns; the next call overwrites it.
char g_version[ALG_VERSION_LEN];

// fod_down of the fingerprint handling: the byte after fod_support, fod_resume_pressed and
// fod_resume_check in the parameter block.
constexpr size_t kTouchParamFodDown = 434;

// A fixed-size text field of a record as a terminated string.
const char* field_text(const char* field, size_t size, char* out, size_t out_size) {
    // A field may fill all its bytes and have no terminator, so strnlen bounds the read and the
    // precision carries that length into the format. The result is cut to out_size - 1 characters.
    std::snprintf(out, out_size, "%.*s", static_cast<int>(strnlen(field, size)), field);
    return out;
}

}  // namespace

alg_context* alg_ctx(void) {
    return g_context;
}
hw_project_info* alg_hw_info(void) {
    return &g_hw_info;
}
FRAME_DATA* alg_current_frame(void) {
    return g_frame;
}
void alg_set_current_frame(FRAME_DATA* frame) {
    g_frame = frame;
}

// Derives the geometry first, then checks it against the capacities, and allocates only after
// that. On -1 the geometry fields stay filled in, but the three map pointers are null, provided
// the context came in zeroed.
int alg_init_param(alg_context* ctx, hw_project_info* block) {
    thp_alg_log(THP_LOG_TRACE, "%s:Enter", "alg_init_param");
    ctx->frame_info.frame_set = 0;
    ctx->tx_num = block->hw.hal_col_num;
    ctx->rx_num = block->hw.hal_row_num;
    ctx->x_res = block->x_res;
    ctx->y_res = block->y_res;
    const int larger = ctx->x_res > ctx->y_res ? ctx->x_res : ctx->y_res;
    const int smaller = ctx->x_res > ctx->y_res ? ctx->y_res : ctx->x_res;
    // The axis with more lines gets the larger resolution, whichever of x and y that is: 18 tx and
    // 40 rx lines on 1080 x 2400 give tx_res 1080 and rx_res 2400. Equal line counts take the else
    // branch, so tx gets the smaller one.
    if (ctx->tx_num > ctx->rx_num) {
        ctx->tx_res = larger;
        ctx->rx_res = smaller;
    } else {
        ctx->tx_res = smaller;
        ctx->rx_res = larger;
    }
    ctx->super_resolution_factor = block->super_resolution;
    ctx->x_flip = block->hw.x_flip;
    ctx->y_flip = block->hw.y_flip;
    ctx->xy_flip = block->hw.xy_flip;
    // One line gives no pitch; keep 0 rather than divide by zero.
    ctx->tx_pitch = ctx->tx_num > 1
                            ? static_cast<float>(ctx->tx_res) / static_cast<float>(ctx->tx_num - 1)
                            : 0.0f;
    // n lines have n - 1 gaps between them: 40 lines over 2400 give 2400 / 39, about 61.5 per gap.
    ctx->rx_pitch = ctx->rx_num > 1
                            ? static_cast<float>(ctx->rx_res) / static_cast<float>(ctx->rx_num - 1)
                            : 0.0f;
    thp_alg_log(THP_LOG_STATE, "%s:tx num:%d, rx num:%d, x_res:%d y_res:%d", "touch_hw_param_init",
                ctx->tx_num, ctx->rx_num, ctx->x_res, ctx->y_res);
    // Every map, line array and per-line table of the algorithm has a fixed capacity.
    if (ctx->tx_num < 1 || ctx->rx_num < 1 || ctx->tx_num > ALG_MAX_PANEL_LINES ||
        ctx->rx_num > ALG_MAX_PANEL_LINES || ctx->tx_num * ctx->rx_num > ALG_MAX_NODES ||
        ctx->tx_num + ctx->rx_num > ALG_MAX_LINES) {
        thp_alg_log(THP_LOG_ERR, "%s:err panel of %d x %d lines exceeds the algorithm's capacity",
                    "alg_init_param", ctx->tx_num, ctx->rx_num);
        return -1;
    }

    // node_num clamps to ALG_MAX_NODES, but past the check above it is exactly tx_num * rx_num, so
    // the maps cover the whole panel.
    const size_t bytes = static_cast<size_t>(node_num(ctx)) * sizeof(int32_t);
    ctx->domain_label_map = static_cast<int32_t*>(std::malloc(bytes));
    // Each allocation is tried only if the one before it succeeded, so after a failure the
    // remaining pointers are null and can all go to free, which ignores null.
    ctx->block_map = ctx->domain_label_map ? static_cast<int32_t*>(std::malloc(bytes)) : nullptr;
    ctx->last_block_map = ctx->block_map ? static_cast<int32_t*>(std::malloc(bytes)) : nullptr;
    if (ctx->domain_label_map == nullptr || ctx->block_map == nullptr ||
        ctx->last_block_map == nullptr) {
        std::free(ctx->domain_label_map);
        std::free(ctx->block_map);
        std::free(ctx->last_block_map);
        // The context outlives this failure, so it must not keep pointers to freed memory.
        ctx->domain_label_map = ctx->block_map = ctx->last_block_map = nullptr;
        return -1;
    }
    // malloc leaves the contents undefined, while the stages read meaning from them:
    // block_coordinates takes 0 in block_map as a node that belongs to no block.
    std::memset(ctx->domain_label_map, 0, bytes);
    std::memset(ctx->block_map, 0, bytes);
    std::memset(ctx->last_block_map, 0, bytes);
    domain_split_buffers_init(ctx);
    base_trace1_setup(ctx);
    return 0;
}

// Returns 0 only if the context was allocated and alg_init_param accepted the panel. A rejected
// panel still leaves g_context set, so a non-null context is no proof of success; the result has
// to be checked.
int alg_init_core(hw_project_info* block) {
    thp_alg_log(THP_LOG_STATE, "%s:pass hw info to alg core", "alg_init_core");
    std::memcpy(&g_hw_info, block, sizeof g_hw_info);
    thp_alg_log(THP_LOG_TRACE, "%s:Enter", "alg_init_core");
    // The context holds fixed-capacity maps; it lives for the whole process.
    g_context = static_cast<alg_context*>(std::malloc(sizeof(alg_context)));
    int result = g_context != nullptr ? 0 : -1;
    if (g_context != nullptr) {
        // alg_init_param relies on this: it can return before it touches the map pointers, which
        // must then read as null.
        std::memset(g_context, 0, sizeof(alg_context));
        result = alg_init_param(g_context, &g_hw_info);
    }
    // These steps stand outside the branch above, so they run even when the set-up has failed.
    point_report_lock_init();
    alg_script_load_from_env();
    thp_alg_log(THP_LOG_ALWAYS, "%s:THP_BUILD_VERSION :%s\n", "alg_init_core", THP_BUILD_VERSION);
    // Nothing may run the algorithm without its context or with a panel it cannot hold: the
    // daemon stops on a non-zero result.
    return result;
}

// Keeps the pointer itself, so the block must stay valid as long as the algorithm runs, and later
// changes to it are seen at once. Needs the context and g_hw_info from alg_init_core.
void alg_pass_param_core(touch_param* p) {
    alg_context* ctx = g_context;
    ctx->param = p;
    std::memcpy(&p->hw_project_copy, &g_hw_info, sizeof g_hw_info);
    adapt_area_init(ctx);
    alg_test_hooks_from_env(p);
    thp_alg_log(THP_LOG_STATE, "%s:mc peak thd:%d, touch down thd:%d, touch up thd:%d",
                "alg_pass_param_core", p->threshold1.mc_peak_thd, p->touch_down_threshold_cur,
                p->touch_up_threshold_cur);
}

// Both directions record the new state, but only suspend == 1 goes on to clear the touch state. A
// resume returns early and finds everything as the suspend left it.
void alg_pass_suspend_state_core(int suspend) {
    alg_context* ctx = g_context;
    touch_param* p = ctx->param;
    p->suspended = static_cast<uint8_t>(suspend);
    // Raised on each call, even when the state is the same as before.
    p->suspend_changed = 1;
    thp_alg_log(THP_LOG_STATE, "%s:suspend:%d", "alg_pass_suspend_state_core", suspend);
    if (suspend != 1) return;
    // alg_get_model_raw_data holds its map back until this count reaches 31, so clearing it here
    // starts that wait anew.
    p->framecnt_after_resume = 0;
    // Written by byte offset, not through a named field: a layout change ahead of this byte must
    // also change kTouchParamFodDown.
    p->bytes[kTouchParamFodDown] = 0;  // fod_down of the fingerprint handling
    ctx->palm.palm_active = 0;
    ctx->palm.palm_hold = 0;
    // The mode without the area check does not survive a suspend; other values of fod_support are
    // left alone.
    if (p->fod_support == FOD_SUPPORT_NO_AREA_CHECK) p->fod_support = FOD_SUPPORT_ON;
    p->pocket_value = 0;
    ctx->forced_detection = 0;
    p->fod_base_saved = 0;
    // Suspend releases every finger: the slots go up with the mask, so that the first frame
    // after the resume has nothing left to lift, and no first-frame skip outlives the touch.
    ctx->finger_mask = 0;
    adapt_area_clear(ctx);
    for (int s = 0; s < ALG_FINGER_SLOTS; ++s) {
        ctx->finger_slots[s].state = SLOT_UP;
        ctx->finger_slots[s].changed = 0;
        ctx->finger_slots[s].skip_count = 0;
        ctx->output_slots[s].state = SLOT_UP;
        ctx->output_slots[s].changed = 0;
    }
    alg_report_forget_touches();
    event_report_timer_stop();  // nothing is reported while suspended
}

extern "C" {

// Gives the address of the cell, not its value, so it may be fetched before alg_init and shows the
// context once that is set.
alg_context** get_alg_context_cell(void) {
    return &g_context;
}

int alg_init(hw_project_info* info) {
    thp_alg_log(THP_LOG_TRACE, "%s:Enter", "alg_init");
    return alg_init_core(info);
}

void alg_pass_param(touch_param* param) {
    alg_pass_param_core(param);
}

// A null table leaves that axis as it was. A table that is given must hold tx_num * rx_num entries
// in row order, one per node, because block_coordinates indexes them with the same node number as
// the maps. The panel size comes from the context, so alg_init must come first.
void alg_pass_mapping(const int32_t* x_table, const int32_t* y_table) {
    alg_context* ctx = g_context;
    const int n = node_num(ctx);
    if (x_table != nullptr)
        std::memcpy(ctx->mapping_x, x_table, static_cast<size_t>(n) * sizeof(int32_t));
    if (y_table != nullptr)
        std::memcpy(ctx->mapping_y, y_table, static_cast<size_t>(n) * sizeof(int32_t));
}

const char* alg_get_version(hw_project_info* info) {
    char config_version[sizeof info->config_version + 1];
    field_text(info->config_version, sizeof info->config_version, config_version,
               sizeof config_version);
    // Cut to 63 characters, as the text is.
    char text[sizeof(THP_BUILD_VERSION) + sizeof(" base ini ") + sizeof config_version];
    // The buffer is sized from these same three pieces, so nothing is lost here; the cut happens
    // only in the next step.
    std::snprintf(text, sizeof text, "%s base ini %s", THP_BUILD_VERSION, config_version);
    std::snprintf(g_version, sizeof g_version, "%.63s", text);
    return g_version;
}

void alg_hardware_param_log(hw_info* hw) {
    const char* fn = "alg_hardware_param_log";
    // Shared by the text fields below, each cut to 79 characters. One log call can therefore print
    // only one of them: two in the same call would show the same text.
    char text[80];
    thp_alg_log(THP_LOG_ALWAYS, "%s:x_resolution: %d", fn, hw->x_resolution);
    thp_alg_log(THP_LOG_ALWAYS, "%s:y_resolution: %d", fn, hw->y_resolution);
    thp_alg_log(THP_LOG_ALWAYS, "%s:rx_num: %d", fn, hw->rx_num);
    thp_alg_log(THP_LOG_ALWAYS, "%s:tx_num: %d", fn, hw->tx_num);
    thp_alg_log(THP_LOG_ALWAYS, "%s:super_resolution_factor: %d", fn, hw->super_resolution_factor);
    thp_alg_log(THP_LOG_ALWAYS, "%s:frame_data_page_size: %d", fn, hw->frame_data_page_size);
    thp_alg_log(THP_LOG_ALWAYS, "%s:frame_data_buf_size: %d", fn, hw->frame_data_buf_size);
    thp_alg_log(THP_LOG_ALWAYS, "%s:raw_data_page_size: %d", fn, hw->raw_data_page_size);
    thp_alg_log(THP_LOG_ALWAYS, "%s:raw_data_buf_size: %d", fn, hw->raw_data_buf_size);
    thp_alg_log(THP_LOG_ALWAYS, "%s:lockdown_info: %s", fn,
                field_text(hw->lockdown_info, sizeof hw->lockdown_info, text, sizeof text));
    thp_alg_log(THP_LOG_ALWAYS, "%s:config_file_name: %s", fn,
                field_text(hw->config_file_name, sizeof hw->config_file_name, text, sizeof text));
    thp_alg_log(THP_LOG_ALWAYS, "%s:driver_version: %s", fn,
                field_text(hw->driver_version, sizeof hw->driver_version, text, sizeof text));
    thp_alg_log(THP_LOG_ALWAYS, "%s:fw_version: %s", fn,
                field_text(hw->fw_version, sizeof hw->fw_version, text, sizeof text));
}

// This setter and the next accept their argument and ignore it.
void alg_set_hal_handle(void*) {}
void alg_register_log_level_setter(void*) {}

// A frame that brings its own debug record keeps it. The others all point at the one record in the
// context, so they share its contents.
void alg_attach_frame_info(touch_param*, FRAME_DATA* frame) {
    alg_context* ctx = *get_alg_context_cell();
    if (frame == nullptr || ctx == nullptr) return;
    if (frame->key_debug_infor == nullptr) frame->key_debug_infor = &ctx->key_debug;
}

point_report* alg_compute_points(FRAME_DATA* frame) {
    thp_alg_log(THP_LOG_TRACE, "%s:Enter", "alg_compute_points");
    point_report* report = alg_compute_points_core(frame);
    thp_alg_log(THP_LOG_TRACE, "%s:Exit", "alg_compute_points");
    return report;
}

// Walks the whole array and picks entries by need_report; point_num serves only to leave early
// when it is 0. A status other than 1 or 2 is logged as an up, without a position.
void alg_event_report_log(point_report* report) {
    if (report->point_num == 0) return;
    for (const report_point& p : report->points) {
        if (p.need_report == 0) continue;
        if (p.touch_status == 1)
            thp_alg_log(THP_LOG_ALWAYS, "%s:Touch Down: id:%2d, x:%5d, y:%5d\n",
                        "alg_event_report_log", p.id, p.abs_x, p.abs_y);
        else if (p.touch_status == 2)
            thp_alg_log(THP_LOG_ALWAYS, "%s:Touch Move: id:%2d, x:%5d, y:%5d\n",
                        "alg_event_report_log", p.id, p.abs_x, p.abs_y);
        else
            thp_alg_log(THP_LOG_ALWAYS, "%s:Touch Up: id:%2d\n", "alg_event_report_log", p.id);
    }
}

// Only the lowest bit counts: 1 and 3 suspend, 0 and 2 resume. The core function can therefore
// compare with exactly 1.
void alg_pass_suspend_state(int suspend) {
    alg_pass_suspend_state_core(suspend & 1);
}

void alg_set_orientation(int orientation) {
    adapt_area_set_rotation(g_context, orientation);
}

// base must hold tx_num * rx_num values, and the two self arrays tx_num + rx_num each. They are
// copied, so the caller may release them afterwards.
void alg_load_base_data(const int32_t* base, const int32_t* self_base, const int32_t* self_base2) {
    alg_context* ctx = g_context;
    ctx->base_ready = 1;
    ctx->frame_info.base_state = -1;  // the next frame restarts the bookkeeping
    const int n = node_num(ctx);
    const int l = line_num(ctx);
    std::memcpy(ctx->base_map, base, static_cast<size_t>(n) * sizeof(int32_t));
    std::memcpy(ctx->sc_base, self_base, static_cast<size_t>(l) * sizeof(int32_t));
    std::memcpy(ctx->sc2_base, self_base2, static_cast<size_t>(l) * sizeof(int32_t));
}

// The context's own array, not a copy: writes through the pointer change the base, and
// alg_load_base_data overwrites it in place.
int32_t* alg_get_base_map(void) {
    return g_context->base_map;
}

// Any value other than 0 selects the second array.
int32_t* alg_get_self_base(int which) {
    return which == 0 ? g_context->sc_base : g_context->sc2_base;
}

// Gives the live maps, so a pointer shows whatever was last written there. An unknown index gives
// null, which the caller has to test for.
int32_t* alg_get_map(int which) {
    switch (which) {
        case 0:
            return g_context->diff_map;
        case 1:
            return g_context->smooth_map;
        case 2:
            return g_context->raw_diff_map;
        default:
            return nullptr;
    }
}

int alg_get_mc_peak_num(void) {
    return g_context->summary.mc_peak_num;
}

int64_t alg_get_frame_time_us(void) {
    const FRAME_DATA* frame = g_frame;
    // Integer division drops the remainder: 1999999 gives 1999. Without a current frame the time
    // is 0.
    return frame != nullptr ? frame->time / 1000 : 0;
}

// Returns the smooth map when the model should run and null when it should not. The tests are
// ordered and the first that applies decides, so moving one changes which condition wins.
int32_t* alg_get_model_raw_data(void) {
    alg_context* ctx = g_context;
    const touch_param* p = ctx->param;
    // Comes first so that the test flag also overrides the wait after a resume.
    if (p->alg_test_flag) return ctx->smooth_map;
    // A count of 30 is still held back, 31 passes.
    if (p->framecnt_after_resume < 31) return nullptr;
    // A model water check runs in state 1 and while it waits in 2, which the daemon's water
    // control writes as 5.
    if (p->kinora_ctrl_active &&
        (p->water_check_state == 1 || p->water_check_state == 2 || p->water_check_state == 5))
        return ctx->smooth_map;
    if (p->kinora_state == 0) return nullptr;
    // Bounds the walk to the capacity of peak_list, whatever the summary counts.
    const int peaks =
            ctx->summary.mc_peak_num < ALG_MAX_PEAKS ? ctx->summary.mc_peak_num : ALG_MAX_PEAKS;
    // One peak that is strong enough and away from the borders suffices. The comparisons are
    // strict: with 40 rx lines and both rx margins at 2, rows 3 to 37 qualify, so the top loses
    // three rows and the bottom two.
    for (int i = 0; i < peaks; ++i) {
        const mc_peak_point& peak = ctx->peak_list[i];
        if (peak.value > p->threshold3.touch_glove_down_diff_thp &&
            peak.rx > p->model_raw_range.model_rx_top &&
            peak.rx < ctx->rx_num - p->model_raw_range.model_rx_bottom &&
            peak.tx > p->model_raw_range.model_tx_top &&
            peak.tx < ctx->tx_num - p->model_raw_range.model_tx_bottom)
            return ctx->smooth_map;
    }
    return nullptr;
}

// Unlike the raw data above, this has no conditions: the live array is returned on every call.
int32_t* alg_get_model_self_data(void) {
    return g_context->sc_diff;
}

}  // extern "C"
