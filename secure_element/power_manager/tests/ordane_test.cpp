// ordane as at boot, with real processes under a temporary device root: the fake NFC service,
// the eSE power driver simulator of one vendor (or none) and the power manager itself.
#include <child_process.h>
#include <temp_device_root.h>
#include <text_count.h>

#include <android/binder_auto_utils.h>
#include <android/binder_manager.h>
#include <cutils/properties.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <csignal>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using testsupport::count_of;

// Both UUIDs are what the tests expect ordane to use as the second name for the application, once
// loading it by its service name has failed.
const char kArvUuid[] = "05B04A44-BF30-42DF-9E2F-B366B980ED19";
const char kOmbUuid[] = "FD719D50-FFFB-11EB-9A03-0242AC130003";
const char kImages[] = "/vendor/firmware_mnt/image";

// Each test starts the helper processes it needs, adds images, then calls run_ordane and compares
// the log, the recorded loads and ioctls, and the property. The helpers use ASSERT macros, so they
// must return void, and a failure in one ends only that helper, not the test calling it.
class OrdaneTest : public ::testing::Test {
  protected:
    // Starts the eSE driver simulator ("arv", "omb" or "" for none) with its faults.
    void start_driver(const std::string& node, int failures = 0) {
        // An empty name leaves driver_ null and no node in the device root.
        if (node.empty()) return;
        driver_ = std::make_unique<testsupport::ChildProcess>();
        ASSERT_TRUE(driver_->start({testsupport::build_path("sim/secure_element/ese_driver_sim"),
                                    "--root", root_.path(), "--node", node, "--fail-power-on",
                                    std::to_string(failures)}));
        // Must give the same path as the simulator's own driver table, or the wait below runs out.
        std::string path = node == "arv" ? "/dev/arv-nci" : "/dev/omb_spi_gpio";
        // The simulator creates the node some time after it starts. Waiting for it here means that
        // ordane, started later, finds the node on its first probe.
        ASSERT_TRUE(testsupport::wait_until(
                [&] { return access(root_.host(path).c_str(), F_OK) == 0; }, 10000));
    }
    // Returns once the service has printed "serving", so ordane's short lookup does not race with
    // its start. A test that wants the service to be missing leaves this call out.
    void start_nfc() {
        nfc_ = std::make_unique<testsupport::ChildProcess>();
        ASSERT_TRUE(nfc_->start({testsupport::build_path("platform/hidl/nfc/nfc_fake_service")},
                                {"KV_LOG_QUIET=1"}));
        ASSERT_TRUE(testsupport::wait_until(
                [&] { return nfc_->stdout_text().find("serving") != std::string::npos; }, 10000));
    }
    // The loads expected below succeed (0) just for names added here and give -1 for others, so
    // the file name decides the result.
    void add_image(const std::string& name) {
        root_.write_file(std::string(kImages) + "/" + name + ".mbn", "image");
    }
    // Starts ordane and waits until its boot sequence has ended with `last_line` in its log.
    void run_ordane(const std::string& last_line, std::vector<std::string> env = {}) {
        // These settings are appended to those the test passes in, so a test adds faults through
        // `env` and still gets the short waits.
        env.push_back("KV_LOG_QUIET=0");  // the log on standard error is what is checked
        // calvet_test shows the real wait to be 500000 microseconds; 2000 is 2 ms, which keeps
        // repeated probing well inside the 20 second limit below.
        env.push_back("KV_ESE_RETRY_US=2000");
        env.push_back("KV_HIDL_GET_SERVICE_TIMEOUT_MS=300");
        ASSERT_TRUE(ordane_.start({testsupport::build_path("secure_element/power_manager/ordane")},
                                  env));
        // Also stops when ordane has exited, so a crash does not cost the full 20 seconds. An exit
        // without the awaited line passes this assertion too, and the expectations after the call
        // have to catch it.
        ASSERT_TRUE(testsupport::wait_until(
                [&] { return log().find(last_line) != std::string::npos || !ordane_.running(); },
                20000))
                << log();
    }
    std::string log() const { return ordane_.stderr_text(); }
    std::string loads() const { return read("/data/vendor/trelcom/start_app.txt"); }
    // The driver simulator flushes this file after each line, so it can be read while the
    // simulator is still running.
    std::string ioctls() const { return read("/data/ese_sim/ioctls.txt"); }
    // An empty string means that ordane has not set the property.
    std::string hw_info() const {
        char value[PROPERTY_VALUE_MAX] = {};
        property_get("vendor.yvo.ese.hw.info", value, "");
        return value;
    }
    bool serving() const {
        // checkService looks the name up once without waiting, so a caller that may be early has
        // to poll. SpAIBinder takes over the returned reference and releases it.
        ndk::SpAIBinder b(AServiceManager_checkService(
                "vendor.yvo.esepowermanager@1.1::IEsePowerManager/default"));
        return b.get() != nullptr;
    }
    // A file that does not exist reads as an empty string, the same as an empty file.
    std::string read(const std::string& system_path) const {
        std::ifstream in(root_.host(system_path));
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    // Declared first so that it is destroyed last: the process objects below go before the device
    // root their processes work in.
    testsupport::TempDeviceRoot root_;
    std::unique_ptr<testsupport::ChildProcess> driver_, nfc_;
    testsupport::ChildProcess ordane_;
};

TEST_F(OrdaneTest, ArvFoundPoweredLoadedAndServing) {
    start_nfc();
    start_driver("arv");
    add_image("eseservice");
    // The power-off line ends the boot sequence, so the load and both ioctls are already on record
    // when the checks run.
    run_ordane("D/ordane: powerOffESE: eSE is now powered off");
    EXPECT_TRUE(ordane_.running());
    EXPECT_EQ(log().find("Failure in getting INfc service"), std::string::npos);
    EXPECT_EQ(hw_info(), "ARV");
    EXPECT_EQ(loads(), "start_app /vendor/firmware_mnt/image eseservice 1024 -> 0\n");
    // ARV: power on with 0, off with 1, on the set-power request.
    EXPECT_EQ(ioctls(), "ioctl 0x4004E902 0 -> 0\nioctl 0x4004E902 1 -> 0\n");
    EXPECT_NE(log().find("D/ordane: powerOnESE: Trying to open device node : /dev/arv-nci"),
              std::string::npos);
    EXPECT_TRUE(serving());
    // The exact match also shows that the default instance was fetched just once.
    EXPECT_EQ(read("/data/vendor/esepm/fetches.txt"), "fetch default\n");
}

TEST_F(OrdaneTest, OmbFoundAndLoadedByUuid) {
    start_nfc();
    start_driver("omb");
    add_image(kOmbUuid);  // only under its UUID
    // With the image stored only under its UUID, the load by name gives -1 and the second load
    // gives 0. Boot then goes on to the same last line as for a load that works at once.
    run_ordane("D/ordane: powerOffESE: eSE is now powered off");
    EXPECT_EQ(hw_info(), "OMB");
    EXPECT_EQ(loads(),
              std::string("start_app /vendor/firmware_mnt/image omb_eseservice 1024 -> -1\n"
                          "start_app /vendor/firmware_mnt/image ") +
                      kOmbUuid + " 1024 -> 0\n");
    EXPECT_NE(log().find("D/ordane: eseservice app loading failed. Trying loading with UUID."),
              std::string::npos);
    // OMB: power on with 1, off with 0.
    EXPECT_EQ(ioctls(), "ioctl 0x4004EB02 1 -> 0\nioctl 0x4004EB02 0 -> 0\n");
    EXPECT_TRUE(serving());
}

TEST_F(OrdaneTest, NoNodeFallsBackToArvAfterEveryProbe) {
    start_nfc();
    // With neither a driver nor an image, both loads fail, so the message about the failed UUID
    // load is the line to wait for.
    run_ordane(std::string("D/ordane: ") + kArvUuid + " application loading failed");
    EXPECT_EQ(hw_info(), "ARV");
    EXPECT_NE(log().find("E/ordane: powerOnESE: eSE opening failed : No such file or directory"),
              std::string::npos);
    EXPECT_EQ(loads(), std::string("start_app /vendor/firmware_mnt/image eseservice 1024 -> -1\n"
                                   "start_app /vendor/firmware_mnt/image ") +
                               kArvUuid + " 1024 -> -1\n");
    // Neither the missing node nor the missing application keeps the service from being
    // registered.
    EXPECT_TRUE(testsupport::wait_until([&] { return serving(); }, 5000));
}

TEST_F(OrdaneTest, PowerOnRetriesUntilTheDriverAccepts) {
    start_nfc();
    // The simulator refuses three power-on requests with EIO and accepts the fourth, so the log
    // must count 1, 2, 3 and then report power on once.
    start_driver("arv", 3);
    add_image("eseservice");
    run_ordane("D/ordane: powerOffESE: eSE is now powered off");
    for (int n = 1; n <= 3; ++n)
        EXPECT_NE(log().find("E/ordane: powerOnESE: eSE power-on failed : Input/output error. "
                             "Retyring count: " +
                             std::to_string(n)),
                  std::string::npos);
    // Together with the loop above this rules out a fourth retry: the numbers 1 to 3 are present
    // and there are exactly three messages.
    EXPECT_EQ(count_of(log(), "Retyring count"), 3);
    EXPECT_EQ(count_of(log(), "powerOnESE: eSE is now powered on"), 1);
    // -5 is -EIO as the simulator records it.
    EXPECT_EQ(count_of(ioctls(), "ioctl 0x4004E902 0 -> -5"), 3);
    EXPECT_EQ(loads(), "start_app /vendor/firmware_mnt/image eseservice 1024 -> 0\n");
}

TEST_F(OrdaneTest, PowerOnGivesUpAfterSixtyFailuresAndStillLoads) {
    start_nfc();
    // 1000 is the largest count the simulator accepts and far above the 60 attempts, so no
    // power-on succeeds in this test.
    start_driver("arv", 1000);
    add_image("eseservice");
    run_ordane("D/ordane: loading eseservice");
    // The loading message can appear before the load has been recorded, so the record is polled
    // rather than read once.
    ASSERT_TRUE(testsupport::wait_until([&] { return !loads().empty(); }, 5000));
    EXPECT_EQ(count_of(log(), "Retyring count"), 60);
    EXPECT_NE(log().find("Retyring count: 60"), std::string::npos);
    EXPECT_EQ(log().find("Retyring count: 61"), std::string::npos);
    // The power-off after the sixtieth failure is the last request; the node was closed.
    EXPECT_EQ(count_of(ioctls(), "ioctl 0x4004E902 0 -> -5"), 60);
    // The simulator's failures apply only to the power-on value, so this power-off is accepted
    // although power never came on.
    EXPECT_EQ(count_of(ioctls(), "ioctl 0x4004E902 1 -> 0"), 1);
    EXPECT_EQ(loads(), "start_app /vendor/firmware_mnt/image eseservice 1024 -> 0\n");
}

TEST_F(OrdaneTest, MissingNfcServiceIsLoggedAndBootGoesOn) {
    // start_nfc is left out on purpose: the lookup gives up after the 300 ms set in run_ordane,
    // and the rest of the boot must still finish.
    start_driver("arv");
    add_image("eseservice");
    run_ordane("D/ordane: powerOffESE: eSE is now powered off");
    EXPECT_NE(log().find("E/ordane: Failure in getting INfc service"), std::string::npos);
    EXPECT_EQ(hw_info(), "ARV");
}

TEST_F(OrdaneTest, RegistrationFailureAborts) {
    start_nfc();
    start_driver("arv");
    run_ordane("Error while registering", {"KV_ESEPM_FETCH_FAIL=1"});
    // A process ended by a signal is reported as 128 plus the signal number, here 128 + 6 = 134.
    EXPECT_EQ(ordane_.wait(10000), 128 + SIGABRT);
    EXPECT_NE(log().find("F/ordane: status != OK"), std::string::npos);
    EXPECT_NE(log().find("F/ordane: Error while registering eSE power manager service: "),
              std::string::npos);
    EXPECT_EQ(ioctls(), "");  // nothing was powered
    // Still unset, which shows that the vendor is chosen only after registration has succeeded.
    EXPECT_EQ(hw_info(), "");

    // A registry that refuses the registration: its status is the one reported.
    testsupport::ChildProcess second;
    // Started without run_ordane, so it needs its own KV_LOG_QUIET=0 for the message to reach
    // standard error. The -3 given here must come back unchanged in that message.
    ASSERT_TRUE(second.start({testsupport::build_path("secure_element/power_manager/ordane")},
                             {"KV_LOG_QUIET=0", "KV_BINDER_ADD_SERVICE_RESULT=-3",
                              "KV_HIDL_GET_SERVICE_TIMEOUT_MS=0"}));
    EXPECT_EQ(second.wait(10000), 128 + SIGABRT);
    EXPECT_NE(second.stderr_text().find("Error while registering eSE power manager service: -3"),
              std::string::npos)
            << second.stderr_text();
}

}  // namespace
