// The daemon's command side on the in-process simulated driver, as the command benchmarks use it:
// a device root, the touch node, the hardware record and parameter block of the sample
// configuration, and the command thread.
#pragma once

#include "cmd_channel.h"
#include "thp_daemon.h"
#include "thp_param.h"
#include "thp_param_loader.h"
#include "touch_hal.h"

#include "temp_device_root.h"
#include "touchsim/touch_driver.h"

#include <cstdlib>
#include <cstring>
#include <memory>

struct CmdDaemon {
    CmdDaemon() {
        setenv("KV_LOG_QUIET", "1", 1);
        root.write_file(TOUCH_SYSFS_CMD_DATA, "");
        driver = touchsim::TouchDriver::create();
        driver->install();
        std::memset(&hw, 0, sizeof hw);
        std::memset(&param, 0, sizeof param);
        ok = hal_open(&hw) == 0;
        hal_get_param_from_h(&param, &hw);
        std::memcpy(&param.hw_project_copy, &hw, sizeof hw);
        ok = ok && hw.hw_info_valid == 1 && thp_daemon_cmd_init(&param, nullptr) == 0;
    }
    testsupport::TempDeviceRoot root{true};  // also gives the command socket a name of its own
    std::shared_ptr<touchsim::TouchDriver> driver;
    hw_project_info hw;
    touch_param param;
    bool ok = false;
};
