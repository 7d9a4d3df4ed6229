// State of the report filters: the edge-zone table, the per-slot record of the edge filter and of
// the dead-point filter, and the module-wide values they share. Everything here is touched only by
// the frame-loop thread (and by the suspend command, which resets two arrays between frames while
// holding the command lock that the frame loop holds around its steps).
#pragma once

#include <stdint.h>

struct touch_param;
struct point_report;
struct report_point;

namespace thp::filters {

constexpr int kZones = 12;
constexpr int kSlots = 12;
constexpr int32_t kZoneEmpty = 7;  // zone type of an empty table slot
constexpr int32_t kKindNone = 7;   // zoneKind of a slot no hold governs

// Zone kinds of a hold.
enum : int32_t {
    kKindCorner = 0,
    kKindEdge = 1,
    kKindInner = 2,     // a further zone kind that restrains next to a normal touch
    kKindRestrained = 3,
    kKindBig = 4,
    kKindNearBorder = 5,
    kKindBottomBand = 6,
};

// edgeState values.
enum : int32_t {
    kStateNew = 0,
    kStateReported = 1,
    kStateHeld = 3,
    kStateCatching = 4,
};

struct edge_zone {
    int32_t type;
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
    int32_t orientation;  // 1 wider than tall, else 2
};

// Per-slot record, one entry per point_report slot.
struct edge_slots {
    int32_t zoneKind[kSlots];
    int32_t zoneKindSaved[kSlots];
    int32_t zoneIndex[kSlots];
    int32_t zoneIndexSaved[kSlots];
    uint8_t cornerInEdge[kSlots];
    int32_t edgeState[kSlots];
    int32_t downX[kSlots];
    int32_t downY[kSlots];
    int64_t downTime[kSlots];
    int32_t restrain[kSlots];
    int32_t trendStatus[kSlots];
    int32_t holdFrames[kSlots];
    int32_t heldFrames[kSlots];
    int32_t catchFrames[kSlots];
    int32_t catchStep[kSlots];
    int32_t addCountdown[kSlots];
    int32_t upCountdown[kSlots];
    uint8_t nearDownX[kSlots];
    uint8_t nearDownY[kSlots];

    // Dead-point filter.
    int32_t rowRatio[kSlots];
    int32_t colRatio[kSlots];
    int32_t cornerRatio[kSlots];
    int32_t cornerRatioAtDown[kSlots];
    int32_t maxArea[kSlots];
    uint8_t farHalf[kSlots];
    uint8_t sideHeavy[kSlots];
    uint8_t statsReset[kSlots];
    int32_t angleSumPos[kSlots];
    int32_t angleCountPos[kSlots];
    int32_t angleSumNeg[kSlots];
    int32_t angleCountNeg[kSlots];
    int32_t minX[kSlots], maxX[kSlots], minY[kSlots], maxY[kSlots];
    int32_t minRawX[kSlots], maxRawX[kSlots], minRawY[kSlots], maxRawY[kSlots];
    int32_t startX[kSlots], startY[kSlots];
    int32_t heldMaxArea[kSlots];
    int32_t areaAtFrame3[kSlots];
    int32_t earlyArea[kSlots];
    int32_t maxEdgeNum[kSlots];
    int32_t maxEdge2Num[kSlots];
    int32_t maxSideRatio[kSlots];
    int32_t minSideRatio[kSlots];
    int32_t maxHeldPeak[kSlots];
    int32_t minCornerRatio[kSlots];
    int32_t maxCornerRatio[kSlots];
    int32_t bigEdgeCount[kSlots];
    int32_t edgeGrowCount[kSlots];
    int32_t cornerHighCount[kSlots];
    uint8_t edgeWide[kSlots];
    uint8_t edgeAreaDrop[kSlots];
    uint8_t cornerStable[kSlots];
    uint8_t cornerKill[kSlots];
    int32_t cornerSteadyCount[kSlots];
    int32_t cornerBaseRatio[kSlots];
    int32_t cornerMaxArea[kSlots];
    int32_t cornerEarlyArea[kSlots];
    int32_t cornerMinRatio[kSlots];
    int32_t cornerMaxRatio[kSlots];
    uint8_t edgeStable[kSlots];
    uint8_t edgeKill[kSlots];
    int32_t edgeSteadyCount[kSlots];
    int32_t edgeBaseRatio[kSlots];
    int32_t edgeRestartCount[kSlots];
    int32_t edgeMinRatio[kSlots];
    int32_t edgeMaxRatio[kSlots];
};

// restrainFlags bits.
enum : int32_t {
    kUpperDown = 1,
    kLowerDown = 2,
    kUpperFollowed = 4,
    kLowerFollowed = 8,
    kNormalMoved = 0x10,
};

struct edge_module {
    int64_t edgeNow;
    int32_t edgeOrientation;
    int32_t halfY;
    int32_t restrainFlags;
    int32_t restrainCountdown;
    int32_t upperSlot;
    int32_t lowerSlot;
    int32_t upperTrend;
    int32_t lowerTrend;
    int32_t trendType;
    int64_t trendTime;
    int64_t lastFrameTime;
    int64_t lastElapsed;
    int64_t lastReleaseTime;
    int32_t longEdgeCount;
    int32_t longEdgeMinFrames;
    int32_t topRowMinCol, topRowMaxCol, bottomRowMinCol, bottomRowMaxCol;
    int32_t maxPeakValue;
};

struct edge_filter_state {
    edge_zone zones[kZones];
    edge_slots slot;
    edge_module m;
};

// The one state record of the process.
edge_filter_state& edge_state();
// Back to the start-of-process values (tests and tools).
void edge_state_reset();

// Panel geometry in report units, read from the hardware block copy in touch_param.
struct panel_geometry {
    int32_t X;  // x resolution
    int32_t Y;  // y resolution
    int32_t s;  // super-resolution factor
    int32_t rows;
    int32_t cols;
    bool landscape;
};
panel_geometry geometry_of(const touch_param* p, int32_t orientation);

// Zone table.
int zone_containing(int32_t x, int32_t y, int below);  // highest index < below; -1 none
void build_zone_table(touch_param* p);

// Time of the frame being filtered (the algorithm's frame time; tests set their own).
int64_t filter_frame_time_us();
// The working difference map (the algorithm's; tests set their own).
int32_t* filter_diff_map();
// A controller command with one value (the driver's; tests set their own).
int filter_send_ic_cmd(int mode, int value);
using frame_time_fn = int64_t (*)();
using diff_map_fn = int32_t* (*)();
using ic_cmd_fn = int (*)(int mode, int value);
// Null restores the daemon's own.
void filter_set_sources(frame_time_fn time, diff_map_fn map, ic_cmd_fn send);
// Forgets the fingerprint handling's module state (tests).
void fod_state_reset();

// The filters' event writes, under the input-report mutex.
void edge_remedy_down(report_point* point);
void edge_remedy_up(int slot);

int64_t abs64(int64_t v);

}  // namespace thp::filters

extern "C" {
int zone_type_dead_point_filter(struct touch_param* param, int slot, struct point_report* report);
void report_point_edge_filter(struct touch_param* param, struct point_report* report,
                              int release_all);
void release_check_add_point(struct touch_param* param, struct point_report* report, int slot);
}
