// The two point-level disconnection detectors: a baseline refresh while fingers are reported, and
// a point jump (a finger vanishes and a new one shows up nearby at a speed that continues its
// movement). Runs on the frame thread as the last stage of the disconnection detection.
#include "alg_detail.h"
#include "alg_disconnect.h"
#include "alg_geometry.h"
#include "alg_tracking.h"
#include "thp_log.h"
#include "thp_param.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr int kSlots = ALG_FINGER_SLOTS;
constexpr int32_t kLinked = 2;  // bit 1 of link_flags
constexpr const char* kPointFn = "finger_point_disconnect_detect";

disconnect_detector& det() {
    return *disconnect_detector_state();
}

void reset_trace(point_trace& t, int slot) {
    std::memset(t.trace_points, 0, sizeof t.trace_points);
    t.link_flags = 0;
    t.saved_count = 0;
    t.link_self = kSlots;
    t.link_slot = kSlots;
    disconnect_set_slot_detected(slot, 0);
}

int32_t factor(const alg_context* ctx) {
    return ctx->param->hw_project_copy.super_resolution;
}

struct Far {
    int32_t ex, ey;
    bool operator()(const track_point& a, const track_point& b) const {
        return std::abs(a.x - b.x) > ex || std::abs(a.y - b.y) > ey;
    }
};

// Speed from a distance over the time between two points; false when the time does not advance.
bool speed_between(int32_t d, int64_t t0, int64_t t1, float* out) {
    if (t1 - t0 <= 0) return false;
    *out = static_cast<float>(d) * 1000.0f / static_cast<float>(t1 - t0);
    return true;
}

// The count and log of one point-level detection.
void count_point_phase(alg_context* ctx, int phase, int k, const point_trace& G, int s,
                       int32_t new_sum, int32_t new_count, int32_t D, int32_t thd) {
    disconnect_count_point_phase(ctx, phase);
    thp_alg_log(THP_LOG_STATE,
                "%s:disconnection phase %d is detected: frame_cnt: %llu, total_cnt: %d, from "
                "id[%d](dist:%d/count:%d) to id[%d](dist:%d/count:%d), "
                "disappear(dist:%.2f(dis_thd:%.2f)/count:%d)",
                kPointFn, phase, static_cast<unsigned long long>(ctx->frame_info.frame_cnt),
                disconnect_get_total_cnt(), k, static_cast<int32_t>(G.trace_points[0].move_sum),
                G.saved_count, s, new_sum, new_count, static_cast<double>(D),
                static_cast<double>(thd), G.gone_frames);
    disconnect_set_slot_reported(s, 1);
    ctx->param->disconnect_dump_request = 1;
}

bool paths_fit(float a, float b, int32_t path_min) {
    const int32_t m0 = static_cast<int32_t>(a), m1 = static_cast<int32_t>(b);
    return m0 > 0 && m1 > 0 && m0 + m1 > path_min;
}

// The newest three points of an output history, newest first (zero where missing).
void newest_three(const point_history& O, track_point* out) {
    for (int n = 0; n < 3; ++n) {
        const track_point* e = finger_history_get(&O, n);
        out[n] = e != nullptr && n < O.count ? *e : track_point{};
    }
}

}  // namespace

void disconnect_count_point_phase(alg_context*, int phase) {
    disconnect_counters& c = det().counters;
    c.total += 1;
    switch (phase) {
        case 2:
            c.phase2 += 1;
            break;
        case 3:
            c.phase3 += 1;
            break;
        case 7:
            c.phase7 += 1;
            break;
        case 12:
            c.phase12 += 1;
            break;
        case 13:
            c.phase13 += 1;
            break;
        case 17:
            c.phase17 += 1;
            break;
        default:
            break;
    }
}

void point_traces_reset(void) {
    disconnect_detector& d = det();
    for (int s = 0; s < kSlots; ++s) {
        d.gone_traces[s] = point_trace{};
        d.live_traces[s] = point_trace{};
        reset_trace(d.gone_traces[s], s);
        reset_trace(d.live_traces[s], s);
    }
    d.traces_armed = 0;
}

float trace_speed3(const track_point* pts, int32_t a, int reversed) {
    const float sa = pts[reversed ? 2 : 0].speed, sb = pts[1].speed,
                sc = pts[reversed ? 0 : 2].speed;
    if (sa > sb && sb > sc && sa > 2.2f * sc && sc < static_cast<float>(8 * a))
        return sa + (sa - sc) / 2.0f;
    return (3.0f * sa + 2.0f * sb + sc) / 6.0f;
}

float trace_speed2(const track_point* pts, int32_t a, int reversed) {
    const float sa = pts[reversed ? 1 : 0].speed, sb = pts[reversed ? 0 : 1].speed;
    if (sa > 2.0f * sb && sb < static_cast<float>(8 * a)) return 2.0f * sa - sb;
    return (3.0f * sa + sb) / 4.0f;
}

int32_t jump_threshold(float speed, int32_t a) {
    float t = 20.0f * speed;
    if (t < static_cast<float>(160 * a)) t = static_cast<float>(160 * a);
    if (t > static_cast<float>(640 * a)) t = static_cast<float>(640 * a);
    return static_cast<int32_t>(t);
}

void finger_delta_disconnect_detect(alg_context* ctx, const point_report* r) {
    const touch_param* p = ctx->param;
    // A refresh empties its frame before the blocks are searched: such a frame is judged by
    // its peaks and largest difference as the refresh found them.
    const alg_refreshed_frame& found = ctx->refreshed;
    const int32_t blocks = found.taken ? found.peak_num : ctx->block_num;
    const int32_t diff_max = found.taken ? found.diff_max : ctx->summary.diff_max;
    if (r == nullptr || r->point_num <= 0 || r->last_point_num <= 0 || blocks <= 0) return;
    // The baseline stage's refresh decision of this frame.
    if (!ctx->base_refresh.refresh_request || p->touch_up_threshold_cur >= diff_max) return;
    const int phase = p->game_mode ? 17 : 7;
    disconnect_count_point_phase(ctx, phase);
    thp_alg_log(THP_LOG_STATE,
                "%s:disconnection phase %d is detected: frame_cnt: %llu, total_cnt: %d, reason is "
                "base refresh!",
                "finger_delta_disconnect_detect", phase,
                static_cast<unsigned long long>(ctx->frame_info.frame_cnt),
                disconnect_get_total_cnt());
}

namespace {

// What both passes of one frame read.
struct point_pass {
    alg_context* ctx;
    disconnect_detector& d;
    const int32_t* status;  // per slot: present (down or move) or not
    int32_t a;              // the coordinate factor
    Far far;
    int32_t path_min;
    bool game;
};

// Pass 1, a finger that vanished this frame (slot s): when it shows up as the young finger of
// a trace linked to it, a jump. Its live trace becomes the gone one.
void vanished_finger(const point_pass& pp, int s) {
    disconnect_detector& d = pp.d;
    point_trace& gone = d.gone_traces[s];
    const point_trace& L = d.live_traces[s];
    if (L.trace_count == 1) {
        for (int k = 0; k < kSlots; ++k) {
            point_trace& G = d.gone_traces[k];
            if (G.saved_count < 4 || !(G.link_flags & kLinked) || G.link_slot != s) continue;
            const float V = trace_speed3(G.trace_points, pp.a, 0);
            const track_point& g0 = G.trace_points[0];
            const track_point& l0 = L.trace_points[0];
            const int32_t D = point_distance(g0.x, g0.y, l0.x, l0.y);
            float w = 0;
            const int32_t thd = jump_threshold(V, pp.a);
            if (speed_between(D, g0.time, l0.time, &w) && V < 1.8f * w && V >= 10.0f &&
                w < 1.8f * V && !pp.far(g0, l0) && D > thd &&
                paths_fit(g0.move_sum, l0.move_sum, pp.path_min))
                count_point_phase(pp.ctx, pp.game ? 13 : 3, k, G, s,
                                  static_cast<int32_t>(l0.move_sum), L.trace_count, D, thd);
            break;
        }
        gone = L;
    }
    gone.saved_count = gone.trace_count;
    gone.trace_count = 0;
    if (gone.gone_frames++ > 5) reset_trace(gone, s);
}

// Pass 2, a finger new in slot s (newest point E): the gone trace it continues, if any, is
// linked to it.
void link_new_finger(const point_pass& pp, int s, const track_point* E) {
    disconnect_detector& d = pp.d;
    int linked = -1, fallback = -1;
    for (int k = 0; k < kSlots && linked < 0; ++k) {
        const point_trace& G = d.gone_traces[k];
        if (G.saved_count == 0 || (G.gone_frames == 0 && pp.status[k] != 0) || d.slot_detected[k])
            continue;
        const track_point& g0 = G.trace_points[0];
        const int32_t D = point_distance(g0.x, g0.y, E->x, E->y);
        float V = 0;
        if (G.saved_count <= 2) {
            if (!pp.far(g0, *E)) fallback = k;
        } else if (G.saved_count == 3) {
            V = trace_speed2(G.trace_points, pp.a, 0);
        } else {
            V = trace_speed3(G.trace_points, pp.a, 0);
        }
        // Without time between the two points (replayed frames with equal stamps) there is no
        // speed to compare: only the fallback above applies.
        float w = 0;
        if (!speed_between(D, g0.time, E->time, &w)) continue;
        if (!pp.far(g0, *E) && w * 1.8f > V && V * 1.8f > w) linked = k;
    }
    if (linked < 0) linked = fallback;
    if (linked >= 0) {
        point_trace& G = d.gone_traces[linked];
        G.link_slot = s;
        G.link_self = linked;
        G.link_flags |= kLinked;
    }
    disconnect_set_slot_detected(s, 0);
}

// Pass 2, a young finger in slot s (1 to 4 points, newest E): a jump when its speed continues
// the linked gone trace's from far enough away.
void judge_young_finger(const point_pass& pp, int s, const point_history& O, const track_point* E) {
    disconnect_detector& d = pp.d;
    const int n = O.count;
    for (int k = 0; k < kSlots; ++k) {
        point_trace& G = d.gone_traces[k];
        if (G.saved_count + n <= 4 || !(G.link_flags & kLinked) || G.link_slot != s) continue;
        const track_point* Eo = finger_history_get(&O, n - 1);
        const track_point& g0 = G.trace_points[0];
        const int32_t D = point_distance(g0.x, g0.y, Eo->x, Eo->y);
        track_point recent[3];
        newest_three(O, recent);
        float V1 = 0, V0 = 0;
        if (n == 1) {
            const track_point& l0 = d.live_traces[s].trace_points[0];
            if (!pp.far(g0, *Eo) && !speed_between(D, g0.time, l0.time, &V1)) V1 = 0;
        } else if (n == 2) {
            V1 = E->speed;
        } else if (n == 3) {
            V1 = trace_speed2(recent, pp.a, 1);
        } else {
            V1 = trace_speed3(recent, pp.a, 1);
        }
        if (G.saved_count <= 2) {
            if (!pp.far(g0, *Eo) && !speed_between(D, g0.time, Eo->time, &V0)) V0 = 0;
        } else if (G.saved_count == 3) {
            V0 = trace_speed2(G.trace_points, pp.a, 0);
        } else {
            V0 = trace_speed3(G.trace_points, pp.a, 0);
        }
        const int32_t thd = jump_threshold(V0, pp.a);
        if (V0 < 1.8f * V1 && V1 < 1.8f * V0 && D > thd &&
            paths_fit(E->move_sum, g0.move_sum, pp.path_min)) {
            G.link_flags = 0;
            count_point_phase(pp.ctx, pp.game ? 12 : 2, k, G, s, static_cast<int32_t>(E->move_sum),
                              n, D, thd);
        }
        break;
    }
    if (n == 4) d.gone_traces[s].link_flags = 0;
}

// Pass 2, the end for a present finger: its newest points into its traces.
void store_traces(disconnect_detector& d, int s, const point_history& O) {
    point_trace& mine = d.gone_traces[s];
    track_point recent[3];
    newest_three(O, recent);
    if (!(mine.link_flags & kLinked)) {
        std::memcpy(mine.trace_points, recent, sizeof recent);
        mine.gone_frames = 0;
        mine.trace_count = O.count;
    }
    point_trace& live = d.live_traces[s];
    std::memcpy(live.trace_points, recent, sizeof recent);
    live.gone_frames = 0;
    live.trace_count = O.count;
}

// Pass 2: every slot.
void follow_slot(const point_pass& pp, int s) {
    disconnect_detector& d = pp.d;
    point_trace& mine = d.gone_traces[s];
    const point_history& O = pp.ctx->output_slots[s].history;
    if (pp.status[s] == 0) {
        if (mine.last_status == 0) {
            mine.trace_count = 0;
            if (mine.gone_frames++ > 5) reset_trace(mine, s);
        }
        reset_trace(d.live_traces[s], s);
        return;
    }
    const track_point* E = finger_history_get(&O, 0);
    if (E == nullptr) return;
    if (mine.last_status == 0)
        link_new_finger(pp, s, E);
    else if (O.count >= 1 && O.count < 5)
        judge_young_finger(pp, s, O, E);
    store_traces(d, s, O);
}

}  // namespace

void finger_point_disconnect_detect(alg_context* ctx, const point_report* r) {
    disconnect_detector& d = det();
    if (r == nullptr) return;
    // A slot is present while its last event was a down or a move: a slot without an event this
    // frame (touch_status 0, need_report 0) keeps its previous state.
    int32_t status[kSlots];
    for (int s = 0; s < kSlots; ++s)
        status[s] =
                r->points[s].need_report ? r->points[s].touch_status : d.gone_traces[s].last_status;
    if (d.traces_armed) {
        const point_pass pp{ctx,
                            d,
                            status,
                            factor(ctx),
                            Far{static_cast<int32_t>(static_cast<float>(ctx->x_res) * 0.6f),
                                static_cast<int32_t>(static_cast<float>(ctx->y_res) * 0.6f)},
                            d.thd.point_path,
                            ctx->param->game_mode != 0};
        // Pass 1: fingers that vanished this frame.
        for (int s = 0; s < kSlots; ++s)
            if (d.gone_traces[s].last_status != 0 && status[s] == 0) vanished_finger(pp, s);
        // Pass 2.
        for (int s = 0; s < kSlots; ++s) follow_slot(pp, s);
    }
    for (int s = 0; s < kSlots; ++s) d.gone_traces[s].last_status = status[s];
    d.traces_armed = 1;
}
