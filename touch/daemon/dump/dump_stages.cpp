// Dump files and their triggers.
#include "thp_stages.h"

extern "C" {

int thp_get_event_init(void) {
    return 0;
}
void thp_dump_trigger_reset(struct touch_param*) {}
int disconnect_dump_pthread_init(void) {
    return 0;
}
int thp_disconnect_dump_init(void) {
    return 0;
}
void thp_disconnect_dump_signal(void) {}
void thp_test_mode(struct hw_project_info*, struct touch_param*, struct point_report*,
                   struct FRAME_DATA*) {}
void thp_dump_frame_data(struct hw_project_info*, struct touch_param*, struct FRAME_DATA*,
                         struct point_report*) {}
void thp_breakline_history(struct hw_project_info*, struct touch_param*, struct FRAME_DATA*,
                           struct point_report*) {}

}  // extern "C"
