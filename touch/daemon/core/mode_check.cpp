// Mode checks and timers of the frame loop, the water-proof property and the firmware-version
// text.
#include "thp_daemon.h"
#include "thp_stages.h"
#include "touch_hal.h"

#include <cstring>

extern "C" {

int thp_daemon_timer_init(void) {
    return 0;
}
int thp_daemon_doze_check(struct point_report*, struct touch_param*) {
    return 0;
}
void thp_pocket_mode_check(struct touch_param*, struct point_report*) {}
void thp_water_sensor_control(struct touch_param*) {}
void raw_normalize_cmd_interface(struct touch_param*) {}
void vendor_update_water_proof_cloud_status(struct touch_param*) {}

int thp_write_fw_version(const char* text) {
    if (text == nullptr) return -1;
    const size_t length = strnlen(text, 65);
    if (length > 64) return -1;
    write_fw_version_str(text, static_cast<int>(length));
    return 0;
}

}  // extern "C"
