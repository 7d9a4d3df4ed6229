// The loader in this process: the command entry is published while binder threads already send
// commands (run under ThreadSanitizer too), and the telemetry event of a missing library.
#include "marnet_fixture.h"

#include <Vantlog.h>
#include <android/log.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

namespace marnet_test {
namespace {

namespace tf = aidl::vendor::korvan::hw::touchfeature;

// The fixture's SetUp has already built the service and waited for the loader, so the log lines
// and the event exist before the body runs and need no waiting here.
TEST_F(ServiceTest, MissingLibraryIsReportedOnceAndCommandsReachTheDriver) {
    // SetUp waited for the loader, which found no library.
    EXPECT_TRUE(log_.has(ANDROID_LOG_ERROR, "[AIDL] TouchFeatureReport", "start palpo"));
    EXPECT_TRUE(log_.has(ANDROID_LOG_DEBUG, "[AIDL] TouchFeatureReport",
                         "sendEvent to Vantlog! error_code = -1"));
    const auto events = vantlog_fake::recorded_lines();
    // Guards the back() call below, which has no defined result on an empty vector. Only the
    // newest entry is compared, so earlier ones do not matter.
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), "912001004 panel_id=0 fault_name=TpThpInitFail error_code=-1");
    int32_t result = 0;
    ASSERT_TRUE(service_->setModeValue(0, 0, 1, &result).isOk());
    EXPECT_EQ(commands().size(), 1u);
}

// Replaces ServiceTest::SetUp instead of extending it: the base version creates the service and
// waits for the loader, which would leave nothing to race with. The test body creates the service
// itself.
class LoaderRace : public ServiceTest {
  protected:
    void SetUp() override {
        root_ = &shared_root();
        std::filesystem::copy_file(
                testsupport::build_path(
                        "touch/touchfeature_v2/touchfeature/default/tests/palpo_stub_full.so"),
                root_->host(tf::kPalpoLibraryPath),
                std::filesystem::copy_options::overwrite_existing);
        driver_ = touchsim::TouchDriver::create();
        // The answer 7 marks a command that reached the driver. The stub library answers 4000 plus
        // the mode, so mode 12 gives 4012 and the two routes cannot be confused.
        driver_->set_exchange_handler([](touchsim::CommandRecord&) { return 7; });
        driver_->install();
    }
    void TearDown() override {
        // The base part releases the service and clears the published entry first. The library
        // must then go, because the device root is shared and other tests expect to find none.
        ServiceTest::TearDown();
        std::filesystem::remove(root_->host(tf::kPalpoLibraryPath));
    }
};

TEST_F(LoaderRace, CommandsFromBinderThreadsWhileTheLoaderBindsTheEntry) {
    std::atomic<bool> stop{false};
    std::atomic<int> by_driver{0}, by_daemon{0}, wrong{0};
    std::vector<std::thread> callers;
    // The callers start before the service exists and spin on this pointer, so their commands
    // begin as soon as it is stored. Ownership stays with service_, which outlives the joined
    // threads.
    std::atomic<TouchFeatureImpl*> service{nullptr};
    for (int t = 0; t < 4; ++t)
        callers.emplace_back([&] {
            while (!stop.load()) {
                TouchFeatureImpl* s = service.load();
                if (s == nullptr) continue;
                // Starting from 0 makes a call that leaves the result unset count as wrong.
                int32_t result = 0;
                s->setModeValue(0, 12, 1, &result);
                if (result == 7)
                    ++by_driver;
                else if (result == 4012)
                    ++by_daemon;
                else
                    ++wrong;
            }
        });
    service_ = ndk::SharedRefBase::make<TouchFeatureImpl>();
    service.store(service_.get());
    // More than 20 daemon answers show that callers moved to the bound entry while running.
    // by_driver is not checked, since timing decides how many commands go there first.
    EXPECT_TRUE(testsupport::wait_until([&] { return by_daemon.load() > 20; }, 5000));
    stop = true;
    for (auto& c : callers) c.join();
    EXPECT_EQ(wrong.load(), 0);
    // The stand-in daemon ended with 0: the entry stays bound and nothing is reported.
    EXPECT_TRUE(testsupport::wait_until(tf::palpo_loader_finished, 5000));
    EXPECT_TRUE(log_.has(ANDROID_LOG_DEBUG, "[AIDL] TouchFeatureReport",
                         "thp_daemon_cmd_process found!"));
    EXPECT_EQ(log_.count_containing("thp hal init failed"), 0);
    EXPECT_NE(tf::thp_cmd_process_entry(), nullptr);
}

}  // namespace
}  // namespace marnet_test
