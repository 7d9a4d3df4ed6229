// The edge-zone table: up to 12 rectangles kept sorted by type, rebuilt from the zones of
// touch_param and the built-in zones of the orientation whenever the zone-update flag is set.
#include "edge_state.h"

#include "thp_log.h"
#include "thp_param.h"
#include "thp_stages.h"

namespace thp::filters {

// Scans downward, so where zones overlap the one with the higher type wins, and the later added
// one among equal types. Passing a returned index back as below finds the next zone under the same
// point. All four borders count as inside; below must not exceed kZones.
int zone_containing(int32_t x, int32_t y, int below) {
    const edge_zone* z = edge_state().zones;
    for (int i = below - 1; i >= 0; --i) {
        if (z[i].type == kZoneEmpty) continue;
        if (x >= z[i].left && x <= z[i].right && y >= z[i].top && y <= z[i].bottom) return i;
    }
    return -1;
}

namespace {

void add_builtin_zones(touch_param* p) {
    const int32_t orientation = p->panel_orientation;
    if (orientation < 0 || orientation > 3) return;
    const panel_geometry g = geometry_of(p, orientation);
    const int32_t X = g.X;
    const int32_t Y = g.Y;
    const int32_t c = p->edge_filter.cornerfilter_area_step1;
    if (orientation == 0 || orientation == 2) {
        if (p->camera_mode == 1) {
            // Coordinates are inclusive, so X - 1 is the last column: with X = 1000 and c = 100
            // the right corner spans 899 to 999. A c of 0 or less adds no corner, since
            // add_zone_range drops such rectangles.
            add_zone_range(kKindCorner, 0, 0, c, c);
            add_zone_range(kKindCorner, X - 1 - c, 0, X - 1, c);
            add_zone_range(kKindEdge, 0, 0, X - 1, 40 * g.s);
            add_zone_range(kKindEdge, 0, Y - 1 - 40 * g.s, X - 1, Y - 1);
        } else {
            add_zone_range(kKindEdge, 0, 0, X - 1, 20 * g.s);
            add_zone_range(kKindEdge, 0, Y - 1 - 20 * g.s, X - 1, Y - 1);
        }
        return;
    }
    // Game mode drops the built-in zones only in orientations 1 and 3; 0 and 2 have already
    // returned above.
    if (p->game_mode) return;
    if (orientation == 1) {
        add_zone_range(kKindCorner, X - 1 - c, 0, X - 1, c);
        add_zone_range(kKindCorner, X - 1 - c, Y - 1 - c, X - 1, Y - 1);
    } else {
        add_zone_range(kKindCorner, 0, 0, c, c);
        add_zone_range(kKindCorner, 0, Y - 1 - c, c, Y - 1);
    }
}

}  // namespace

void build_zone_table(touch_param* p) {
    clear_zone_range();
    const int count = p->edge_zone_count < 0 ? 0 : p->edge_zone_count > kZones ? kZones
                                                                                 : p->edge_zone_count;
    for (int i = 0; i < count; ++i) {
        const int32_t* z = p->edge_zones[i];
        add_zone_range(z[0], z[1], z[2], z[3], z[4]);
    }
    // Must follow the loop: built-in zones then land behind configured ones of equal type, and
    // zone_containing meets them first.
    add_builtin_zones(p);
    p->edge_zones_changed = 0;
    const edge_zone* table = edge_state().zones;
    for (int i = 0; i < kZones && table[i].type != kZoneEmpty; ++i)
        thp_app_log(THP_LOG_STATE, "%s:zone type=%d, zone = (%d, %d, %d, %d)",
                    "print_zone_range_info", table[i].type, table[i].left, table[i].top,
                    table[i].right, table[i].bottom);
}

}  // namespace thp::filters

using namespace thp::filters;

extern "C" {

void clear_zone_range(void) {
    thp_app_log(THP_LOG_STATE, "%s:%s", "clear_zone_range", "clear_zone_range");
    // Resetting the type is enough to free a slot; the old coordinates stay but are not consulted.
    for (edge_zone& z : edge_state().zones) z.type = kZoneEmpty;
}

void add_zone_range(int type, int left, int top, int right, int bottom) {
    if (left >= right || top >= bottom) return;
    edge_zone* z = edge_state().zones;
    // Finds the first slot with a greater type. With types 0, 1, 1, 7, a new 1 goes to index 3 and
    // a new 0 to index 1. Empty slots hold 7, so a type of 7 or more runs off the end and is
    // dropped.
    int at = 0;
    while (at < kZones && z[at].type <= type) ++at;
    if (at == kZones) return;  // no room behind the zones of this type
    // In a full table this shift pushes out the last entry, one of the highest type.
    if (z[at].type != kZoneEmpty)
        for (int i = kZones - 1; i > at; --i) z[i] = z[i - 1];
    // Corners as far apart as the int range: their spans are taken in 64 bits.
    const int32_t orientation =
            (int64_t{right} - left > int64_t{bottom} - top) ? 1 : 2;
    z[at] = edge_zone{type, left, top, right, bottom, orientation};
    thp_app_log(THP_LOG_STATE, "%s:add zone %d: type=%d, (%d, %d, %d, %d), orientation is %d",
                "add_zone_range", at, type, left, top, right, bottom, orientation);
}

int point_in_zone_range(int x, int y) {
    for (const edge_zone& z : edge_state().zones) {
        // Also skips empty slots, whose type is 7.
        if (z.type < 0 || z.type > 2) continue;
        if (x >= z.left && x <= z.right && y >= z.top && y <= z.bottom) return 1;
    }
    return 0;
}

}  // extern "C"
