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

// The actuator of the sample tuning as a continuous-time model (coil L, R; force factor Bl;
// mass m, damping c, stiffness K), driven by int8 samples held for one sample period each
// (±128 is ±8 V), integrated with small Runge-Kutta steps. Returns the displacement after each
// sample. Written from the physics, not from the engine's filters.
inline std::vector<double> modelled_displacement(const std::vector<int8_t>& samples) {
    const tuningwriter::Contents t = tuningwriter::sample_contents();
    const double R = t.model[5], L = t.model[6], Bl = t.model[7], m = t.model[8], K = t.model[9],
                 c = t.model[10];
    constexpr int kSteps = 40;
    const double h = 1.0 / 24000.0 / kSteps;
    double st[3] = {0, 0, 0};  // current, velocity, displacement
    std::vector<double> out;
    out.reserve(samples.size());
    for (int8_t s : samples) {
        const double V = s / 16.0;
        auto f = [&](const double* y, double* d) {
            d[0] = (V - R * y[0] - Bl * y[1]) / L;
            d[1] = (Bl * y[0] - c * y[1] - K * y[2]) / m;
            d[2] = y[1];
        };
        for (int k = 0; k < kSteps; ++k) {
            double k1[3], k2[3], k3[3], k4[3], y[3];
            f(st, k1);
            for (int i = 0; i < 3; ++i) y[i] = st[i] + h / 2 * k1[i];
            f(y, k2);
            for (int i = 0; i < 3; ++i) y[i] = st[i] + h / 2 * k2[i];
            f(y, k3);
            for (int i = 0; i < 3; ++i) y[i] = st[i] + h * k3[i];
            f(y, k4);
            for (int i = 0; i < 3; ++i) st[i] += h / 6 * (k1[i] + 2 * k2[i] + 2 * k3[i] + k4[i]);
        }
        out.push_back(st[2]);
    }
    return out;
}
