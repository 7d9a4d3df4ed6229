// The parameter loader: configuration file -> hw_project_info geometry and touch_param values.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "alg_context.h"
#include "config_keys.h"
#include "thp_config.h"
#include "thp_log.h"
#include "thp_param_loader.h"

namespace {

// Finds and parses the panel's configuration file, then spreads its values over touch_param,
// hw_project_info and two mapping tables. Most integers are driven by kConfigKeys, whose entries
// give path, default, destination offsets and flags; read_key fetches a value and store_key writes
// it. hal_get_param_from_h fixes the order: the scaling factor comes first, the geometry is
// checked before it is stored, and the remaining keys follow in table order. The mapping and step
// tables live in this file's statics, so they outlast the parsed tree and are shared by all
// callers.
constexpr const char* kFn = "hal_get_param_from_h";

// Capacities of the daemon's panel records (the node and line capacities are the algorithm's:
// ALG_MAX_NODES, ALG_MAX_LINES).
constexpr int kMaxScanFreq = 8;
constexpr int kMaxSuperResolution = 255;

// Used when the file has no four-element version; the loader formats it as "2023-06-14-88880".
constexpr int kVersionDefault[4] = {2023, 6, 14, 88880};

// Owned here and replaced by a later load, so pointers obtained from hal_get_mapping must be
// fetched again after it.
int32_t* g_mapping_x = nullptr;
int32_t* g_mapping_y = nullptr;

// The four tables of 10 values that touch_param points at, and the step value computed from
// each table's section right after it is read.
struct TableStep {
    const char* path;
    const char* name;  // as the failure message names it
    int16_t step;
    int16_t max;
    int16_t min;
};

// Offsets are narrowed to 16 bits, so the members named here must lie within the first 32767 bytes
// of touch_param.
#define TP_OFF(member) static_cast<int16_t>(offsetof(touch_param, member))
constexpr TableStep kTableSteps[] = {
        {"threshold3.touch_up_threshold_expert", "touch_up_threshold_expert",
         TP_OFF(touch_up_threshold_step), TP_OFF(threshold3.touch_up_threshold_max),
         TP_OFF(threshold3.touch_up_threshold_min)},
        {"jitter.touch_first_jitter_lock_dis_expert", "touch_first_jitter_lock_dis_expert",
         TP_OFF(first_jitter_lock_dis_step), TP_OFF(jitter.first_jitter_lock_dis_max),
         TP_OFF(jitter.first_jitter_lock_dis_min)},
        {"jitter.touch_move_jitter_lock_dis", "touch_move_jitter_lock_dis",
         TP_OFF(move_jitter_lock_dis_step), TP_OFF(jitter.move_jitter_lock_dis_max),
         TP_OFF(jitter.move_jitter_lock_dis_min)},
        {"point_filter.alpha_filter.touch_smooth_threshold_expert", "touch_smooth_threshold_expert",
         TP_OFF(alpha_angle_step), TP_OFF(point_filter.alpha_filter.alpha_angle_const_max),
         TP_OFF(point_filter.alpha_filter.alpha_angle_const_min)},
};
#undef TP_OFF
constexpr size_t kTableCount = sizeof(kTableSteps) / sizeof(kTableSteps[0]);

// Static because touch_param receives pointers to these rows, not copies. A second load rewrites
// the rows in place, also for any other touch_param pointing at them.
int32_t g_tables[kTableCount][10];

// Goes through memcpy because the position is a run-time byte offset, which avoids alignment and
// aliasing problems.
int32_t read_i32(const touch_param* p, int16_t off) {
    int32_t v;
    std::memcpy(&v, p->bytes + off, sizeof v);
    return v;
}

void write_i32(touch_param* p, int16_t off, int32_t v) {
    std::memcpy(p->bytes + off, &v, sizeof v);
}

// (max - min) / (steps - 1), truncated; 0 for a single step (nothing to divide).
int32_t step_value(int32_t max, int32_t min, int32_t steps) {
    if (steps == 1) return 0;
    // With max 100, min 10 and 10 steps this is 90 / 9 = 10. The 64-bit arithmetic keeps max - min
    // from overflowing for values of opposite sign.
    return static_cast<int32_t>((static_cast<int64_t>(max) - min) /
                                (static_cast<int64_t>(steps) - 1));
}

// Compares everything before the last dot: "a.b.c" and "a.b.d" share a section, "a.b" and "a.b.c"
// do not. Both paths must contain a dot, since strrchr would otherwise return null.
bool same_section(const char* a, const char* b) {
    const char* da = std::strrchr(a, '.');
    const char* db = std::strrchr(b, '.');
    return da - a == db - b && std::strncmp(a, b, static_cast<size_t>(da - a)) == 0;
}

int32_t read_key(config_node* root, const config_key& k, int32_t sr) {
    // Keys flagged KEY_DEFAULT_SR take the scaling factor as their default instead of the table's
    // number, so sr has to be final before they are read.
    const int32_t def = (k.flags & KEY_DEFAULT_SR) ? sr : k.def;
    int32_t v = get_int_config(root, k.path, def);
    if ((k.flags & KEY_NOT_NEGATIVE) && v < 0) {
        thp_hal_log(THP_LOG_ERR, "%s:err %s = %d is negative, use default %d", kFn, k.path, v, def);
        v = def;
    }
    return v;
}

// One value can go to two places, and each has its own flag for multiplying by sr, so a setting
// can be kept both raw and scaled. A negative offset marks an unused destination.
void store_key(touch_param* p, const config_key& k, int32_t value, int32_t sr) {
    for (int i = 0; i < 2; ++i) {
        if (k.dest[i] < 0) continue;
        int64_t v = value;
        if (k.flags & (i == 0 ? KEY_SR_FIRST : KEY_SR_SECOND)) v *= sr;
        if (k.width == 1) {
            // KEY_BOOL reduces any nonzero value to 1. Without it only the low byte is kept, so
            // 256 would be stored as 0.
            p->bytes[k.dest[i]] = (k.flags & KEY_BOOL) ? (v != 0) : static_cast<uint8_t>(v);
        } else {
            write_i32(p, k.dest[i], static_cast<int32_t>(v));
        }
    }
    // Derived from the value as read, before any scaling.
    if (k.flags & KEY_SEEDS_KINORA) p->kinora_ctrl_active = value != 0;
}

// The linear search returns a reference into the static table, so it stays valid for the whole
// run.
const config_key& find_key(const char* path) {
    for (const config_key& k : kConfigKeys)
        if (std::strcmp(k.path, path) == 0) return k;
    __builtin_trap();  // a path missing from the key table is a programming error
}

// One integer key by path, with the default of the key table.
int32_t read_named(config_node* root, const char* path, int32_t sr) {
    return read_key(root, find_key(path), sr);
}

// The built-in mapping of n nodes: an 80-unit grid of 40 columns.
int32_t* builtin_mapping(int n, bool x) {
    auto* t = static_cast<int32_t*>(std::calloc(static_cast<size_t>(n), sizeof(int32_t)));
    if (t == nullptr) return nullptr;
    // Node 45 lies in grid row 1, column 5, which gives x = 40 + 80 * 1 = 120 and y = 40 + 80 * 5
    // = 440. Here x follows the row and y the column.
    for (int i = 0; i < n; ++i) t[i] = x ? 40 + 80 * (i / 40) : 40 + 80 * (i % 40);
    return t;
}

// Reads one mapping table of n values, falling back to the built-in one. False when memory ran
// out (the message is logged).
bool load_mapping(config_node* root, int n, bool x, int32_t** out) {
    const char* axis = x ? "x" : "y";
    auto* t = static_cast<int32_t*>(std::calloc(static_cast<size_t>(n), sizeof(int32_t)));
    if (t != nullptr) {
        int cnt = n;
        get_int_array_config(root, x ? "mapping.default_mapping_x" : "mapping.default_mapping_y",
                             &cnt, t);
        // get_int_array_config sets the count to 0 unless the file holds exactly n values, so a
        // table of the wrong length is replaced as a whole rather than used in part.
        if (cnt != n) {
            std::free(t);
            thp_hal_log(THP_LOG_ERR, "%s:err get mapping %s failed, use default!", kFn, axis);
            t = builtin_mapping(n, x);
        }
    }
    // Catches both a failed first allocation and a failed built-in table.
    if (t == nullptr) {
        thp_hal_log(THP_LOG_ERR, "%s:err calloc mapping %s failed, return!", kFn, axis);
        return false;
    }
    *out = t;
    return true;
}

config_node* open_config(const hw_info& info) {
    char name[sizeof(info.config_file_name) + 1];
    // The name may fill its field without a terminating NUL, hence the bounded length and the
    // extra byte in the local copy.
    size_t len = strnlen(info.config_file_name, sizeof(info.config_file_name));
    std::memcpy(name, info.config_file_name, len);
    name[len] = '\0';
    // Only a plain file name is accepted, so the path built below stays inside the two firmware
    // directories.
    if (len == 0 || std::strchr(name, '/') != nullptr || std::strstr(name, "..") != nullptr) {
        thp_hal_log(THP_LOG_ERR, "%s:err invalid config file name: %s", kFn, name);
        return nullptr;
    }
    char path[128];
    std::snprintf(path, sizeof path, "/odm/firmware/%s", name);
    config_node* root = open_and_decode_config_file(path);
    // Null also means that the file did not parse, so a faulty file under /odm falls back to the
    // one under /vendor.
    if (root == nullptr) {
        std::snprintf(path, sizeof path, "/vendor/firmware/%s", name);
        root = open_and_decode_config_file(path);
    }
    if (root != nullptr) thp_hal_log(THP_LOG_STATE, "%s:use config file is: %s", kFn, path);
    return root;
}

// The factor SR: the configured value when it is usable, else the driver's (1 when that is 0).
int32_t choose_super_resolution(int32_t configured, int32_t driver) {
    // A configured 0 with a driver value of 4 gives 4, and with a driver value of 0 it gives 1. A
    // usable configured value wins over the driver's, and a mismatch is only logged.
    if (configured < 1 || configured > kMaxSuperResolution) {
        int32_t sr = driver != 0 ? driver : 1;
        thp_hal_log(THP_LOG_ERR,
                    "%s:err super_resolution %d in ini file out of range 1..%d, use %d", kFn,
                    configured, kMaxSuperResolution, sr);
        return sr;
    }
    if (configured != driver) {
        thp_hal_log(THP_LOG_ERR,
                    "%s:err super_resolution_factory in hwinfo is not equal to ini file", kFn);
    }
    return configured;
}

struct Geometry {
    int32_t rows, cols, node_num, snode_num, nnode_num;
    // 64 bits wide because each is a resolution multiplied by the scaling factor.
    int64_t x_res, y_res;
    int32_t x_flip, y_flip, xy_flip, scan_freq_num, kb_raw_normalize;
};

// Starts from the driver's numbers and lets the configuration override them, logging each
// difference. A key missing from the file yields the key table's default, and that too replaces
// the driver's number. Nothing is stored yet; geometry_fits has to accept the result first.
Geometry read_geometry(config_node* root, const hw_info& info, int32_t sr) {
    Geometry g{};
    g.cols = info.tx_num;
    g.rows = info.rx_num;
    int32_t cols = read_named(root, "hw.hal_col_num", sr);
    if (cols != g.cols) {
        thp_hal_log(THP_LOG_ERR, "%s:err tx num in hwinfo is not equal to ini file", kFn);
        g.cols = cols;
    }
    int32_t rows = read_named(root, "hw.hal_row_num", sr);
    if (rows != g.rows) {
        thp_hal_log(THP_LOG_ERR, "%s:err rx num in hwinfo is not equal to ini file", kFn);
        g.rows = rows;
    }
    g.node_num = read_named(root, "hw.hal_node_num", sr);
    g.snode_num = read_named(root, "hw.hal_snode_num", sr);
    g.nnode_num = read_named(root, "hw.hal_nnode_num", sr);
    g.x_res = static_cast<int64_t>(sr) * info.x_resolution;
    int32_t disp_x = read_named(root, "hw.display_x_resolution", sr);
    if (disp_x != info.x_resolution) {
        thp_hal_log(THP_LOG_ERR, "%s:err x_res in hwinfo is not equal to ini file", kFn);
        g.x_res = static_cast<int64_t>(sr) * disp_x;
    }
    g.y_res = static_cast<int64_t>(sr) * info.y_resolution;
    int32_t disp_y = read_named(root, "hw.display_y_resolution", sr);
    if (disp_y != info.y_resolution) {
        thp_hal_log(THP_LOG_ERR, "%s:err y_res in hwinfo is not equal to ini file", kFn);
        g.y_res = static_cast<int64_t>(sr) * disp_y;
    }
    g.x_flip = read_named(root, "hw.x_flip", sr);
    g.y_flip = read_named(root, "hw.y_flip", sr);
    g.xy_flip = read_named(root, "hw.xy_flip", sr);
    g.scan_freq_num = read_named(root, "hw.scan_freq_num", sr);
    g.kb_raw_normalize = read_named(root, "hw.kb_raw_normalize", sr);
    return g;
}

// The node maps hold at most 2500 nodes, the line arrays 100 lines and the frame records 8
// scan frequencies.
bool geometry_fits(const Geometry& g) {
    const int64_t nodes = static_cast<int64_t>(g.rows) * g.cols;
    // The order matters: once both counts are at least 1 and their product is within the node
    // limit, neither can be large enough for the sum to overflow.
    if (g.rows >= 1 && g.cols >= 1 && nodes <= ALG_MAX_NODES && g.rows + g.cols <= ALG_MAX_LINES &&
        g.node_num >= 1 && g.node_num <= ALG_MAX_NODES && g.scan_freq_num >= 0 &&
        g.scan_freq_num <= kMaxScanFreq)
        return true;
    thp_hal_log(THP_LOG_ERR,
                "%s:err panel geometry not supported: rx %d tx %d hal_node_num %d scan_freq_num %d "
                "(at most %d nodes, %d lines, %d frequencies)",
                kFn, g.rows, g.cols, g.node_num, g.scan_freq_num, ALG_MAX_NODES, ALG_MAX_LINES,
                kMaxScanFreq);
    return false;
}

// Must run after geometry_fits, whose limits make the narrowing of rows, columns, node count and
// frequency count lossless.
void store_geometry(hw_project_info* hw, const Geometry& g, int32_t sr) {
    hw->hw.hal_row_num = static_cast<uint8_t>(g.rows);
    hw->hw.hal_col_num = static_cast<uint8_t>(g.cols);
    hw->hw.hal_node_num = static_cast<uint16_t>(g.node_num);
    hw->hw.hal_snode_num = static_cast<uint16_t>(g.snode_num);
    hw->hw.hal_nnode_num = static_cast<uint16_t>(g.nnode_num);
    const int32_t x = static_cast<int32_t>(g.x_res);
    const int32_t y = static_cast<int32_t>(g.y_res);
    hw->x_res = x;
    hw->y_res = y;
    hw->max_res = x > y ? x : y;
    hw->min_res = x > y ? y : x;
    hw->super_resolution = static_cast<uint16_t>(sr);
    hw->hw.x_flip = g.x_flip != 0;
    hw->hw.y_flip = g.y_flip != 0;
    hw->hw.xy_flip = g.xy_flip != 0;
    hw->hw.scan_freq_num = static_cast<uint8_t>(g.scan_freq_num);
    hw->hw.kb_raw_normalize = g.kb_raw_normalize != 0;
    // Set last, once the fields above are filled in.
    hw->hw_info_valid = 1;
}

void load_table(config_node* root, touch_param* p, const config_key& k, int32_t step_num) {
    size_t t = 0;
    while (t < kTableCount && std::strcmp(kTableSteps[t].path, k.path) != 0) ++t;
    // A table key without an entry in kTableSteps is skipped, and nothing is stored for it.
    if (t == kTableCount) return;
    int32_t* table = g_tables[t];
    // Defaults go in first because get_int_array_config leaves the buffer alone when it cannot
    // supply the values. The count must not exceed the 10 columns of a row.
    for (int i = 0; i < k.count; ++i) table[i] = k.def;
    int cnt = k.count;
    get_int_array_config(root, k.path, &cnt, table);
    if (cnt != k.count)
        thp_hal_log(THP_LOG_ERR, "%s:err get %s failed, use default!", kFn, kTableSteps[t].name);
    // Copies the pointer itself into touch_param, not the ten values.
    std::memcpy(p->bytes + k.dest[0], &table, sizeof table);
    const TableStep& s = kTableSteps[t];
    // Reads max and min back from touch_param, so their keys must come before the table's key in
    // kConfigKeys. Otherwise the step is computed from whatever was there earlier.
    write_i32(p, s.step, step_value(read_i32(p, s.max), read_i32(p, s.min), step_num));
}

void finish_report_rate(touch_param* p) {
    touch_param_set_super_report(p, false);
    const int64_t product =
            static_cast<int64_t>(p->report_rate.super_report_rate) * p->report_rate.rate_normal;
    // The interval is one second in microseconds divided by the product of both rates: 2 * 120 =
    // 240 gives 4166. A zero product gives 0 instead of a division by zero.
    p->super_report_interval_us = product == 0 ? 0 : static_cast<int32_t>(1000000 / product);
}

}  // namespace

extern "C" {

// Reads hw->info for the file name and driver values and fills both records. If no file can be
// used, neither record is changed; later failures return with part of the fields already written.
void hal_get_param_from_h(touch_param* p, hw_project_info* hw) {
    if (p == nullptr || hw == nullptr) return;
    config_node* root = open_config(hw->info);
    if (root == nullptr) {
        thp_hal_log(THP_LOG_ERR, "%s:err can't open config file", kFn);
        return;
    }

    // Both keys are read with 0 for sr because the factor is not known yet. The step count is
    // needed later by load_table.
    const int32_t step_num = read_named(root, "threshold3.game_mode_step_num", 0);
    const int32_t sr =
            choose_super_resolution(read_named(root, "project_infor.super_resolution", 0),
                                    hw->info.super_resolution_factor);

    int version[4] = {kVersionDefault[0], kVersionDefault[1], kVersionDefault[2],
                      kVersionDefault[3]};
    int version_cnt = 4;
    get_int_array_config(root, "project_infor.ini_file_version", &version_cnt, version);
    if (version_cnt != 4)
        thp_hal_log(THP_LOG_ERR, "%s:err get ini file version failed, use default!", kFn);
    // These keys are stored ahead of the others because the range check below needs one of them.
    // The main loop skips them so that they are not read twice.
    for (const config_key& k : kConfigKeys)
        if (k.flags & KEY_DEFAULT_SR) store_key(p, k, read_key(root, k, sr), sr);
    if (p->super_resolution.normal_super_resolution < 1 ||
        p->super_resolution.normal_super_resolution > sr) {
        const int32_t was = p->super_resolution.normal_super_resolution;
        // With sr 4, a value of 0 becomes 1 and a value of 9 becomes 4.
        const int32_t clamped = was < 1 ? 1 : sr;
        thp_hal_log(THP_LOG_ERR, "%s:err normal_super_resolution %d out of range 1..%d, use %d",
                    kFn, was, sr, clamped);
        store_key(p, find_key("super_resolution.normal_super_resolution"), clamped, sr);
    }
    std::snprintf(hw->config_version, sizeof hw->config_version, "%04d-%02d-%02d-%03d", version[0],
                  version[1], version[2], version[3]);

    const Geometry geometry = read_geometry(root, hw->info, sr);
    const config_key& cpu_mask = find_key("hw.cpu_mask");
    // Read before the geometry check but stored after it, so a refused geometry leaves the mask in
    // touch_param as it was.
    const int32_t cpu_mask_value = read_key(root, cpu_mask, sr);
    if (!geometry_fits(geometry)) {
        // Returning here leaves the stored geometry and the mapping tables of an earlier load in
        // place.
        free_config_tree(root);
        return;
    }
    store_geometry(hw, geometry, sr);
    store_key(p, cpu_mask, cpu_mask_value, sr);

    std::free(g_mapping_x);
    std::free(g_mapping_y);
    // Cleared before loading so that a failed allocation leaves null behind rather than a pointer
    // to freed memory.
    g_mapping_x = nullptr;
    g_mapping_y = nullptr;
    if (!load_mapping(root, geometry.node_num, true, &g_mapping_x) ||
        !load_mapping(root, geometry.node_num, false, &g_mapping_y)) {
        free_config_tree(root);
        return;
    }

    // Stays true until a KEY_SELF_SCAN entry is met, so that entry has to precede the
    // KEY_SELF_SCAN_ONLY keys it governs.
    bool self_scan = true;
    int32_t frame_data_type = 2;
    for (size_t i = 0; i < kConfigKeyCount; ++i) {
        const config_key& k = kConfigKeys[i];
        switch (k.kind) {
            case KEY_VALUE:
                if (k.flags & KEY_DEFAULT_SR) break;
                // A skipped key is neither looked up nor stored: touch_param keeps its earlier
                // value and the counters do not move.
                if ((k.flags & KEY_SELF_SCAN_ONLY) && !self_scan) break;
                store_key(p, k, read_key(root, k, sr), sr);
                break;
            case KEY_SELF_SCAN:
                self_scan = read_key(root, k, sr) != 0;
                break;
            case KEY_FRAME_TYPE:
                frame_data_type = read_key(root, k, sr);
                break;
            case KEY_TABLE:
                load_table(root, p, k, step_num);
                break;
            default:  // read above
                break;
        }
        // Runs after the last of a run of adjacent keys in the same section, when the rates used
        // by finish_report_rate have been stored. The 12 is the length of "report_rate.", so keys
        // of that section should stay together in the table.
        if (std::strncmp(k.path, "report_rate.", 12) == 0 &&
            (i + 1 == kConfigKeyCount || !same_section(k.path, kConfigKeys[i + 1].path)))
            finish_report_rate(p);
    }
    // Configured copies that resets restore.
    p->point_filter.alpha_filter.alpha_angle_const_cfg =
            p->point_filter.alpha_filter.alpha_angle_const;
    // Has to follow the key loop, which is what fills in the value being copied.
    p->jitter.first_jitter_lock_dis_cfg = p->jitter.first_jitter_lock_dis;

    // Called once after the loop; type 2 applies if the table has no KEY_FRAME_TYPE entry.
    frame_data_ops_select(frame_data_type);

    p->mode_1028_value = 0;
    p->replay_mode = 0;
    // Nothing kept points into the tree, since the arrays were copied into the mapping and step
    // tables.
    free_config_tree(root);
    // The counters cover the whole process, so a second load reports the defaults of the first one
    // as well.
    check_default_param_cnt_err(get_default_param_cnt());
    thp_hal_log(THP_LOG_ALWAYS, "%s:***ini_version: %s  vendor_id %d***", kFn, hw->config_version,
                p->project_infor.project_vendor_id);
}

// Hands out borrowed pointers that the caller must not free. They are null before the first
// successful load, and either argument may be null if that axis is not wanted.
void hal_get_mapping(int32_t** mapping_x, int32_t** mapping_y) {
    if (mapping_x != nullptr) *mapping_x = g_mapping_x;
    if (mapping_y != nullptr) *mapping_y = g_mapping_y;
}

}  // extern "C"
