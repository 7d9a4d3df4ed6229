// Per-frame report step: the points of the report go to input reporting, the abnormal points to
// the driver's "abnormal_event" file.
#include "touch_hal.h"
#include "alg_report_sink.h"
#include "input_report.h"
#include "thp_alg.h"
#include "thp_log.h"
#include "thp_param.h"
#include "thp_stages.h"

#include <pthread.h>

namespace {

// Until the algorithm builds its event-report timer the report step writes every report itself.
bool event_report_timer_exists() {
    return event_report_timer_created() != 0;
}

// Sends the valid slots (or the release-all request) and stores the count sent.
void report_points(touch_param* param, point_report* report) {
    // Counts the slots really sent, which can differ from point_num; the release path leaves it at
    // 0.
    int count = 0;
    if (report->point_num != 0) {
        for (int i = 0; i < REPORT_POINT_SLOTS; ++i) {
            report_point& p = report->points[i];
            if (p.need_report == 0) continue;
            hal_event_report(&p);
            ++count;
            // Without super reporting the mark is used up, so another pass over the same report
            // does not send the slot again.
            if (!touch_param_super_report(param)) p.need_report = 0;
        }
        palpo_sync();
    } else if (report->release_all_request) {
        // The force flag works once. If the request stays set, later calls are unforced and do
        // nothing once all slots are released.
        release_all(report->release_all_force != 0);
        report->release_all_force = 0;
    }
    report->reported_num = count;
}

}  // namespace

extern "C" {

pthread_mutex_t* hal_input_report_mutex(void) {
    return input_report_mutex();
}

// Takes no lock itself: the caller must already hold the input-report mutex.
void hal_point_event_report(struct touch_param* param, struct point_report* report) {
    if (param == nullptr || report == nullptr) return;
    report_points(param, report);
}

void hal_register_report_sink(void) {
    // Static, so the pointer handed over stays valid after this function returns.
    static const alg_report_sink sink{
            .input_report_lock = input_report_lock,
            .input_report_unlock = input_report_unlock,
            .event_report = hal_event_report,
            .up = palpo_up,
            .sync = palpo_sync,
            .point_event_report = hal_point_event_report,
    };
    alg_set_report_sink(&sink);
}

void hal_abnormal_event_report(struct touch_param* param, struct point_report* report) {
    if (param == nullptr || report == nullptr) return;
    // Skipped frames also leave last_point_num as it was.
    if (param->skip_report_frame || param->suspended) return;
    {
        // The lock covers both the points and the abnormal records; the end of the scope releases
        // it and delivers the notices raised meanwhile.
        InputReportLock lock;
        // Points are handed to the event-report timer only if super reporting is on, the timer
        // exists and the fingerprint slot carries no power-on flag. Otherwise they are written
        // here at once.
        if (!touch_param_super_report(param) || !event_report_timer_exists() ||
            report->points[INPUT_FOD_SLOT].flags[REPORT_FLAG_POWERON_FOD] != 0) {
            report_points(param, report);
        } else {
            send_event_report_signal(param, report);
        }
        // Keeps the loop inside abnormal_points: -2 becomes 0, and a count above
        // ABNORMAL_POINT_MAX becomes that maximum.
        const int abnormal = report->abnormal_num < 0                    ? 0
                             : report->abnormal_num > ABNORMAL_POINT_MAX ? ABNORMAL_POINT_MAX
                                                                         : report->abnormal_num;
        for (int i = 0; i < abnormal; ++i) {
            hal_write_abnormal_event(report->abnormal_points[i][0], report->abnormal_points[i][1],
                                     report->abnormal_points[i][2]);
            thp_hal_log(THP_LOG_STATE, "%s:abnormal point %d", "hal_abnormal_event_report", i);
        }
    }
    report->last_point_num = report->point_num;
}

}  // extern "C"
