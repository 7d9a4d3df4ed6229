// init_esepm in-process, with the OMB driver node registered with the device seam. The vendor
// choice is made once per process, so every test puts the configuration back as it found it.
#include <calvet.h>
#include <ese_power_node.h>
#include <temp_device_root.h>

#include <cutils/properties.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace {

std::string hw_info() {
    char value[PROPERTY_VALUE_MAX] = {};
    property_get("vendor.yvo.ese.hw.info", value, "");
    return value;
}

// The configuration variables, saved before a test and put back after it (the property lives in
// each test's own device root).
auto configuration() {
    return std::tie(nfc_dev_node, ESE_SET_PWR, ESE_GET_PWR, ESE_SET_PWR_HIGH, ESE_SET_PWR_LOW,
                    nq_node, app_name);
}

class Calvet : public ::testing::Test {
  protected:
    void SetUp() override { saved_ = configuration(); }
    void TearDown() override { configuration() = saved_; }

  private:
    std::tuple<const char*, unsigned long, unsigned long, uint8_t, uint8_t, int, std::string>
            saved_;
};

TEST_F(Calvet, StartsWithTheArvValues) {
    EXPECT_STREQ(nfc_dev_node, "/dev/arv-nci");
    EXPECT_EQ(ESE_SET_PWR, 0x4004E902ul);
    EXPECT_EQ(ESE_GET_PWR, 0x8004E903ul);
    EXPECT_EQ(ESE_SET_PWR_HIGH, 0);
    EXPECT_EQ(ESE_SET_PWR_LOW, 1);
    EXPECT_EQ(nq_node, -1);
    EXPECT_EQ(app_name, "");
}

TEST_F(Calvet, OmbNodeChoosesOmbOnceAndForAll) {
    testsupport::TempDeviceRoot root;
    auto node = std::make_shared<se_sim::EsePowerNode>(se_sim::kOmbDriver);
    devseam::register_node("/dev/omb_spi_gpio", node);
    std::string uuid;
    EXPECT_EQ(init_esepm(uuid), "omb_eseservice");
    EXPECT_EQ(uuid, "FD719D50-FFFB-11EB-9A03-0242AC130003");
    EXPECT_STREQ(nfc_dev_node, "/dev/omb_spi_gpio");
    EXPECT_EQ(ESE_SET_PWR, 0x4004EB02ul);
    EXPECT_EQ(ESE_GET_PWR, 0x4004EB01ul);
    EXPECT_EQ(ESE_SET_PWR_HIGH, 1);
    EXPECT_EQ(ESE_SET_PWR_LOW, 0);
    EXPECT_EQ(nq_node, -1);
    EXPECT_EQ(hw_info(), "OMB");
    EXPECT_EQ(node->opens(), 1);

    // The choice is made once: a later call does not probe again, and still gets the UUID.
    std::string again = "stale";
    EXPECT_EQ(init_esepm(again), "omb_eseservice");
    EXPECT_EQ(again, "FD719D50-FFFB-11EB-9A03-0242AC130003");
    EXPECT_EQ(node->opens(), 1);
    devseam::unregister_node("/dev/omb_spi_gpio");
}

// Callers at once make one choice between them and all get the same name and UUID.
TEST_F(Calvet, ConcurrentFirstCallsMakeOneChoice) {
    constexpr int kCallers = 4;
    testsupport::TempDeviceRoot root;
    auto node = std::make_shared<se_sim::EsePowerNode>(se_sim::kOmbDriver);
    devseam::register_node("/dev/omb_spi_gpio", node);
    std::string names[kCallers], uuids[kCallers];
    std::atomic<int> waiting{kCallers};
    std::vector<std::thread> callers;
    for (int i = 0; i < kCallers; ++i) {
        callers.emplace_back([&, i] {
            waiting.fetch_sub(1);
            while (waiting.load() > 0) std::this_thread::yield();
            names[i] = init_esepm(uuids[i]);
        });
    }
    for (std::thread& t : callers) t.join();
    for (int i = 0; i < kCallers; ++i) {
        EXPECT_EQ(names[i], "omb_eseservice") << "caller " << i;
        EXPECT_EQ(uuids[i], "FD719D50-FFFB-11EB-9A03-0242AC130003") << "caller " << i;
    }
    EXPECT_EQ(node->opens(), 1);
    EXPECT_STREQ(nfc_dev_node, "/dev/omb_spi_gpio");
    EXPECT_EQ(ESE_SET_PWR, 0x4004EB02ul);
    EXPECT_EQ(hw_info(), "OMB");
    devseam::unregister_node("/dev/omb_spi_gpio");
}

TEST_F(Calvet, NoNodeAssumesArvAfterEveryPass) {
    testsupport::TempDeviceRoot root;
    setenv("KV_ESE_RETRY_US", "0", 1);
    std::string uuid;
    EXPECT_EQ(init_esepm(uuid), "eseservice");
    EXPECT_EQ(uuid, "05B04A44-BF30-42DF-9E2F-B366B980ED19");
    EXPECT_STREQ(nfc_dev_node, "/dev/arv-nci");
    EXPECT_EQ(hw_info(), "ARV");
    EXPECT_EQ(calvet_retry_interval_us(), 0u);
    setenv("KV_ESE_RETRY_US", "500001", 1);  // beyond the real wait: the real wait
    EXPECT_EQ(calvet_retry_interval_us(), 500000u);
    unsetenv("KV_ESE_RETRY_US");
}

}  // namespace
