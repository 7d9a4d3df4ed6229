// The edge-zone table: ordering by type, rejected rectangles, the point test and the built-in
// zones of each orientation.
#include "filter_bench.h"

#include <gtest/gtest.h>

#include <tuple>
#include <vector>

namespace {

using namespace filterbench;
using thp::filters::edge_state;
using thp::filters::edge_zone;

std::vector<std::tuple<int, int, int, int, int>> table() {
    std::vector<std::tuple<int, int, int, int, int>> out;
    for (const edge_zone& z : edge_state().zones) {
        if (z.type == thp::filters::kZoneEmpty) break;
        out.emplace_back(z.type, z.left, z.top, z.right, z.bottom);
    }
    return out;
}

TEST(EdgeZones, KeptSortedByTypeAndFullTableDropsTheLast) {
    Bench b;
    clear_zone_range();
    add_zone_range(0, 0, 0, 10, 10);
    add_zone_range(2, 0, 0, 30, 30);
    add_zone_range(0, 5, 5, 20, 20);
    add_zone_range(1, 0, 0, 100, 5);  // between the corners and the type-2 zone
    using Z = std::tuple<int, int, int, int, int>;
    EXPECT_EQ(table(), (std::vector<Z>{Z{0, 0, 0, 10, 10}, Z{0, 5, 5, 20, 20}, Z{1, 0, 0, 100, 5},
                                       Z{2, 0, 0, 30, 30}}));
    EXPECT_EQ(edge_state().zones[2].orientation, 1);  // wider than tall
    EXPECT_EQ(edge_state().zones[0].orientation, 2);

    // Empty or inverted rectangles and types past the empty mark are not stored.
    add_zone_range(1, 50, 0, 50, 10);
    add_zone_range(1, 0, 10, 50, 9);
    add_zone_range(7, 0, 0, 10, 10);
    EXPECT_EQ(table().size(), 4u);

    // Full table: a zone of a lower type goes in and the last one falls off; one of the highest
    // type finds no place.
    for (int i = 0; i < 8; ++i) add_zone_range(3, 0, 0, 10 + i, 10);
    ASSERT_EQ(table().size(), 12u);
    add_zone_range(4, 0, 0, 99, 99);
    EXPECT_EQ(std::get<0>(table().back()), 3);
    add_zone_range(0, 1, 1, 2, 2);
    EXPECT_EQ(std::get<0>(table()[2]), 0);
    EXPECT_EQ(std::get<3>(table().back()), 16);  // the last type-3 zone (right 17) fell off
}

TEST(EdgeZones, PointTestCountsOnlyTypesZeroToTwoWithInclusiveBounds) {
    Bench b;
    clear_zone_range();
    add_zone_range(1, 100, 200, 300, 400);
    add_zone_range(3, 1000, 1000, 2000, 2000);
    struct Case {
        int x, y, inside;
    } cases[] = {{100, 200, 1}, {300, 400, 1}, {301, 400, 0}, {200, 199, 0},
                 {1500, 1500, 0}, {1000, 1000, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(point_in_zone_range(c.x, c.y), c.inside) << c.x << "," << c.y;
}

TEST(EdgeZones, BuiltInZonesFollowOrientationCameraAndGameMode) {
    using Z = std::tuple<int, int, int, int, int>;
    const int c = 150 * kS;
    struct Case {
        int orientation;
        int camera;
        int game;
        std::vector<Z> zones;
    } cases[] = {
            {0, 0, 0, {Z{1, 0, 0, kX - 1, 20 * kS}, Z{1, 0, kY - 1 - 20 * kS, kX - 1, kY - 1}}},
            {2, 1, 0, {Z{0, 0, 0, c, c}, Z{0, kX - 1 - c, 0, kX - 1, c},
                       Z{1, 0, 0, kX - 1, 40 * kS}, Z{1, 0, kY - 1 - 40 * kS, kX - 1, kY - 1}}},
            {1, 0, 0, {Z{0, kX - 1 - c, 0, kX - 1, c}, Z{0, kX - 1 - c, kY - 1 - c, kX - 1, kY - 1}}},
            {3, 0, 0, {Z{0, 0, 0, c, c}, Z{0, 0, kY - 1 - c, c, kY - 1}}},
            {3, 0, 1, {}},
            {4, 0, 0, {}},
    };
    for (const Case& k : cases) {
        Bench b;
        b.p.panel_orientation = k.orientation;
        b.p.camera_mode = k.camera;
        b.p.game_mode = static_cast<uint8_t>(k.game);
        b.zones_changed();
        b.frame({});
        EXPECT_EQ(table(), k.zones) << "orientation " << k.orientation;
        EXPECT_EQ(b.p.edge_zones_changed, 0);
        EXPECT_EQ(b.p.edge_zones_applied, 1);
    }
}

// The zones of the parameter block come first, in their order, then the built-in ones.
TEST(EdgeZones, ParameterZonesAreMergedWithTheBuiltInOnes) {
    Bench b;
    b.p.panel_orientation = 0;
    b.p.edge_zone_count = 2;
    const int32_t zones[2][5] = {{2, 0, 0, 500, 9000}, {0, 0, 23000, 800, kY - 1}};
    std::memcpy(b.p.edge_zones, zones, sizeof zones);
    b.zones_changed();
    b.frame({});
    using Z = std::tuple<int, int, int, int, int>;
    EXPECT_EQ(table(), (std::vector<Z>{Z{0, 0, 23000, 800, kY - 1},
                                       Z{1, 0, 0, kX - 1, 20 * kS},
                                       Z{1, 0, kY - 1 - 20 * kS, kX - 1, kY - 1},
                                       Z{2, 0, 0, 500, 9000}}));
    // Without the flag the table stays as it is.
    b.p.edge_zone_count = 0;
    b.frame({});
    EXPECT_EQ(table().size(), 4u);
    EXPECT_EQ(b.p.edge_zones_applied, 0);
}

}  // namespace
