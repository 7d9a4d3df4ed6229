// Event-report timer: inserts points between frames in super-report mode.
#include "thp_stages.h"

extern "C" {

int event_report_timer_init(void) {
    return 0;
}
void send_event_report_signal(struct point_report*) {}

}  // extern "C"
