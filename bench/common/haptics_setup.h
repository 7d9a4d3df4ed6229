// The haptics engine with one actuator, initialised from the sample tuning file against a
// simulated vibrator driver that takes blocks as fast as they come. Shared by the haptics
// benchmarks; set up once per program on first use.
#pragma once

#include "tuning_writer.h"
#include "zel_vibra.h"

#include <cutils/properties.h>
#include <log_capture.h>
#include <temp_device_root.h>
#include <vibrator_sim.h>

#include <memory>
#include <string>

namespace bench {

struct HapticsSetup {
    HapticsSetup() {
        log_stderr_set_quiet(1);
        const auto tuning = tuningwriter::file(tuningwriter::sample_contents());
        root.write_file("/vendor/etc/sonvex0.bin", std::string(tuning.begin(), tuning.end()));
        property_set("vendor.zel_sonvex.config.path", "/vendor/etc/sonvex0.bin");
        property_set("vendor.zel_sonvex.device.path", "/dev/sonvex0");
        sim = vibratorsim::VibratorSimulator::install("/dev/sonvex0", vibratorsim::Pace::fast);
        int type = 0;
        ok = zel_vibra_init(&type) == 0;
    }
    testsupport::TempDeviceRoot root{false};
    std::shared_ptr<vibratorsim::VibratorSimulator> sim;
    bool ok = false;
};

inline HapticsSetup& haptics_setup() {
    static HapticsSetup s;
    return s;
}

}  // namespace bench
