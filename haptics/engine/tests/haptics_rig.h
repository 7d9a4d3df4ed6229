// The test rig of the haptics engine: tuning files written by the test-side writer, one
// simulated vibrator driver per actuator named in the properties, the engine's log lines, and a
// tear-down that releases every performer and driver.
#pragma once

#include "actuator_table.h"
#include "tuning_writer.h"
#include "zel_vibra.h"

#include <cutils/properties.h>
#include <log_sink.h>
#include <temp_device_root.h>
#include <vibrator_sim.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

class HapticsRig : public ::testing::Test {
  protected:
    void SetUp() override {
        unsetenv("ENV_SONVEX_CONFIG_PATH");
        unsetenv("SONVEX_DEVICE_PATH");
    }
    void TearDown() override {
        quavrel::release_performers();
        quavrel::actuator_table() = quavrel::actuator_table_t{};
        for (auto& s : sims) s->uninstall();
        sims.clear();
    }

    // Tuning files and simulated devices for n actuators ("/vendor/etc/sonvexN.bin",
    // "/dev/sonvexN"), named in the properties.
    void install(int n, const tuningwriter::Contents& contents = tuningwriter::sample_contents(),
                 vibratorsim::Pace pace = vibratorsim::Pace::fast) {
        std::string configs, devices;
        for (int i = 0; i < n; ++i) {
            const std::string cfg = "/vendor/etc/sonvex" + std::to_string(i) + ".bin";
            const std::string dev = "/dev/sonvex" + std::to_string(i);
            auto bytes = tuningwriter::file(contents);
            root.write_file(cfg, std::string(bytes.begin(), bytes.end()));
            sims.push_back(vibratorsim::VibratorSimulator::install(dev, pace));
            configs += (i ? ";" : "") + cfg;
            devices += (i ? ";" : "") + dev;
        }
        ASSERT_EQ(property_set("vendor.zel_sonvex.config.path", configs.c_str()), 0);
        ASSERT_EQ(property_set("vendor.zel_sonvex.device.path", devices.c_str()), 0);
    }

    // install() and a successful zel_vibra_init.
    void start(int n, vibratorsim::Pace pace,
               const tuningwriter::Contents& contents = tuningwriter::sample_contents()) {
        install(n, contents, pace);
        int type = 0;
        ASSERT_EQ(zel_vibra_init(&type), 0) << logs.text();
    }

    bool logged(const std::string& text) const { return logs.count_containing(text) > 0; }

    testsupport::TempDeviceRoot root{false};
    LogSink logs;
    std::vector<std::shared_ptr<vibratorsim::VibratorSimulator>> sims;
};
