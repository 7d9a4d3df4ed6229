// The event-report timer of super-report mode: for every frame each moving finger is reported
// `super_report_rate` times, first at a point interpolated between the previous and the current
// frame, last at the current point, one point per tick of a periodic timer.
//
// The timer writes through the report sink the output layer registered (alg_report_sink.h).
//
// Locks, in the daemon's order (thp_locks.h): the input-report mutex, then the point_report
// mutex, then input reporting's innermost lock. The report step calls send_event_report_signal
// with the input-report mutex held; it takes the report mutex for the insertion table and the
// timer. Each tick takes the input-report mutex through the sink's input_report_lock (so that the
// finger notices its events raise go out only after its input_report_unlock released it, with the
// report mutex released before) and then the report mutex, and writes events only while holding
// both.
// The insertion table, `busy`, `idle`, `armed` and `build` are read and written only under the
// report mutex; `armed` changes only with the input-report mutex held as well (the report step
// holds it around send_event_report_signal; the suspend's stop, the finish when super report
// ends and the reset take both), so a tick reads it under the input-report mutex alone before it
// takes the report mutex.
//
// Out of super-report mode the frame loop rebuilds the report without the report mutex: the
// command that ends the mode finishes the timer first (event_report_timer_finish), so no tick is
// in its pass over the slots then and no later one touches them.
//
// A tick works only on the report build it was armed for: the report is rebuilt in place for
// the next frame (under the report mutex in super-report mode) before that frame reaches the
// report step, and a tick that comes in between leaves the new build alone and drops what was
// left of the old frame.
#include "alg_context.h"
#include "alg_report_sink.h"
#include "alg_tracking.h"
#include "thp_log.h"
#include "thp_mutex.h"
#include "thp_param.h"
#include "thp_timer.h"

#include <pthread.h>
#include <signal.h>
#include <time.h>

#include <atomic>
#include <cstring>

extern "C" void event_report_timer_func(union sigval value);

namespace {

struct insert_entry {
    uint8_t pending;         // the slot has points to deliver
    int32_t cnt;             // points delivered for this frame
    int32_t total;           // points to deliver for this frame
    int32_t base_x, base_y;  // the inserted point
    int32_t step_x, step_y;  // per point, towards the frame's point
    int32_t to_x, to_y;      // the frame's point: the last delivery lands here
};

struct report_timer {
    thp_timer timer{};
    bool created = false;
    bool armed = false;  // explicit: the idle rule alone never arms a timer that is not running
    alg_context* ctx = nullptr;
    touch_param* tp = nullptr;
    point_report* report = nullptr;
    insert_entry table[REPORT_POINT_SLOTS]{};
    uint32_t build = 0;  // the report build the table was computed from
    uint8_t busy = 0;
    uint8_t idle = 0;
    int32_t period_us = 0;
};

report_timer g_timer;

// The registered output; none (all null) until the output layer registers one. A tick reads it
// once and uses that sink throughout.
const alg_report_sink kNoSink{};
std::atomic<const alg_report_sink*> g_sink{&kNoSink};

// The tick period: one frame period divided among the points of a frame. With the scan rate
// known (game mode reports at the scan rate) it comes from the scan rate; the configured
// interval from the normal report rate would let the next frame overwrite the pending points at
// 240 Hz. 0 when neither is known.
int32_t tick_period_us(const touch_param* tp) {
    const int32_t rate = tp->report_rate.super_report_rate;
    if (tp->scan_rate > 0 && rate > 0) return 1000000 / (rate * tp->scan_rate);
    return tp->super_report_interval_us > 0 ? tp->super_report_interval_us : 0;
}

void timer_set(int64_t first_ns, int64_t period_ns) {
    if (!g_timer.created) return;
    itimerspec when{};
    when.it_value.tv_sec = static_cast<time_t>(first_ns / 1000000000);
    when.it_value.tv_nsec = static_cast<long>(first_ns % 1000000000);
    when.it_interval.tv_sec = static_cast<time_t>(period_ns / 1000000000);
    when.it_interval.tv_nsec = static_cast<long>(period_ns % 1000000000);
    thp_timer_settime(&g_timer.timer, &when);
}

void disarm() {
    timer_set(0, 0);
    g_timer.armed = false;
}

void arm(int32_t period_us) {
    g_timer.period_us = period_us;
    timer_set(1000, static_cast<int64_t>(period_us) * 1000);
    g_timer.armed = true;
}

// The inserted point of one moving slot from the newest three output points.
void calculate_insert_point(const touch_param* tp, const alg_context* ctx, int s, insert_entry& e) {
    const char* fn = "calculate_insert_point";
    const point_history& h = ctx->output_slots[s].history;
    const int n = h.count;
    const track_point* p0 = finger_history_get(&h, 0);
    const track_point* p1 = n >= 2 ? finger_history_get(&h, 1) : p0;
    const track_point* p2 = n >= 3 ? finger_history_get(&h, 2) : p1;
    const int32_t x0 = p0 != nullptr ? p0->x : 0, y0 = p0 != nullptr ? p0->y : 0;
    const int32_t x1 = p1 != nullptr ? p1->x : x0, y1 = p1 != nullptr ? p1->y : y0;
    const int32_t x2 = p2 != nullptr ? p2->x : x1, y2 = p2 != nullptr ? p2->y : y1;
    thp_alg_log(THP_LOG_DETAIL, "%s:cur point id: %d, x: %d, y: %d, cnt: %d", fn, s, x0, y0, n);
    thp_alg_log(THP_LOG_DETAIL, "%s:last point1 id: %d, x: %d, y: %d", fn, s, x1, y1);
    thp_alg_log(THP_LOG_DETAIL, "%s:last point2 id: %d, x: %d, y: %d", fn, s, x2, y2);
    const auto& rr = tp->report_rate;
    auto insert = [&rr](int32_t c0, int32_t c1, int32_t c2) {
        if (rr.cof_max == 0) return 0;
        const int64_t v =
                int64_t{rr.cof_cur} * c0 + int64_t{rr.cof_last1} * c1 - int64_t{rr.cof_last2} * c2;
        return static_cast<int32_t>(v / rr.cof_max);
    };
    int32_t ix = insert(x0, x1, x2), iy = insert(y0, y1, y2);
    if (ix == x1 && n >= 2) {
        ix = (x1 + x0) >> 1;
        thp_alg_log(THP_LOG_DETAIL,
                    "%s:interpolation_x:%d touch_point:%d touch_point1:%d touch_point2:%d", fn, ix,
                    x0, x1, x2);
    }
    if (iy == y1 && n >= 2) {
        iy = (y1 + y0) >> 1;
        thp_alg_log(THP_LOG_DETAIL,
                    "%s:interpolation_y:%d touch_point:%d touch_point1:%d touch_point2:%d", fn, iy,
                    y0, y1, y2);
    }
    thp_alg_log(THP_LOG_DETAIL, "%s:interpolation_x:%d interpolation_y:%d", fn, ix, iy);
    e.cnt = 0;
    e.total = rr.super_report_rate > 0 ? rr.super_report_rate : 1;
    e.base_x = ix;
    e.base_y = iy;
    e.to_x = x0;
    e.to_y = y0;
    e.step_x = e.total > 1 ? (x0 - ix) / (e.total - 1) : 0;
    e.step_y = e.total > 1 ? (y0 - iy) / (e.total - 1) : 0;
    e.pending = 1;
}

// The point of delivery cnt: evenly from the inserted point to the frame's point, the last one
// exactly on it whatever the rate.
int32_t delivery(int32_t base, int32_t to, int32_t cnt, int32_t total) {
    if (total <= 1) return to;
    return base + static_cast<int32_t>(int64_t{to - base} * cnt / (total - 1));
}

bool super_report_on(const touch_param* tp) {
    return touch_param_super_report(tp);
}

void forget_pending() {
    for (insert_entry& e : g_timer.table) {
        e.pending = 0;
        e.cnt = e.total = 0;
    }
}

// One tick; the caller holds both locks.
void tick_locked(const alg_report_sink& sink) {
    const char* fn = "event_report_timer_func";
    point_report* report = g_timer.report;
    const touch_param* tp = g_timer.tp;
    g_timer.idle = 1;
    // The report was rebuilt for a frame that has not reached the report step yet: what is left
    // of the old frame is not delivered, and the new build is not touched.
    if (alg_point_report_build() != g_timer.build) forget_pending();
    for (int s = 0; s < REPORT_POINT_SLOTS; ++s) {
        report_point& rp = report->points[s];
        insert_entry& e = g_timer.table[s];
        if (!e.pending || rp.need_report == 0) continue;
        if (rp.touch_status == 0) {
            thp_alg_log(THP_LOG_STATE, "%s:Touch Up:id:%2d", fn, s);
            e.pending = 0;
            sink.up(s);
            rp.need_report = 0;
            g_timer.idle = 0;
            continue;
        }
        const int32_t nx = delivery(e.base_x, e.to_x, e.cnt, e.total);
        const int32_t ny = delivery(e.base_y, e.to_y, e.cnt, e.total);
        thp_alg_log(THP_LOG_DETAIL, "%s:slot:%d, newX:%d, newY:%d, cnt:%d", fn, s, nx, ny, e.cnt);
        if (nx == e.to_x && ny == e.to_y && rp.touch_status == 1 && e.cnt == 0) {
            if (tp->alg_debug_level != 0)
                thp_alg_log(THP_LOG_STATE, "%s:Touch Down: id:%2d, x:%4d, y:%4d, edge_len:%d", fn,
                            s, nx, ny, rp.edge_row_num);
            else
                thp_alg_log(THP_LOG_STATE, "%s:Touch Down: id:%2d, edge_len:%d", fn, s,
                            rp.edge_row_num);
        } else {
            thp_alg_log(THP_LOG_DETAIL, "%s:Touch Move: id:%2d, x:%4d, y:%4d, edge_len:%d", fn, s,
                        nx, ny, rp.edge_row_num);
        }
        rp.abs_x = rp.last_x = nx;
        rp.abs_y = rp.last_y = ny;
        sink.event_report(&rp);
        e.cnt += 1;
        if (e.cnt >= e.total) {
            e.pending = 0;
            e.cnt = 0;
            e.total = 0;
        }
        g_timer.idle = 0;
    }
    g_timer.busy = 0;
    sink.sync();
}

// Ticks from their start to the end of their notices; the reset waits for them.
std::atomic<int> g_ticks_running{0};

bool input_reporting_linked(const alg_report_sink& sink) {
    return sink.input_report_lock != nullptr && sink.input_report_unlock != nullptr &&
           sink.event_report != nullptr && sink.up != nullptr && sink.sync != nullptr;
}

// The input-report mutex through the sink for one scope (none while input reporting is not
// linked).
class InputReportGuard {
  public:
    explicit InputReportGuard(const alg_report_sink& sink)
        : sink_(input_reporting_linked(sink) ? &sink : nullptr) {
        if (sink_ != nullptr) sink_->input_report_lock();
    }
    ~InputReportGuard() {
        if (sink_ != nullptr) sink_->input_report_unlock();
    }
    InputReportGuard(const InputReportGuard&) = delete;
    InputReportGuard& operator=(const InputReportGuard&) = delete;

  private:
    const alg_report_sink* sink_;
};

// Both locks, for a change of the timer's state from outside the report step: taken in the
// order of the members, released in reverse.
struct TimerStateLock {
    InputReportGuard input{*g_sink.load()};
    thp::MutexGuard report{&alg_point_report()->lock};
};

void stop_locked() {
    disarm();
    g_timer.busy = g_timer.idle = 0;
    forget_pending();
}

bool create_timer() {
    return thp_timer_create(&g_timer.timer, CLOCK_MONOTONIC, event_report_timer_func, sigval{}) ==
           0;
}

}  // namespace

extern "C" {

void alg_set_report_sink(const struct alg_report_sink* sink) {
    g_sink.store(sink != nullptr ? sink : &kNoSink);
}

void event_report_timer_func(union sigval) {
    const alg_report_sink& sink = *g_sink.load();
    if (!input_reporting_linked(sink)) return;
    g_ticks_running.fetch_add(1);
    {
        // The finger notices of this tick go out when this guard releases the input-report
        // mutex, after the report mutex.
        InputReportGuard input(sink);
        // A tick on its way when the timer stopped touches nothing more (`armed` changes only
        // with both locks held).
        if (g_timer.armed) {
            thp::MutexGuard guard(&alg_point_report()->lock);
            if (g_timer.tp != nullptr && g_timer.report != nullptr) {
                // Super report off without the finish (the commands finish the timer before they
                // clear the flag): the report step writes directly again, and the timer stops.
                if (!super_report_on(g_timer.tp)) {
                    disarm();
                    g_timer.busy = 0;
                } else {
                    tick_locked(sink);
                }
            }
        }
    }
    if (g_ticks_running.fetch_sub(1) == 1) g_ticks_running.notify_all();
}

int event_report_timer_init(void) {
    alg_context* ctx = *get_alg_context_cell();
    if (ctx == nullptr) return -1;
    g_timer.ctx = ctx;
    if (!g_timer.created) g_timer.created = create_timer();
    return 0;
}

// Non-zero once the timer exists; the report step writes every report itself until then.
int event_report_timer_created(void) {
    return g_timer.created ? 1 : 0;
}

void send_event_report_signal(struct touch_param* tp, struct point_report* report) {
    if (tp == nullptr || report == nullptr || g_timer.ctx == nullptr) return;
    bool direct = false;
    {
        thp::MutexGuard guard(&report->lock);
        if (g_timer.tp == nullptr) g_timer.tp = tp;
        if (g_timer.report == nullptr) g_timer.report = report;
        g_timer.build = alg_point_report_build();
        if (g_timer.busy)
            thp_alg_log(THP_LOG_STATE, "%s:this is new event, but before is not finished",
                        "send_event_report_signal");
        g_timer.busy = 1;
        for (int s = 0; s < REPORT_POINT_SLOTS; ++s) {
            const report_point& rp = report->points[s];
            insert_entry& e = g_timer.table[s];
            if (rp.need_report == 0) {
                e.pending = 0;
                e.cnt = e.total = 0;
            } else if (rp.touch_status == 0) {
                e.pending = 1;
                e.cnt = e.total = 0;
            } else {
                calculate_insert_point(tp, g_timer.ctx, s, e);
            }
        }
        const int32_t period = tick_period_us(tp);
        if (report->point_num == 0 || period <= 0) {
            // No point (or no usable period): nothing to spread over ticks.
            if (period <= 0 && report->point_num != 0)
                thp_alg_log(THP_LOG_ERR, "%s:err no report period, report directly",
                            "send_event_report_signal");
            disarm();
            g_timer.busy = 0;
            forget_pending();
            direct = true;
        } else if (report->last_point_num == 0 || g_timer.idle || !g_timer.armed ||
                   period != g_timer.period_us) {
            arm(period);
        }
    }
    const alg_report_sink& sink = *g_sink.load();
    if (direct && sink.point_event_report != nullptr) sink.point_event_report(tp, report);
}

int event_report_timer_busy(void) {
    thp::MutexGuard guard(&alg_point_report()->lock);
    int busy = g_timer.busy;
    for (const insert_entry& e : g_timer.table) busy |= e.pending;
    return busy;
}

int event_report_timer_armed(void) {
    thp::MutexGuard guard(&alg_point_report()->lock);
    return g_timer.armed ? 1 : 0;
}

void event_report_timer_stop(void) {
    TimerStateLock lock;
    stop_locked();
}

void event_report_timer_finish(void) {
    TimerStateLock lock;
    const alg_report_sink& sink = *g_sink.load();
    // Only for the report the timer was armed for: a report rebuilt since (the suspend's
    // release) owes nothing any more.
    if (g_timer.armed && g_timer.tp != nullptr && g_timer.report != nullptr &&
        input_reporting_linked(sink) && alg_point_report_build() == g_timer.build) {
        // The ticks still due, one after the other: each delivers the next point of every
        // pending slot, and a tick that delivers nothing ends it.
        do {
            tick_locked(sink);
        } while (!g_timer.idle);
    }
    stop_locked();
}

void event_report_timer_reset(void) {
    {
        TimerStateLock lock;
        stop_locked();
        g_timer.tp = nullptr;
        g_timer.report = nullptr;
        std::memset(g_timer.table, 0, sizeof g_timer.table);
    }
    for (int n = g_ticks_running.load(); n != 0; n = g_ticks_running.load())
        g_ticks_running.wait(n);
}

}  // extern "C"
