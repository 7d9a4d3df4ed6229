// Figures, each as a ratio to its limit:
//  - a driver request to a node served over the remote transport, against a plain round trip
//    of one message over a Unix socket pair (the least any process boundary costs);
//  - a batch of input events (two fingers and a sync, as one report writes them) written to an
//    input device served over the remote transport, against the same socket round trip;
//  - encoding one frame of each layout plus its panel scan, against the 480 Hz frame period.
#include "device_seam.h"
#include "device_server.h"
#include "temp_device_root.h"
#include "touchsim/frame_stream.h"
#include "touchsim/input_device.h"
#include "touchsim/touch_driver.h"

#include <fcntl.h>
#include <linux/input.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>

namespace {

using clock_type = std::chrono::steady_clock;

double seconds_since(clock_type::time_point start) {
    return std::chrono::duration<double>(clock_type::now() - start).count();
}

// Seconds per round trip of a 64-byte message to an echoing thread.
double raw_round_trip() {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) != 0) return 0;
    std::thread echo([fd = sv[1]] {
        char buf[64];
        ssize_t n;
        while ((n = read(fd, buf, sizeof buf)) > 0)
            if (write(fd, buf, static_cast<size_t>(n)) != n) break;
    });
    char msg[64] = {};
    constexpr int kTrips = 20000;
    auto start = clock_type::now();
    for (int i = 0; i < kTrips; ++i) {
        if (write(sv[0], msg, sizeof msg) != sizeof msg || read(sv[0], msg, sizeof msg) <= 0) break;
    }
    double per = seconds_since(start) / kTrips;
    shutdown(sv[0], SHUT_RDWR);
    echo.join();
    close(sv[0]);
    close(sv[1]);
    return per;
}

void BM_RemoteDriverRequest(benchmark::State& state) {
    testsupport::TempDeviceRoot root(false);
    auto driver = touchsim::TouchDriver::create();
    driver->set_ioctl_record_limit(1024);
    devseam::DeviceServer server;
    server.serve(touchsim::kTouchNodePath, driver->nodes().front().second);
    int fd = devseam::dev_open(touchsim::kTouchNodePath, O_RDWR);
    const double limit = raw_round_trip();
    auto start = clock_type::now();
    for (auto _ : state)
        benchmark::DoNotOptimize(devseam::dev_ioctl(fd, touchsim::kReqReadyFrame, nullptr));
    const double per = seconds_since(start) / static_cast<double>(state.iterations());
    state.counters["us_per_request"] = per * 1e6;
    state.counters["ratio_to_socket_round_trip"] = limit > 0 ? per / limit : 0;
    devseam::dev_close(fd);
}
BENCHMARK(BM_RemoteDriverRequest)->UseRealTime();

void BM_RemoteInputWrite(benchmark::State& state) {
    testsupport::TempDeviceRoot root(false);
    auto screen = touchsim::InputDevice::create(touchsim::InputDeviceConfig::touchscreen());
    devseam::DeviceServer server;
    server.serve("/dev/input/event0", screen);
    int fd = devseam::dev_open("/dev/input/event0", O_RDWR);
    input_event batch[11] = {};
    const uint16_t codes[] = {ABS_MT_SLOT, ABS_MT_TRACKING_ID, ABS_MT_POSITION_X, ABS_MT_POSITION_Y,
                              ABS_MT_SLOT, ABS_MT_TRACKING_ID, ABS_MT_POSITION_X, ABS_MT_POSITION_Y,
                              ABS_MT_TOUCH_MAJOR, ABS_MT_TOUCH_MINOR};
    for (int i = 0; i < 10; ++i) batch[i] = {{}, EV_ABS, codes[i], i};
    batch[10] = {{}, EV_SYN, SYN_REPORT, 0};
    const double limit = raw_round_trip();
    int n = 0;
    auto start = clock_type::now();
    for (auto _ : state) {
        benchmark::DoNotOptimize(devseam::dev_write(fd, batch, sizeof batch));
        // Keep the device's record short, as touchsim's output loop does.
        if (++n % 256 == 0) screen->take_written();
    }
    const double per = seconds_since(start) / static_cast<double>(state.iterations());
    state.counters["us_per_write"] = per * 1e6;
    state.counters["ratio_to_socket_round_trip"] = limit > 0 ? per / limit : 0;
    devseam::dev_close(fd);
}
BENCHMARK(BM_RemoteInputWrite)->UseRealTime();

void BM_FrameScanAndEncode(benchmark::State& state) {
    touchsim::StreamOptions o;
    o.layout = static_cast<touchsim::FrameLayout>(state.range(0));
    o.rate_hz = 480;
    touchsim::PanelOptions p;
    p.noise_sigma = 2;
    touchsim::FrameStream stream(o, {}, p);
    const std::vector<touchsim::Touch> touches = {
            {touchsim::TouchKind::Finger, 500, 900, 60, 0, 700},
            {touchsim::TouchKind::Finger, 900, 2500, 60, 0, 700}};
    auto start = clock_type::now();
    for (auto _ : state) benchmark::DoNotOptimize(stream.next_frame(touches));
    const double per = seconds_since(start) / static_cast<double>(state.iterations());
    state.counters["ratio_to_480Hz_period"] = per / (1.0 / 480.0);
    state.SetLabel(state.range(0) == 0   ? "layout A"
                   : state.range(0) == 1 ? "layout B"
                                         : "layout C");
}
BENCHMARK(BM_FrameScanAndEncode)->Arg(0)->Arg(1)->Arg(2);

}  // namespace

BENCHMARK_MAIN();
