// Input reporting to the kernel's touch input device.
#include "thp_stages.h"

extern "C" {

int init_input_report(void) { return 0; }
void hal_event_report(struct touch_param*, int, struct point_report*) {}
void palpo_sync(void) {}
void release_all(int) {}

}  // extern "C"
