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

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace marnet_test {

using aidl::vendor::korvan::hw::touchfeature::TouchFeatureImpl;

struct LogLine {
    int prio;
    std::string tag;
    std::string text;
};

class LogSink {
  public:
    LogSink() {
        log_stderr_set_quiet(1);
        log_capture_set(&LogSink::capture, this);
    }
    ~LogSink() {
        log_capture_set(nullptr, nullptr);
        log_stderr_set_quiet(0);
    }
    // Lines whose text contains `part`.
    int count(const std::string& part) const {
        std::lock_guard<std::mutex> lock(mutex_);
        return static_cast<int>(std::count_if(lines_.begin(), lines_.end(), [&](const LogLine& l) {
            return l.text.find(part) != std::string::npos;
        }));
    }
    // Every line, for failure messages.
    std::string text() const {
        std::lock_guard<std::mutex> lock(mutex_);
        std::string all;
        for (const auto& l : lines_) all += l.tag + ": " + l.text + "\n";
        return all;
    }
    bool has(int prio, const std::string& tag, const std::string& text) const {
        std::lock_guard<std::mutex> lock(mutex_);
        return std::any_of(lines_.begin(), lines_.end(), [&](const LogLine& l) {
            return l.prio == prio && l.tag == tag && l.text == text;
        });
    }

  private:
    static void capture(int prio, const char* tag, const char* text, void* ctx) {
        auto* self = static_cast<LogSink*>(ctx);
        std::lock_guard<std::mutex> lock(self->mutex_);
        self->lines_.push_back({prio, tag, text});
    }
    mutable std::mutex mutex_;
    std::vector<LogLine> lines_;
};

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
