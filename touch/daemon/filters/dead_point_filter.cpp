// The dead-point filter: judges one touching slot for the edge filter. A touch that begins in an
// edge zone or close to the border is held while the shape of its contact on the outer sensor
// lines is watched; a real touch is released (and caught up from its down position), a grip,
// palm or resting thumb stays suppressed. Normal touches are followed to tell the edge filter in
// which half they are and which way they lean.
#include "edge_state.h"

#include "thp_alg.h"
#include "thp_log.h"
#include "thp_param.h"

#include <algorithm>
#include <cmath>

namespace thp::filters {

namespace {

// Scales how much the outer line outweighs the second one to 0..255. A second line at least as
// strong gives 0, and an empty one gives 255 as soon as the outer line has anything. In between it
// is 16 * a / (b + 1): a = 60 and b = 9 give 960 / 10 = 96, while a = 160 and b = 9 give 256,
// capped to 255. The product is 64 bits wide so that large sums do not overflow.
int32_t ratio(int32_t a, int32_t b) {
    if (a == 0) return 0;
    if (b == 0) return 255;
    const int64_t q = b < a ? 16LL * a / (static_cast<int64_t>(b) + 1) : 0;
    return q >= 255 ? 255 : static_cast<int32_t>(q);
}

int32_t iabs(int32_t v) { return v < 0 ? -v : v; }

// Everything one call works with.
struct call {
    touch_param* p;
    point_report* report;
    // Refers to the slot's own entry in report, so writing abs_x, abs_y or edge_area through it
    // changes what the caller gets back.
    report_point& r;
    int k;
    panel_geometry g;
    // Worked out again in each call from the present position. The kind the contact is held under
    // is s.zoneKind, which lasts from frame to frame; the two often differ once a contact has
    // moved.
    int32_t f;     // effective zone kind
    int32_t Z;     // orientation of the slot's zone (0 none)
    bool big;
    // Starts as the report's edge area. held_verdict may set it to 0 in the same frame, and the
    // release functions read this copy afterwards.
    int32_t v;     // edge area noted for the decision
    bool sideCol;  // contact touches the first or last column
    bool tbRow;    // contact touches the first or last row
    // The base move limit: held_verdict compares the extents with it, and the release functions
    // use it, often doubled, as the distance a contact must travel.
    int32_t md;
};

bool game(const call& c) { return c.p->game_mode != 0; }
bool v_left(const call& c) { return (c.p->hand_detect_state & 1) != 0; }
bool v_right(const call& c) { return (c.p->hand_detect_state & 2) != 0; }
bool upper_bits(int32_t f) { return (f & (kUpperDown | kUpperFollowed)) != 0; }
bool lower_bits(int32_t f) { return (f & (kLowerDown | kLowerFollowed)) != 0; }

// Finds the zone under the present position for c.f, but stores the zone index only while the slot
// is new. The orientation in c.Z therefore stays that of the zone where the contact began, unless
// border_margin clears it.
void zone_lookup(call& c) {
    edge_slots& s = edge_state().slot;
    const edge_zone* zones = edge_state().zones;
    const int k = c.k;
    const int i = zone_containing(c.r.abs_x, c.r.abs_y, kZones);
    c.f = i < 0 ? kKindNone : zones[i].type;
    // A contact held as a corner that slides into an edge zone is marked, and the mark stays until
    // the slot is new again, so the corner rules go on applying to it.
    if (s.edgeState[k] != kStateNew) {
        if (c.f == kKindEdge && s.zoneKind[k] == kKindCorner) s.cornerInEdge[k] = 1;
    } else {
        s.zoneIndex[k] = i;
        s.zoneKindSaved[k] = kKindNone;
        s.zoneIndexSaved[k] = -1;
        s.cornerInEdge[k] = 0;
        // Zones can overlap, so the lower-numbered zones that also hold the point are looked at
        // too. With no zone found i is -1 and the loop does not run.
        for (int j = 0; j < i; ++j) {
            const edge_zone& z = zones[j];
            const bool holds = c.r.abs_x >= z.left && c.r.abs_x <= z.right &&
                               c.r.abs_y >= z.top && c.r.abs_y <= z.bottom;
            if (!holds) continue;
            if ((c.f == kKindEdge || c.f == kKindRestrained) && z.type == kKindCorner)
                s.cornerInEdge[k] = 1;
            // The test on zoneIndexSaved keeps the first match; later overlapping zones do not
            // replace it.
            if (c.f == kKindInner && s.zoneIndexSaved[k] < 0 &&
                (z.type == kKindCorner || z.type >= kKindBig)) {
                s.zoneKindSaved[k] = z.type;
                s.zoneIndexSaved[k] = j;
            }
        }
    }
    // A contact that began outside the zones has index -1 and gets orientation 0, for which
    // movement on either axis counts.
    const int32_t zi = s.zoneIndex[k];
    c.Z = (zi >= 0 && zi < kZones) ? zones[zi].orientation : 0;
}

// Turns the sums on the outer lines into ratios and decides whether the contact is big. It needs
// c.f from zone_lookup, and border_margin needs its c.big.
void shape(call& c) {
    edge_slots& s = edge_state().slot;
    const report_point& r = c.r;
    const int k = c.k;
    s.rowRatio[k] = ratio(r.edge_row_sum, r.edge_row2_sum);
    s.colRatio[k] = ratio(r.edge_col_sum, r.edge_col2_sum);
    s.cornerRatio[k] = ratio(r.corner_sum, r.corner2_sum);
    int32_t prev;
    // The first frame starts the maximum afresh, so nothing is carried over from the slot's last
    // contact. prev is the maximum before this frame; on the first frame it equals the area, so
    // the growth test below passes.
    if (r.point_cnt == 1) {
        s.maxArea[k] = r.area;
        prev = r.area;
    } else {
        prev = s.maxArea[k];
        s.maxArea[k] = std::max(s.maxArea[k], r.area);
    }
    c.v = r.edge_area;
    const int32_t ern = r.edge_row_num;
    const int32_t ecn = r.edge_col_num;
    // Long lines count alone (9 nodes), slightly shorter ones need a high ratio or a large area: 8
    // row nodes with a ratio of 80 are big, and so are 7 nodes once the area has reached 37. Five
    // nodes on both lines at once are enough too.
    bool big = ern > 8 || ecn > 8 || (ern >= 8 && s.rowRatio[k] > 75) ||
               (s.colRatio[k] > 75 && ecn > 7) || (ern >= 5 && ecn >= 5) ||
               (s.maxArea[k] > 36 && std::max(ern, ecn) > 6);
    // At a corner of the sensor grid 8 nodes are enough without a high ratio, provided the area
    // has exceeded 20.
    if (c.sideCol && c.tbRow && (ern > 7 || ecn > 7) && s.maxArea[k] > 20) big = true;
    // In a corner zone 7 nodes are enough for a contact at most two lines thick, but only while
    // its area is not below its earlier maximum, so a shrinking contact does not turn big here.
    if (c.f == kKindCorner) {
        if (ern >= 7 && r.bottom - r.top <= 1 && r.area >= prev)
            big = true;
        else if (r.right - r.left < 2 && ecn > 6 && r.area >= prev)
            big = true;
    }
    // Only a held contact changes kind here; a new one gets its kind from state_new. From this
    // frame on state_held sends it to release_big, which does not change the kind back.
    if (big && s.edgeState[k] == kStateHeld) s.zoneKind[k] = kKindBig;
    c.big = big;
}

bool within(int64_t v, int64_t lo, int64_t hi) { return v >= lo && v <= hi; }

void border_margin(call& c) {
    if (c.f != kKindNone) return;
    const edge_slots& s = edge_state().slot;
    const edge_module& m = edge_state().m;
    const report_point& r = c.r;
    const int k = c.k;
    const int32_t M = std::max(r.edge_row_num, r.edge_col_num);
    const int32_t M2x = std::max(r.edge_row2_num, r.edge_col2_num);
    int64_t u = (c.big || r.edge_area != 0) ? M * 20 : 0;
    // While an edge contact has hardly moved, its shape alone decides: the outer line needs 4
    // nodes and must be no shorter than the second line, otherwise the contact adds nothing to the
    // band.
    if (r.move_dis < 20 * c.g.s && s.zoneKind[k] == kKindEdge) u = (M >= M2x && M >= 4) ? 20 * M : 0;
    if (s.zoneKind[k] == kKindNearBorder && c.sideCol && c.tbRow && r.edge_col_num >= r.edge_row_num &&
        r.edge_col_num >= 4)
        u = 20 * r.edge_col_num;
    int64_t I = 300;
    // A contact that already has a kind gets the narrow band of 100, so moving inward frees it
    // soon. One marked cornerInEdge keeps a band of 300 or 400.
    if (s.cornerInEdge[k])
        I = s.zoneKind[k] == kKindRestrained ? 400 : 300;
    else if (s.zoneKind[k] != 0)
        I = 100;
    // With a touch active in the lower half, the half of the panel on the side of the detected
    // hand gets the widest band. The left bit is tested first and wins if both are set.
    if (m.edgeOrientation == 0 && lower_bits(m.restrainFlags)) {
        if (v_left(c) ? r.abs_x < c.g.X / 2 : (v_right(c) && r.abs_x > c.g.X / 2)) I = 400;
    }
    const int64_t h = static_cast<int64_t>(c.g.s) * (u + I);
    const int64_t x = r.abs_x;
    const int64_t y = r.abs_y;
    const bool near_x = x < h || x > c.g.X - h;
    const bool near_y = y < h || y > c.g.Y - h;
    // In landscape all four sides count and the orientation is cleared, so movement on either axis
    // can free the contact. In portrait the top and bottom count only for a column-heavy contact
    // at a grid corner, with 4 nodes on the frame with touch_status 1 and 5 later, and c.Z is
    // kept.
    if (c.g.landscape) {
        if (near_x || near_y) {
            c.f = kKindNearBorder;
            c.Z = 0;
        }
    } else if (near_x) {
        c.f = kKindNearBorder;
    } else if (c.sideCol && c.tbRow && r.edge_col_num >= r.edge_row_num &&
               (r.touch_status == 1 ? r.edge_col_num >= 4 : r.edge_col_num > 4) && near_y) {
        c.f = kKindNearBorder;
    }
}

// Overrides the zone found so far, but only on a frame with touch_status 1, outside game mode and
// with no restrain flags set. With a scale of 10 and Y = 24000, the portrait band runs from 23000
// to 23560, both ends included. Later frames do not set c.f here; s.zoneKind remembers the band.
void bottom_band(call& c) {
    const report_point& r = c.r;
    if (r.touch_status != 1 || game(c) || edge_state().m.restrainFlags != 0) return;
    const int64_t s = c.g.s;
    const int64_t Y = c.g.Y;
    const int64_t y = r.abs_y;
    const bool band = c.g.landscape
                              ? within(y, Y - 100 * s, Y - 55 * s) || within(y, 55 * s, 100 * s)
                              : within(y, Y - 100 * s, Y - 44 * s);
    if (band) c.f = kKindBottomBand;
}

void lift_pending_tap(call& c) {
    edge_slots& s = edge_state().slot;
    const int k = c.k;
    if (c.r.touch_status != 1 || s.upCountdown[k] == 0) return;
    // The earlier touch in this slot still waits for its up. It is sent before the fields are
    // cleared, so that the new down does not run into the old touch, and the cleared state then
    // makes this call treat the slot as new.
    edge_remedy_up(k);
    s.zoneKind[k] = kKindNone;
    s.edgeState[k] = kStateNew;
    s.restrain[k] = 0;
    s.trendStatus[k] = 0;
    edge_state().m.lastElapsed = 0;
    s.addCountdown[k] = 0;
    s.upCountdown[k] = 0;
}

// Picks the axis and the half by orientation; an orientation not listed has no far half. state_new
// stores the answer at the down, and held_verdict later uses it to set or clear the verdict.
bool far_half(const call& c) {
    switch (edge_state().m.edgeOrientation) {
        case 3:
            return c.r.abs_x < c.g.X / 2;
        case 1:
            return c.r.abs_x > c.g.X / 2;
        case 0:
            return c.r.abs_y < c.g.Y / 2;
        default:
            return false;
    }
}

bool outer_row(const call& c) { return c.r.peak_rx == 0 || c.r.peak_rx == c.g.rows - 1; }

// Decides on the first frame whether the contact is reported at once (1) or held (0). Only a
// contact with no kind is reported; for the others the down position and time are noted so that a
// later release can start from there.
int state_new(call& c) {
    edge_slots& s = edge_state().slot;
    edge_module& m = edge_state().m;
    const int k = c.k;
    report_point& r = c.r;
    // Suits the near-border rule: the down frame already counts as one held frame, so with a limit
    // of 1 the contact is released on the very next frame unless another rule keeps it.
    s.holdFrames[k] = 1;
    s.heldFrames[k] = 0;
    s.addCountdown[k] = 0;
    s.farHalf[k] = 0;
    s.statsReset[k] = 0;
    // Size alone does not hold a contact: a big one in the middle of the panel keeps the kind none
    // and is reported.
    const int32_t J = (c.f != kKindNone && c.big) ? kKindBig : c.f;
    switch (J) {
        case kKindNone:
            s.edgeState[k] = kStateReported;
            s.zoneKind[k] = kKindNone;
            // The flags and the slot number are shared by all slots. border_margin and the release
            // functions read them to be stricter with contacts near an already reported touch in
            // the same half.
            if (r.abs_y > m.halfY) {
                m.restrainFlags |= kLowerDown;
                m.lowerSlot = k;
                m.lowerTrend = -1;
            } else {
                m.restrainFlags |= kUpperDown;
                m.upperSlot = k;
                m.upperTrend = -1;
            }
            m.restrainCountdown = 0;
            s.downTime[k] = m.edgeNow;
            return 1;
        case kKindCorner:
        case kKindEdge:
            // An edge contact that also lies in a corner zone is held as a corner only if its
            // corner ratio is not 0. Both it and a plain corner contact have the far half noted.
            if (J == kKindEdge && !s.cornerInEdge[k]) {
                s.zoneKind[k] = kKindEdge;
            } else {
                s.farHalf[k] = far_half(c) ? 1 : 0;
                s.zoneKind[k] = J == kKindCorner          ? kKindCorner
                                : s.cornerRatio[k] != 0 ? kKindCorner
                                                        : kKindEdge;
            }
            // Kept from the down because corner_tracking compares it later, when the live ratio
            // has changed.
            s.cornerRatioAtDown[k] = s.cornerRatio[k];
            break;
        case kKindNearBorder:
            s.zoneKind[k] = kKindNearBorder;
            // A long row contact at the first or last row waits longer: 8 row nodes give 8 / 2 + 1
            // = 5, so it is released on its sixth frame if nothing else decides earlier.
            if (!c.g.landscape && r.edge_row_num > 4 && outer_row(c))
                s.holdFrames[k] = r.edge_row_num / 2 + 1;
            s.heldFrames[k] += 1;
            break;
        case kKindBottomBand:
            s.zoneKind[k] = kKindBottomBand;
            s.heldFrames[k] += 1;
            break;
        default:
            s.zoneKind[k] = J;
            break;
    }
    // catch_up and the glide start from this position, and the release functions measure movement
    // from it.
    s.downX[k] = r.abs_x;
    s.downY[k] = r.abs_y;
    s.downTime[k] = m.edgeNow;
    s.edgeState[k] = kStateHeld;
    return 0;
}

// This frame's angle and the mean must agree, so one odd frame sets no lean. The range is -84 to
// -6; steeper and nearly straight angles are left out.
bool negative_lean(int32_t a, int32_t mean) { return a >= -84 && a < -5 && mean >= -84 && mean < -5; }
bool positive_lean(int32_t a, int32_t mean) { return a > 5 && a <= 84 && mean >= 6 && mean <= 84; }

// Adds up positive and negative angles separately and takes a mean only when one sign clearly
// leads; an angle of 0 goes into neither sum. The result goes to fields shared by all slots.
void follow_lean(call& c) {
    edge_slots& s = edge_state().slot;
    edge_module& m = edge_state().m;
    const int k = c.k;
    const int32_t a = c.r.angle;
    if (a >= 1) {
        s.angleSumPos[k] += a;
        s.angleCountPos[k] += 1;
    } else if (a < 0) {
        s.angleSumNeg[k] += a;
        s.angleCountNeg[k] += 1;
    }
    int32_t mean = 0;
    // Needs at least 4 frames of one sign and fewer than half as many of the other. Five positive
    // angles with a sum of 100 and two negative ones give a mean of 20; with three negative ones
    // the mean stays 0.
    if (s.angleCountPos[k] > 3 && 2 * s.angleCountNeg[k] < s.angleCountPos[k])
        mean = s.angleSumPos[k] / s.angleCountPos[k];
    else if (s.angleCountNeg[k] >= 4 && 2 * s.angleCountPos[k] < s.angleCountNeg[k])
        mean = s.angleSumNeg[k] / s.angleCountNeg[k];
    // Cleared on each followed frame, so a lean does not outlast the frame that showed it.
    m.trendType = -1;
    const int32_t flags = m.restrainFlags;
    switch (m.edgeOrientation) {
        case 3:
            if (upper_bits(flags)) {
                if (positive_lean(a, mean)) m.upperTrend = 11;
            } else if (lower_bits(flags)) {
                if (negative_lean(a, mean)) m.lowerTrend = 10;
            }
            break;
        case 1:
            if (upper_bits(flags)) {
                if (negative_lean(a, mean)) m.upperTrend = 10;
            } else if (lower_bits(flags)) {
                if (positive_lean(a, mean)) m.lowerTrend = 11;
            }
            break;
        case 0:
            if (a < 6 || mean < 6) {
                if (negative_lean(a, mean)) m.trendType = 11;
            } else if (a <= 84 && mean <= 84) {
                m.trendType = 10;
            }
            // The detected hand overrides the value just set. Only the mean is tested here, so the
            // hand decides even when this frame's angle alone shows no lean.
            if (mean >= 6 && v_left(c)) {
                m.trendType = 0;
                m.trendTime = m.edgeNow;
            } else if (mean < -5 && v_right(c)) {
                m.trendType = 1;
                m.trendTime = m.edgeNow;
            }
            break;
        default:
            break;
    }
}

int state_reported(call& c) {
    edge_slots& s = edge_state().slot;
    edge_module& m = edge_state().m;
    const int k = c.k;
    const report_point& r = c.r;
    // A contact that was held and then released keeps its kind and passes without touching the
    // shared flags, so only contacts that were normal from their down influence the others.
    if (s.zoneKind[k] != kKindNone) return 1;
    if (r.abs_y > m.halfY) {
        m.restrainFlags |= kLowerFollowed;
        m.lowerSlot = k;
    } else {
        m.restrainFlags |= kUpperFollowed;
        m.upperSlot = k;
    }
    m.restrainCountdown = 0;
    bool follow = true;
    // The angle sums are per slot and still hold the last contact's values; they are cleared in
    // the first frames, and the clearing frame itself is not followed.
    if (r.point_cnt < 3 || s.statsReset[k]) {
        s.angleSumPos[k] = s.angleCountPos[k] = s.angleSumNeg[k] = s.angleCountNeg[k] = 0;
        s.statsReset[k] = 0;
        follow = false;
    }
    if (r.point_cnt >= 2) {
        if (follow) follow_lean(c);
        // A step of at least 3 scale units on one axis since the last position marks that a normal
        // touch is moving.
        if (iabs(r.abs_x - r.last_x) >= 3 * c.g.s || iabs(r.abs_y - r.last_y) >= 3 * c.g.s) {
            m.restrainCountdown = 0;
            m.restrainFlags |= kNormalMoved;
        }
    }
    m.lastFrameTime = m.edgeNow;
    m.lastElapsed = abs64(s.downTime[k] - m.edgeNow);
    return 1;
}

void reset_statistics(call& c) {
    edge_slots& s = edge_state().slot;
    const int k = c.k;
    // The minima start at 255, the highest value ratio can give, and the maxima at 0, so the first
    // measured frame sets both.
    s.minSideRatio[k] = s.minCornerRatio[k] = 255;
    s.maxEdgeNum[k] = s.maxCornerRatio[k] = s.heldMaxArea[k] = s.maxSideRatio[k] = 0;
    s.earlyArea[k] = s.maxEdge2Num[k] = s.edgeGrowCount[k] = s.bigEdgeCount[k] = 0;
    s.edgeWide[k] = 0;
    s.cornerHighCount[k] = 0;
    s.edgeAreaDrop[k] = s.sideHeavy[k] = 0;
    s.trendStatus[k] = 0;
    s.maxHeldPeak[k] = c.r.peak;
    // A starting value. Only near-border contacts replace it on frame 3, and the last rule of
    // held_verdict compares the largest area with it.
    s.areaAtFrame3[k] = c.r.area;
    s.nearDownX[k] = s.nearDownY[k] = 1;
    // All extents start at the down position, so they include the distance already covered before
    // frame 3.
    s.minX[k] = s.maxX[k] = s.minRawX[k] = s.maxRawX[k] = s.startX[k] = s.downX[k];
    s.minY[k] = s.maxY[k] = s.minRawY[k] = s.maxRawY[k] = s.startY[k] = s.downY[k];
}

void update_min_max(int32_t& lo, int32_t& hi, int32_t v) {
    lo = std::min(lo, v);
    hi = std::max(hi, v);
}

// What held_statistics measures of a held contact in one frame, for its verdict rules.
struct held_measures {
    // held_verdict unpacks this struct by position, so the order of the fields must match its list
    // of names; two int32_t fields swapped here would still compile.
    int32_t n;       // frames of the contact
    int32_t S;       // the panel's scale
    int32_t E;       // nodes on the outer line
    int32_t E2;      // nodes on the second line
    int32_t SR;      // side ratio
    bool gm;         // game mode
    int32_t floor;   // the peak a contact keeps over (1)
    int32_t posExt;  // extents of the position and of the raw position (3)
    int32_t rawExt;
    int32_t tp;      // the border band, the raw extent limit and the doubled delta limit (5)
    int32_t rl;
    int32_t dm2;
    bool c3;  // column shape (6)
};

// 1. Maxima.
void held_maxima(call& c, held_measures& h) {
    edge_slots& s = edge_state().slot;
    const report_point& r = c.r;
    const int k = c.k;
    if (s.zoneKind[k] == kKindNearBorder && h.n == 3) s.areaAtFrame3[k] = r.area;
    s.maxEdgeNum[k] = std::max(s.maxEdgeNum[k], h.E);
    s.maxEdge2Num[k] = std::max(s.maxEdge2Num[k], h.E2);
    update_min_max(s.minSideRatio[k], s.maxSideRatio[k], h.SR);
    s.heldMaxArea[k] = std::max(s.heldMaxArea[k], r.area);
    s.maxHeldPeak[k] = std::max(s.maxHeldPeak[k], r.peak);
    // A contact whose peak drops to this level is no longer judged. For a maximum of 400 it is
    // 200, or 120 for a contact in a single row with at least 3 outer nodes, but not below the
    // touch-up threshold.
    h.floor = std::max(c.p->touch_up_threshold_cur, (h.E > 2 && r.top == r.bottom)
                                                            ? s.maxHeldPeak[k] * 3 / 10
                                                            : s.maxHeldPeak[k] / 2);
}

// 2. An edge contact that spreads along both outer lines is a corner contact.
void held_corner_contact(call& c, const held_measures& h) {
    edge_slots& s = edge_state().slot;
    const report_point& r = c.r;
    const int k = c.k;
    // Runs before the limits and the verdict, so the corner rules already apply in this frame, and
    // state_held then picks release_corner.
    if (s.cornerRatio[k] != 0 && r.edge_col_num > 1 && r.edge_row_num > 1 && h.E > 3 &&
        s.zoneKind[k] == kKindEdge) {
        s.cornerInEdge[k] = 1;
        // corner_tracking has gathered nothing for this contact yet, or holds values of an earlier
        // one; the flag makes it start afresh even though the contact is past frame 2.
        s.statsReset[k] = 1;
        s.zoneKind[k] = kKindCorner;
    }
}

// 3. Extents.
void held_extents(call& c, held_measures& h) {
    edge_slots& s = edge_state().slot;
    const report_point& r = c.r;
    const int k = c.k;
    update_min_max(s.minX[k], s.maxX[k], r.abs_x);
    update_min_max(s.minY[k], s.maxY[k], r.abs_y);
    update_min_max(s.minRawX[k], s.maxRawX[k], r.raw_x);
    update_min_max(s.minRawY[k], s.maxRawY[k], r.raw_y);
    // Extents only grow: a contact that moves out and comes back keeps the larger one.
    h.posExt = std::max(s.maxX[k] - s.minX[k], s.maxY[k] - s.minY[k]);
    h.rawExt = std::max(s.maxRawX[k] - s.minRawX[k], s.maxRawY[k] - s.minRawY[k]);
}

// 4. Near flags.
void held_near_flags(call& c, const held_measures& h) {
    edge_slots& s = edge_state().slot;
    const report_point& r = c.r;
    const int k = c.k;
    const int32_t S = h.S;
    const int32_t vendor = c.p->project_infor.project_vendor_id;
    const bool sticky = h.gm && (vendor == 11 || vendor == 6);
    const int32_t w = sticky ? 3 : 10;
    const int32_t ex = iabs(r.raw_x - s.downX[k]);
    // Leaving and returning use different limits, so the flag does not flicker: it drops beyond 10
    // scale units and returns below 3. In game mode with the two vendor ids above, the X flag
    // drops beyond 3 and does not return during the contact.
    if (ex > w * S)
        s.nearDownX[k] = 0;
    else if (ex < 3 * S && !s.nearDownX[k] && !sticky)
        s.nearDownX[k] = 1;
    const int32_t ey = iabs(r.raw_y - s.downY[k]);
    if (ey > 10 * S)
        s.nearDownY[k] = 0;
    else if (ey < 3 * S)
        s.nearDownY[k] = 1;
}

// 5. Limits.
void held_limits(call& c, held_measures& h) {
    const edge_slots& s = edge_state().slot;
    const touch_param* p = c.p;
    const report_point& r = c.r;
    const int k = c.k;
    const tp_edge_filter& ef = p->edge_filter;
    const int32_t dmax = ef.edge_trend_delta_max;
    const int32_t dsrc = ef.edge_trend_delta_src_max;
    int32_t tp = p->edge.edge_trend_pixel;
    int32_t rl = dsrc;
    int32_t dm2 = 2 * dmax;
    const int32_t f = c.f;
    // The position is tested against the configured border band before the band is made four times
    // deeper. With a band of 100 and dsrc = 40, the limit is 50 inside and 40 near the border, and
    // the band becomes 400.
    if (f == kKindCorner || f == kKindInner) {
        const bool inside = r.abs_x > tp && r.abs_x < c.g.X - tp && r.abs_y > tp &&
                            r.abs_y < c.g.Y - tp;
        rl = inside ? 5 * dsrc / 4 : dsrc;
        tp = 4 * tp;
    }
    // The more an edge contact has spread, the more movement it takes to condemn it. With dmax =
    // 30 and dsrc = 40, a plain edge contact with 5 nodes and area 10 gets rl = 60 and dm2 = 60;
    // one with 4 nodes keeps rl = 40 and gets dm2 = 30.
    if (c.g.landscape && h.gm && (f == kKindEdge || f == kKindNearBorder)) {
        rl = 5 * dsrc / 4;
        if (s.heldMaxArea[k] <= 13) tp = 2 * tp / 3;
    } else if ((f != kKindEdge && f != kKindNearBorder) || s.maxEdgeNum[k] < 5 ||
               s.heldMaxArea[k] < 10 || s.cornerInEdge[k]) {
        dm2 = dmax;
    } else {
        rl = 3 * dsrc / 2;
    }
    h.tp = tp;
    h.rl = rl;
    h.dm2 = dm2;
}

// 6. Column shape.
bool held_column_of_three(const report_point& r) {
    return r.edge_col_num == 3 && !(r.area == 3 && r.edge_row_num == 2 && r.edge_col_num == 2);
}

// 7. Early area.
void held_early_area(call& c, const held_measures& h) {
    edge_slots& s = edge_state().slot;
    // Follows the largest area up to frame 5, or 10 in game mode, and then stays fixed, so
    // held_verdict can tell how much the contact grew afterwards.
    if (h.n <= (h.gm ? 10 : 5)) s.earlyArea[c.k] = s.heldMaxArea[c.k];
}

// 8. Corner ratio.
void held_corner_ratio(call& c, const held_measures& h) {
    edge_slots& s = edge_state().slot;
    const int k = c.k;
    int32_t& ts = s.trendStatus[k];
    const bool cornerish = s.zoneKind[k] == kKindCorner ||
                           (s.zoneKind[k] == kKindEdge && s.cornerInEdge[k]);
    if (cornerish) {
        // Compares this frame with the minimum of the earlier frames. A minimum of 120, a maximum
        // of 210 and a ratio now of 130 give verdict 1: the contact has leaned on the outer line
        // throughout and is pressing harder on it.
        if (s.minCornerRatio[k] < s.cornerRatio[k]) {
            if (s.minCornerRatio[k] > 100 && s.maxCornerRatio[k] > 200) ts = 1;
            if (s.cornerRatio[k] > 250 && h.n > (h.gm ? 12 : 6) && s.minCornerRatio[k] > 100) {
                if (++s.cornerHighCount[k] >= 2) ts = 1;
            }
        }
        // Must come after the tests; otherwise the ratio would be compared with itself. On the
        // first measured frame the minimum is still 255, which no ratio exceeds, so no verdict
        // falls then.
        update_min_max(s.minCornerRatio[k], s.maxCornerRatio[k], s.cornerRatio[k]);
    }
}

// 9. Verdict rules.
void held_verdict(call& c, const held_measures& h) {
    // The rules run in order and later ones overwrite the verdict in trendStatus, so moving a
    // block changes results. The value also lasts from frame to frame: a frame in which no rule
    // speaks keeps the earlier verdict.
    edge_slots& s = edge_state().slot;
    touch_param* p = c.p;
    report_point& r = c.r;
    const int k = c.k;
    const auto [n, S, E, E2, SR, gm, floor, posExt, rawExt, tp, rl, dm2, c3] = h;
    const tp_edge_filter& ef = p->edge_filter;
    const int32_t dmax = ef.edge_trend_delta_max;
    const int32_t dsrc = ef.edge_trend_delta_src_max;
    const int32_t f = c.f;
    int32_t& ts = s.trendStatus[k];
    const bool near_border_start = s.startX[k] <= tp || s.startX[k] >= c.g.X - tp ||
                                   s.startY[k] <= tp || s.startY[k] >= c.g.Y - tp;
    // Only a contact that is still firmly down, has stayed within the move limit and began near
    // the border is judged. Otherwise the function leaves the earlier verdict as it is.
    if (!(r.peak > floor && posExt < c.md && near_border_start)) return;
    const int32_t kind = s.zoneKind[k];
    const bool cie = s.cornerInEdge[k] != 0;
    // A pure edge contact needs a very high side ratio and movement: either both extents over
    // their limits or the position extent alone over dm2. The two area rules below then split
    // large contacts from middling ones, which must also be long.
    if (kind == kKindEdge && s.maxSideRatio[k] > 200 &&
        ((posExt > ef.edge_trend_delta_min && rawExt > rl) || posExt > dm2) && !cie) {
        if (s.heldMaxArea[k] >= ef.edge_trend_area_max &&
            r.edge_row2_num + r.edge_col2_num < r.edge_row_num + r.edge_col_num &&
            s.maxEdgeNum[k] > 3 && s.maxEdge2Num[k] < s.maxEdgeNum[k])
            ts = 1;
        if (s.heldMaxArea[k] >= ef.edge_trend_area_min &&
            s.heldMaxArea[k] <= ef.edge_trend_area_middle &&
            (s.maxEdgeNum[k] > 4 ||
             (s.maxEdgeNum[k] > 3 && n >= p->scan_rate / 6 && posExt > dmax)))
            ts = 1;
    }
    const bool f02 = f == kKindCorner || f == kKindInner;
    // Once set, the flag stays for the rest of the hold, so the counter below reaches 3 two frames
    // later even if the shape has changed by then.
    if (E > 3 && n >= p->scan_rate / 8 &&
        (E2 == 0 ? s.maxEdgeNum[k] > 3 : (E2 <= 1 && s.maxEdgeNum[k] > 3 && (f02 || cie))) &&
        (s.maxEdgeNum[k] > 4 || s.maxEdge2Num[k] > 1))
        s.edgeWide[k] = 1;
    // The same counter is raised by the side-ratio rule further down, so frames from both rules
    // add up.
    if (s.edgeWide[k] && ++s.edgeGrowCount[k] >= 3) ts = 1;
    if (f02 || cie) {
        if ((r.top == r.bottom || r.left == r.right) && s.maxEdge2Num[k] == 1 &&
            (s.maxEdgeNum[k] > 4 || rawExt > rl))
            ts = 1;
        // A long, thin row: with 6 row nodes the area may be at most 6 + 3 + 1 = 10.
        if (r.edge_row_num > 5 && r.edge_row_num + r.edge_row_num / 2 + 1 >= r.area &&
            r.edge_col_num == 2)
            ts = 1;
        const bool by_side = s.startX[k] <= 100 * S || s.startX[k] >= c.g.X - 100 * S;
        const bool by_end = s.startY[k] <= 150 * S || s.startY[k] >= c.g.Y - 150 * S;
        const bool peak_outer = r.peak_tx == 0 || r.peak_tx == c.g.cols - 1 || outer_row(c);
        if (by_side && by_end && s.maxEdge2Num[k] < 2 && n >= 4 && peak_outer &&
            s.heldMaxArea[k] > 2 && (s.rowRatio[k] > 175 || s.colRatio[k] > 175))
            ts = 1;
    }
    const int32_t pnt = p->edge.edge_area_peak_num_thd;
    // A contact one node short of the limit is caught too, but must have moved farther.
    if ((s.maxEdgeNum[k] >= pnt && rawExt > ef.edge_trend_delta_src_min) ||
        (rawExt > rl && s.maxEdgeNum[k] >= pnt - 1))
        ts = 1;
    if (r.edge_area != 0) {
        ts = 1;
        c.v = r.edge_area;
        // Frame 3 alone decides whether an edge area of 2 is to be ignored: only if the side ratio
        // is below 60, which means the second line carries a good share of the contact.
        if (n == 3) {
            if (r.edge_area == 2 && SR < 60)
                s.edgeAreaDrop[k] = 1;
            else if (r.edge_area == 1)
                s.edgeAreaDrop[k] = 0;
        }
        // While the contact stays put the edge area is wiped from the report in each frame,
        // together with the verdict and the restraint. Once it has moved too far this ends for
        // good, because the mark is set only on frame 3.
        if (rawExt > 5 * dsrc / 4) {
            s.edgeAreaDrop[k] = 0;
        } else if (s.edgeAreaDrop[k]) {
            r.edge_area = 0;
            ts = 0;
            s.restrain[k] = 0;
            c.v = 0;
        }
    }
    if (n > (gm ? 6 : 3)) {
        if ((SR > 75 && E > 6 && s.maxEdgeNum[k] > 6) || (SR > 175 && E > 5 && s.maxEdgeNum[k] > 5)) {
            if (++s.bigEdgeCount[k] >= 3) ts = 1;
        }
        if (s.maxSideRatio[k] > 175 && r.peak < s.maxHeldPeak[k] / 2) {
            if (++s.edgeGrowCount[k] >= 3) s.sideHeavy[k] = 1;
        }
    }
    // For a contact that began in the far half this replaces the rules above: an edge area gives
    // 2, otherwise the verdict returns to 0 unless it was 2 already.
    if (s.farHalf[k]) {
        if (c.v != 0)
            ts = 2;
        else if (ts != 2)
            ts = 0;
        // With a scan rate of 100 the limit is 50 - 2 = 48 frames. After it such a contact gets
        // verdict 2, in game mode only if it is a long, thin row; before it game mode keeps the
        // verdict at 0.
        if (n > p->scan_rate / 2 - p->scan_rate / 50) {
            if (!gm || (r.edge_row_num > 3 && r.edge_col_num > 1 && s.maxEdgeNum[k] > 3 &&
                        2 * s.maxEdge2Num[k] < s.maxEdgeNum[k]))
                ts = 2;
        } else if (gm) {
            ts = 0;
        }
    }
    // Turns verdict 1 into 3 for a contact that began right at the left or right side and moved
    // far. While it is 3, the later steady test in edge_tracking cannot end the hold.
    if (!cie && ts == 1 && rawExt > 2 * dsrc &&
        (s.downX[k] <= 3 * S || s.downX[k] >= c.g.X - 3 * S))
        ts = 3;
    // Verdict 4 likewise stops corner_tracking from ending the hold because of a steady ratio.
    // Where the corner ratio stayed at 100 or less, it takes an earlier verdict 1 and a long way
    // to get there.
    if (kind == kKindCorner || cie) {
        if (s.maxCornerRatio[k] <= 100) {
            if (ts == 1 && rawExt > 3 * dsrc) ts = 4;
            if (r.edge_row_num > 5 && 2 * r.edge_row_num >= r.area && c3) ts = 1;
        } else {
            const bool grew = s.earlyArea[k] + 2 < s.heldMaxArea[k];
            const bool spread = rawExt > 3 * dsrc / 2;
            // A contact already under verdict 1 needs only one further sign, growth or spread; any
            // other needs both. Growing by more than 3 nodes after the early frames is enough
            // alone.
            if (ts == 1 ? (grew || spread) : (grew && spread)) ts = 4;
            if (s.earlyArea[k] + 3 < s.heldMaxArea[k]) ts = 4;
            if (f == kKindNearBorder && r.edge_col_num > 5 && s.maxEdgeNum[k] >= r.edge_col_num &&
                s.maxEdge2Num[k] < s.maxEdgeNum[k])
                ts = 4;
            if (n >= 4 && SR >= 251 && s.minSideRatio[k] > 199)
                ts = 4;
            else if (n < 6 ? (n == 5 && s.minSideRatio[k] > 200) : s.minSideRatio[k] > 160)
                ts = 4;
        }
    }
    // A near-border contact at a grid corner that has gained more than 5 nodes since frame 3, or
    // has moved far, is spreading.
    if (kind == kKindNearBorder && c.sideCol && r.edge_col_num > 3 && c.tbRow &&
        (s.areaAtFrame3[k] + 5 < s.heldMaxArea[k] || rawExt > 3 * dsrc))
        ts = 1;
}

// The statistics of a held contact from its third frame on, and the verdict rules.
void held_statistics(call& c) {
    const edge_slots& s = edge_state().slot;
    const report_point& r = c.r;
    const int k = c.k;
    held_measures h{};
    h.n = r.point_cnt;
    h.S = c.g.s;
    h.E = std::max(r.edge_row_num, r.edge_col_num);
    h.E2 = std::max(r.edge_row2_num, r.edge_col2_num);
    h.SR = std::max(s.rowRatio[k], s.colRatio[k]);
    h.gm = game(c);
    // The order matters: the limits read the maxima and the corner mark set before them, the early
    // area copies the maximum of this frame, and the verdict needs all of them.
    held_maxima(c, h);
    held_corner_contact(c, h);
    held_extents(c, h);
    held_near_flags(c, h);
    held_limits(c, h);
    h.c3 = held_column_of_three(r);
    held_early_area(c, h);
    held_corner_ratio(c, h);
    held_verdict(c, h);
}

// Releases the slot and glides it from its down position (or reports it there at once in super
// report mode).
int catch_up(call& c) {
    edge_slots& s = edge_state().slot;
    const int k = c.k;
    const bool super = touch_param_super_report(c.p);
    s.edgeState[k] = super ? kStateReported : kStateCatching;
    // The number of frames held sets the length of the glide, so a contact that was held longer
    // catches up more gently.
    s.catchFrames[k] = c.r.point_cnt;
    s.catchStep[k] = 0;
    // The first reported point is the down position, not the present one; state_catching moves on
    // from there.
    c.r.abs_x = s.downX[k];
    c.r.abs_y = s.downY[k];
    if (super) edge_remedy_down(&c.r);
    return 1;
}

int report_now(call& c) {
    edge_state().slot.edgeState[c.k] = kStateReported;
    return 1;
}

// Decides whether a corner contact may go because its ratio stays low and steady. cornerStable
// begins at 1, which allows the hold, and 0 makes release_corner let go; cornerKill condemns the
// contact with verdict 4. At a scan rate of 120 outside game mode, frames 3 to 19 look for an
// early kill, 20 to 55 for steadiness, and later ones only for growth.
void corner_tracking(call& c) {
    edge_slots& s = edge_state().slot;
    const int k = c.k;
    const int32_t n = c.r.point_cnt;
    const int32_t R = s.cornerRatio[k];
    const int32_t rate = c.p->scan_rate;
    const bool gm = game(c);
    if (n < 3 || s.statsReset[k]) {
        s.cornerSteadyCount[k] = s.cornerBaseRatio[k] = s.cornerMaxArea[k] = 0;
        s.cornerEarlyArea[k] = s.cornerMaxRatio[k] = 0;
        s.cornerMinRatio[k] = 0xFFFF;
        s.cornerStable[k] = 1;
        s.cornerKill[k] = 0;
        s.statsReset[k] = 0;
    } else {
        if (n <= (gm ? 10 : 5)) s.cornerEarlyArea[k] = std::max(s.cornerEarlyArea[k], c.r.area);
        s.cornerMaxArea[k] = std::max(s.cornerMaxArea[k], c.r.area);
        const int32_t drift = iabs(s.cornerMaxArea[k] - s.cornerEarlyArea[k]);
        const int32_t drift_limit = s.cornerMaxArea[k] >= 10 ? 3 : 2;
        if (n >= rate / 6) {
            if (n > rate / 2 - (gm ? 10 : 5)) {
                if (drift > drift_limit) s.trendStatus[k] = 4;
            } else if (s.cornerMaxRatio[k] > 200 && s.cornerMinRatio[k] > 100) {
                s.cornerKill[k] = 1;
            } else if (s.cornerMinRatio[k] < 100 && !s.cornerKill[k]) {
                // Steady means within 3 of the lowest ratio so far. One frame outside this breaks
                // the run, and the base is taken anew.
                if (iabs(R - s.cornerMinRatio[k]) > 3) {
                    s.cornerSteadyCount[k] = 0;
                    s.cornerBaseRatio[k] = 0;
                } else {
                    const int32_t prev = s.cornerSteadyCount[k];
                    if (prev == 0) {
                        s.cornerSteadyCount[k] = 1;
                        s.cornerBaseRatio[k] = R;
                    } else {
                        s.cornerSteadyCount[k] += 1;
                    }
                    // prev is the count before this frame, so a contact whose ratio stayed at 159
                    // or less is let go on its 11th steady frame, others on the 16th.
                    const int32_t need = s.cornerMaxRatio[k] <= 159 ? 9 : 14;
                    const int32_t off = iabs(R - s.cornerBaseRatio[k]);
                    if (prev > need && off <= 5 && s.trendStatus[k] != 4 && s.restrain[k] == 0 &&
                        (s.cornerMaxRatio[k] < 100 || drift <= drift_limit))
                        s.cornerStable[k] = 0;
                    // The lowest ratio can creep down while each frame still counts as steady.
                    // Against the base the creep shows: from 40 down to 31 is 9, and the contact
                    // is condemned.
                    if (off > 8) s.cornerKill[k] = 1;
                }
            }
        } else if ((n >= 4 && R > 250 && s.cornerMinRatio[k] > 199) ||
                   (n > 4 && s.cornerMinRatio[k] > 200) || (n > 5 && s.cornerMinRatio[k] > 100)) {
            s.cornerKill[k] = 1;
        }
    }
    if (c.p->project_infor.project_vendor_id == 5 && R > 100 && s.cornerRatioAtDown[k] > 200)
        s.cornerKill[k] = 1;
    if (s.cornerKill[k]) s.trendStatus[k] = 4;
    // Camera mode undoes the steady release, so corner contacts stay held until they move far
    // enough or leave the border.
    if (c.p->camera_mode) s.cornerStable[k] = 1;
    // Updated last, so the tests above compare this frame with earlier ones only.
    s.cornerMaxRatio[k] = std::max(s.cornerMaxRatio[k], R);
    s.cornerMinRatio[k] = std::min(s.cornerMinRatio[k], R);
}

struct moves {
    int32_t M2, M3, dx, dy;
};

// M2 and M3 are the longer counts on the outer and the second line. dx and dy are measured from
// the down position, not from the last frame.
moves moves_of(const call& c) {
    const edge_slots& s = edge_state().slot;
    const report_point& r = c.r;
    return moves{std::max(r.edge_row_num, r.edge_col_num),
                 std::max(r.edge_row2_num, r.edge_col2_num), iabs(r.abs_x - s.downX[c.k]),
                 iabs(r.abs_y - s.downY[c.k])};
}

bool at_end_row(const call& c, int32_t M2) {
    return c.sideCol && ((c.r.top == 0 && M2 > 4) || (c.r.bottom == c.g.rows - 1 && M2 > 4));
}

// Keeps a corner contact while it is restrained or has stayed near its down position and the ratio
// is not steady; otherwise it catches up.
int release_corner(call& c) {
    edge_slots& s = edge_state().slot;
    const int k = c.k;
    corner_tracking(c);
    const moves mv = moves_of(c);
    // Comes after corner_tracking, whose steady test therefore still sees the earlier value. The
    // restraint lasts over frames and makes distance alone insufficient.
    if (c.big || c.v) s.restrain[k] = 1;
    // Between the zone and the middle, a contact with one outer node or a longer second line looks
    // like a fingertip and is normally let go.
    if (c.f == kKindNearBorder && !(mv.M2 > 1 && mv.M2 >= mv.M3)) {
        if (mv.M2 > 2 && s.restrain[k] == 2) return 0;
        return catch_up(c);
    }
    // A wide contact at the end of a side column has farther to go: with md = 50 and 6 nodes the
    // limit is 100 + 120 = 220.
    const int32_t dO = 2 * c.md + (at_end_row(c, mv.M2) ? 20 * mv.M2 : 0);
    const bool zone_kind = c.f == kKindCorner || c.f == kKindInner || c.f == kKindRestrained ||
                           c.f == kKindNearBorder || s.cornerInEdge[k];
    if (zone_kind && (s.restrain[k] || (mv.dx < dO && mv.dy < dO)) && s.cornerStable[k]) {
        const int32_t b = 100 * c.g.s;
        const bool by_border = s.downX[k] <= b || s.downX[k] >= c.g.X - b || s.downY[k] <= b ||
                               s.downY[k] >= c.g.Y - b;
        // Even an unmoved contact is let go here if it began more than 100 scale units from the
        // sides, has no restraint or verdict and has lasted a twentieth of scan_rate in frames.
        if (s.restrain[k] || s.trendStatus[k] || c.r.point_cnt < c.p->scan_rate / 20 || by_border)
            return 0;
    }
    return catch_up(c);
}

// The edge counterpart of corner_tracking, using the higher of the row and column ratios.
// edgeStable = 1 allows the hold and 0 ends it. At a scan rate of 120 the phases are frames 3 to
// 19, 20 to 60 and later, where steadiness no longer ends the hold.
void edge_tracking(call& c) {
    edge_slots& s = edge_state().slot;
    const int k = c.k;
    const int32_t n = c.r.point_cnt;
    const int32_t r = std::max(s.colRatio[k], s.rowRatio[k]);
    const bool typing = c.p->typing_mode != 0;
    const int32_t L = typing ? 10 : 15;
    const int32_t rate = c.p->scan_rate;
    if (n <= 2) {
        s.edgeStable[k] = 1;
        s.edgeMinRatio[k] = 0xFFFF;
        s.edgeSteadyCount[k] = s.edgeBaseRatio[k] = s.edgeMaxRatio[k] = 0;
        s.edgeKill[k] = 0;
        s.edgeRestartCount[k] = 0;
    } else if (n < rate / 6) {
        if (n >= 4 && r > 250 && s.edgeMinRatio[k] > 199)
            s.edgeKill[k] = 1;
        else if ((n == 5 && s.edgeMinRatio[k] >= 201) || (n >= 6 && s.edgeMinRatio[k] >= 161))
            s.edgeKill[k] = 1;
        // Typing mode takes back an early kill unless the ratio has stayed above 120 for 8 frames.
        if (typing && s.edgeKill[k] && !(n > 7 && s.edgeMinRatio[k] > 120)) s.edgeKill[k] = 0;
        // A clearly light contact need not wait for the second phase: with ratios up to 59 it is
        // freed on its sixth steady frame, counted from frame 10 on.
        if (!s.cornerInEdge[k] && s.edgeMaxRatio[k] <= 59 && n > 9 &&
            iabs(r - s.edgeMinRatio[k]) <= 3) {
            const int32_t prev = s.edgeSteadyCount[k];
            if (prev == 0) {
                s.edgeSteadyCount[k] = 1;
                s.edgeBaseRatio[k] = r;
            } else {
                s.edgeSteadyCount[k] += 1;
            }
            if (prev > 4 && iabs(r - s.edgeBaseRatio[k]) <= 5) s.edgeStable[k] = 0;
        }
    } else if (n > rate / 2) {
        s.edgeStable[k] = 1;
    } else if (s.edgeMaxRatio[k] > 200 && s.edgeMinRatio[k] > 200) {
        s.edgeKill[k] = 1;
    } else if (s.edgeMinRatio[k] <= 119 && !s.edgeKill[k]) {
        if (iabs(r - s.edgeMinRatio[k]) > 3) {
            s.edgeSteadyCount[k] = 0;
            s.edgeBaseRatio[k] = 0;
        } else {
            // After two typing restarts the base stays 0, so the offset is then the ratio itself.
            if (s.edgeSteadyCount[k] == 0 && s.edgeRestartCount[k] <= 1) s.edgeBaseRatio[k] = r;
            const int32_t prev = s.edgeSteadyCount[k]++;
            // With L = 15 this is 10 or 15 earlier steady frames, in typing mode 6 or 10.
            const int32_t need = s.edgeMaxRatio[k] <= 159 ? 2 * L / 3 : L;
            const int32_t off = iabs(r - s.edgeBaseRatio[k]);
            if (prev >= need && off <= 5 && s.restrain[k] == 0 && s.trendStatus[k] != 3)
                s.edgeStable[k] = 0;
            // A drift of 9 or more ends the steady test for this contact; in typing mode a drift
            // of 6 to 8 only starts the run again.
            if (off >= 9) {
                s.edgeKill[k] = 1;
            } else if (typing && off >= 6) {
                s.edgeSteadyCount[k] = 0;
                s.edgeBaseRatio[k] = 0;
                s.edgeRestartCount[k] += 1;
            }
        }
    }
    s.edgeMinRatio[k] = std::min(s.edgeMinRatio[k], r);
    s.edgeMaxRatio[k] = std::max(s.edgeMaxRatio[k], r);
    if (c.p->camera_mode) s.edgeStable[k] = 1;
}

// The edge hold gives the slot up: it is reported from here on, with a down of its own now.
int edge_give_up(call& c) {
    edge_slots& s = edge_state().slot;
    const int k = c.k;
    s.edgeState[k] = kStateReported;
    s.catchFrames[k] = 0;
    // A copy, so the point in the report keeps its present position. The down goes out separately,
    // which is why this frame returns 0; the following ones pass through state_reported.
    report_point down = c.r;
    if (s.edgeStable[k]) {
        down.abs_x = s.downX[k];
        down.abs_y = s.downY[k];
    }
    edge_remedy_down(&down);
    return 0;
}

// Weighs movement against limits that depend on shape and place. Orientation 1 asks for movement
// in X, 2 in Y and 0 on either axis. The contact is then held, reported where it is, or given a
// down of its own.
int release_edge(call& c) {
    edge_slots& s = edge_state().slot;
    const edge_module& m = edge_state().m;
    const int k = c.k;
    edge_tracking(c);
    const moves mv = moves_of(c);
    const report_point& r = c.r;
    const int32_t md = c.md;
    const bool rowDom = r.edge_col_num < r.edge_row_num;
    const bool wide = c.big || s.sideHeavy[k];
    int32_t ly = (rowDom && wide) ? 2 * md : md;
    int32_t lx = (!rowDom && wide) ? 2 * md : md;
    if (c.f == kKindCorner || c.f == kKindInner) lx = ly = 2 * md;
    // The assignments from here on replace earlier limits rather than raising them. With md = 50
    // and 6 nodes this one gives 220, but a neighbouring touch below sets 100 again.
    if (c.sideCol && mv.M2 > 4 && (r.top == 0 || r.bottom == c.g.rows - 1))
        lx = ly = 2 * md + 20 * mv.M2;
    const int32_t flags = m.restrainFlags;
    if (c.g.landscape) {
        if (upper_bits(flags) && r.abs_y <= m.halfY)
            lx = ly = 2 * md;
        else if (r.abs_y >= m.halfY && lower_bits(flags))
            lx = ly = 2 * md;
    } else if (lower_bits(flags) && r.abs_y >= 3 * m.halfY / 2) {
        lx = ly = 2 * md;
    }
    const bool movedX = mv.dx > lx;
    const bool movedY = mv.dy > ly;
    const bool shape_holds = mv.M2 > 1 && mv.M2 >= mv.M3;
    if (c.big || c.v) s.restrain[k] = 1;
    bool e = s.restrain[k] == 0;
    bool to_T = e;
    if (!e) {
        // A restrained contact must have moved along its zone's axis before the general tests
        // apply. Until then it is kept in the zones, and near the border as long as its outer line
        // is the longer one.
        if (c.Z == 1 && !movedX) {
            if (c.f != kKindNearBorder && c.f != kKindNone) return 0;
            if (c.f == kKindNearBorder && shape_holds) return 0;
        } else if (c.f == kKindNone || c.Z != 2 || movedY) {
            to_T = true;
        } else {
            if (c.f != kKindNearBorder) return 0;
            if (shape_holds) return 0;
        }
    }
    // Also reached by contacts without restraint. In an edge zone either movement or a steady
    // ratio frees the contact, and it is reported from its present position without a glide.
    if (to_T) {
        if (c.f == kKindEdge || c.f == kKindInner) {
            const bool moved = c.Z == 2 ? movedY : c.Z == 1 ? movedX : (movedX || movedY);
            if (!moved && s.edgeStable[k]) return 0;
            return report_now(c);
        }
        // Changes only the kind, so release_restrained takes over from the next frame.
        if (c.f == kKindRestrained) {
            s.zoneKind[k] = kKindRestrained;
            return 0;
        }
        if (c.f == kKindCorner) {
            if (!movedX && !movedY) return 0;
            if (!e && mv.M2 >= mv.M3 && mv.M2 >= 2) return 0;
        }
    }
    // F.
    if (!movedX && !movedY && c.f == kKindNearBorder && mv.M2 > 1 && c.Z == 0) {
        if (c.big || c.v == 1) return 0;
        if (s.edgeStable[k]) {
            // An unrestrained contact that has travelled 20 scale units is kept only if a verdict
            // stands against it; a shorter way leaves the shape alone to decide.
            if (r.move_dis >= 20 * c.g.s && e) {
                if (mv.M2 >= mv.M3 && s.trendStatus[k]) return 0;
            } else if (mv.M2 >= mv.M3) {
                return 0;
            }
        }
    }
    return edge_give_up(c);
}

int enter_catching(call& c) {
    thp_app_log(THP_LOG_STATE, "%s:enter catching point", "zone_type_dead_point_filter");
    return catch_up(c);
}

// Holds a contact in a restrained zone until it moves along the zone's axis. Leaving the border
// band makes it catch up in each branch, restrained or not.
int release_restrained(call& c) {
    edge_slots& s = edge_state().slot;
    const int k = c.k;
    const moves mv = moves_of(c);
    // Reads the restraint before the next line sets it, so an edge area doubles the limit only
    // from the following frame.
    const int32_t U = (s.cornerInEdge[k] && s.restrain[k]) ? 2 * c.md : c.md;
    if (c.v) s.restrain[k] = 1;
    const bool f7 = c.f == kKindNone;
    const bool stays = c.f != kKindNearBorder || mv.M2 > 1;
    if (s.restrain[k]) {
        if (c.Z == 1 && mv.dx < U) {
            if (f7) return enter_catching(c);
            if (stays) return 0;
        } else if (f7 || c.Z != 2 || mv.dy >= U) {
            if (f7) return enter_catching(c);
        } else if (stays) {
            return 0;
        }
    } else if (f7) {
        return enter_catching(c);
    }
    if (c.f == kKindNearBorder && mv.M2 < 2) return enter_catching(c);
    if (c.Z == 2 && mv.dy < U) return 0;
    if (c.Z == 1 && mv.dx < U) return 0;
    if (c.Z == 0 && mv.dx < U && mv.dy < U) return 0;
    s.edgeState[k] = kStateReported;
    // The move carried the contact into a corner or inner zone: it goes back to being held under
    // that kind instead of staying reported.
    if (s.cornerInEdge[k] && (c.f == kKindCorner || c.f == kKindInner)) {
        s.zoneKind[k] = c.f;
        s.edgeState[k] = kStateHeld;
        if (c.Z == 0) return 0;
    }
    return 1;
}

int release_big(call& c) {
    edge_slots& s = edge_state().slot;
    const int k = c.k;
    const report_point& r = c.r;
    const moves mv = moves_of(c);
    const int32_t a = c.p->edge.edge_area_peak_num_thd;
    const bool rowDom = r.edge_col_num < r.edge_row_num;
    if (s.restrain[k] == 0) {
        // With a limit of 6, a contact with 5 nodes is restrained as well if its second line has
        // at most one, since it is nearly all on the outer line.
        if ((rowDom && r.edge_row2_num <= 1 && a == r.edge_row_num + 1) ||
            (!rowDom && r.edge_col2_num <= 1 && a == r.edge_col_num + 1))
            s.restrain[k] = 1;
        else if (mv.M2 < a)
            s.restrain[k] = 0;
        else if (!(c.f != kKindNone && r.edge_col_num - r.edge_col2_num <= 2 && mv.M2 == a &&
                   r.edge_row_num - r.edge_row2_num <= 2 &&
                   std::min(r.edge_row_num, r.edge_col_num) < 2))
            s.restrain[k] = 1;
    }
    // The contact's long direction gets the larger limit. For b = 90 a row-heavy contact must pass
    // 90 in X or 120 in Y.
    const int32_t b = c.p->edge.big_area_edge_filting_move_distance;
    const int32_t bx = rowDom ? b : 4 * b / 3;
    const int32_t by = rowDom ? 4 * b / 3 : b;
    // A big contact is never released while it has a kind. In the middle it goes once it has moved
    // far enough, has left the outer line, or has at most 2 nodes there against 5 or more on the
    // second.
    if (c.f != kKindNone || (mv.dx <= bx && mv.dy <= by && mv.M2 != 0 && (mv.M2 > 2 || mv.M3 < 5)))
        return 0;
    return catch_up(c);
}

// The noted slot number may lie outside the array, so callers must check for null.
const report_point* slot_point(const call& c, int32_t slot) {
    if (slot < 0 || slot >= kSlots) return nullptr;
    return &c.report->points[slot];
}

// Releases a near-border contact by movement or, failing that, by time. Movement reports it where
// it is, and time makes it catch up from its down position.
int release_near_border(call& c) {
    edge_slots& s = edge_state().slot;
    const edge_module& m = edge_state().m;
    const int k = c.k;
    const report_point& r = c.r;
    const moves mv = moves_of(c);
    int32_t U = 2 * c.md;
    // A wide contact at the end of a side column waits up to 20 frames and must move farther: 4
    // nodes add 80 to the limit.
    if (c.sideCol && mv.M2 > 3 && (r.top == 0 || r.bottom == c.g.rows - 1)) {
        s.holdFrames[k] = 20;
        U += 20 * mv.M2;
    }
    const int32_t h0 = s.heldFrames[k]++;
    if (c.big) {
        s.zoneKind[k] = kKindBig;
        return 0;
    }
    const int32_t flags = m.restrainFlags;
    // In landscape games a contact that lies farther out than a touch followed in the same half,
    // and shares its domain label, is taken as part of the same hand and restrained.
    if (c.g.landscape && game(c) && mv.M2 > 2) {
        if (upper_bits(flags) && r.abs_y <= m.halfY) {
            const report_point* u = slot_point(c, m.upperSlot);
            if (u != nullptr && r.abs_y < u->abs_y && r.domain_label == u->domain_label)
                s.restrain[k] = 1;
        } else if (r.abs_y >= m.halfY && lower_bits(flags)) {
            const report_point* d = slot_point(c, m.lowerSlot);
            if (d != nullptr && r.abs_y > d->abs_y && r.domain_label == d->domain_label)
                s.restrain[k] = 1;
        }
    }
    if (m.edgeOrientation == 0 && lower_bits(flags)) {
        const int32_t last_col = c.g.cols - 1;
        if (v_left(c) ? (r.top == 0 && r.abs_x < c.g.X / 2 && r.right == last_col)
                      : (v_right(c) && r.right == last_col && r.bottom == c.g.rows - 1 &&
                         r.abs_x > c.g.X / 2))
            s.restrain[k] = 1;
    }
    // These two come last and outrank the checks above: an edge area of 1 restrains, 2 frees.
    if (c.v == 1) s.restrain[k] = 1;
    if (c.v == 2) s.restrain[k] = 0;
    const bool mx = mv.dx > U;
    const bool my = mv.dy > U;
    // Under restraint or a verdict, movement in X is needed to escape this branch; movement in Y
    // reports the contact at once, and without either it is held for as long as it has a kind,
    // whatever the frame count.
    if (c.Z == 0 && !mx && (s.restrain[k] || s.trendStatus[k])) {
        if (c.f != kKindNone && !my) return 0;
        if (my) return report_now(c);
    } else if ((c.Z == 2 && my) || (c.Z == 1 && mx) || (c.Z == 0 && (mx || my))) {
        return report_now(c);
    }
    if (h0 >= s.holdFrames[k]) return catch_up(c);
    return 0;
}

int release_bottom_band(call& c) {
    edge_slots& s = edge_state().slot;
    const int k = c.k;
    const report_point& r = c.r;
    const int32_t S = c.g.s;
    const int32_t h0 = s.heldFrames[k]++;
    // A contact at a grid corner that is wide or has barely moved in Y is handed to the
    // near-border rule, with 20 frames to prove itself.
    if (c.sideCol && c.tbRow) {
        if ((r.edge_col_num >= r.edge_row_num && r.edge_col_num >= 4) ||
            iabs(r.raw_y - s.downY[k]) < 20 * S) {
            s.zoneKind[k] = kKindNearBorder;
            s.holdFrames[k] = 20;
            return 0;
        }
    }
    const int32_t e = r.raw_y - s.downY[k];
    if (h0 < 1 && iabs(e) <= 20 * S) return 0;
    int32_t y = s.downY[k];
    // A contact swiping away from the end it began at starts nearer to that end. In portrait with
    // a scale of 10 and Y = 24000, a down at 23200 that is now at 22900 has moved -300, so the
    // glide starts at 24000 - 400 = 23600.
    if (s.downY[k] < 100 * S && e > 20 * S && c.g.landscape)
        y = 50 * S;
    else if (s.downY[k] > c.g.Y - 100 * S && e < -20 * S)
        y = c.g.landscape ? c.g.Y - 50 * S : c.g.Y - 40 * S;
    // The glide starts from the adjusted position.
    s.downX[k] = r.abs_x;
    s.downY[k] = y;
    return catch_up(c);
}

int state_held(call& c) {
    edge_slots& s = edge_state().slot;
    if (c.r.point_cnt <= 2)
        reset_statistics(c);
    else if (s.zoneKind[c.k] != kKindBottomBand)
        held_statistics(c);
    // The kind is read only now because held_statistics may have turned an edge contact into a
    // corner one in this frame.
    switch (s.zoneKind[c.k]) {
        case kKindCorner:
            return release_corner(c);
        case kKindEdge:
            return release_edge(c);
        case kKindRestrained:
            return release_restrained(c);
        case kKindBig:
            return release_big(c);
        case kKindNearBorder:
            return release_near_border(c);
        case kKindBottomBand:
            return release_bottom_band(c);
        default:
            return 1;
    }
}

// f = 0 gives the down position and f = 1 the live one. The 0.5 rounds to the nearest unit: live
// 100, down 40 and f = 0.25 give 55.5, stored as 55.
int32_t blend(int32_t live, int32_t down, double f) {
    return static_cast<int32_t>(live * f + down * (1.0 - f) + 0.5);
}

// Moves the reported point from the down position to the live one in N steps. Each frame blends
// with the live position, so the glide also follows a finger that keeps moving.
int state_catching(call& c) {
    edge_slots& s = edge_state().slot;
    const tp_edge_filter& ef = c.p->edge_filter;
    report_point& r = c.r;
    const int k = c.k;
    int32_t j = s.catchStep[k] + 1;
    int32_t N = s.catchFrames[k];
    if (N < ef.edge_catching_count_min) N = ef.edge_catching_count_min;
    // Applied after the minimum, so the maximum wins if the two settings cross.
    if (N > ef.edge_catching_count_max) N = ef.edge_catching_count_max;
    if (N < 1) N = 1;  // a configured maximum of 0 still glides in one step
    // A fast finger shortens the glide. With N = 10 and one step done, j is 2; a large move makes
    // it 7 and a medium one 4. Near the end the single steps return, so the last part stays
    // smooth.
    if (j < N - 5 && r.move_dis > ef.edge_catching_dis_max)
        j = s.catchStep[k] + 6;
    else if (j < N - 2 && r.move_dis > ef.edge_catching_dis_min)
        j = s.catchStep[k] + 3;
    s.catchStep[k] = std::min(N, j);
    const double f = static_cast<double>(s.catchStep[k]) / N;
    const int32_t nx = blend(r.abs_x, s.downX[k], f);
    const int32_t ny = blend(r.abs_y, s.downY[k], f);
    const double dist = std::hypot(static_cast<double>(r.abs_x) - nx,
                                   static_cast<double>(r.abs_y) - ny);
    // Ends the glide early when less than 3 scale units are left, so the jump to the live position
    // on the next frame is small.
    if (j >= N || dist < 3.0 * c.g.s) {
        s.edgeState[k] = kStateReported;
        s.catchFrames[k] = 0;
        s.statsReset[k] = 1;
    }
    r.abs_x = nx;
    r.abs_y = ny;
    return 1;
}

}  // namespace

}  // namespace thp::filters

using namespace thp::filters;

extern "C" int zone_type_dead_point_filter(struct touch_param* p, int slot,
                                           struct point_report* report) {
    // Bad arguments let the point through unchanged, since 1 means report and 0 means hold back.
    if (p == nullptr || report == nullptr || slot < 0 || slot >= kSlots) return 1;
    edge_slots& s = edge_state().slot;
    report_point& r = report->points[slot];
    const panel_geometry g = geometry_of(p, edge_state().m.edgeOrientation);
    call c{p,     report, r,     slot,  g,     kKindNone,
           0,     false,  0,     r.left == 0 || r.right == g.cols - 1,
           r.top == 0 || r.bottom == g.rows - 1,
           p->edge.edge_filting_move_distance};
    // The order is fixed: shape needs the zone kind, border_margin needs the size, and bottom_band
    // may override both results. lift_pending_tap must come before the state is read, because it
    // can make the slot new again.
    zone_lookup(c);
    shape(c);
    border_margin(c);
    bottom_band(c);
    lift_pending_tap(c);
    const int32_t state = s.edgeState[slot];
    if (state > kStateCatching) return 1;
    switch (state) {
        case kStateNew:
            return state_new(c);
        case kStateReported:
            return state_reported(c);
        case kStateHeld:
            return state_held(c);
        case kStateCatching:
            return state_catching(c);
        default:
            return 1;
    }
}
