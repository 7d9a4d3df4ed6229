#include "daemon_env.h"

#include "child_process.h"
#include "driver_fixture.h"
#include "kinora_seam.h"
#include "log_sink.h"
#include "touchsim/input_device.h"

#include <pthread.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace {

std::atomic<kinora_cmd_func> g_models_callback{nullptr};

}  // namespace

// Models stand-in: the status callback runs on the caller's thread, as the library may do it.
extern "C" int initKinora(int, int, kinora_cmd_func callback) {
    g_models_callback.store(callback);
    if (callback != nullptr) callback(5);
    return 0;
}
extern "C" void updateData(int*, int) {}
extern "C" void updateSuspendStatus(bool suspend) {
    if (kinora_cmd_func callback = g_models_callback.load()) callback(suspend ? 0 : 5);
}

namespace cmdtest {
namespace {

struct Env {
    Env() {
        setenv("KV_NO_SCHED_FIFO", "1", 1);
        // The touch screen the driver registers, which the daemon writes its events into.
        std::filesystem::create_directories(fx.root.host("/dev/input"));
        input = touchsim::InputDevice::create(touchsim::InputDeviceConfig::touchscreen());
        input->attach("/dev/input/event2");
        pthread_t t;
        pthread_create(
                &t, nullptr,
                [](void*) -> void* {
                    thp_daemon_main();
                    return nullptr;
                },
                nullptr);
        pthread_detach(t);
        testsupport::wait_until(
                [&] {
                    for (const auto& c : fx.driver->controller_commands())
                        if (c.record.mode == 1004) return true;
                    return false;
                },
                10000);
        thp_cmd_lock();  // start-up holds it until it is complete
        snapshot = *thp_daemon_param();
        thp_cmd_unlock();
    }
    LogSink sink;  // keeps the test output short
    DriverFixture fx;
    std::shared_ptr<touchsim::InputDevice> input;
    touch_param snapshot;
};

Env& env() {
    static Env* e = new Env();  // never destroyed: the daemon's threads run to the end
    return *e;
}

}  // namespace

touchsim::TouchDriver& driver() {
    return *env().fx.driver;
}
touch_param* param() {
    return thp_daemon_param();
}

common_data record(uint8_t cmd, uint16_t mode, int32_t value, uint16_t size) {
    common_data d;
    std::memset(&d, 0, sizeof d);
    d.cmd = cmd;
    d.mode = mode;
    d.size = size;
    d.value[0] = value;
    return d;
}

Outcome process(common_data data) {
    Outcome o;
    o.data = data;
    o.result = thp_daemon_cmd_process(&o.data, &o.forward);
    return o;
}

std::string answer_text(const common_data& data) {
    const char* text = reinterpret_cast<const char*>(data.value);
    return std::string(text, strnlen(text, sizeof data.value));
}

std::vector<touchsim::CommandRecord> commands_of(uint16_t mode) {
    std::vector<touchsim::CommandRecord> out;
    for (const auto& c : driver().controller_commands())
        if (c.record.mode == mode) out.push_back(c.record);
    return out;
}

std::vector<touchsim::CommandRecord> answer_file_writes() {
    return driver().ic_cmd_data_writes();
}

void DaemonTest::SetUp() {
    Env& e = env();
    ASSERT_EQ(e.snapshot.hw_project_copy.hw_info_valid, 1) << "the daemon did not start";
    thp_cmd_lock();
    *thp_daemon_param() = e.snapshot;
    thp_cmd_unlock();
    thp_cmd_state_reset();
    e.fx.driver->clear_records();
}

}  // namespace cmdtest

namespace {

// The daemon's threads run until the process ends: leave without running static destructors
// under them.
class QuickExit : public ::testing::Environment {
  public:
    void TearDown() override {
        testsupport::end_test_process(
                ::testing::UnitTest::GetInstance()->failed_test_count() > 0 ? 1 : 0);
    }
};

::testing::Environment* const kQuickExit = ::testing::AddGlobalTestEnvironment(new QuickExit);

}  // namespace

// Under ThreadSanitizer a race report ends the program with a failure at once: the program leaves
// through _exit, which skips the sanitizer's own exit status.
extern "C" __attribute__((visibility("default"), used)) const char* __tsan_default_options();
extern "C" const char* __tsan_default_options() {
    return "halt_on_error=1";
}
