// The edge filter: decides per frame which slots of the point report go to the input device.
// Touches that begin in an edge zone are held while the dead-point filter judges them, border
// touches next to a normal touch are restrained, and a tap held back while it was judged is
// re-added when it lifts.
#include "edge_state.h"

#include "cmd_channel.h"
#include "input_report.h"
#include "thp_alg.h"
#include "thp_log.h"
#include "thp_param.h"
#include "thp_stages.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace thp::filters {

namespace {

// The one instance of the filter's state. edge_state() hands it out by reference, so a caller's
// writes are seen by the next function here that reads it.
edge_filter_state g_state;

int64_t algorithm_frame_time() { return alg_get_frame_time_us(); }
int32_t* algorithm_diff_map() { return alg_get_map(0); }

frame_time_fn g_time = algorithm_frame_time;
diff_map_fn g_map = algorithm_diff_map;
ic_cmd_fn g_send = hal_send_ic_cmd;

}  // namespace

edge_filter_state& edge_state() { return g_state; }

// Zeroes the whole state, then writes the fields whose idle value is not zero. Indexes need -1
// because slot 0 and zone 0 are valid, and trends need it because 0 is itself a trend that
// trend_set accepts.
void edge_state_reset() {
    std::memset(&g_state, 0, sizeof g_state);
    for (edge_zone& z : g_state.zones) z.type = kZoneEmpty;
    edge_slots& s = g_state.slot;
    std::fill(std::begin(s.zoneKind), std::end(s.zoneKind), kKindNone);
    std::fill(std::begin(s.zoneKindSaved), std::end(s.zoneKindSaved), kKindNone);
    std::fill(std::begin(s.zoneIndex), std::end(s.zoneIndex), -1);
    std::fill(std::begin(s.zoneIndexSaved), std::end(s.zoneIndexSaved), -1);
    std::fill(std::begin(s.minSideRatio), std::end(s.minSideRatio), 255);
    std::fill(std::begin(s.minCornerRatio), std::end(s.minCornerRatio), 255);
    edge_module& m = g_state.m;
    m.upperSlot = m.lowerSlot = -1;
    m.upperTrend = m.lowerTrend = -1;
    m.trendType = -1;
    // The row spans start unset; the first frame sets them to the panel's column count.
    m.topRowMinCol = m.bottomRowMinCol = -1;
    m.topRowMaxCol = m.bottomRowMaxCol = -1;
}

namespace {
// The state starts as after a reset, before the first frame.
const bool g_initialised = (edge_state_reset(), true);
}  // namespace

int64_t filter_frame_time_us() { return g_time(); }
int32_t* filter_diff_map() { return g_map(); }

int filter_send_ic_cmd(int mode, int value) { return g_send(mode, value); }

// Each source falls back on its own: a null argument restores the default for that source, so
// passing three nulls undoes an earlier replacement.
void filter_set_sources(frame_time_fn time, diff_map_fn map, ic_cmd_fn send) {
    g_time = time != nullptr ? time : algorithm_frame_time;
    g_map = map != nullptr ? map : algorithm_diff_map;
    g_send = send != nullptr ? send : hal_send_ic_cmd;
}

// X and Y stay in panel coordinates in every orientation. They are not swapped for landscape, so
// later code compares x and y differently depending on the landscape flag and the orientation
// value.
panel_geometry geometry_of(const touch_param* p, int32_t orientation) {
    const hw_project_info& hw = p->hw_project_copy;
    panel_geometry g;
    g.X = hw.x_res;
    g.Y = hw.y_res;
    g.s = hw.super_resolution;
    g.rows = hw.hw.hal_row_num;
    g.cols = hw.hw.hal_col_num;
    g.landscape = orientation == 1 || orientation == 3;
    return g;
}

void edge_remedy_down(report_point* point) {
    InputReportLock lock;
    palpo_down(point);
}

// The lock covers both the lift and the sync, so another holder of the same lock cannot put events
// between them.
void edge_remedy_up(int slot) {
    InputReportLock lock;
    palpo_up(slot);
    palpo_sync();
}

int64_t abs64(int64_t v) { return v < 0 ? -v : v; }

namespace {

// Must run before anything else in the frame: the time, orientation and half height stored here
// are read by the judging, restraining and release code.
void frame_prologue(touch_param* p) {
    edge_module& m = g_state.m;
    m.edgeNow = filter_frame_time_us();
    m.edgeOrientation = p->panel_orientation;
    m.halfY = p->hw_project_copy.y_res / 2;
    // The flags outlive the event that raised them by the length of the countdown. With a
    // countdown of 4 set while slots are judged, the restrain pass runs in that frame and in the
    // next three (3, 2, 1); in the fourth the count reaches 0 and the flags are dropped.
    if (m.restrainCountdown != 0) {
        if (--m.restrainCountdown == 0) m.restrainFlags = 0;
    } else {
        m.restrainFlags = 0;
    }
    // A negative minimum marks the very first frame. From then on an empty span is written as
    // minimum = column count and maximum = -1.
    if (m.topRowMinCol < 0) {
        m.topRowMinCol = m.bottomRowMinCol = p->hw_project_copy.hw.hal_col_num;
        m.topRowMaxCol = m.bottomRowMaxCol = -1;
    }
}

void reset_row_spans(const touch_param* p) {
    edge_module& m = g_state.m;
    m.topRowMinCol = m.bottomRowMinCol = p->hw_project_copy.hw.hal_col_num;
    m.topRowMaxCol = m.bottomRowMaxCol = -1;
}

// Relies on the empty form of a span, minimum = column count and maximum = -1, so that the first
// contact sets both ends. With 18 columns, a contact over columns 2 to 4 turns 18..-1 into 2..4.
void widen(int32_t& lo, int32_t& hi, const report_point& r) {
    lo = std::min(lo, r.left);
    hi = std::max(hi, r.right);
}

// Steps 1 to 4: edge-contact spans along the first and last rows, promotion of contacts inside
// them, the count of long edge contacts and the largest peak.
void contact_statistics(const touch_param* p, point_report* report, const panel_geometry& g) {
    // The spans are not cleared here, so they keep growing from frame to frame until a release-all
    // resets them. A contact touching both the first and the last row widens just the first row's
    // span.
    edge_module& m = g_state.m;
    const int32_t last_row = g.rows - 1;
    for (report_point& r : report->points) {
        if (r.need_report == 0 || r.edge_area != 1) continue;
        if (r.top == 0)
            widen(m.topRowMinCol, m.topRowMaxCol, r);
        else if (r.bottom == last_row)
            widen(m.bottomRowMinCol, m.bottomRowMaxCol, r);
    }
    // Needs its own loop after the spans are complete; in a single loop the promotion of a contact
    // would depend on its slot number. A minimum equal to the column count means no span has been
    // seen, and the contact must lie wholly inside the span to be promoted.
    for (report_point& r : report->points) {
        if (r.need_report == 0 || r.edge_area != 2) continue;
        if (m.topRowMinCol != g.cols && r.top == 0 && r.left >= m.topRowMinCol &&
            r.right <= m.topRowMaxCol)
            r.edge_area = 1;
        else if (m.bottomRowMinCol != g.cols && r.bottom == last_row &&
                 r.left >= m.bottomRowMinCol && r.right <= m.bottomRowMaxCol)
            r.edge_area = 1;
    }
    // Scales the threshold with the scan rate: at a rate of 120, a contact counts as long once its
    // point_cnt reaches 40.
    m.longEdgeMinFrames = p->scan_rate / 3;
    m.longEdgeCount = 0;
    for (const report_point& r : report->points) {
        if (r.need_report != 0 && r.edge_area != 0 && r.point_cnt >= m.longEdgeMinFrames)
            ++m.longEdgeCount;
        // The peak only rises here, and release_all_path sets it back to zero.
        if (r.need_report != 0 && r.touch_status != 0)
            m.maxPeakValue = std::max(m.maxPeakValue, r.peak);
    }
}

// Step 5: in landscape, two contacts on the same side column that went down close together are a
// gripping hand.
void landscape_pairs(const touch_param* p, const point_report* report, const panel_geometry& g) {
    if (!g.landscape || p->game_mode) return;
    edge_slots& s = g_state.slot;
    const int32_t last_col = g.cols - 1;
    for (int i = 0; i < kSlots; ++i) {
        const report_point& a = report->points[i];
        if (a.need_report == 0) continue;
        for (int j = i + 1; j < kSlots; ++j) {
            const report_point& b = report->points[j];
            if (b.need_report == 0) continue;
            const bool same_side = (a.peak_tx == 0 && b.peak_tx == 0) ||
                                   (a.peak_tx == last_col && b.peak_tx == last_col);
            // The mark has its effect later: a nonzero restrain stops judge_slot from reporting a
            // held corner on timeout and stops release_one from re-adding the tap. The time test
            // is strict, so a gap equal to the limit does not pair the two touches.
            if (same_side && abs64(s.downTime[i] - s.downTime[j]) <
                                     p->edge_filter.zone_normal_up_time_limit) {
                s.restrain[i] = 1;
                s.restrain[j] = 1;
            }
        }
    }
}

// Returns the slot to its idle state once the re-added tap has sent its lift. Zeroing upCountdown
// also keeps judge_slot from sending a second lift right afterwards.
void reset_after_tap(int k) {
    edge_slots& s = g_state.slot;
    s.zoneKind[k] = kKindNone;
    s.edgeState[k] = 0;
    s.restrain[k] = 0;
    s.trendStatus[k] = 0;
    s.upCountdown[k] = 0;
    g_state.m.lastElapsed = 0;
}

// Step 6 for one slot.
void judge_slot(touch_param* p, point_report* report, int k) {
    // The order of the branches matters. The corner timeout comes first because it must also catch
    // a slot with no event this frame; then come live touches, lifts, and last the slots that have
    // no event but still have a re-added tap to finish.
    edge_slots& s = g_state.slot;
    edge_module& m = g_state.m;
    report_point& r = report->points[k];
    if (s.restrain[k] == 0 && s.trendStatus[k] == 0 && s.zoneKind[k] == kKindCorner &&
        s.edgeState[k] == kStateHeld &&
        m.edgeNow - s.downTime[k] > p->edge_filter.zone_corner_report_time_limit) {
        s.edgeState[k] = kStateReported;
        s.catchFrames[k] = 0;
        // A finger resting so still that the algorithm has no event for it this frame carries
        // neither an event nor a status: it is reported as a touch where it rests, not lifted.
        // A slot whose finger already lifted gets here only while its tap is re-added, which
        // reports it at that same place as a move until it sends the lift.
        if (r.need_report == 0) r.touch_status = 2;
        r.need_report = 1;
    } else if (r.need_report != 0 && r.touch_status != 0) {
        // The dead-point filter's return value becomes need_report, so zero holds the touch back
        // for this frame.
        r.need_report = zone_type_dead_point_filter(p, k, report);
    } else if (r.need_report != 0) {
        release_check_add_point(p, report, k);
    } else if (s.addCountdown[k] > 0) {
        // Plays out the rest of a re-added tap. For a single-slot release the counter starts at 3
        // and is already 2 after the release frame, which sent the down. The next frame sends a
        // move (2 to 1) and the one after it the lift (1 to 0), as long as no new event or corner
        // timeout comes between.
        r.need_report = 1;
        r.touch_status = 2;
        r.id = k;
        r.flags[REPORT_FLAG_POWERON_FOD] = 0;
        report->point_num += 1;
        if (--s.addCountdown[k] == 0) {
            r.touch_status = 0;
            reset_after_tap(k);
        }
        if (s.upCountdown[k] != 0 && --s.upCountdown[k] == 0) edge_remedy_up(k);
    }
}

// Step 7: border touches beside a normal touch.
struct restrain_context {
    touch_param* p;
    point_report* report;
    panel_geometry g;
    int32_t flags;
    // Time limits after a normal touch, filled by position in restrain_pass, so their order
    // matters: corner after a move, corner, edge, edge after a move. Note that the two edge limits
    // come in the opposite order to the corner ones.
    int32_t Lm, La, Ea, Em;
};

// True when both slots went down within the limit of each other, in either order and with the
// limit included. An unset slot of -1 gives false, and callers rely on that: they index the report
// with upperSlot or lowerSlot only after this test has passed.
bool near_slot(int k, int32_t other, int64_t limit) {
    if (other < 0 || other >= kSlots) return false;
    const edge_slots& s = g_state.slot;
    return abs64(s.downTime[k] - s.downTime[other]) <= limit;
}

const edge_zone* zone_of(int k) {
    const int32_t i = g_state.slot.zoneIndex[k];
    if (i < 0 || i >= kZones) return nullptr;
    return &g_state.zones[i];
}

// Both values withhold the touch, since the checks elsewhere only ask whether restrain is zero.
// The 2 just records that the trend matched the orientation.
void restrain(int k, report_point& r, bool inward) {
    g_state.slot.restrain[k] = inward ? 2 : 1;
    r.need_report = 0;
}

void restrain1(int k, report_point& r) {
    g_state.slot.restrain[k] = 1;
    r.need_report = 0;
}

// Besides withholding the touch, this changes its kind to kKindRestrained. No branch of
// restrain_pass matches that kind, so later passes leave the slot alone while it keeps it.
void hold_inner(int k, report_point& r) {
    edge_slots& s = g_state.slot;
    s.restrain[k] = 1;
    r.need_report = 0;
    s.zoneKind[k] = kKindRestrained;
    s.edgeState[k] = kStateHeld;
    s.cornerInEdge[k] = 1;
}

// Ends the special handling of an inner touch. With no saved kind it is reported from now on.
// Otherwise it gets back its earlier kind and zone index and is held again, to be judged by the
// rules of that kind. With report_saved true, need_report stays as judge_slot left it; with false
// the touch is withheld this frame.
void end_inner_hold(int k, report_point& r, bool report_saved) {
    edge_slots& s = g_state.slot;
    if (s.zoneKindSaved[k] == kKindNone) {
        s.edgeState[k] = kStateReported;
        s.zoneKind[k] = kKindNone;
        r.need_report = 1;
    } else {
        s.zoneKind[k] = s.zoneKindSaved[k];
        s.edgeState[k] = kStateHeld;
        s.zoneIndex[k] = s.zoneIndexSaved[k];
        if (!report_saved) r.need_report = 0;
    }
}

bool trend_set(int32_t t) { return t == 0 || t == 1 || t == 10 || t == 11; }

bool upper_bits(int32_t f) { return (f & (kUpperDown | kUpperFollowed)) != 0; }
bool lower_bits(int32_t f) { return (f & (kLowerDown | kLowerFollowed)) != 0; }

// In portrait an inner touch is held without further tests. In landscape its zone must lie wholly
// in the half that has a flag raised, and then a moved normal touch, a close down time or a
// matching trend holds it. With a half height of 1200, a zone from 1000 to 1400 belongs to neither
// half, so its hold ends.
void restrain_inner(const restrain_context& c, int k, report_point& r) {
    const edge_module& m = g_state.m;
    if (!c.g.landscape) {
        hold_inner(k, r);
        return;
    }
    const edge_zone* z = zone_of(k);
    const int32_t o = m.edgeOrientation;
    if (z != nullptr && upper_bits(c.flags) && z->bottom <= m.halfY) {
        if ((c.flags & kNormalMoved) || near_slot(k, m.upperSlot, c.Lm) ||
            (o == 1 && m.upperTrend == 10) || (o == 3 && m.upperTrend == 11))
            hold_inner(k, r);
        else
            end_inner_hold(k, r, true);
    } else if (z != nullptr && lower_bits(c.flags) && z->top >= m.halfY) {
        if ((c.flags & kNormalMoved) || near_slot(k, m.lowerSlot, c.Lm) ||
            (o == 1 && m.lowerTrend == 11) || (o == 3 && m.lowerTrend == 10))
            hold_inner(k, r);
        else
            end_inner_hold(k, r, true);
    } else {
        end_inner_hold(k, r, true);
    }
}

void restrain_corner(const restrain_context& c, int k, report_point& r, bool inward) {
    const edge_module& m = g_state.m;
    const edge_slots& s = g_state.slot;
    const edge_zone* z = zone_of(k);
    const int32_t U = m.upperSlot;
    const int32_t D = m.lowerSlot;
    // release_check_add_point raises these flags together with clearing the slot index, so there
    // may be no down time left to compare. In landscape the half alone therefore decides, and in
    // portrait corners stay as they are.
    if (c.flags & (kUpperDown | kLowerDown)) {
        if (!c.g.landscape || z == nullptr) return;
        if ((c.flags & kUpperDown) && z->bottom <= m.halfY) restrain1(k, r);
        if ((c.flags & kLowerDown) && z->top >= m.halfY) restrain1(k, r);
        return;
    }
    // A normal touch that moved, or a known trend, selects the after-move limit. In landscape, a
    // trend on a half whose flags are raised selects it as well.
    int64_t L = ((c.flags & kNormalMoved) || trend_set(m.trendType)) ? c.Lm : c.La;
    if (c.g.landscape) {
        if ((upper_bits(c.flags) && m.upperTrend != -1) ||
            (lower_bits(c.flags) && m.lowerTrend != -1))
            L = c.Lm;
        if (z == nullptr) return;
        if (z->bottom <= m.halfY && near_slot(k, U, L)) restrain(k, r, inward);
        if (z->top >= m.halfY && near_slot(k, D, L)) restrain(k, r, inward);
        return;
    }
    if (near_slot(k, U, L) || near_slot(k, D, L)) {
        // Trends 0 and 10 spare touches that went down in the right half, 1 and 11 those in the
        // left half, and the exact middle is spared by both. With X = 1080 and trend 0, a touch at
        // x = 800 is kept and one at x = 200 is restrained. With no trend neither side is spared.
        const bool keep = ((m.trendType == 0 || m.trendType == 10) && s.downX[k] >= c.g.X / 2) ||
                          ((m.trendType == 1 || m.trendType == 11) && s.downX[k] <= c.g.X / 2);
        if (!keep) restrain(k, r, inward);
    }
    // The outermost strip, one super_resolution unit wide, ignores the side test above: a touch
    // there is restrained even if it was just spared, provided it is within the after-move limit.
    // If the touch was already marked 2, the mark becomes 1.
    if ((s.downX[k] < c.g.s || s.downX[k] > c.g.X - c.g.s) &&
        (near_slot(k, U, c.Lm) || near_slot(k, D, c.Lm)))
        restrain1(k, r);
}

int64_t landscape_limit(const restrain_context& c, int64_t otherwise) {
    const edge_module& m = g_state.m;
    if ((upper_bits(c.flags) && m.upperTrend != -1) || (lower_bits(c.flags) && m.lowerTrend != -1))
        return c.Lm;
    return otherwise;
}

// True while no upper or lower down flag is raised but a followed or moved flag is. The portrait
// edge and near-border rules use it to stay out of the frames that follow a release.
bool followed_only(int32_t f) {
    return (f & (kUpperDown | kLowerDown)) == 0 &&
           (f & (kUpperFollowed | kLowerFollowed | kNormalMoved)) != 0;
}

void restrain_edge(const restrain_context& c, int k, report_point& r, bool inward) {
    const edge_module& m = g_state.m;
    const edge_slots& s = g_state.slot;
    const int32_t o = m.edgeOrientation;
    const report_point* pts = c.report->points;
    if (c.g.landscape) {
        const int64_t L = landscape_limit(c, c.Ea);
        // Compares where the held touch went down with where the normal touch is now. At equal x
        // the held touch still counts as outer. The index is valid because near_slot has already
        // checked it.
        auto outer = [&](int32_t other) {
            return (o == 1 && s.downX[k] <= pts[other].abs_x) ||
                   (o == 3 && s.downX[k] >= pts[other].abs_x);
        };
        // A touch exactly at the half height fits both halves, and the upper one is tried first.
        // Once the upper condition holds, the lower is not tried, even if the outer test then
        // fails.
        if (upper_bits(c.flags) && s.downY[k] <= m.halfY && near_slot(k, m.upperSlot, L)) {
            if (outer(m.upperSlot)) restrain(k, r, inward);
        } else if (lower_bits(c.flags) && s.downY[k] >= m.halfY && near_slot(k, m.lowerSlot, L)) {
            if (outer(m.lowerSlot)) restrain(k, r, inward);
        }
        return;
    }
    if (!followed_only(c.flags)) return;
    const int64_t L = ((c.flags & kNormalMoved) || trend_set(m.trendType)) ? c.Em : c.Ea;
    if (!near_slot(k, m.upperSlot, L) && !near_slot(k, m.lowerSlot, L)) return;
    const int32_t t = m.trendType;
    // With a trend, only the lower quarter on the trend's side is restrained. For X = 1080, Y =
    // 2400 and trend 0, a touch at (200, 1800) is restrained while (200, 600) and (800, 1800) are
    // not. Without a trend, position does not matter.
    if (t == 0 || t == 10 || t == 1 || t == 11) {
        const bool side = (t == 0 || t == 10) ? s.downX[k] < c.g.X / 2 : s.downX[k] > c.g.X / 2;
        if (side && s.downY[k] > c.g.Y / 2) {
            restrain1(k, r);
            thp_app_log(THP_LOG_STATE, "%s:edge restrain, slot %d, need_restrain_maintain %d",
                        "report_point_edge_filter", k, t);
        }
    } else {
        restrain1(k, r);
    }
}

bool on_outer_row(const report_point& r, const panel_geometry& g) {
    return r.peak_rx == 0 || r.peak_rx == g.rows - 1;
}

void restrain_near_border(const restrain_context& c, int k, report_point& r) {
    const edge_module& m = g_state.m;
    edge_slots& s = g_state.slot;
    const report_point* pts = c.report->points;
    if (!c.g.landscape) {
        if (c.flags & (kUpperDown | kLowerDown)) {
            // In this case the touch is not restrained; it gets a hold as many frames long as the
            // rows it covers, and only if it spans at least 5 rows and peaks on the first or last
            // row.
            if (r.edge_row_num >= 5 && on_outer_row(r, c.g)) s.holdFrames[k] = r.edge_row_num;
            return;
        }
        if (!followed_only(c.flags)) return;
        const int64_t L = ((c.flags & kNormalMoved) || trend_set(m.trendType)) ? c.Em : c.Ea;
        if (!near_slot(k, m.upperSlot, L) && !near_slot(k, m.lowerSlot, L)) return;
        bool hit;
        // Trends 1 and 0 pick the lower right and lower left quarter. The remaining values,
        // including 10, 11 and no trend, fall back to the shape of the contact: at least 5 rows
        // with its peak on an outer row.
        if (m.trendType == 1)
            hit = s.downX[k] > c.g.X / 2 && s.downY[k] > c.g.Y / 2;
        else if (m.trendType == 0)
            hit = s.downX[k] < c.g.X / 2 && s.downY[k] > c.g.Y / 2;
        else
            hit = r.edge_row_num >= 5 && on_outer_row(r, c.g);
        if (hit) restrain1(k, r);
        return;
    }
    const int64_t L = landscape_limit(c, c.Ea);
    const int32_t o = m.edgeOrientation;
    // Landscape sets a hold of 20 frames instead of restraining. The touch must have gone down at
    // or beyond the normal touch's present position on both axes: towards the side in x, and
    // towards the top or bottom in y.
    if (upper_bits(c.flags) && s.downY[k] <= m.halfY && near_slot(k, m.upperSlot, L)) {
        const report_point& u = pts[m.upperSlot];
        if ((o == 3 && s.downX[k] >= u.abs_x && s.downY[k] <= u.abs_y) ||
            (o == 1 && s.downX[k] <= u.abs_x && s.downY[k] <= u.abs_y))
            s.holdFrames[k] = 20;
    } else if (lower_bits(c.flags) && s.downY[k] >= m.halfY && near_slot(k, m.lowerSlot, L)) {
        const report_point& d = pts[m.lowerSlot];
        if ((o == 3 && s.downX[k] >= d.abs_x && s.downY[k] >= d.abs_y) ||
            (o == 1 && s.downX[k] <= d.abs_x && s.downY[k] >= d.abs_y))
            s.holdFrames[k] = 20;
    }
}

void restrain_pass(touch_param* p, point_report* report, const panel_geometry& g) {
    edge_module& m = g_state.m;
    edge_slots& s = g_state.slot;
    restrain_context c{p,
                       report,
                       g,
                       m.restrainFlags,
                       p->edge_filter.zone_corner_report_time_limit_after_move,
                       p->edge_filter.zone_corner_report_time_limit_after,
                       p->edge_filter.zone_edge_report_time_limit_after,
                       p->edge_filter.zone_edge_report_time_limit_after_move};
    const int32_t o = m.edgeOrientation;
    const bool inward = (o == 1 && (m.upperTrend == 10 || m.lowerTrend == 11)) ||
                        (o == 3 && (m.upperTrend == 11 || m.lowerTrend == 10));
    for (int k = 0; k < kSlots; ++k) {
        report_point& r = report->points[k];
        const bool held = s.edgeState[k] == kStateHeld;
        const int32_t kind = s.zoneKind[k];
        // Inner touches come first and are looked at even when restrain is already set. The other
        // kinds need restrain to be zero, so a slot restrained earlier is not judged again. An
        // edge touch marked cornerInEdge follows the corner rules and limits.
        if (kind == kKindInner) {
            restrain_inner(c, k, r);
        } else if (s.restrain[k] == 0 && held &&
                   (kind == kKindCorner || (kind == kKindEdge && s.cornerInEdge[k]))) {
            restrain_corner(c, k, r, inward);
        } else if (s.restrain[k] == 0 && kind == kKindEdge) {
            if (held && !s.cornerInEdge[k]) restrain_edge(c, k, r, inward);
        } else if (s.restrain[k] == 0 && kind == kKindNearBorder && held) {
            restrain_near_border(c, k, r);
        }
    }
    // Without a running countdown the flags are good for this one pass, so flags raised for a
    // single frame do not leak into the next.
    if (m.restrainCountdown == 0) m.restrainFlags = 0;
}

// This path skips contact_statistics and judge_slot, so the taps are checked against the
// long-contact figures of an earlier frame. The peak and the row spans start afresh afterwards.
void release_all_path(touch_param* p, point_report* report) {
    release_check_add_point(p, report, -1);
    edge_module& m = g_state.m;
    if (m.maxPeakValue > 0) m.maxPeakValue = 0;
    reset_row_spans(p);
}

// The border test of a held tap: whether it went down (and stayed) clear of the border.
bool border_test(const touch_param* p, int k, const panel_geometry& g) {
    const edge_slots& s = g_state.slot;
    const edge_module& m = g_state.m;
    // The border strip is 3 super_resolution units wide. With a unit of 40 and X = 1080, x counts
    // as clear from 120 to 960, both included.
    const int32_t d = 3 * g.s;
    const bool x_in = s.downX[k] >= d && s.downX[k] <= g.X - d;
    const bool y_in = s.downY[k] >= d && s.downY[k] <= g.Y - d;
    const bool inside = g.landscape ? x_in && y_in : x_in;
    if (abs64(s.downTime[k] - m.lastFrameTime) <= p->edge_filter.zone_normal_up_time_limit)
        return inside;
    if (!g.landscape) return s.nearDownX[k] == 0 || inside;
    // In landscape this works out per axis. If the down was clear on both axes the test passes. If
    // just one axis was in the border strip, that axis's nearDown mark must be zero. If both were,
    // one zero mark is enough.
    const bool j = y_in ? inside : true;
    return (s.nearDownY[k] ? inside : j) || (s.nearDownX[k] == 0 && !x_in);
}

// Re-adds the tap of a held slot; false when the tap is not re-added.
bool add_tap(touch_param* p, point_report* report, int k, bool all, int64_t t, bool corner) {
    edge_slots& s = g_state.slot;
    report_point& r = report->points[k];
    // The counters are set only when no tap is running, so a second release during a tap does not
    // restart it. release_one lowers both in this same call, which is why they start one higher
    // than the frames still to come; a release-all uses one frame fewer.
    if (s.addCountdown[k] == 0) {
        s.addCountdown[k] = all ? 2 : 3;
        s.upCountdown[k] = all ? 3 : 4;
    }
    if (s.addCountdown[k] >= 0) {
        // Turns the lift in the report into a down at the same position. The lift itself follows
        // from judge_slot when the countdown ends.
        r.need_report = 1;
        r.touch_status = 1;
        r.id = k;
        r.flags[REPORT_FLAG_POWERON_FOD] = 0;
    }
    thp_app_log(THP_LOG_STATE,
                corner ? "%s:add point for corner, slot %d, diff time is %ld"
                       : "%s:add point for edge, slot %d, diff time is %ld",
                "release_check_add_point", k, static_cast<long>(t));
    if (p->alg_debug_level != 0)
        thp_app_log(THP_LOG_STATE, "%s:%s:Touch Down: id:%2d, x:%4d, y:%4d\n",
                    "release_check_add_point", "release_check_add_point", k, r.abs_x, r.abs_y);
    return true;
}

bool trend_recent(const touch_param* p) {
    const edge_module& m = g_state.m;
    return abs64(m.edgeNow - m.trendTime) <= p->edge_filter.zone_corner_report_time_limit;
}

void check_edge_tap(touch_param* p, point_report* report, int k, bool all, int64_t t,
                    const panel_geometry& g) {
    const edge_slots& s = g_state.slot;
    const edge_module& m = g_state.m;
    const char* fn = "release_check_add_point";
    // The first matching reason rejects the tap. Times are in microseconds, so a touch of up to 25
    // ms is too short, and one that began within 30 ms of the last release is a quick click. A
    // touch that reached the long-press limit is dropped without a log line.
    if (t >= p->edge_filter.zone_edge_long_press_time_limit) return;
    if (t < 25001) {
        thp_app_log(THP_LOG_STATE, "%s:do not add point for edge, slot %d, diff time is %ld", fn,
                    k, static_cast<long>(t));
    } else if (abs64(s.downTime[k] - m.lastReleaseTime) <= 30000) {
        thp_app_log(THP_LOG_STATE, "%s:do not add point for edge for quick click, slot is %d", fn,
                    k);
    } else if (m.lastElapsed <= p->edge_filter.zone_normal_long_press_time_limit &&
               !border_test(p, k, g)) {
        thp_app_log(THP_LOG_STATE, "%s:do not add point for the most edge for quick click, slot is %d",
                    fn, k);
    } else if (trend_recent(p) && m.trendType == 1 && s.downX[k] > g.X / 2 &&
               s.downY[k] > g.Y / 2) {
        thp_app_log(THP_LOG_STATE, "%s:do not add point for the most edge for quick click, slot is %d",
                    fn, k);
    } else if (trend_recent(p) && m.trendType == 0 && s.downX[k] < g.X / 2 &&
               s.downY[k] > g.Y / 2) {
        thp_app_log(THP_LOG_STATE,
                    "%s:do not add point for the most edge for quick click, slot is "
                    "%d,need_restrain_maintain:%d",
                    fn, k, 0);
    } else {
        add_tap(p, report, k, all, t, false);
    }
}

void check_corner_tap(touch_param* p, point_report* report, int k, bool all, int64_t t,
                      const panel_geometry& g) {
    const edge_slots& s = g_state.slot;
    const edge_module& m = g_state.m;
    const char* fn = "release_check_add_point";
    // Differs from the edge check: a touch exactly at the time limit still qualifies, the shortest
    // accepted touch is just over 16 ms, there is no quick-click test, and the trend tests look at
    // x alone.
    if (t > p->edge_filter.zone_corner_report_time_limit) return;
    if (t < 16001) {
        thp_app_log(THP_LOG_STATE, "%s:do not add point for corner, slot %d, diff time is %ld", fn,
                    k, static_cast<long>(t));
    } else if (m.lastElapsed <= p->edge_filter.zone_normal_long_press_time_limit &&
               !border_test(p, k, g)) {
        thp_app_log(THP_LOG_STATE, "%s:do not add point for the most corner, slot %d, diff time is %ld",
                    fn, k, static_cast<long>(t));
    } else if (trend_recent(p) && m.trendType == 1 && s.downX[k] > g.X / 2) {
        thp_app_log(THP_LOG_STATE,
                    "%s:do not add point for the most corner 2, slot %d, need_restrain_maintain %d",
                    fn, k, 1);
    } else if (trend_recent(p) && m.trendType == 0 && s.downX[k] < g.X / 2) {
        thp_app_log(THP_LOG_STATE,
                    "%s:do not add point for the most corner 1, slot %d, need_restrain_maintain %d",
                    fn, k, 0);
    } else {
        add_tap(p, report, k, all, t, true);
    }
}

void release_one(touch_param* p, point_report* report, int k, bool all, const panel_geometry& g) {
    edge_slots& s = g_state.slot;
    const edge_module& m = g_state.m;
    report_point& r = report->points[k];
    if (r.need_report == 0) return;
    const int64_t t = abs64(m.edgeNow - s.downTime[k]);
    if (s.trendStatus[k] != 0)
        thp_app_log(THP_LOG_STATE, "%s:slot: %d, slot_trend_filter_status %d",
                    "release_check_add_point", k, s.trendStatus[k]);
    // With at least two long edge contacts present, a short edge contact well away from the sides
    // loses its restraint, so its tap can still be re-added below. With a unit of 40 and X = 1080,
    // that means a down strictly between x = 360 and x = 720.
    if (!g.landscape && m.longEdgeCount > 1 && r.edge_area != 0 &&
        r.point_cnt < m.longEdgeMinFrames && s.downX[k] > 9 * g.s && s.downX[k] < g.X - 9 * g.s) {
        s.restrain[k] = 0;
        s.trendStatus[k] = 0;
    }
    if (s.edgeState[k] == kStateHeld && s.restrain[k] == 0 && s.trendStatus[k] == 0) {
        switch (s.zoneKind[k]) {
            case kKindEdge:
                check_edge_tap(p, report, k, all, t, g);
                break;
            case kKindCorner:
                check_corner_tap(p, report, k, all, t, g);
                break;
            case kKindNearBorder:
            case kKindBottomBand: {
                // The down goes out at once; the slot itself stays the lift, which the report
                // step sends after it.
                report_point down = r;
                down.need_report = 1;
                down.touch_status = 1;
                down.id = k;
                edge_remedy_down(&down);
                break;
            }
            default:
                break;
        }
    }
    // After add_tap the counter is still 2, or 1 for a release-all, so the slot keeps its state
    // until the tap has played out. Without a re-added tap it is 0 and the slot is cleared at
    // once. The cleared lastElapsed also affects slots handled later in the same release-all.
    if (s.addCountdown[k] != 0) --s.addCountdown[k];
    if (s.upCountdown[k] != 0) --s.upCountdown[k];
    if (s.addCountdown[k] == 0) {
        s.zoneKind[k] = kKindNone;
        s.edgeState[k] = 0;
        s.restrain[k] = 0;
        s.trendStatus[k] = 0;
        g_state.m.lastElapsed = 0;
    }
}

}  // namespace

}  // namespace thp::filters

using namespace thp::filters;

extern "C" {

// A negative slot releases all slots. Needs frame_prologue to have run, since the orientation and
// current time come from the state.
void release_check_add_point(struct touch_param* p, struct point_report* report, int slot) {
    edge_module& m = g_state.m;
    const panel_geometry g = geometry_of(p, m.edgeOrientation);
    const bool all = slot < 0;
    if (all) {
        for (int k = 0; k < kSlots; ++k) release_one(p, report, k, true, g);
    } else if (slot < kSlots) {
        release_one(p, report, slot, false, g);
    }
    int32_t n = p->edge.edge_double_check_retaining_frame;
    // Keeps the countdown's real duration closer at low scan rates: a setting of 4 frames becomes
    // 2 below a rate of 150.
    if (p->scan_rate < 150) n >>= 1;
    if (all) {
        // The flags have to be raised before both indexes are cleared below, because an index
        // other than -1 is the only sign that this half had a normal touch.
        if (m.upperSlot != -1) {
            m.restrainCountdown = n;
            m.restrainFlags |= kUpperDown;
        }
        if (m.lowerSlot != -1) {
            m.restrainCountdown = n;
            m.restrainFlags |= kLowerDown;
        }
        m.upperSlot = m.lowerSlot = m.upperTrend = m.lowerTrend = -1;
    } else {
        if (slot == m.upperSlot) {
            m.upperSlot = m.upperTrend = -1;
            m.restrainCountdown = n;
            m.restrainFlags |= kUpperDown;
        } else if (slot == m.lowerSlot) {
            m.lowerSlot = m.lowerTrend = -1;
            m.restrainCountdown = n;
            m.restrainFlags |= kLowerDown;
        }
        // Written after release_one has run, so the quick-click test there compares the down time
        // with the previous release and not with this one.
        m.lastReleaseTime = m.edgeNow;
    }
    if (abs64(m.edgeNow - m.trendTime) > p->edge_filter.zone_corner_report_time_limit)
        m.trendType = -1;
}

void report_point_edge_filter(struct touch_param* p, struct point_report* report,
                              int release_all) {
    frame_prologue(p);
    if (release_all) {
        release_all_path(p, report);
        return;
    }
    edge_module& m = g_state.m;
    const panel_geometry g = geometry_of(p, m.edgeOrientation);
    contact_statistics(p, report, g);
    landscape_pairs(p, report, g);
    // Judging comes before the restrain pass: a lift handled here can raise the restrain flags,
    // and the pass must be able to override the need_report values set here.
    for (int k = 0; k < kSlots; ++k) judge_slot(p, report, k);
    if (m.restrainFlags != 0) {
        restrain_pass(p, report, g);
        return;
    }
    edge_slots& s = g_state.slot;
    // With no flag raised nothing holds inner touches any longer, so they go back to their saved
    // kind, or are reported if they have none.
    for (int k = 0; k < kSlots; ++k)
        if (s.zoneKind[k] == kKindInner) end_inner_hold(k, report->points[k], false);
}

void app_edge_filter_check(struct touch_param* p, struct point_report* report) {
    if (p == nullptr || report == nullptr) return;
    p->edge_zones_applied = p->edge_zones_changed;
    // The table is rebuilt before the filter runs, so the zone lookups of this same frame already
    // use the new zones.
    if (p->edge_zones_changed) build_zone_table(p);
    report_point_edge_filter(p, report, report->release_all_request ? 1 : 0);
    if (p->alg_debug_level == 2)
        thp_app_log(THP_LOG_STATE, "%s:app_edge_filter_check OK", "app_edge_filter_check");
}

void edge_filter_enter_suspend(bool suspend) {
    thp_app_log(THP_LOG_STATE, "%s:%s:is supsend: %d", "edge_filter_enter_suspend",
                "edge_filter_enter_suspend", suspend ? 1 : 0);
    if (!suspend) return;
    edge_slots& s = g_state.slot;
    for (int k = 0; k < kSlots; ++k) {
        // Clearing the held state and the kind is enough to keep a touch from before the suspend
        // out of the corner timeout, the restrain pass and the tap checks. Leaving suspend changes
        // nothing here.
        s.edgeState[k] = 0;
        s.zoneKind[k] = kKindNone;
    }
}

}  // extern "C"
