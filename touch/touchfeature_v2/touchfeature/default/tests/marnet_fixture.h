// Shared pieces of the service tests: a device root with the simulated touch driver installed in
// this process, the service object, and a sink that keeps the service's log lines.
#pragma once

#include "TouchFeatureImpl.h"
#include "palpo_loader.h"

#include "child_process.h"
#include "temp_device_root.h"
#include "touchsim/touch_driver.h"

#include <log_capture.h>

#include <gtest/gtest.h>

#include "log_sink.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace marnet_test {

using aidl::vendor::korvan::hw::touchfeature::TouchFeatureImpl;

using ::LogLine;
using ::LogSink;

// One device root for the whole test program: the binder endpoint of the process lives in it.
testsupport::TempDeviceRoot& shared_root();

// The service object over the in-process touch driver.
class ServiceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ = &shared_root();
        driver_ = touchsim::TouchDriver::create();
        driver_->install();
        service_ = ndk::SharedRefBase::make<TouchFeatureImpl>();
        // The loader finds no library here; its one notice is logged before the test starts.
        ASSERT_TRUE(testsupport::wait_until(
                aidl::vendor::korvan::hw::touchfeature::palpo_loader_finished, 5000));
    }
    void TearDown() override {
        service_.reset();
        aidl::vendor::korvan::hw::touchfeature::publish_thp_cmd_process(nullptr);
        driver_->uninstall();
        driver_.reset();
    }

    // The commands the driver received, in order.
    std::vector<touchsim::ControllerCommand> commands() const {
        return driver_->controller_commands();
    }

    LogSink log_;
    testsupport::TempDeviceRoot* root_ = nullptr;
    std::shared_ptr<touchsim::TouchDriver> driver_;
    std::shared_ptr<TouchFeatureImpl> service_;
};

}  // namespace marnet_test
