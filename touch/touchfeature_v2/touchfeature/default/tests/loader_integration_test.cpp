// marnet hosting the touch daemon, as processes: touchsim serves the touch driver, marnet loads
// the daemon library from the device root, touchfeature_client calls the service. The daemon's
// start-up is seen in the simulator's records; the load failures in the telemetry events file,
// with every command then on the driver.
#include "palpo_rig.h"
#include "child_process.h"
#include "temp_device_root.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using testsupport::build_path;
using testsupport::ChildProcess;

const std::string kMarnet = "touch/touchfeature_v2/touchfeature/default/marnet";
const std::string kClient = "tools/touchfeature_client/touchfeature_client";
const std::string kStubs = "touch/touchfeature_v2/touchfeature/default/tests/";

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// One device root with touchsim and marnet on it.
class Rig {
  public:
    void start(const std::vector<std::string>& sim_args,
               const std::vector<std::string>& marnet_env = {}) {
        std::vector<std::string> argv = {build_path("sim/touch/touchsim"), "--root", root_.path()};
        argv.insert(argv.end(), sim_args.begin(), sim_args.end());
        ASSERT_TRUE(sim_.start(argv));
        ASSERT_TRUE(touchrig::wait_serving(sim_, 10000)) << sim_.stderr_text();
        std::vector<std::string> env = {"KV_LOG_QUIET=0"};
        env.insert(env.end(), marnet_env.begin(), marnet_env.end());
        ASSERT_TRUE(marnet_.start({build_path(kMarnet)}, env));
        ASSERT_TRUE(testsupport::wait_until([&] { return call({"getInterfaceVersion"}) == "1\n"; },
                                            10000))
                << marnet_.stderr_text();
    }
    // The client's standard output, or "failed ..." with its error text.
    std::string call(const std::vector<std::string>& args) {
        std::vector<std::string> argv = {build_path(kClient)};
        argv.insert(argv.end(), args.begin(), args.end());
        ChildProcess c;
        if (!c.start(argv)) return "failed to start";
        const int status = c.wait(15000);
        return status == 0 ? c.stdout_text() : "failed " + c.stderr_text();
    }
    bool marnet_logged(const std::string& line) {
        return testsupport::wait_until([&] { return contains(marnet_.stderr_text(), line); },
                                       10000);
    }
    // Ends the simulator (which writes its records) and the service.
    void stop() {
        sim_.signal(SIGTERM);
        EXPECT_EQ(sim_.wait(15000), 0) << sim_.stderr_text();
        marnet_.signal(SIGTERM);
        marnet_.wait(5000);
    }
    std::string commands() { return root_.read_file("/data/touchsim/controller_commands.txt"); }
    std::string events() { return root_.read_file("/data/vendor/vantlog/events.txt"); }

    testsupport::TempDeviceRoot root_;
    ChildProcess sim_;
    ChildProcess marnet_;
};

class HostedDaemon : public ::testing::Test, protected Rig {};

TEST_F(HostedDaemon, DaemonRunsInsideTheServiceAndTakesItsCommands) {
    // The simulator plays until stop(): however long the start-up takes, the daemon's node is
    // there for every call.
    start({"--rate", "240", "--layout", "C", "--wait-bind", "--gesture", "swipe"});
    ASSERT_TRUE(marnet_logged("D/[AIDL] TouchFeatureReport: thp_daemon_cmd_process found!"));
    // Until its start-up has finished the daemon leaves records to the driver; its answer text
    // for feature 1040 says it is ready.
    ASSERT_TRUE(testsupport::wait_until(
            [&] {
                return call({"getModeCurValueString", "0", "1040"}) == "begin1 1040 18 end1\n";
            },
            10000));
    // Game mode on, then read back: both answered by the daemon, neither exchanged with the
    // driver.
    EXPECT_EQ(call({"setModeValue", "0", "0", "1"}), "0\n");
    EXPECT_EQ(call({"getModeCurValue", "0", "0"}), "1\n");
    EXPECT_TRUE(marnet_logged("user_cmd_set_cur_value:game mode:1"));
    stop();

    const std::string sent = commands();
    EXPECT_TRUE(contains(sent, "touch_id 0 write cmd 0 mode 1004 size 1 values 1\n")) << sent;
    EXPECT_TRUE(contains(sent, "touch_id 0 write cmd 0 mode 1011 size 1 values 240\n")) << sent;
    EXPECT_FALSE(contains(sent, "exchange cmd 0 mode 0 ")) << sent;
    EXPECT_FALSE(contains(sent, "exchange cmd 1 mode 0 ")) << sent;
    EXPECT_TRUE(contains(root_.read_file("/data/touchsim/driver_files.txt"),
                         "tp_fw_version 2023.11.07-0001-0001 base ini "));
    EXPECT_EQ(events(), "");
    EXPECT_FALSE(contains(marnet_.stderr_text(), "open palpo so failed!"));
}

struct FailureCase {
    const char* name;
    const char* library;  // stub copied over libpalpo.so; "" removes it; nullptr keeps it
    bool break_configuration;
    const char* env;
    const char* log_line;
    const char* event;  // "" when nothing may be recorded
};

TEST_F(HostedDaemon, LoadFailuresAreReportedAndCommandsGoToTheDriver) {
    const FailureCase cases[] = {
            {"no library", "", false, "", "E/[AIDL] TouchFeatureReport: open palpo so failed!",
             "912001004 panel_id=0 fault_name=TpThpInitFail error_code=-1\n"},
            {"no thp_daemon_main", "palpo_stub_none.so", false, "",
             "E/[AIDL] TouchFeatureReport: thp_daemon_main not found! error: ",
             "912001004 panel_id=0 fault_name=TpThpInitFail error_code=-2\n"},
            {"no thp_daemon_cmd_process", "palpo_stub_main_only.so", false, "",
             "E/[AIDL] TouchFeatureReport: thp_daemon_cmd_process not found! error: ",
             "912001004 panel_id=0 fault_name=TpThpInitFail error_code=-2\n"},
            {"daemon start-up fails", nullptr, true, "",
             "E/[AIDL] TouchFeatureReport: thp hal init failed",
             "912001004 panel_id=0 fault_name=TpThpInitFail error_code=3\n"},
            {"telemetry refused", "", false, "KV_VANTLOG_RESULT=-5",
             "E/[AIDL] TouchFeatureReport: Couldn't sendEvent to Vantlog! rc = -5", ""},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        const std::string lib = rig.root_.host("/odm/lib64/libpalpo.so");
        if (c.library != nullptr) std::filesystem::remove(lib);
        if (c.library != nullptr && *c.library != '\0')
            std::filesystem::copy_file(build_path(kStubs + c.library), lib);
        if (c.break_configuration)
            for (const char* cfg : {"korvan_touch_18x40.cfg", "korvan_touch_hw_only.cfg"})
                std::filesystem::remove(rig.root_.host(std::string("/odm/firmware/") + cfg));
        std::vector<std::string> env;
        if (*c.env != '\0') env.push_back(c.env);
        rig.start({"--rate", "120", "--gesture", "tap"}, env);
        ASSERT_TRUE(rig.marnet_logged(c.log_line)) << rig.marnet_.stderr_text();
        EXPECT_EQ(rig.call({"setModeValue", "0", "0", "1"}), "0\n");
        rig.stop();
        EXPECT_EQ(rig.events(), c.event);
        EXPECT_TRUE(contains(rig.commands(), "touch_id 0 exchange cmd 0 mode 0 size 1 values 1\n"))
                << rig.commands();
    }
}

// The names of a process's threads.
std::vector<std::string> thread_names(pid_t pid) {
    std::vector<std::string> names;
    std::error_code error;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        names.push_back(name);
    }
    return names;
}

// What a process's descriptors are, one line each, without what differs from one process to
// another of the same kind (inode numbers, the random part of temporary names).
std::vector<std::string> descriptors(pid_t pid) {
    static const std::regex inode(R"(:\[[0-9]+\])");
    static const std::regex temporary(R"(^(/tmp/kv-[a-z-]+)-[A-Za-z0-9]{6})");
    std::vector<std::string> fds;
    std::error_code error;
    const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
    for (const auto& entry : std::filesystem::directory_iterator(dir, error)) {
        std::error_code link_error;
        const auto target = std::filesystem::read_symlink(entry.path(), link_error);
        const std::string kind = std::regex_replace(link_error ? "?" : target.string(), inode, ":");
        fds.push_back(std::regex_replace(kind, temporary, "$1"));
    }
    std::sort(fds.begin(), fds.end());
    return fds;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& l : lines) text += l + "\n";
    return text;
}

// A daemon whose start-up fails inside the service (here the algorithm cannot hold the panel of
// the configuration, after the frame reader, the save-log writer, the key-dump thread and the
// command socket were started) leaves no thread of its own and no descriptor behind: the service
// then holds what a service without the daemon library holds, and goes on, commands to the
// driver.
TEST_F(HostedDaemon, FailedDaemonStartLeavesNothingBehindInTheService) {
    Rig without;  // the same service without the daemon library
    std::filesystem::remove(without.root_.host("/odm/lib64/libpalpo.so"));
    without.start({"--rate", "120", "--gesture", "tap"});
    ASSERT_TRUE(without.marnet_logged("E/[AIDL] TouchFeatureReport: open palpo so failed!"));

    Rig with;
    const std::string cfg = with.root_.host("/odm/firmware/korvan_touch_18x40.cfg");
    std::string text;
    {
        std::ifstream in(cfg);
        std::stringstream all;
        all << in.rdbuf();
        text = all.str();
    }
    const std::pair<const char*, const char*> changes[] = {
            {"    hal_col_num = 40\n", "    hal_col_num = 60\n"},  // beyond 50 lines a side
            {"    hal_row_num = 18\n", "    hal_row_num = 10\n"},
            {"    hal_node_num = 720\n", "    hal_node_num = 600\n"},
            {"    hal_snode_num = 58\n", "    hal_snode_num = 70\n"},
            {"    dump_frame_cnt = 0\n", "    dump_frame_cnt = 200\n"},
            {"    save_log_mode = 0\n", "    save_log_mode = 1\n"},
    };
    for (const auto& [from, to] : changes) {
        const size_t at = text.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        text.replace(at, std::strlen(from), to);
    }
    std::ofstream(cfg, std::ios::trunc) << text;
    std::filesystem::create_directories(with.root_.host("/data/vendor/bsplog/touch"));
    with.start({"--rate", "120", "--gesture", "tap"});
    ASSERT_TRUE(with.marnet_logged("E/[AIDL] TouchFeatureReport: thp hal init failed"))
            << with.marnet_.stderr_text();
    EXPECT_TRUE(contains(with.marnet_.stderr_text(),
                         "thp_daemon_init:err algorithm initialisation failed"));

    const pid_t pid = with.marnet_.pid();
    // The loader thread ends once it has sent the telemetry event.
    const auto daemon_threads = [&] {
        std::vector<std::string> left;
        for (const std::string& name : thread_names(pid))
            if (name.rfind("touch-", 0) == 0 || name == "palpo") left.push_back(name);
        return left;
    };
    EXPECT_TRUE(testsupport::wait_until([&] { return daemon_threads().empty(); }, 10000))
            << joined(daemon_threads());
    // Connections of the clients that called either service close in their own time.
    EXPECT_TRUE(testsupport::wait_until(
            [&] { return descriptors(pid) == descriptors(without.marnet_.pid()); }, 10000))
            << "with the failed daemon:\n"
            << joined(descriptors(pid)) << "without the daemon library:\n"
            << joined(descriptors(without.marnet_.pid()));
    EXPECT_EQ(with.call({"setModeValue", "0", "0", "1"}), "0\n");
    with.stop();
    without.stop();
    EXPECT_EQ(with.events(), "912001004 panel_id=0 fault_name=TpThpInitFail error_code=2\n");
    EXPECT_TRUE(contains(with.commands(), "touch_id 0 exchange cmd 0 mode 0 size 1 values 1\n"))
            << with.commands();
}

}  // namespace
