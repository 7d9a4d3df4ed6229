// Edge zones set by command: the zones of a long-value record (mode 15) and the game-mode zones
// built from the edge-filter keys, the orientation and the filter level.
#include "thp_alg.h"
#include "thp_cmd.h"
#include "thp_log.h"
#include "thp_param.h"

#include <algorithm>

namespace {

// Stores the type, then the start and end corners, the end included. The index is not checked
// here, and the callers set edge_zone_count and edge_zones_changed themselves once their zones are
// written.
void set_zone(touch_param* p, int index, int32_t type, int32_t sx, int32_t sy, int32_t ex,
              int32_t ey) {
    p->edge_zones[index][0] = type;
    p->edge_zones[index][1] = sx;
    p->edge_zones[index][2] = sy;
    p->edge_zones[index][3] = ex;
    p->edge_zones[index][4] = ey;
}

// A coordinate of the panel's own resolution in super-resolution units: the last pixel becomes the
// last unit, any other is multiplied by the factor.
int32_t scale_coordinate(int32_t c, int32_t scaled_res, int32_t sr) {
    // A factor of 0 counts as no scaling, which also keeps the division below from dividing by
    // zero.
    if (sr == 1 || sr == 0) return c;
    // With scaled_res 14400 and a factor of 10, pixel 1439 becomes 14399, while 1438 becomes
    // 14380. Plain multiplication would give 14390 and leave a gap at the panel's edge.
    if (c == scaled_res / sr - 1) return scaled_res - 1;
    // The product is formed in 64 bits, so a huge coordinate from a record ends at the int32 limit
    // instead of overflowing.
    return static_cast<int32_t>(
            std::clamp<int64_t>(static_cast<int64_t>(c) * sr, INT32_MIN, INT32_MAX));
}

// Translates the type of a record into the stored one: 2 becomes 3, and anything outside 0 to 2,
// negative values included, becomes 7. The game zones bypass this and store their types directly.
int32_t zone_type(int32_t t) {
    switch (t) {
        case 0:
            return 0;
        case 1:
            return 1;
        case 2:
            return 3;
        default:
            return 7;
    }
}

// The four bands of the landscape orientations, from slot 4.
void add_horizon_bands(touch_param* p, int32_t x, int32_t y) {
    // Both landscape cases share these bands, so they must fill slots 0 to 3 themselves and count
    // 8 zones. With y 32000 and h 700, slot 5 starts at 32000 - 1 - 700 = 31299.
    const int32_t h = p->edge_filter.game_short_size_for_horizon;
    const int32_t g = p->edge_filter.game_long_side_for_horizon;
    set_zone(p, 4, 1, 0, 0, x - 1, h);
    set_zone(p, 5, 1, 0, y - 1 - h, x - 1, y - 1);
    set_zone(p, 6, 1, 0, 0, g, y - 1);
    set_zone(p, 7, 1, x - 1 - g, 0, x - 1, y - 1);
}

// Level 2 and unknown levels share step 2. Level 0 gives size 0, which shrinks the filtered corner
// squares to a single point.
int32_t corner_filter_value(touch_param* p) {
    switch (p->edgefilter_level) {
        case 0:
            return 0;
        case 1:
            return p->edge_filter.cornerfilter_area_step1;
        case 3:
            return p->edge_filter.cornerfilter_area_step3;
        default:
            return p->edge_filter.cornerfilter_area_step2;
    }
}

}  // namespace

extern "C" {

// Replaces the whole zone set. A record of size 0 leaves no zones but still raises the change
// flag.
void user_cmd_set_long_value(struct common_data* data, struct touch_param* p) {
    const int size = std::min<int>(data->size, COMMON_DATA_VALUE_NUM);
    thp_dae_log(THP_LOG_STATE, "%s:edge filter size:%d", "user_cmd_set_long_value", data->size);
    const hw_project_info& hw = p->hw_project_copy;
    const int32_t sr = hw.super_resolution;
    int groups = 0;
    while (groups < CMD_EDGE_ZONES_MAX && groups * CMD_EDGE_ZONE_GROUP < size) {
        const int32_t* g = &data->value[groups * CMD_EDGE_ZONE_GROUP];
        const int32_t type = zone_type(g[0]);
        const int32_t sx = scale_coordinate(g[2], hw.x_res, sr);
        const int32_t sy = scale_coordinate(g[3], hw.y_res, sr);
        const int32_t ex = scale_coordinate(g[4], hw.x_res, sr);
        const int32_t ey = scale_coordinate(g[5], hw.y_res, sr);
        set_zone(p, groups, type, sx, sy, ex, ey);
        // The position g[1] appears in this log line only and is not stored with the zone.
        thp_dae_log(THP_LOG_STATE,
                    "%s:edge filter: type:%d, pos:%d, start[%d:%d], end[ % d: % d]\n",
                    "user_cmd_set_long_value", type, g[1], sx, sy, ex, ey);
        ++groups;
    }
    // Slots above the new count keep their old contents, so readers must stop at the count.
    p->edge_zone_count = groups;
    p->edge_zones_changed = 1;
}

// Outside game mode the stored zones stay as they are and just the orientation is passed on.
void update_game_edgefilter(struct touch_param* p) {
    if (p->game_mode) {
        const int32_t x = p->hw_project_copy.x_res;
        const int32_t y = p->hw_project_copy.y_res;
        const int32_t f = corner_filter_value(p);
        const int32_t n = p->edge_filter.game_new_corner_size;
        thp_dae_log(THP_LOG_STATE, "%s:edgefilter:%d, filter_value:%d, orientation:%d",
                    "update_game_edgefilter", p->edgefilter_level, f, p->panel_orientation);
        switch (p->panel_orientation) {
            // Portrait ignores the filter level: f is not used here. With y 32000 and l 4000 the
            // two corners start at 32000 - 1 - 4000 = 27999.
            case 0: {
                const int32_t l = p->edge_filter.game_corner_long_size_for_vertical;
                const int32_t s = p->edge_filter.game_corner_short_size_for_vertical;
                const int32_t e = p->edge_filter.game_long_side_for_vertical;
                set_zone(p, 0, 0, 0, y - 1 - l, s, y - 1);
                set_zone(p, 1, 0, x - 1 - s, y - 1 - l, x - 1, y - 1);
                set_zone(p, 2, 1, 0, 0, e, y - 1);
                set_zone(p, 3, 1, x - 1 - e, 0, x - 1, y - 1);
                p->edge_zone_count = 4;
                p->edge_zones_changed = 1;
                break;
            }
            // The corners lie along x = 0, each with a type 0 square of size f and a type 2 square
            // of size n.
            case 1:
                set_zone(p, 0, 0, 0, 0, f, f);
                set_zone(p, 1, 0, 0, y - 1 - f, f, y - 1);
                set_zone(p, 2, 2, 0, 0, n, n);
                set_zone(p, 3, 2, 0, y - 1 - n, n, y - 1);
                add_horizon_bands(p, x, y);
                p->edge_zone_count = 8;
                p->edge_zones_changed = 1;
                break;
            // The same layout as orientation 1, moved to the opposite x edge.
            case 3:
                set_zone(p, 0, 0, x - 1 - f, 0, x - 1, f);
                set_zone(p, 1, 0, x - 1 - f, y - 1 - f, x - 1, y - 1);
                set_zone(p, 2, 2, x - 1 - n, 0, x - 1, n);
                set_zone(p, 3, 2, x - 1 - n, y - 1 - n, x - 1, y - 1);
                add_horizon_bands(p, x, y);
                p->edge_zone_count = 8;
                p->edge_zones_changed = 1;
                break;
            // Other orientations, such as 2, keep the previous zones, count and flag.
            default:
                break;
        }
    }
    alg_set_orientation(p->panel_orientation);
}

}  // extern "C"
