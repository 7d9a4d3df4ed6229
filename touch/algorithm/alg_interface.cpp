// The algorithm's entry points as the daemon calls them. The per-frame pipeline is not here yet:
// every frame gives an empty point report, and the model-input accessors give no data.
#include "thp_alg.h"
#include "frame_data.h"
#include "thp_log.h"
#include "thp_param.h"

#include <cstdio>
#include <cstring>

namespace {

// Keeps the algorithm's process-wide state and hands it between the daemon's calls. alg_init
// stores the project info, which alg_pass_param copies into the parameter block, so alg_init has
// to run first or the block gets zeros. The parameter block and the last frame are held as plain
// pointers that later calls go through, so both must stay alive. The point report and the version
// text are static storage handed out by pointer and reused on the next call.
constexpr const char* kBuildVersion = "2023.11.07-0001-0001";

hw_project_info g_info;
touch_param* g_param = nullptr;
FRAME_DATA* g_frame = nullptr;
tp_key_debug_infor g_key_debug;
point_report g_report;
char g_version[64];

}  // namespace

extern "C" {

int alg_init(struct hw_project_info* info) {
    thp_alg_log(5, "%s:Enter", "alg_init");
    thp_alg_log(3, "%s:pass hw info to alg core", "alg_init_core");
    // A null info is accepted: g_info keeps what it held and the rest of the set-up still runs.
    if (info != nullptr) std::memcpy(&g_info, info, sizeof g_info);
    pthread_mutex_init(&g_report.lock, nullptr);
    g_report.lock_held = 0;
    thp_alg_log(0, "%s:THP_BUILD_VERSION :%s\n", "alg_init_core", kBuildVersion);
    return 0;
}

void alg_pass_param(struct touch_param* param) {
    g_param = param;
    // A snapshot: project info stored by a later alg_init reaches the block only when it is passed
    // again.
    if (param != nullptr) std::memcpy(&param->hw_project_copy, &g_info, sizeof g_info);
}

void alg_pass_mapping(const int32_t*, const int32_t*) {}

const char* alg_get_version(struct hw_project_info* info) {
    // One byte longer than the field and zero-filled, so a field that fills its whole width still
    // ends in a terminator for %s.
    char config_version[sizeof info->config_version + 1] = {0};
    if (info != nullptr) std::memcpy(config_version, info->config_version, sizeof info->config_version);
    // Cut at 63 characters; the fixed text takes 30 of them, which leaves 33 for the config
    // version.
    std::snprintf(g_version, sizeof g_version, "%s base ini %s", kBuildVersion, config_version);
    return g_version;
}

void alg_hardware_param_log(struct hw_info* hw) {
    if (hw == nullptr) return;
    // The precision stops the read at the field's size, terminator or not. The calls share one
    // static buffer, so use each result before the next call.
    auto text = [](const char* field, size_t size) {
        static char buf[80];
        std::snprintf(buf, sizeof buf, "%.*s", static_cast<int>(size), field);
        return buf;
    };
    const char* fn = "alg_hardware_param_log";
    thp_alg_log(0, "%s:x_resolution: %d", fn, hw->x_resolution);
    thp_alg_log(0, "%s:y_resolution: %d", fn, hw->y_resolution);
    thp_alg_log(0, "%s:rx_num: %d", fn, hw->rx_num);
    thp_alg_log(0, "%s:tx_num: %d", fn, hw->tx_num);
    thp_alg_log(0, "%s:super_resolution_factor: %d", fn, hw->super_resolution_factor);
    thp_alg_log(0, "%s:frame_data_page_size: %d", fn, hw->frame_data_page_size);
    thp_alg_log(0, "%s:frame_data_buf_size: %d", fn, hw->frame_data_buf_size);
    thp_alg_log(0, "%s:raw_data_page_size: %d", fn, hw->raw_data_page_size);
    thp_alg_log(0, "%s:raw_data_buf_size: %d", fn, hw->raw_data_buf_size);
    thp_alg_log(0, "%s:lockdown_info: %s", fn, text(hw->lockdown_info, sizeof hw->lockdown_info));
    thp_alg_log(0, "%s:config_file_name: %s", fn,
                text(hw->config_file_name, sizeof hw->config_file_name));
    thp_alg_log(0, "%s:driver_version: %s", fn, text(hw->driver_version, sizeof hw->driver_version));
    thp_alg_log(0, "%s:fw_version: %s", fn, text(hw->fw_version, sizeof hw->fw_version));
}

void alg_set_hal_handle(void*) {}
void alg_register_log_level_setter(void*) {}

void alg_attach_frame_info(struct touch_param*, struct FRAME_DATA* frame) {
    // A frame that brings its own record keeps it; the others share g_key_debug, whose count
    // alg_compute_points clears.
    if (frame != nullptr && frame->key_debug_infor == nullptr) frame->key_debug_infor = &g_key_debug;
}

struct point_report* alg_compute_points(struct FRAME_DATA* frame) {
    thp_alg_log(5, "%s:Enter", "alg_compute_points");
    g_frame = frame;
    g_report.point_num = 0;
    g_report.abnormal_num = 0;
    g_key_debug.point_num = 0;
    thp_alg_log(5, "%s:Exit", "alg_compute_points");
    return &g_report;
}

void alg_pass_suspend_state(bool suspend) {
    if (g_param == nullptr) return;
    g_param->suspended = suspend ? 1 : 0;
    // Raised on every call, even when the state is unchanged.
    g_param->suspend_changed = 1;
    thp_alg_log(3, "%s:suspend:%d", "alg_pass_suspend_state_core", suspend ? 1 : 0);
}

void alg_set_orientation(int) {}

int32_t* alg_get_base_map(void) { return nullptr; }
int32_t* alg_get_self_base(int) { return nullptr; }
int32_t* alg_get_map(int) { return nullptr; }
int alg_get_mc_peak_num(void) { return 0; }
// Gives 0 while no frame is held; a time of 1234567 gives 1234.
int64_t alg_get_frame_time_us(void) { return g_frame != nullptr ? g_frame->time / 1000 : 0; }
int32_t* alg_get_model_raw_data(void) { return nullptr; }
int32_t* alg_get_model_self_data(void) { return nullptr; }

void disconnect_detect_init(struct touch_param*) {}
void finger_disconnect_detect(struct point_report*) {}

}  // extern "C"
