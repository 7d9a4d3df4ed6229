// Edge zones and fingerprint-on-display handling.
#include "thp_stages.h"

extern "C" {

void clear_zone_range(struct touch_param*) {}
void app_edge_filter_check(struct touch_param*, struct point_report*) {}
void fod_check_report(struct FRAME_DATA*, struct touch_param*, struct point_report*) {}

}  // extern "C"
