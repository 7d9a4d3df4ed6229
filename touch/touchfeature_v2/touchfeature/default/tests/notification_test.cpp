// The notification thread: suspend and resume notices of the touch driver reach the resume/suspend
// callback; other records, failing nodes and stop requests.
#include "marnet_fixture.h"

#include "child_process.h"

#include <poll.h>
#include <time.h>

#include <chrono>
#include <mutex>
#include <utility>
#include <vector>

namespace marnet_test {
namespace {

using aidl::vendor::korvan::hw::touchfeature::ResumeSuspendCallbackInterface;
using aidl::vendor::korvan::hw::touchfeature::suspend_state;
using touchsim::CommandRecord;

class RecordingCallback : public ResumeSuspendCallbackInterface {
  public:
    void resumeSuspendCallback(int touchIndex, suspend_state state) override {
        std::lock_guard<std::mutex> lock(mutex_);
        calls_.emplace_back(touchIndex, static_cast<int>(state));
    }
    std::vector<std::pair<int, int>> calls() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_;
    }
    bool wait_for(size_t n) const {
        return testsupport::wait_until([&] { return calls().size() >= n; }, 3000);
    }

  private:
    mutable std::mutex mutex_;
    std::vector<std::pair<int, int>> calls_;
};

CommandRecord notice(uint16_t mode, int32_t value) {
    CommandRecord r;
    r.mode = mode;
    r.size = 1;
    r.value[0] = value;
    return r;
}

class NotificationTest : public ServiceTest {
  protected:
    void SetUp() override {
        ServiceTest::SetUp();
        TouchFeatureImpl::setResumeSuspendCallback(&callback_);
        // The thread starts with the wake descriptor alone.
        ASSERT_TRUE(testsupport::wait_until(
                [&] { return log_.count_containing("poll common data fd n = 1") == 1; }, 3000));
    }
    void TearDown() override {
        ServiceTest::TearDown();  // joins the thread before the callback goes
        TouchFeatureImpl::setResumeSuspendCallback(nullptr);
    }
    // The first command of a touch id opens and binds its node; the thread then listens on it.
    void open_node(int id) {
        int32_t r = 0;
        ASSERT_TRUE(service_->setModeValue(id, 0, 0, &r).isOk());
        ASSERT_EQ(r, 0);
        const std::string set_size = "poll common data fd n = " + std::to_string(2 + id);
        ASSERT_TRUE(
                testsupport::wait_until([&] { return log_.count_containing(set_size) > 0; }, 3000));
    }

    RecordingCallback callback_;
};

TEST_F(NotificationTest, SuspendNoticesReachTheCallbackOtherRecordsDoNot) {
    open_node(0);
    driver_->push_record(notice(26, 1));  // not a suspend notice
    driver_->push_record(notice(27, 1));
    driver_->push_record(notice(27, 0));
    driver_->push_record(notice(27, -4));
    ASSERT_TRUE(callback_.wait_for(3));
    EXPECT_EQ(callback_.calls(), (std::vector<std::pair<int, int>>{{0, 1}, {0, 0}, {0, 1}}));
}

TEST_F(NotificationTest, SecondTouchIdIsListenedToWithItsIndex) {
    open_node(0);
    open_node(1);
    driver_->push_record(notice(27, 1), 1);
    ASSERT_TRUE(callback_.wait_for(1));
    driver_->push_record(notice(27, 0), 0);
    ASSERT_TRUE(callback_.wait_for(2));
    EXPECT_EQ(callback_.calls(), (std::vector<std::pair<int, int>>{{1, 1}, {0, 0}}));
}

TEST_F(NotificationTest, ReplacedCallbackIsNoLongerCalled) {
    open_node(0);
    RecordingCallback second;
    TouchFeatureImpl::setResumeSuspendCallback(&second);
    driver_->push_record(notice(27, 1));
    ASSERT_TRUE(second.wait_for(1));
    EXPECT_TRUE(callback_.calls().empty());
    TouchFeatureImpl::setResumeSuspendCallback(&callback_);
}

double cpu_seconds() {
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

TEST_F(NotificationTest, HungUpNodeIsDroppedNotSpunOn) {
    open_node(0);
    driver_->set_poll_fault(POLLHUP);
    ASSERT_TRUE(testsupport::wait_until(
            [&] { return log_.count_containing("no longer listened to") > 0; }, 3000));
    const double before = cpu_seconds();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_LT(cpu_seconds() - before, 0.1);
    EXPECT_EQ(log_.count_containing("no longer listened to"), 1);
    EXPECT_EQ(log_.count_containing("poll common data fd n = 1"), 2)
            << log_.text();  // start, then after the drop
    // Commands still reach the driver through the node.
    driver_->set_poll_fault(0);
    int32_t r = -1;
    ASSERT_TRUE(service_->setModeValue(0, 5, 1, &r).isOk());
    EXPECT_EQ(r, 0);
}

TEST_F(NotificationTest, StopEndsTheThreadEvenWithWordsSummed) {
    // Two "newfd" words and the stop word may all be summed into one read.
    int32_t r = 0;
    service_->setModeValue(0, 0, 0, &r);
    service_->setModeValue(1, 0, 0, &r);
    auto start = std::chrono::steady_clock::now();
    service_.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
    EXPECT_EQ(log_.count_containing("poll common data thread complete"), 1);
    EXPECT_EQ(driver_->open_files(), 0);  // both nodes closed
}

}  // namespace
}  // namespace marnet_test
