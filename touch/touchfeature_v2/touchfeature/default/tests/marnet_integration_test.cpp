// marnet as a process, framework clients as touchfeature_client processes, the touch driver
// served by touchsim (or by this test when it must script the driver's answers), all under a
// temporary device root.
#include "palpo_rig.h"
#include "child_process.h"
#include "device_server.h"
#include "temp_device_root.h"
#include "touchsim/touch_driver.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using testsupport::build_path;
using testsupport::ChildProcess;

// What one client run left behind: its exit status and everything it printed. A status of -1 with
// "not started" in err means the process could not be launched.
struct ClientResult {
    int status;
    std::string out;
    std::string err;
};

// Runs the client to its end, waiting at most 15 seconds, so a call that needs to act while the
// client is still waiting must start its own ChildProcess instead.
ClientResult client(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {build_path("tools/touchfeature_client/touchfeature_client")};
    argv.insert(argv.end(), args.begin(), args.end());
    ChildProcess c;
    if (!c.start(argv)) return {-1, "", "not started"};
    int status = c.wait(15000);
    return {status, c.stdout_text(), c.stderr_text()};
}

// Reads the bytes unchanged; a file that cannot be opened gives an empty string, which then shows
// up as a mismatch in the caller's comparison.
std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

class MarnetProcess : public ::testing::Test {
  protected:
    // Without the daemon library unless asked for: every command then reaches the driver.
    void start_marnet(bool with_daemon = false) {
        // Has to happen before the process starts, because the service looks for the library while
        // it is coming up.
        if (!with_daemon) std::filesystem::remove(root_.host("/odm/lib64/libpalpo.so"));
        ASSERT_TRUE(marnet_.start({build_path("touch/touchfeature_v2/touchfeature/default/marnet")},
                                  {"KV_LOG_QUIET=0"}));
        // The service is up once it answers.
        ClientResult r = client({"getInterfaceVersion"});
        ASSERT_EQ(r.status, 0) << r.err << marnet_.stderr_text();
        ASSERT_EQ(r.out, "1\n");
    }
    void TearDown() override {
        // A test may end before marnet was started, and then there is no process to signal or wait
        // for.
        if (marnet_.pid() > 0) {
            marnet_.signal(SIGTERM);
            marnet_.wait(5000);
        }
    }

    testsupport::TempDeviceRoot root_;
    ChildProcess marnet_;
};

// Follows commands through the whole chain: client process, marnet, touchsim, and the text file
// touchsim keeps of what it received. The simulator must be serving before marnet starts and must
// have ended before the file is read.
TEST_F(MarnetProcess, GameModeAndLimitsReachTouchsimAsRecords) {
    ChildProcess sim;
    ASSERT_TRUE(sim.start(
            {build_path("sim/touch/touchsim"), "--root", root_.path(), "--gesture", "tap"}));
    ASSERT_TRUE(touchrig::wait_serving(sim, 10000)) << sim.stderr_text();
    start_marnet();

    struct Call {
        std::vector<std::string> args;
        const char* out;
    };
    const Call calls[] = {
            {{"setModeValue", "0", "0", "1"}, "0\n"},      // game mode on
            {{"getModeMaxValue", "0", "5"}, "0\n"},        // code 3: get maximum
            {{"getModeMinValue", "0", "5"}, "0\n"},        // code 4: get minimum
            {{"setModeValue", "0", "10000", "3"}, "0\n"},  // not sent
    };
    // Each client run finishes before the next begins, so the order of the lines in the file is
    // fixed and can be compared as a list.
    for (const auto& c : calls) {
        ClientResult r = client(c.args);
        EXPECT_EQ(r.status, 0) << c.args[0] << ": " << r.err;
        EXPECT_EQ(r.out, c.out) << c.args[0];
    }

    sim.signal(SIGTERM);
    // Waiting for a clean exit ensures that the simulator has finished writing its command file
    // before it is read.
    ASSERT_EQ(sim.wait(10000), 0) << sim.stderr_text();
    std::istringstream lines(read_text(root_.path() + "/data/touchsim/controller_commands.txt"));
    std::vector<std::string> commands;
    for (std::string line; std::getline(lines, line);) commands.push_back(line);
    // Four calls leave three lines: setting mode 10000 answers 0 to the client like the others,
    // but no command for it reaches the driver.
    EXPECT_EQ(commands, (std::vector<std::string>{
                                "touch_id 0 exchange cmd 0 mode 0 size 1 values 1",
                                "touch_id 0 exchange cmd 4 mode 5 size 1 values 0",
                                "touch_id 0 exchange cmd 3 mode 5 size 1 values 0",
                        }));
    // No daemon library in this service: every command went to the driver.
    EXPECT_NE(marnet_.stderr_text().find("E/[AIDL] TouchFeatureReport: open palpo so failed!"),
              std::string::npos);
}

// The driver served from this process, so that its answers can be scripted.
class ScriptedDriver : public MarnetProcess {
  protected:
    // The handler is in place and all nodes are served before marnet starts, so the service never
    // meets a missing node or an unscripted answer.
    void SetUp() override {
        driver_ = touchsim::TouchDriver::create();
        // Command 1 on mode 10 answers 4242, and command 5 fills four values with -i - 1, giving
        // -1, -2, -3, -4. Other commands keep their values as sent, and each one returns 0.
        driver_->set_exchange_handler([](touchsim::CommandRecord& r) {
            if (r.cmd == 1 && r.mode == 10) r.value[0] = 4242;
            if (r.cmd == 5)
                for (int i = 0; i < 4; ++i) r.value[i] = -i - 1;
            return 0;
        });
        for (auto& [path, node] : driver_->nodes()) ASSERT_TRUE(server_.serve(path, node)) << path;
        start_marnet();
    }
    // marnet goes first, so it is no longer using the nodes when the server behind them stops.
    void TearDown() override {
        MarnetProcess::TearDown();
        server_.stop();
    }

    std::shared_ptr<touchsim::TouchDriver> driver_;
    devseam::DeviceServer server_;
};

// Mixes calls that reach the driver with calls the service refuses, and uses the driver's command
// list to tell them apart.
TEST_F(ScriptedDriver, AnswersComeBackToTheClient) {
    ClientResult r = client({"getModeCurValue", "0", "10"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "4242\n");
    r = client({"getModeValue", "0", "77"});
    EXPECT_EQ(r.out, "-1 -2 -3 -4\n");
    r = client({"getModeCurValueString", "0", "10"});
    EXPECT_EQ(r.out, "4242\n");
    // Touch id 2 is refused with a service-specific error, where the same call on touch id 0
    // succeeded just before.
    r = client({"getModeCurValueString", "2", "10"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("service-specific -1"), std::string::npos) << r.err;
    r = client({"setModeLongValue", "1", "2010", "128"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("exception -38"), std::string::npos) << r.err;

    auto commands = driver_->controller_commands();
    // Five calls were made but only three commands arrived: the two current-value reads and
    // getModeValue. The string call for touch id 2 and the long-value call failed without reaching
    // the driver. The size is asserted first because the lines below index into the list.
    ASSERT_EQ(commands.size(), 3u);
    EXPECT_EQ(commands[0].record.cmd, 1);
    EXPECT_EQ(commands[1].record.cmd, 5);
    EXPECT_EQ(commands[1].record.mode, 77);
}

// The text holds line breaks, escaped quotes and a three-byte UTF-8 character, so any re-encoding,
// trimming or reformatting on the way would change the output.
TEST_F(ScriptedDriver, WhiteListIsReturnedByteForByte) {
    const std::string json =
            "{\n  \"com.example.game\": [1, 2],\n  \"note\": \"\xe2\x9c\x93 \\\"q\\\"\"\n}\n";
    // marnet is already running when the file is written, so the content must be read after
    // start-up for this to pass.
    root_.write_file("/odm/etc/touch/vortalistool.json", json);
    ClientResult r = client({"getModeWhiteList", "0", "10000"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, json + "\n");  // the client ends what it prints with a newline
    // Without the mode argument the call yields an empty string even though the file exists,
    // leaving just the client's own newline.
    r = client({"getModeWhiteList", "0"});
    EXPECT_EQ(r.out, "\n");
}

TEST_F(ScriptedDriver, ClientNamesAnOversizedWhiteListAndADeadService) {
    // 512 * 1024 + 1 is 524289 bytes, one more than the 524288 named in the message, so this is
    // the smallest size that is refused.
    root_.write_file("/odm/etc/touch/vortalistool.json", std::string(512 * 1024 + 1, 'w'));
    ClientResult r = client({"getModeWhiteList", "0", "10000"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("getModeWhiteList: the service reported error -1: white list "
                         "/odm/etc/touch/vortalistool.json is larger than 524288 bytes"),
              std::string::npos)
            << r.err;

    // The service dies while the driver holds its command.
    std::atomic<bool> entered{false}, go{false};
    // Replaces the handler from SetUp. It reports that the command has arrived and then holds it
    // until go is set, or for 5 seconds at most, so that a failing test cannot block the driver
    // for good.
    driver_->set_exchange_handler([&](touchsim::CommandRecord&) {
        entered = true;
        testsupport::wait_until([&] { return go.load(); }, 5000);
        return 0;
    });
    // Started directly and not through client(), which would return only after the client had
    // ended, leaving no moment to kill the service.
    ChildProcess c;
    ASSERT_TRUE(c.start({build_path("tools/touchfeature_client/touchfeature_client"),
                         "setModeValue", "0", "0", "1"}));
    // Killing marnet before the command reached the driver could produce a different failure, such
    // as no service found, so the test waits for the handler first.
    ASSERT_TRUE(testsupport::wait_until([&] { return entered.load(); }, 10000));
    // SIGKILL leaves the service no chance to reply. It is confirmed gone before go releases the
    // driver, so no late answer can reach the client.
    marnet_.signal(SIGKILL);
    marnet_.wait(5000);
    go = true;
    EXPECT_EQ(c.wait(15000), 1);
    EXPECT_NE(c.stderr_text().find("setModeValue: the service died before it answered "
                                   "(exception -129, service-specific 0, status -32)"),
              std::string::npos)
            << c.stderr_text();
}

// client() returns only after the client process has exited, so the callback's owner is already
// dead here. The service learns of it asynchronously, hence the wait for its log line.
TEST_F(ScriptedDriver, DeadClientsCallbackIsDropped) {
    ClientResult r = client({"registerCallback", "0", "gamma"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(testsupport::wait_until(
            [&] {
                return marnet_.stderr_text().find("D/[AIDL] TouchFeatureImpl: Client gamma Died") !=
                       std::string::npos;
            },
            5000))
            << marnet_.stderr_text();
}

}  // namespace
