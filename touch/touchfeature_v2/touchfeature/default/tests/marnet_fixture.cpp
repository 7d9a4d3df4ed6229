#include "marnet_fixture.h"

#include <filesystem>

namespace marnet_test {

namespace {

class SharedDeviceRoot : public ::testing::Environment {
  public:
    void SetUp() override {
        root_ = std::make_unique<testsupport::TempDeviceRoot>();
        // The service runs here without the daemon library: every command reaches the driver.
        std::filesystem::remove(
                root_->host(aidl::vendor::korvan::hw::touchfeature::kPalpoLibraryPath));
    }
    void TearDown() override { root_.reset(); }
    testsupport::TempDeviceRoot& root() { return *root_; }

  private:
    std::unique_ptr<testsupport::TempDeviceRoot> root_;
};

SharedDeviceRoot* const g_root =
        static_cast<SharedDeviceRoot*>(::testing::AddGlobalTestEnvironment(new SharedDeviceRoot));

}  // namespace

testsupport::TempDeviceRoot& shared_root() {
    return g_root->root();
}

}  // namespace marnet_test
