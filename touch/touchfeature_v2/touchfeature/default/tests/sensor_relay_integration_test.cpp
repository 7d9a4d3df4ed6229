// The sensor relay as processes: sensorsim serves the sensor manager, marnet relays its events as
// mode-28 commands to the touch driver served by this test, which also sends the panel's suspend
// and resume notices.
#include "child_process.h"
#include "device_server.h"
#include "temp_device_root.h"
#include "touchsim/touch_driver.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using testsupport::build_path;
using testsupport::ChildProcess;

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// A device root with the touch driver served here; sensorsim and marnet started on demand.
class RelayRig {
  public:
    // Kept apart from construction because the ASSERT macros return from the function on failure,
    // which a constructor does not allow. Call it before starting any process: the library must be
    // gone and the nodes served by then.
    void init() {
        std::filesystem::remove(root_.host("/odm/lib64/libpalpo.so"));  // commands to the driver
        driver_ = touchsim::TouchDriver::create();
        for (auto& [path, node] : driver_->nodes()) ASSERT_TRUE(server_.serve(path, node)) << path;
    }
    // Stops marnet before the sensor service and the driver it uses. Either process may not have
    // been started, as in the case without a sensor manager, so the pid is checked first.
    ~RelayRig() {
        for (ChildProcess* p : {&marnet_, &sensors_})
            if (p->pid() > 0) {
                p->signal(SIGTERM);
                p->wait(5000);
            }
        server_.stop();
    }
    // An empty script means that no script option is passed; the remaining arguments go to
    // sensorsim as they are.
    void start_sensors(const std::vector<std::string>& args, const std::string& script = "") {
        std::vector<std::string> argv = {build_path("sim/sensors/sensorsim"), "--root",
                                         root_.path()};
        if (!script.empty()) {
            // The temporary stream is closed at the end of this statement, so the script is
            // complete on disk before sensorsim starts.
            std::ofstream(root_.path() + "/sensors.txt") << script;
            argv.insert(argv.end(), {"--script", root_.path() + "/sensors.txt"});
        }
        argv.insert(argv.end(), args.begin(), args.end());
        ASSERT_TRUE(sensors_.start(argv));
        // marnet looks for the sensor manager during its own start, so callers need sensorsim
        // ready before they launch marnet.
        ASSERT_TRUE(
                testsupport::wait_until([&] { return sensors_.stdout_text() == "ready\n"; }, 10000))
                << sensors_.stderr_text();
    }
    void start_marnet() {
        ASSERT_TRUE(marnet_.start({build_path("touch/touchfeature_v2/touchfeature/default/marnet")},
                                  {"KV_LOG_QUIET=0"}));
        ASSERT_TRUE(testsupport::wait_until([&] { return logged("Add TouchFeatureImpl Service!"); },
                                            10000));
    }
    // Searches everything logged since the start, so a line from an earlier step matches too. A
    // repeated message cannot be used to detect its second occurrence.
    bool logged(const std::string& line) { return contains(marnet_.stderr_text(), line); }
    bool wait_logged(const std::string& line) {
        return testsupport::wait_until([&] { return logged(line); }, 10000);
    }
    // sensorsim's record of enable and disable calls, mixed in order with the script's events. The
    // number after "queues" tells how many event queues an event went to.
    std::string calls() { return root_.read_file("/data/sensorsim/calls.txt"); }
    bool wait_calls(const std::string& line) {
        return testsupport::wait_until([&] { return contains(calls(), line); }, 10000);
    }
    // The values of the mode-28 commands the driver received, in order.
    std::vector<int> sensor_values() {
        std::vector<int> values;
        // Commands of other modes, such as the mode 5 command a test sends through the client, are
        // left out.
        for (const auto& c : driver_->controller_commands())
            if (c.record.mode == 28 && c.record.cmd == 0) values.push_back(c.record.value[0]);
        return values;
    }
    // Queues a mode-27 record on touch id 0, where 1 stands for suspended and 0 for resumed.
    void notice(int32_t suspended) {
        touchsim::CommandRecord r;
        r.mode = 27;
        r.size = 1;
        r.value[0] = suspended;
        driver_->push_record(r, 0);
    }

    testsupport::TempDeviceRoot root_;
    std::shared_ptr<touchsim::TouchDriver> driver_;
    devseam::DeviceServer server_;
    ChildProcess sensors_;
    ChildProcess marnet_;
};

// The rig is a base class, so its destructor stops the processes after each test and no TearDown
// is needed.
class SensorRelay : public ::testing::Test, protected RelayRig {
  protected:
    void SetUp() override { init(); }
};

// The script and the test take turns: the script waits for the sensors to be switched off and on,
// while the test waits for the script's events to appear in the call record before sending the
// next panel notice.
TEST_F(SensorRelay, EventsBecomeModeValuesAndTheSensorsFollowThePanel) {
    // A number in a trailing comment is the value expected at the driver; lines with no number
    // expect no command. Of twelve events seven produce one: 0.9 gives 129, 0.2 and 2.6 give 130,
    // then 2.4, -3.0 and 1e30 give 2, 0 and 128, and the last gives 3.
    const std::string script =
            "wait-enabled 0x01FA265D\n"
            "event 0x01FA265D 0.9 0\n"  // 129
            "sleep 20\nevent 0x01FA265D 1.2 0\n"
            "sleep 20\nevent 0x01FA265D 0.2 0\n"  // 130
            "sleep 20\nevent 0x01FA265D 2.6 0\n"  // 130
            "sleep 20\nevent 0x01FA26B0 7 0.01\n"
            "sleep 20\nevent 0x01FA26B0 2.4 1.0\n"   // 2
            "sleep 20\nevent 0x01FA26B0 -3.0 1.0\n"  // 0
            "sleep 20\nevent 0x01FA26B0 nan 1.0\n"
            "sleep 20\nevent 0x01FA26B0 1e30 1.0\n"  // 128
            "wait-disabled 0x01FA265D\n"
            "event 0x01FA26B0 5 1.0\n"  // nobody listens
            "wait-enabled 0x01FA265D\n"
            "event 0x01FA26B0 128 1.0\n"
            "sleep 20\nevent 0x01FA26B0 3 1.0\n";  // 3
    start_sensors({}, script);
    start_marnet();
    ASSERT_TRUE(
            wait_logged("E/[AIDL] TouchFeatureSensor: SensorService: SensorService init complete"));
    // A first command opens and binds touch node 0; from then on its notices are heard.
    ASSERT_TRUE(wait_calls("event 0x01FA26B0 1e30 1.0 queues 1\n")) << sensors_.stderr_text();
    ChildProcess client;
    ASSERT_TRUE(client.start({build_path("tools/touchfeature_client/touchfeature_client"),
                              "setModeValue", "0", "5", "1"}));
    ASSERT_EQ(client.wait(10000), 0);
    // The two descriptors are the notification thread's own wake descriptor and touch node 0, so
    // from here a notice on that node is picked up.
    ASSERT_TRUE(wait_logged("poll common data fd n = 2"));
    notice(1);  // suspended
    // Zero queues proves that the event was sent while the sensors were off. Resuming before this
    // line appears could switch them on again too early.
    ASSERT_TRUE(wait_calls("event 0x01FA26B0 5 1.0 queues 0\n")) << sensors_.stderr_text();
    notice(0);  // resumed
    ASSERT_TRUE(testsupport::wait_until([&] { return sensor_values().size() == 7u; }, 10000))
            << marnet_.stderr_text();

    // The whole list is compared, so an extra, missing or reordered value fails. The 5 sent during
    // suspension must not appear.
    EXPECT_EQ(sensor_values(), (std::vector<int>{129, 130, 130, 2, 0, 128, 3}));
    // Everything recorded before the first event is the initial switch-on: the hand sensor
    // 0x01FA26B0 first, then the recline sensor 0x01FA265D, each exactly once.
    EXPECT_EQ(calls().substr(0, calls().find("event")),
              "enable 0x01FA26B0 400000 0 0\nenable 0x01FA265D 1000000 0 0\n");
    // Matched as one unbroken block, so no other call may come between the switch-off, the unheard
    // event and the switch-on. Both directions handle the hand sensor first.
    EXPECT_TRUE(contains(calls(),
                         "disable 0x01FA26B0 0\ndisable 0x01FA265D 0\n"
                         "event 0x01FA26B0 5 1.0 queues 0\n"
                         "enable 0x01FA26B0 400000 0 0\nenable 0x01FA265D 1000000 0 0\n"))
            << calls();
    EXPECT_TRUE(logged("I/[AIDL] TouchFeatureSensor: onEvent: send recline detect result 129"));
    EXPECT_TRUE(logged("I/[AIDL] TouchFeatureSensor: onEvent: send hand detect result 128"));
}

// One failure scenario. run_sensorsim alone decides whether the simulator is started; an empty
// argument list with it set would run the simulator with its defaults. The calls field is compared
// only when the simulator ran.
struct SetUpCase {
    const char* name;
    std::vector<std::string> sensorsim_args;  // empty name list: no sensorsim at all
    bool run_sensorsim;
    const char* calls;     // what the sensor service recorded
    const char* log_line;  // what marnet logged
    const char* not_logged;
};

TEST(SensorRelaySetUp, SetUpAndSwitchFailures) {
    // The log prints sensor ids in decimal: 0x01FA265D is 33171037 and 0x01FA26B0 is 33171120. A
    // hand sensor that is absent from the list is passed over and recline is still enabled,
    // whereas a refused hand sensor ends the switch before recline is tried.
    const SetUpCase cases[] = {
            {"no sensor manager",
             {},
             false,
             "",
             "E/[AIDL] TouchFeatureSensor: SensorService: get sensormanager failed",
             "init complete"},
            {"no event queue",
             {"--fail-queue"},
             true,
             "",
             "E/[AIDL] TouchFeatureSensor: SensorService: createEventQueue error",
             "init complete"},
            {"no hand sensor",
             {"--sensor", "0x01FA265D:recline"},
             true,
             "enable 0x01FA265D 1000000 0 0\n",
             "I/[AIDL] TouchFeatureSensor: enableSensorService: enable sensor 33171037",
             "sensor error"},
            {"hand refused",
             {"--fail-enable", "0x01FA26B0"},
             true,
             "enable 0x01FA26B0 400000 0 5\n",
             "E/[AIDL] TouchFeatureSensor: enableSensorService: enable sensor error, sensor type: "
             "33171120",
             "enable sensor 33171037"},
            {"list refused",
             {"--fail-list"},
             true,
             "",
             "E/[AIDL] TouchFeatureSensor: getDefaultSensor: Failed to get sensor list",
             "enable sensor"},
    };
    for (const SetUpCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new rig for each case gives it its own device root, call record and processes, all
        // taken down at the end of the iteration.
        RelayRig rig;
        rig.init();
        if (c.run_sensorsim) rig.start_sensors(c.sensorsim_args);
        rig.start_marnet();
        ASSERT_TRUE(rig.wait_logged(c.log_line)) << rig.marnet_.stderr_text();
        // The first switch is done before the binder pool is joined; a command shows it is over.
        ChildProcess client;
        ASSERT_TRUE(client.start({build_path("tools/touchfeature_client/touchfeature_client"),
                                  "getInterfaceVersion"}));
        ASSERT_EQ(client.wait(10000), 0);
        // Checking for an absent line means something only once the set-up is over, which is why
        // the client's answer is awaited first.
        EXPECT_FALSE(rig.logged(c.not_logged)) << rig.marnet_.stderr_text();
        if (c.run_sensorsim) {
            // An exact match, so an unexpected extra enable or disable call fails the case as
            // well.
            EXPECT_EQ(rig.calls(), c.calls);
        }
    }
}

}  // namespace
