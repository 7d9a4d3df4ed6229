// Finger disconnection detection: runs after the algorithm on every frame when enabled.
#include "thp_alg.h"

extern "C" {

void disconnect_detect_init(struct touch_param*) {}
void finger_disconnect_detect(struct point_report*) {}

}  // extern "C"
