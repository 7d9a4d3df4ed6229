// Controller command builders: each builds one record, zero but for the fields named, and writes
// it to the driver.
#include "cmd_channel.h"
#include "touch_hal.h"

#include <cstring>

extern "C" {

int hal_send_common_data(struct common_data* data) {
    return korvan_touch_ioctl(TOUCH_IOC_NR_COMMON_DATA, sizeof(common_data), data,
                              TOUCH_IOC_DIR_WRITE);
}

int hal_send_ic_cmd(int mode, int value) {
    common_data d;
    std::memset(&d, 0, sizeof d);
    d.mode = static_cast<uint16_t>(mode);
    d.size = 1;
    d.value[0] = value;
    return hal_send_common_data(&d);
}

int hal_send_ic_cmd_3(int mode, int first, int second, int third) {
    common_data d;
    std::memset(&d, 0, sizeof d);
    d.mode = static_cast<uint16_t>(mode);
    d.size = 3;
    d.value[0] = first;
    d.value[1] = second;
    d.value[2] = third;
    return hal_send_common_data(&d);
}

int hal_send_pocket_state(int value) {
    common_data d;
    std::memset(&d, 0, sizeof d);
    d.cmd = COMMON_DATA_CMD_POCKET_STATE;
    d.mode = 26;
    d.size = 1;
    d.value[0] = value;
    return hal_send_common_data(&d);
}

}  // extern "C"
