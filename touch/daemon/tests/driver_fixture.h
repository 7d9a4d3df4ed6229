// The simulated touch driver installed in this process under a fresh copy of the device root.
#pragma once

#include "temp_device_root.h"
#include "touchsim/touch_driver.h"

#include <memory>

struct DriverFixture {
    explicit DriverFixture(const touchsim::HwInfo& hw = touchsim::HwInfo{})
        : root(true), driver(touchsim::TouchDriver::create(hw)) {
        driver->install();
    }
    ~DriverFixture() { driver->uninstall(); }

    testsupport::TempDeviceRoot root;
    std::shared_ptr<touchsim::TouchDriver> driver;
};
