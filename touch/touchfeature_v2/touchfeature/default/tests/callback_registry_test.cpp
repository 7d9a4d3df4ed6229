// The client-callback registry, with client processes (touchfeature_client) that register
// callbacks with this process's service object and die.
#include "marnet_fixture.h"

#include "child_process.h"

#include <aidl/vendor/korvan/hw/touchfeature/BnTouchFeatureCallback.h>

#include <android/binder_manager.h>
#include <binder_host.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace marnet_test {
namespace {

using aidl::vendor::korvan::hw::touchfeature::BnTouchFeatureCallback;
using aidl::vendor::korvan::hw::touchfeature::ITouchFeature;
using aidl::vendor::korvan::hw::touchfeature::ITouchFeatureCallback;
using ndk::ScopedAStatus;

constexpr int kWaitMs = 20000;

class LocalCallback : public BnTouchFeatureCallback {
  public:
    ScopedAStatus callback(int32_t, int32_t, int32_t, const std::vector<int32_t>&,
                           int32_t* r) override {
        *r = 0;
        return ScopedAStatus::ok();
    }
};

class RegistryTest : public ServiceTest {
  protected:
    void SetUp() override {
        ServiceTest::SetUp();
        instance_ = "registry-" + std::to_string(getpid());
        name_ = std::string(ITouchFeature::descriptor) + "/" + instance_;
        ASSERT_EQ(AServiceManager_addService(service_->asBinder().get(), name_.c_str()), EX_NONE);
    }
    // Unregistered, the service object ends with the fixture's reference, and its loader thread
    // is joined.
    void TearDown() override {
        EXPECT_EQ(binder_host_remove_service(name_.c_str()), EX_NONE);
        ServiceTest::TearDown();
    }

    // A client process that registers (or unregisters) a callback under `name` and then stays
    // `hold_ms` before it ends.
    void client(testsupport::ChildProcess* child, const std::string& method,
                const std::string& name, int hold_ms = 0) {
        std::vector<std::string> argv = {
                testsupport::build_path("tools/touchfeature_client/touchfeature_client"),
                "--instance",
                instance_,
                method,
                "0",
                name};
        if (hold_ms > 0) argv.push_back(std::to_string(hold_ms));
        ASSERT_TRUE(child->start(argv));
    }
    // Waits until the service logged `text` `n` times.
    // The bounds of these waits only end a hung run: a client process started under a sanitizer
    // on a loaded machine may take seconds to make its call.
    bool logged(const std::string& text, int n = 1) {
        return testsupport::wait_until([&] { return log_.count_containing(text) >= n; }, kWaitMs);
    }

    std::string instance_;
    std::string name_;  // the registered service name
};

TEST_F(RegistryTest, DeadClientsCallbackIsDropped) {
    testsupport::ChildProcess a;
    client(&a, "registerCallback", "alpha", 100);
    ASSERT_TRUE(logged("Client alpha Connect"));
    EXPECT_EQ(a.wait(kWaitMs), 0) << a.stderr_text();
    EXPECT_TRUE(logged("Client alpha Died"));
    EXPECT_EQ(log_.count_containing("Client alpha Died"), 1);
}

TEST_F(RegistryTest, SecondRegistrationUnderOneNameReplacesTheFirst) {
    testsupport::ChildProcess first, second;
    client(&first, "registerCallback", "same", 20000);
    ASSERT_TRUE(logged("Client same Connect"));
    client(&second, "registerCallback", "same", 20000);
    ASSERT_TRUE(logged("Client same Connect", 2));
    ASSERT_TRUE(testsupport::wait_until([&] { return second.stdout_text() == "0\n"; }, kWaitMs));

    // The replaced client's end leaves the registry alone ...
    first.signal(SIGKILL);
    first.wait(kWaitMs);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(log_.count_containing("Client same Died"), 0);
    // ... the one registered now is dropped when it dies.
    second.signal(SIGKILL);
    second.wait(kWaitMs);
    EXPECT_TRUE(logged("Client same Died"));
}

TEST_F(RegistryTest, UnregisteredClientsDeathIsNotReported) {
    testsupport::ChildProcess holder, other;
    client(&holder, "registerCallback", "beta", 20000);
    ASSERT_TRUE(logged("Client beta Connect"));
    client(&other, "unregisterCallback", "beta");
    EXPECT_EQ(other.wait(kWaitMs), 0) << other.stderr_text();
    EXPECT_EQ(other.stdout_text(), "0\n");
    EXPECT_EQ(log_.count_containing("Client beta Disconnect"), 1);
    holder.signal(SIGKILL);
    holder.wait(kWaitMs);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(log_.count_containing("Client beta Died"), 0);
}

// An empty callback could never be dropped with its client: it is refused and takes no place.
TEST_F(RegistryTest, UnknownNamesAndEmptyCallbacksChangeNothing) {
    int32_t result = 0;
    auto cb = ndk::SharedRefBase::make<LocalCallback>();
    EXPECT_TRUE(service_->unregisterCallback(0, cb, "never", &result).isOk());
    EXPECT_TRUE(service_->unregisterCallback(0, nullptr, "never", &result).isOk());
    for (size_t i = 0; i <= TouchFeatureImpl::kMaxCallbacks; ++i) {
        ScopedAStatus st = service_->registerCallback(0, nullptr, "empty" + std::to_string(i),
                                                      &result);
        EXPECT_EQ(st.getStatus(), STATUS_UNEXPECTED_NULL) << i;
    }
    EXPECT_EQ(result, 0);
    EXPECT_EQ(log_.count_containing("cb is nullptr"), 2 + TouchFeatureImpl::kMaxCallbacks);
    EXPECT_TRUE(service_->registerCallback(0, cb, "after-empty", &result).isOk());
    EXPECT_EQ(log_.count_containing("refused"), 0);
}

TEST_F(RegistryTest, RegistryIsBoundedButReplacementStillWorks) {
    int32_t result = 0;
    const size_t max = TouchFeatureImpl::kMaxCallbacks;
    std::vector<std::shared_ptr<ITouchFeatureCallback>> keep;
    for (size_t i = 0; i < max; ++i) {
        keep.push_back(ndk::SharedRefBase::make<LocalCallback>());
        ASSERT_TRUE(
                service_->registerCallback(0, keep.back(), "client" + std::to_string(i), &result)
                        .isOk());
    }
    EXPECT_EQ(log_.count_containing("refused"), 0);
    // Refused with a failing status (the caller must not take it for a registration).
    ScopedAStatus refused = service_->registerCallback(0, keep[0], "one-more", &result);
    EXPECT_EQ(refused.getExceptionCode(), EX_SERVICE_SPECIFIC);
    EXPECT_EQ(refused.getServiceSpecificError(), -1);
    EXPECT_EQ(log_.count_containing("Client one-more refused: 64 clients registered"), 1);
    ASSERT_TRUE(service_->registerCallback(0, keep[1], "client0", &result).isOk());
    EXPECT_EQ(log_.count_containing("refused"), 1);
    // A freed place can be taken again.
    ASSERT_TRUE(service_->unregisterCallback(0, keep[0], "client5", &result).isOk());
    ASSERT_TRUE(service_->registerCallback(0, keep[0], "one-more", &result).isOk());
    EXPECT_EQ(log_.count_containing("refused"), 1);
}

}  // namespace
}  // namespace marnet_test
