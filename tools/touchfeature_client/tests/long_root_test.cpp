// The whole chain under a device root whose socket paths do not fit a socket address: touchsim
// serving the driver, palpo reading frames from it, marnet serving a client over the binder and
// reaching the driver. Every socket is reached through the folder's descriptor.
#include "palpo_rig.h"
#include "child_process.h"
#include "temp_device_root.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/un.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

using testsupport::build_path;
using testsupport::ChildProcess;

// A device root of more than 100 characters (made under a long temporary folder).
class LongDeviceRoot : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* tmp = std::getenv("TMPDIR");
        old_tmp_ = tmp ? tmp : "";
        parent_ = (std::filesystem::temp_directory_path() /
                   ("kv-long-root-" + std::to_string(getpid()) + "-" + std::string(70, 'r')))
                          .string();
        std::filesystem::create_directories(parent_);
        setenv("TMPDIR", parent_.c_str(), 1);
        root_ = std::make_unique<testsupport::TempDeviceRoot>();
        if (old_tmp_.empty())
            unsetenv("TMPDIR");
        else
            setenv("TMPDIR", old_tmp_.c_str(), 1);
        ASSERT_GE(root_->path().size(), 100u) << root_->path();
        ASSERT_GE(root_->host("/dev/korvan-touch").size(), sizeof(sockaddr_un::sun_path));
    }
    void TearDown() override {
        root_.reset();
        std::error_code ec;
        std::filesystem::remove_all(parent_, ec);
    }

    // touchsim playing a tap once a client bound the node (then more options).
    void start_touchsim(ChildProcess* sim, const std::vector<std::string>& more) {
        std::vector<std::string> argv = {build_path("sim/touch/touchsim"),
                                         "--root",
                                         root_->path(),
                                         "--rate",
                                         "240",
                                         "--layout",
                                         "C",
                                         "--wait-bind",
                                         "--lockstep",
                                         "--gesture",
                                         "tap"};
        argv.insert(argv.end(), more.begin(), more.end());
        ASSERT_TRUE(sim->start(argv));
        ASSERT_TRUE(touchrig::wait_serving(*sim, 10000)) << sim->stderr_text();
    }

    std::string old_tmp_;
    std::string parent_;
    std::unique_ptr<testsupport::TempDeviceRoot> root_;
};

TEST_F(LongDeviceRoot, PalpoReadsEveryFrameFromTouchsim) {
    ChildProcess sim;
    start_touchsim(&sim, {"--frames", "100"});
    ChildProcess palpo;
    ASSERT_TRUE(palpo.start({build_path("touch/daemon/tools/palpo")},
                            {"DEVICE_ROOT=" + root_->path(), "KV_NO_SCHED_FIFO=1"}));
    ASSERT_EQ(sim.wait(20000), 0) << sim.stderr_text() << palpo.stderr_text();
    EXPECT_NE(sim.stderr_text().find("100 frames played, 100 taken, 0 overflowed"),
              std::string::npos)
            << sim.stderr_text();
    const std::string commands = root_->read_file("/data/touchsim/controller_commands.txt");
    EXPECT_NE(commands.find("mode 1004"), std::string::npos) << commands;
    palpo.signal(SIGINT);
    EXPECT_EQ(palpo.wait(5000), 0) << palpo.stderr_text();
}

TEST_F(LongDeviceRoot, MarnetServesAClientAndReachesTouchsim) {
    ChildProcess sim;
    start_touchsim(&sim, {});
    // Without the daemon library marnet sends the command to the driver itself.
    std::filesystem::remove(root_->host("/odm/lib64/libpalpo.so"));
    ChildProcess marnet;
    ASSERT_TRUE(marnet.start({build_path("touch/touchfeature_v2/touchfeature/default/marnet")},
                             {"DEVICE_ROOT=" + root_->path()}));
    auto client = [&](const std::vector<std::string>& args, std::string* out) {
        std::vector<std::string> argv = {
                build_path("tools/touchfeature_client/touchfeature_client")};
        argv.insert(argv.end(), args.begin(), args.end());
        ChildProcess c;
        if (!c.start(argv, {"DEVICE_ROOT=" + root_->path()})) return -1;
        const int status = c.wait(15000);
        *out = c.stdout_text() + c.stderr_text();
        return status;
    };
    std::string out;
    ASSERT_EQ(client({"getInterfaceVersion"}, &out), 0) << out << marnet.stderr_text();
    EXPECT_EQ(out, "1\n");
    ASSERT_EQ(client({"setModeValue", "0", "0", "1"}, &out), 0) << out << marnet.stderr_text();
    EXPECT_EQ(out, "0\n");
    EXPECT_TRUE(marnet.running()) << marnet.stderr_text();
    EXPECT_EQ(marnet.stderr_text().find("cannot listen"), std::string::npos)
            << marnet.stderr_text();

    marnet.signal(SIGTERM);
    marnet.wait(5000);
    sim.signal(SIGTERM);
    ASSERT_EQ(sim.wait(10000), 0) << sim.stderr_text();
    // Game mode reached the panel: through the daemon marnet hosts (its report-rate command), or
    // straight to the driver when the call came before the hosted daemon had bound the node.
    const std::string commands = root_->read_file("/data/touchsim/controller_commands.txt");
    EXPECT_TRUE(commands.find("touch_id 0 write cmd 0 mode 1011") != std::string::npos ||
                commands.find("touch_id 0 exchange cmd 0 mode 0 size 1 values 1") !=
                        std::string::npos)
            << commands;
}

}  // namespace
